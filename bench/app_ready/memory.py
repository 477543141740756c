#!/usr/bin/env python3
"""Resident memory of the program's main process once the app page has loaded, against a minimal
WebKitGTK window (bench/startup/minimal_webkit.c --url) loading the same page: VmRSS, its
anonymous, file and shared-memory parts and the PSS (smaps_rollup), after a settle, and with
--files the file mappings that make up most of the difference.

usage: memory.py --program PATH --minimal PATH --ca-dir DIR [--runs N] [--settle S] [--files]

The program is a test build pointed at the e2e fake service (CORVELLE_SERVICE_ORIGIN, by default
https://localhost:18443) with the e2e test CA (as build/e2e is); run it as root in a network namespace of its own
(/work/tools/isolated or unshare -n), since the fake service takes the e2e port."""

import argparse
import collections
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The origin the test build was made with (the e2e trees use this one).
os.environ.setdefault("CORVELLE_SERVICE_ORIGIN", "https://localhost:18443")
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
import fake_service  # noqa: E402
import harness  # noqa: E402


def status_kib(pid, name, file="status"):
    with open(f"/proc/{pid}/{file}") as lines:
        for line in lines:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def file_mappings(pid):
    sizes = collections.Counter()
    name = None
    with open(f"/proc/{pid}/smaps") as lines:
        for line in lines:
            parts = line.split()
            if len(parts) >= 5 and "-" in parts[0] and ":" in parts[3]:
                name = parts[5] if len(parts) > 5 else "[anonymous]"
            elif parts and parts[0] == "Rss:":
                sizes[name] += int(parts[1])
    return sizes


def measure(binary, arguments, ca_dir, settle):
    display = harness.Display().start()
    service = fake_service.FakeService(os.path.join(ca_dir, "server.pem"),
                                       os.path.join(ca_dir, "server.key"),
                                       harness.SERVICE_HOST, harness.SERVICE_PORT).start()
    folders = harness.UserFolders()
    program = harness.Program(os.path.abspath(binary), display, folders, log_name="memory-bench",
                              arguments=arguments)
    try:
        program.start()
        service.wait_for_load("/app", timeout=60)
        time.sleep(settle)
        pid = program.process.pid
        row = {name: status_kib(pid, name) / 1024
               for name in ("VmRSS", "RssAnon", "RssFile", "RssShmem")}
        row["Pss"] = status_kib(pid, "Pss", "smaps_rollup") / 1024
        return row, file_mappings(pid)
    finally:
        program.stop()
        service.stop()
        display.stop()
        folders.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=3.0)
    parser.add_argument("--files", action="store_true")
    options = parser.parse_args()
    options.ca_dir = os.path.abspath(options.ca_dir)
    kinds = {
        "program": (options.program, []),
        "minimal": (options.minimal,
                    ["--url", harness.APP_URL, os.path.join(options.ca_dir, "server.pem")]),
    }
    rows = {kind: [] for kind in kinds}
    maps = {}
    for _ in range(options.runs):
        for kind, (binary, arguments) in kinds.items():
            row, maps[kind] = measure(binary, arguments, options.ca_dir, options.settle)
            rows[kind].append(row)
            print(kind, " ".join(f"{name}={value:.1f}" for name, value in row.items()), "MiB",
                  flush=True)
    for kind in kinds:
        values = sorted(row["VmRSS"] for row in rows[kind])
        print(f"{kind}: median VmRSS {values[len(values) // 2]:.1f} MiB")
    if options.files:
        difference = collections.Counter(
            {name: size - maps["minimal"].get(name, 0) for name, size in maps["program"].items()})
        for name, size in difference.most_common(12):
            print(f"{size / 1024:7.1f} MiB more  {name}")


if __name__ == "__main__":
    main()
