#!/usr/bin/env python3
"""The time from a close request to the end of the Windows program, for a page without unsaved
work, under Wine with the stand-in WebView2 runtime: the close button's WM_DELETE_WINDOW is sent
once the start page has committed, and the clock stops when the process has ended. The page's
unload now comes first; the target is a median at most 50 ms above the program without it.

usage: run.py RUNS CANDIDATE_EXE [BASELINE_EXE]
environment: CORVELLE_WEBVIEW2_STANDIN (the stand-in runtime folder); each program needs
WebView2Loader.dll beside it. With a baseline, exits 1 when the candidate's median is more
than 50 ms above the baseline's."""

import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "windows"))

import harness_win  # noqa: E402

TARGET_MS = 50.0


def measure(prefix, binary, standin, runs):
    times = []
    for run in range(runs):
        shutil.rmtree(os.path.join(prefix.app_data, "com.corvelle.app"), ignore_errors=True)
        engine = harness_win.Engine()
        program = harness_win.WinProgram(binary, prefix, engine, standin,
                                         log_name=f"bench-close-{run}")
        try:
            program.start()
            program.window()
            engine.wait_for("navigation_completed",
                            lambda event: event["uri"] == harness_win.START_URL, 60)
            time.sleep(0.5)
            started = time.monotonic()
            program.request_close()
            status = program.wait_exit(timeout=30)
            times.append((time.monotonic() - started) * 1000.0)
            if status != 0:
                raise SystemExit(f"{binary} ended with {status}")
        finally:
            program.stop()
            engine.remove()
    return times


def main():
    if len(sys.argv) not in (3, 4) or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        raise SystemExit(__doc__)
    runs = int(sys.argv[1])
    binaries = sys.argv[2:]
    standin = os.environ.get("CORVELLE_WEBVIEW2_STANDIN", "")
    display = harness_win.harness.Display(1600, 1000, window_manager=True).start()
    prefix = harness_win.WinePrefix(display).start()
    try:
        medians = []
        for binary in binaries:
            times = measure(prefix, binary, standin, runs)
            median = statistics.median(times)
            medians.append(median)
            print(f"{binary}: median {median:.1f} ms, min {min(times):.1f}, max {max(times):.1f} "
                  f"over {runs} runs")
    finally:
        prefix.stop()
        display.stop()
    if len(medians) == 2:
        extra = medians[0] - medians[1]
        print(f"candidate - baseline: {extra:+.1f} ms (target: at most +{TARGET_MS:.0f} ms)")
        return 0 if extra <= TARGET_MS else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
