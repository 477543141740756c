"""Close benchmark (see run.sh beside this file): the time from the close request of the window
(WM_DELETE_WINDOW, as the window manager sends it) to the end of the process, for a clean page,
for one or more builds of the program, alternating between them round by round.

Each run: fresh user folders, the program started on the fake service's app page and moved to
/draft (a page without beforeunload that sends a beacon from pagehide), the close request, then
the wait for the process's exit. The result says whether the page's beacon had arrived by then.

usage: driver.py --binary PATH [--binary PATH...] --ca-dir DIR [--runs N] [--results FILE]
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import fake_service  # noqa: E402
import harness  # noqa: E402


def measure(binary, service, display, log_name):
    folders = harness.UserFolders()
    program = harness.Program(binary, display, folders, log_name=log_name)
    try:
        mark = time.monotonic()
        program.start()
        program.window(timeout=30)
        app = service.wait_for_load("/app", timeout=30, after=mark)
        service.send(app.page_id, "location.href = '/draft';")
        draft = service.wait_for_load("/draft", timeout=30, after=mark)
        # Let the page settle as a writer's would before the window is closed.
        time.sleep(0.5)
        asked = time.monotonic()
        program.request_close()
        status = program.wait_exit(timeout=30)
        ended = time.monotonic()
        beacon = any(request.query.get("page") == [draft.page_id]
                     and request.query.get("event") == ["pagehide"]
                     for request in service.requests("/beacon", method="POST"))
        return {"close_ms": (ended - asked) * 1e3, "status": status, "beacon": beacon}
    finally:
        program.stop()
        folders.remove()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", action="append", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--results")
    arguments = parser.parse_args()

    display = harness.Display(window_manager=True).start()
    service = fake_service.FakeService(
        os.path.join(arguments.ca_dir, "server.pem"), os.path.join(arguments.ca_dir, "server.key"),
        harness.SERVICE_HOST, harness.SERVICE_PORT).start()
    rows = {binary: [] for binary in arguments.binary}
    results = open(arguments.results, "w") if arguments.results else None
    try:
        for round_number in range(arguments.runs):
            order = arguments.binary if round_number % 2 == 0 else arguments.binary[::-1]
            for index, binary in enumerate(order):
                row = measure(binary, service, display, f"bench-close-{round_number}-{index}")
                rows[binary].append(row)
                line = (f"{binary} close_ms={row['close_ms']:.1f} status={row['status']} "
                        f"beacon={row['beacon']}")
                if results:
                    results.write(line + "\n")
                    results.flush()
    finally:
        service.stop()
        display.stop()
        if results:
            results.close()

    print(f"{'build':60} {'median ms':>9} {'min':>7} {'max':>7} {'exit 0':>6} {'beacon':>6}")
    for binary, measured in rows.items():
        times = [row["close_ms"] for row in measured]
        print(f"{binary[-60:]:60} {statistics.median(times):9.1f} {min(times):7.1f} "
              f"{max(times):7.1f} {sum(row['status'] == 0 for row in measured):6} "
              f"{sum(row['beacon'] for row in measured):6}")
    print(f"load average (1 min) at the end: {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
