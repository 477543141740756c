#!/usr/bin/env python3
"""Runs corvelle-tool as a maintainer would and checks its output and exit status."""
import base64
import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MINISIGN = os.environ.get("CORVELLE_MINISIGN", "minisign")
KEYS = ["href", "protocol", "username", "password", "host", "hostname", "port",
        "pathname", "search", "hash", "origin"]
failures = []


def run(*args):
    result = subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=30)
    return result.returncode, result.stdout, result.stderr


def check(name, condition, detail):
    if not condition:
        failures.append(f"{name}: {detail}")


code, out, _ = run("url", "HTTPS://User@Corvelle.APP:443/a/../b?q=1#f")
check("absolute", code == 0, f"exit {code}")
parsed = json.loads(out, object_pairs_hook=list)
check("key order", [k for k, _ in parsed] == KEYS, parsed)
check("values", dict(parsed) == {
    "href": "https://User@corvelle.app/b?q=1#f", "protocol": "https:", "username": "User",
    "password": "", "host": "corvelle.app", "hostname": "corvelle.app", "port": "",
    "pathname": "/b", "search": "?q=1", "hash": "#f", "origin": "https://corvelle.app"}, out)

code, out, _ = run("url", "../x?y", "http://h/a/b/c")
check("relative", code == 0 and json.loads(out)["href"] == "http://h/a/x?y", f"{code} {out}")

for args in (["url", "http://[::1"], ["url", "x", "not a base"], ["url", "relative/only"]):
    code, out, _ = run(*args)
    check(f"failure {args}", code == 1 and out == "failure\n", f"{code} {out!r}")

for args in ([], ["url"], ["url", "a", "b", "c"], ["nope"]):
    code, out, err = run(*args)
    check(f"usage {args}", code == 2 and out == "" and err.startswith(("usage:", "corvelle-tool:")),
          f"{code} {out!r} {err!r}")

# `check`: the program's own reading of a release manifest and its decision for this platform.
with tempfile.TemporaryDirectory() as folder:
    def manifest(name, document):
        path = os.path.join(folder, name)
        with open(path, "w", encoding="utf-8") as out:
            out.write(document if isinstance(document, str) else json.dumps(document))
        return path

    newer = manifest("newer.json", {"version": "v0.1.3", "platforms": {
        "linux-x86_64": {"url": "https://cdn.example/plain", "signature": "a"},
        "linux-x86_64-executable": {"url": "https://cdn.example/single", "signature": "b"},
        "windows-x86_64": {"url": "https://cdn.example/setup.exe", "signature": "c"}}})
    code, out, _ = run("check", newer, "--current", "0.1.2")
    check("check update", code == 0 and "0.1.2 -> 0.1.3" in out
          and "https://cdn.example/single" in out, f"{code} {out!r}")
    code, out, _ = run("check", newer, "--current", "0.1.3")
    check("check same", code == 1 and out.startswith("no update"), f"{code} {out!r}")
    code, out, _ = run("check", newer, "--current", "0.1.3-rc.1")
    check("check pre-release", code == 0, f"{code} {out!r}")
    other = manifest("other.json", {"version": "0.0.1", "platforms": {
        "darwin-aarch64": {"url": "https://cdn.example/m", "signature": "s"}}})
    code, out, _ = run("check", other, "--current", "0.1.2")
    check("check no platform", code == 2 and "linux-x86_64-executable, linux-x86_64" in out,
          f"{code} {out!r}")
    duplicate = manifest("duplicate.json",
                         '{"version":"0.2.0","version":"0.3.0","url":"https://x.example/","signature":"s"}')
    code, out, _ = run("check", duplicate, "--current", "0.1.2")
    check("check duplicate key", code == 2 and out.startswith("check failed"), f"{code} {out!r}")
    for args in (["check", newer], ["check", newer, "--current", "one"],
                 ["check", newer, "--version", "0.1.2"]):
        code, out, err = run(*args)
        check(f"check usage {args[1:]}", code == 2 and err != "", f"{code} {out!r} {err!r}")


# `verify`: the program's release-signature check, on throw-away keys made here.
def minisign(*args):
    # A missing minisign fails the test run with the reason.
    subprocess.run([MINISIGN, *args], check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, timeout=60)


def key_id(public_key_path):
    # From the key line: minisign's own comment drops the id's leading zeros.
    with open(public_key_path, encoding="utf-8") as key:
        raw = base64.b64decode(key.read().splitlines()[1])
    return raw[2:10][::-1].hex().upper()


def mismatch(signed, announced):
    return (f"refused: The update was signed for version {signed} but the update endpoint "
            f"announced version {announced}. The endpoint response may have been tampered with "
            f"to force installing a different release.\n")


with tempfile.TemporaryDirectory() as folder:
    def path(name):
        return os.path.join(folder, name)

    def write(name, data):
        with open(path(name), "wb") as out:
            out.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return path(name)

    def read(name):
        with open(path(name), "rb") as file:
            return file.read()

    for key in ("release", "other"):
        minisign("-G", "-W", "-f", "-p", path(f"{key}.pub"), "-s", path(f"{key}.sec"))
    release_id, other_id = key_id(path("release.pub")), key_id(path("other.pub"))
    # The key the build carries (CORVELLE_UPDATE_PUBKEY_FILE; the release key unless a test build
    # names another).
    builtin_id = key_id(os.environ.get("CORVELLE_UPDATE_PUBKEY_FILE")
                        or os.path.join(ROOT, "config", "release-signing-key.pub"))

    # An installer a few pages long, so that a change in its last byte shows the whole file is read.
    package = write("setup.exe", b"MZ\x90\x00" + bytes(range(256)) * 4096 + b"end")
    small = write("small.exe", b"MZ\x90\x00 a small installer")
    empty = write("empty.exe", b"")

    def sign(name, message, comment, key="release", legacy=False):
        extra = ["-l"] if legacy else ["-H"]
        minisign("-S", *extra, "-s", path(f"{key}.sec"), "-m", message, "-x", path(name),
                 "-t", comment)
        return path(name)

    tagged = "timestamp:1\tfile:setup.exe\tversion:1.2.3"
    prehashed = sign("prehashed.minisig", package, tagged)
    legacy = sign("legacy.minisig", package, tagged, legacy=True)
    small_legacy = sign("small-legacy.minisig", small, tagged, legacy=True)
    as_manifest = write("manifest.b64", base64.b64encode(read("prehashed.minisig")) + b"\n")
    by_other = sign("other.minisig", package, tagged, key="other")
    unversioned = sign("unversioned.minisig", package, "timestamp:1\tfile:setup.exe")
    with_v = sign("with-v.minisig", package, "version:v1.2.3")
    other_version = sign("other-version.minisig", package, "timestamp:1\tversion:9.9.9")
    of_empty = sign("empty.minisig", empty, "version:1.2.3")

    changed_end = write("changed-end.exe", read("setup.exe")[:-1] + b"!")
    small_changed_end = write("small-changed-end.exe", read("small.exe")[:-1] + b"!")
    lines = read("prehashed.minisig").split(b"\n")
    lines[2] = lines[2].replace(b"version:1.2.3", b"version:1.2.4")
    changed_comment = write("changed-comment.minisig", b"\n".join(lines))

    accepted = f"accepted: signed with key {release_id}"
    mine = ["--pubkey", path("release.pub")]
    # (name, package, signature file, extra arguments, exit status, exact standard output or the
    # first line of it)
    cases = [
        ("prehashed", package, prehashed, mine + ["--version", "1.2.3"], 0,
         f"{accepted} (prehashed)\nsigned version: 1.2.3 (matches 1.2.3)\n"
         f"trusted comment: {tagged}\n"),
        ("legacy", small, small_legacy, mine + ["--version", "1.2.3"], 0, f"{accepted} (legacy)"),
        # Legacy signatures cover the package itself, and real packages are larger than 64 KiB.
        ("legacy, 1 MiB package", package, legacy, mine + ["--version", "1.2.3"], 0,
         f"{accepted} (legacy)"),
        ("manifest base64", package, as_manifest, mine + ["--version", "1.2.3"], 0,
         f"{accepted} (prehashed)"),
        ("empty package", empty, of_empty, mine + ["--version", "1.2.3"], 0, accepted),
        ("no --version reports", package, other_version, mine, 0,
         f"{accepted} (prehashed)\nsigned version: 9.9.9 (not compared)\n"
         "trusted comment: timestamp:1\tversion:9.9.9\n"),
        ("no version field", package, unversioned, mine + ["--version", "1.2.3"], 0,
         f"{accepted} (prehashed)\nsigned version: none (the trusted comment names no version)\n"
         "trusted comment: timestamp:1\tfile:setup.exe\n"),
        ("signed with v", package, with_v, mine + ["--version", "1.2.3"], 0, accepted),
        ("announced with v", package, prehashed, mine + ["--version", "v1.2.3"], 0, accepted),
        ("version mismatch", package, prehashed, mine + ["--version", "1.2.4"], 1,
         mismatch("1.2.3", "1.2.4")),
        ("version mismatch, signed with v", package, with_v, mine + ["--version", "1.2.4"], 1,
         mismatch("v1.2.3", "1.2.4")),
        ("version mismatch, announced with v", package, prehashed, mine + ["--version", "v2.0.0"],
         1, mismatch("1.2.3", "v2.0.0")),
        ("changed last byte", changed_end, prehashed, mine, 1,
         "refused: signature verification failed: the file does not match its signature\n"),
        ("changed last byte, legacy", small_changed_end, small_legacy, mine, 1,
         "refused: signature verification failed: the file does not match its signature\n"),
        ("changed trusted comment", package, changed_comment, mine, 1,
         "refused: global signature verification failed: the trusted comment does not match "
         "its signature\n"),
        ("another key", package, by_other, mine, 1,
         f"refused: the signature was created with a different key: its key id is {other_id}, "
         f"the trusted key's is {release_id}\n"),
        ("built-in key", package, prehashed, ["--version", "1.2.3"], 1,
         f"refused: the signature was created with a different key: its key id is {release_id}, "
         f"the trusted key's is {builtin_id}\n"),
        ("neither form", package, write("garbage.txt", "not a signature at all\n"), mine, 1,
         "refused: the update signature is not valid base64"),
        ("base64 of something else", package, write("other.b64", base64.b64encode(b"hello")),
         mine, 1, "refused: the update signature is not a minisign signature"),
    ]
    for name, message, signature, extra, status, expected in cases:
        code, out, err = run("verify", message, signature, *extra)
        matched = out == expected if expected.endswith("\n") else out.startswith(expected)
        check(f"verify {name}", code == status and matched, f"{code} {out!r} {err!r}")

    # Usage and unreadable files: status 2, a message on standard error, nothing on standard out.
    big = write("big.minisig", b"x" * (64 * 1024 + 1))
    for args in (["verify"], ["verify", package], ["verify", package, prehashed, "extra"],
                 ["verify", package, prehashed, "--version"],
                 ["verify", package, prehashed, "--version", "1", "--version", "1"],
                 ["verify", package, prehashed, "--pubkey", path("release.pub"), "--pubkey",
                  path("release.pub")],
                 ["verify", package, prehashed, "--bogus", "x"],
                 ["verify", path("missing.exe"), prehashed],
                 ["verify", package, path("missing.minisig")],
                 ["verify", package, prehashed, "--pubkey", path("missing.pub")],
                 ["verify", folder, prehashed],
                 ["verify", package, big]):
        code, out, err = run(*args)
        check(f"verify usage {args[1:]}", code == 2 and out == "" and err != "",
              f"{code} {out!r} {err!r}")

    # The release script end to end: sign, check its own output, write the manifest; the program's
    # reading of that manifest and of the package then both succeed.
    script = os.path.join(ROOT, "scripts", "sign-release.sh")

    def sign_release(out, key, *extra):
        result = subprocess.run(
            ["bash", script, "--secret-key", path(f"{key}.sec"), "--package", package,
             "--version", "v0.2.0", "--url", "https://downloads.example/corvelle-0.2.0",
             "--platform", "linux-x86_64-executable", "--out", path(out),
             "--pubkey", path("release.pub"), "--tool", TOOL, *extra],
            capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        return result.returncode, result.stdout + result.stderr

    code, log = sign_release("release", "release", "--notes", "Faster start")
    check("sign-release", code == 0, log)
    manifest_path = path("release/desktop.json")
    code, out, _ = run("check", manifest_path, "--current", "0.0.1")
    check("sign-release check", code == 0 and "0.0.1 -> 0.2.0" in out
          and "https://downloads.example/corvelle-0.2.0" in out, f"{code} {out!r} {log}")
    try:
        with open(manifest_path, encoding="utf-8") as file:
            document = json.load(file)
        entry = document["platforms"]["linux-x86_64-executable"]
        signature_text = write("from-manifest.b64", entry["signature"])
        code, out, _ = run("verify", package, signature_text, "--pubkey", path("release.pub"),
                           "--version", document["version"])
        check("sign-release verify", code == 0 and out.startswith(accepted)
              and "signed version: v0.2.0 (matches v0.2.0)" in out, f"{code} {out!r}")
        check("sign-release manifest", document["notes"] == "Faster start"
              and document["pub_date"].endswith("Z"), document)
    except (OSError, KeyError, ValueError) as error:
        check("sign-release manifest", False, f"{error!r} {log}")
    # Signed by a key the program does not trust: refused before anything is written.
    code, log = sign_release("refused", "other")
    check("sign-release refused", code != 0 and not os.path.exists(path("refused/desktop.json"))
          and f"its key id is {other_id}" in log, f"{code} {log}")

for line in failures:
    print("FAIL", line)
sys.exit(1 if failures else 0)
