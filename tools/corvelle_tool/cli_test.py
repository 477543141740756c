#!/usr/bin/env python3
"""Runs corvelle-tool as a maintainer would and checks its output and exit status."""
import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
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

for line in failures:
    print("FAIL", line)
sys.exit(1 if failures else 0)
