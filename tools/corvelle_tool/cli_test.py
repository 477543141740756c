#!/usr/bin/env python3
"""Runs corvelle-tool as a maintainer would and checks its output and exit status."""
import json
import subprocess
import sys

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

for line in failures:
    print("FAIL", line)
sys.exit(1 if failures else 0)
