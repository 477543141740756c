"""Runs a Windows test program under Wine beside the HTTP client tests' local server.

A Windows program cannot start the Python server itself, so this host-side driver does what the
Linux tests' fixture does: it makes a CA for the run (and a second, unrelated one), starts
tests/unit/http/test_server.py with a certificate from the first, and runs the program through
scripts/wine-run.sh with the ports and the CA files in its environment:
  CORVELLE_TEST_HTTPS_PORT   the TLS server (127.0.0.1 and 127.0.0.2)
  CORVELLE_TEST_HTTP_PORT    the same routes over plain HTTP (127.0.0.1)
  CORVELLE_TEST_CLOSED_PORT  a port on 127.0.0.1 where nothing listens
  CORVELLE_TEST_CA_PEM       the CA that issued the server's certificate (a Windows path)
  CORVELLE_TEST_OTHER_CA_PEM a CA that issued nothing the server shows (a Windows path)
The program's exit status is this driver's.

usage: run_beside_https_server.py SOURCE_DIR PROGRAM.exe [ARGS...]
"""

import os
import socket
import subprocess
import sys
import tempfile


def make_ca(source, folder):
    subprocess.run(["bash", os.path.join(source, "tests/e2e/make-test-ca.sh"), folder],
                   check=True, stdout=subprocess.DEVNULL)


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, program = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="corvelle-winhttp-") as folder:
        ca, other = os.path.join(folder, "ca"), os.path.join(folder, "other-ca")
        make_ca(source, ca)
        make_ca(source, other)
        server = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(source, "tests/unit/http/test_server.py"),
             os.path.join(ca, "server.pem"), os.path.join(ca, "server.key"), ca, "--plain"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            ports = server.stdout.readline().split()
            if len(ports) != 2:
                print("run_beside_https_server: the test server did not start", file=sys.stderr)
                return 1
            environment = dict(os.environ,
                               CORVELLE_TEST_HTTPS_PORT=ports[0],
                               CORVELLE_TEST_HTTP_PORT=ports[1],
                               CORVELLE_TEST_CLOSED_PORT=str(closed_port()),
                               CORVELLE_TEST_CA_PEM=windows_path(os.path.join(ca, "ca.pem")),
                               CORVELLE_TEST_OTHER_CA_PEM=windows_path(
                                   os.path.join(other, "ca.pem")))
            runner = os.path.join(source, "scripts/wine-run.sh")
            return subprocess.run([runner, *program], env=environment).returncode
        finally:
            server.stdin.close()  # the server ends when its input closes
            server.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
