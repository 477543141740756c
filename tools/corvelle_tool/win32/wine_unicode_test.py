"""corvelle-tool.exe under Wine with arguments outside the ANSI code page: URLs with non-ASCII
hosts, and files in folders whose names are not ASCII. Wine builds the program's UTF-16 command
line from this driver's UTF-8 arguments; the answers must be the ones the Linux tool gives.

usage: wine_unicode_test.py SOURCE_DIR corvelle-tool.exe
"""

import json
import os
import subprocess
import sys
import tempfile

MINISIGN = os.environ.get("CORVELLE_MINISIGN", "minisign")
FAILURES = []


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run_tool(source, tool, *args):
    # Wine reads the host's arguments in the locale's encoding: UTF-8 here, whatever the caller's.
    env = dict(os.environ, LC_ALL="C.UTF-8")
    result = subprocess.run([os.path.join(source, "scripts/wine-run.sh"), tool, *args], env=env,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return result.returncode, result.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")


def check(name, condition, detail):
    if not condition:
        FAILURES.append(f"{name}: {detail}")


def minisign(*args):
    subprocess.run([MINISIGN, *args], check=True, capture_output=True, timeout=60)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, tool = sys.argv[1], sys.argv[2]

    # (argument, expected href, expected hostname), as the URL Standard and the Linux tool have
    # them: non-transitional UTS #46, and the ideographic full stop as a label separator.
    urls = [
        ("https://faß.de/", "https://xn--fa-hia.de/", "xn--fa-hia.de"),
        ("https://a。b.com/", "https://a.b.com/", "a.b.com"),
        ("https://bücher.example/Straße?q=ö#ä",
         "https://xn--bcher-kva.example/Stra%C3%9Fe?q=%C3%B6#%C3%A4", "xn--bcher-kva.example"),
        ("https://日本.jp/", "https://xn--wgv71a.jp/", "xn--wgv71a.jp"),
    ]
    for argument, href, hostname in urls:
        status, output = run_tool(source, tool, "url", argument)
        check(f"url {argument}", status == 0, f"exit status {status}, output {output!r}")
        if status == 0:
            parsed = json.loads(output)
            check(f"url {argument}", (parsed["href"], parsed["hostname"]) == (href, hostname),
                  f"got {parsed['href']!r} / {parsed['hostname']!r}")

    with tempfile.TemporaryDirectory(prefix="corvelle-tool-wine-") as root:
        folder = os.path.join(root, "Zoë 日本 €")
        os.makedirs(folder)
        package = os.path.join(folder, "Paket-ß.exe")
        with open(package, "wb") as handle:
            handle.write(b"MZ" + bytes(range(256)) * 64)
        public, secret = os.path.join(folder, "schlüssel.pub"), os.path.join(root, "key.sec")
        minisign("-G", "-W", "-f", "-p", public, "-s", secret)
        signature = package + ".minisig"
        minisign("-S", "-s", secret, "-m", package, "-x", signature, "-t", "version:0.2.0")
        damaged = os.path.join(folder, "Beschädigt-ß.exe")
        with open(package, "rb") as original, open(damaged, "wb") as handle:
            data = bytearray(original.read())
            data[100] ^= 1
            handle.write(data)
        manifest = os.path.join(folder, "desktop-ü.json")
        with open(manifest, "w") as handle:
            json.dump({"version": "0.2.0", "url": "https://example.invalid/Paket.exe",
                       "signature": "x"}, handle)

        status, output = run_tool(source, tool, "verify", windows_path(package),
                                  windows_path(signature), "--pubkey", windows_path(public),
                                  "--version", "0.2.0")
        check("verify a package in a non-ASCII folder", status == 0
              and output.startswith("accepted") and "signed version: 0.2.0" in output,
              f"exit status {status}, output {output!r}")
        status, output = run_tool(source, tool, "verify", windows_path(damaged),
                                  windows_path(signature), "--pubkey", windows_path(public))
        check("verify a damaged package of a non-ASCII name", status == 1
              and output.startswith("refused:"), f"exit status {status}, output {output!r}")
        status, output = run_tool(source, tool, "check", windows_path(manifest), "--current",
                                  "0.1.2")
        check("check a manifest of a non-ASCII name", status == 0
              and "update: 0.1.2 -> 0.2.0" in output, f"exit status {status}, output {output!r}")
        missing = os.path.join(folder, "fehlt-ß.exe")
        status, output = run_tool(source, tool, "verify", windows_path(missing),
                                  windows_path(signature), "--pubkey", windows_path(public))
        check("a missing file names itself", status == 2, f"exit status {status}")

    for failure in FAILURES:
        print("FAIL", failure)
    print(f"{len(FAILURES)} failure(s)")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
