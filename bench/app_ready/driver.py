"""Runs the app-page benchmark (see run.sh beside this file) and prints its result.

For each run: fresh user folders, the clock read in the child right before exec, then the wait for
the fake service to receive the app page's first script request (the page agent's POST /report).
After a settling time the resident memory of the started process itself is read from /proc, the
process and every process it started are ended by their ids, and the next run begins. Runs of the
program and of the minimal window alternate, and the one that goes first changes each round.

usage: driver.py --program PATH --minimal PATH --ca-dir DIR --origin ORIGIN [--runs N]
                 [--settle-ms N] [--results FILE]
"""

import argparse
import contextlib
import ctypes
import os
import random
import signal
import statistics
import struct
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import fake_service  # noqa: E402
import harness  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36


def status_field(pid, name):
    """A "Name: value kB" line of /proc/PID/status, in kB, or None."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(name + ":"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    # The command name may hold spaces and parentheses; the fields after it follow the last ')'.
    return int(text[text.rindex(")") + 2:].split()[1])


def descendants(root):
    """Every process below `root`: the web engine's processes and whatever wraps them."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = parent_of(int(entry))
            if parent is not None:
                parents[int(entry)] = parent
    found = []
    frontier = [root]
    while frontier:
        current = frontier.pop()
        for pid, parent in parents.items():
            if parent == current and pid not in found:
                found.append(pid)
                frontier.append(pid)
    return found


def end_all(pid):
    """Ends a started process and its helpers by their ids, then reaps them: this process is their
    sub-reaper, so helpers that outlive the program come back here."""
    targets = [pid, *descendants(pid)]
    for signal_number in (signal.SIGTERM, signal.SIGKILL):
        for target in targets:
            with contextlib.suppress(ProcessLookupError):
                os.kill(target, signal_number)
        deadline = time.monotonic() + 5
        while targets and time.monotonic() < deadline:
            for target in list(targets):
                try:
                    done, _ = os.waitpid(target, os.WNOHANG)
                except ChildProcessError:
                    # Not (or no longer) a child of ours: gone once /proc no longer lists it.
                    done = target if not os.path.exists(f"/proc/{target}") else 0
                if done == target:
                    targets.remove(target)
            time.sleep(0.01)
        if not targets:
            return
    raise RuntimeError(f"processes {targets} did not end")


def program_env(display, folders):
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "GDK_BACKEND": "x11",
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(folders.root, "no-bus"),
        "NO_AT_BRIDGE": "1",
    }
    env.update(harness.ENGINE_ENV)
    env.update(display.env())
    env.update(folders.env())
    # A switch for looking into a run by hand (WEBKIT_DEBUG and the like); unset in the benchmark.
    for name in os.environ.get("CORVELLE_APP_READY_PASS_ENV", "").split(","):
        if name and name in os.environ:
            env[name] = os.environ[name]
    return env


def start(command, env, cwd, log):
    """Forks and execs `command`; returns (pid, monotonic time read in the child right before
    exec). time.monotonic() is CLOCK_MONOTONIC, the clock the service stamps its requests with."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            os.chdir(cwd)
            os.dup2(log, 1)
            os.dup2(log, 2)
            os.write(write_end, struct.pack("d", time.monotonic()))
            os.execve(command[0], command, env)
        finally:
            os._exit(127)
    os.close(write_end)
    data = b""
    while len(data) < 8:
        chunk = os.read(read_end, 8 - len(data))
        if not chunk:
            raise RuntimeError(f"{command[0]} could not be started")
        data += chunk
    os.close(read_end)
    return pid, struct.unpack("d", data)[0]


def measure(kind, command, service, display, settle, log_dir):
    folders = harness.UserFolders()
    log = os.open(os.path.join(log_dir, f"{kind}.log"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        pid, began = start(command, program_env(display, folders), folders.home, log)
        try:
            load = service.wait_for_load("/app", timeout=60, after=began)
            request = service.wait_for_request("/app", timeout=1, after=began)
            time.sleep(settle)
            helpers = descendants(pid)
            row = {
                "ready_ms": (load.time - began) * 1e3,
                "request_ms": (request.time - began) * 1e3,
                "rss_kb": status_field(pid, "VmRSS"),
                "hwm_kb": status_field(pid, "VmHWM"),
                "helpers": len(helpers),
                "helpers_rss_kb": sum(status_field(p, "VmRSS") or 0 for p in helpers),
                "load1": os.getloadavg()[0],
            }
        finally:
            end_all(pid)
        if row["rss_kb"] is None or row["hwm_kb"] is None:
            raise RuntimeError(f"{kind} ended before its memory was read")
        if load.href != service.origin + "/app":
            raise RuntimeError(f"{kind} reached {load.href}")
        return row
    finally:
        os.close(log)
        folders.remove()


def ratio_interval(program, minimal, draws=2000):
    """A bootstrap over rounds (each round keeps its pair together) of the ratio of medians; fixed
    seed, so one result file always gives the same interval."""
    generator = random.Random(1)
    pairs = list(zip(program, minimal))
    ratios = []
    for _ in range(draws):
        sample = [generator.choice(pairs) for _ in pairs]
        ratios.append(statistics.median(p for p, _ in sample) /
                      statistics.median(m for _, m in sample))
    ratios.sort()
    return ratios[int(draws * 0.025)], ratios[int(draws * 0.975) - 1]


def report(rows):
    names = {"program": "corvelle", "minimal": "minimal WebKitGTK"}

    def column(kind, key):
        return [row[key] for row in rows[kind]]

    def median(kind, key):
        return statistics.median(column(kind, key))

    print(f"{'':18} {'ready ms':>9} {'min':>7} {'max':>7} {'/app ms':>8} {'RSS MiB':>8} "
          f"{'HWM MiB':>8} {'helpers':>7} {'helper RSS':>10}")
    for kind in ("program", "minimal"):
        ready = column(kind, "ready_ms")
        print(f"{names[kind]:18} {statistics.median(ready):9.1f} {min(ready):7.1f} "
              f"{max(ready):7.1f} {median(kind, 'request_ms'):8.1f} "
              f"{median(kind, 'rss_kb') / 1024:8.1f} {median(kind, 'hwm_kb') / 1024:8.1f} "
              f"{median(kind, 'helpers'):7.0f} {median(kind, 'helpers_rss_kb') / 1024:10.1f}")
    runs = len(rows["program"])
    loads = column("program", "load1") + column("minimal", "load1")
    print(f"medians of {runs} runs each. ready: exec to the app page's first script request; "
          "/app: exec to the\nrequest for the app page; RSS (after settling) and peak HWM: the "
          "started process only;\nhelpers: its web engine processes, for information. "
          f"1-minute load average during the runs: {min(loads):.2f} to {max(loads):.2f}")
    print()
    target = {"ready_ms": 1.05, "rss_kb": 1.03, "hwm_kb": 1.03}
    for label, key in (("app page ready", "ready_ms"), ("resident memory (VmRSS)", "rss_kb"),
                       ("peak memory (VmHWM)", "hwm_kb")):
        ratio = median("program", key) / median("minimal", key)
        low, high = ratio_interval(column("program", key), column("minimal", key))
        verdict = "within" if ratio <= target[key] else "ABOVE"
        print(f"ratio corvelle/minimal, {label}: {ratio:.3f} ({verdict} the {target[key]} target;"
              f" 95% interval {low:.3f} to {high:.3f})")
    # Load from elsewhere drifts slowly; the two runs of one round share it, so the median of the
    # rounds' own ratios is the steadier figure on a busy machine.
    paired = [p["ready_ms"] / m["ready_ms"] for p, m in zip(rows["program"], rows["minimal"])]
    print(f"median of the per-round ready ratios: {statistics.median(paired):.3f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--origin", required=True)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--settle-ms", type=int, default=2000)
    parser.add_argument("--results", default=None)
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be at least 1")

    origin = urllib.parse.urlsplit(options.origin)
    app_url = options.origin + "/app"
    server_pem = os.path.join(options.ca_dir, "server.pem")
    commands = {
        "program": [options.program],
        "minimal": [options.minimal, "--url", app_url, server_pem],
    }
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")

    log_dir = os.path.dirname(options.results) if options.results else "/tmp"
    service = fake_service.FakeService(server_pem, os.path.join(options.ca_dir, "server.key"),
                                       host=origin.hostname, port=origin.port).start()
    display = harness.Display().start()
    settle = options.settle_ms / 1000
    rows = {"program": [], "minimal": []}
    results = open(options.results, "w") if options.results else None
    try:
        print(f"app-page benchmark: {options.runs} runs each, Xvfb {display.name}, "
              f"service {options.origin}, settle {options.settle_ms} ms", file=sys.stderr)
        # One round of each first, not counted, so both find the files they read in the page cache.
        for kind in ("program", "minimal"):
            measure(kind, commands[kind], service, display, settle, log_dir)
        for round_number in range(1, options.runs + 1):
            order = ("program", "minimal") if round_number % 2 else ("minimal", "program")
            for kind in order:
                row = measure(kind, commands[kind], service, display, settle, log_dir)
                rows[kind].append(row)
                if results:
                    print(kind, " ".join(f"{key}={value}" for key, value in row.items()),
                          file=results, flush=True)
                time.sleep(0.3)
            print(f"  round {round_number}/{options.runs}: corvelle "
                  f"{rows['program'][-1]['ready_ms']:.0f} ms, minimal "
                  f"{rows['minimal'][-1]['ready_ms']:.0f} ms, load "
                  f"{os.getloadavg()[0]:.2f}", file=sys.stderr)
    finally:
        if results:
            results.close()
        display.stop()
        service.stop()
    report(rows)


if __name__ == "__main__":
    main()
