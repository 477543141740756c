"""Runs the engine-floor benchmark (see run.sh beside this file) and prints its result.

A local HTTPS service serves the app page, heavy or tiny, and stamps the page's beacons with the
monotonic clock: "first" from the page's first script, "ready" once the editor has set itself up
and painted. For each round and each page the program and the engine's floor run in alternating
order, each in fresh user folders: the clock is read in the child right before exec; after the
"ready" beacon and a settling time, the memory of the whole process tree is counted once per
physical page (/proc/PID/pagemap), the main process's resident memory read, and the processor
time of the tree taken over an idle period. Then every process of the run is ended by its id.

usage: driver.py --program PATH --floor PATH --cert PEM --key PEM --port N [--runs N]
                 [--settle-ms N] [--idle-s N] [--results FILE]
"""

import argparse
import array
import contextlib
import ctypes
import http.server
import os
import random
import signal
import ssl
import statistics
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402

PR_SET_CHILD_SUBREAPER = 36
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
PFN_MASK = (1 << 55) - 1
PRESENT = 1 << 63

BEACON = ("<script>fetch('/beacon?e={event}', {{method: 'POST', keepalive: true}});</script>")

WORDS = ("the of and to in a is that for it as was with be by on not he this are or his from at "
         "which but have an they you were her she there been one all we their has would when if "
         "so no more what time could into only like other than then now its over also after "
         "manuscript chapter river window morning letter harbour garden lantern silence "
         "distance weather station library orchard mirror evening journey promise shadow").split()


def heavy_page(words=9000, functions=6000):
    """A writing page as a real editor makes it: a manuscript of `words` words in a
    contenteditable, and a sizeable script that builds its model of the text before the editor
    reports itself ready."""
    generator = random.Random(7)
    paragraphs = []
    left = words
    while left > 0:
        count = min(left, generator.randint(60, 140))
        left -= count
        paragraphs.append("<p>" + " ".join(generator.choice(WORDS) for _ in range(count)) + "</p>")
    helpers = "\n".join(
        f"function f{i}(s) {{ let h = {i}; for (let k = 0; k < s.length; k++) "
        f"h = (h * 31 + s.charCodeAt(k)) >>> 0; return h ^ {generator.randint(0, 1 << 30)}; }}"
        for i in range(functions))
    setup = """
const editor = document.getElementById('editor');
const model = [];
for (const p of editor.querySelectorAll('p')) {
  const words = p.textContent.split(' ');
  model.push({ node: p, words, hash: words.reduce((h, w, i) => h ^ helpers[i % helpers.length](w), 0) });
}
editor.addEventListener('input', () => { model.length = 0; });
editor.focus();
requestAnimationFrame(() => requestAnimationFrame(() => {
  fetch('/beacon?e=ready&n=' + model.length, {method: 'POST', keepalive: true});
}));
"""
    names = ", ".join(f"f{i}" for i in range(functions))
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Manuscript</title>" +
            BEACON.format(event="first") +
            "<style>#editor{max-width:44em;margin:2em auto;font:18px/1.6 serif}</style></head>"
            "<body><div id='editor' contenteditable='true' spellcheck='true'>" +
            "".join(paragraphs) + "</div><script>" + helpers + "\nconst helpers = [" + names +
            "];\n" + setup + "</script></body></html>").encode()


def tiny_page():
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>App</title>" +
            BEACON.format(event="first") + "</head><body><textarea id='editor'></textarea>"
            "<script>document.getElementById('editor').focus();"
            "requestAnimationFrame(() => requestAnimationFrame(() => "
            "fetch('/beacon?e=ready', {method: 'POST', keepalive: true})));</script>"
            "</body></html>").encode()


class Service:
    """The app page's server. `page` is what /app answers with; beacons are kept with their
    arrival time."""

    def __init__(self, cert, key, port):
        self.page = b""
        self.beacons = []
        # Per connection, in order: (accepted, handshake ended or None, paths asked for).
        self.connections = []
        self.lock = threading.Condition()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, status, body, kind="text/html; charset=utf-8"):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if self.path.split("?")[0] == "/app":
                    with service.lock:
                        self.connection.service_record[2].append("/app")
                        service.beacons.append(("request", time.monotonic()))
                        service.lock.notify_all()
                    self.send(200, service.page)
                else:
                    self.send(404, b"", "text/plain")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                if self.path.startswith("/beacon?e="):
                    event = self.path.split("e=", 1)[1].split("&")[0]
                    with service.lock:
                        service.beacons.append((event, time.monotonic()))
                        service.lock.notify_all()
                self.send(204, b"", "text/plain")

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            def finish_request(self, request, client_address):
                record = [time.monotonic(), None, []]
                with service.lock:
                    service.connections.append(record)
                try:
                    tls = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError):
                    return
                record[1] = time.monotonic()
                tls.service_record = record
                try:
                    Handler(tls, client_address, self)
                finally:
                    with contextlib.suppress(OSError):
                        tls.close()

            def handle_error(self, request, client_address):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = Server(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def wait_for(self, event, after, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for name, stamp in self.beacons:
                    if name == event and stamp > after:
                        return stamp
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise RuntimeError(f"no '{event}' beacon within {timeout} s")
                self.lock.wait(min(remaining, 0.2))

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# ---- processes ----

def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    return int(text[text.rindex(")") + 2:].split()[1])


def tree(root):
    """`root` and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = parent_of(int(entry))
            if parent is not None:
                parents[int(entry)] = parent
    found = [root]
    frontier = [root]
    while frontier:
        current = frontier.pop()
        for pid, parent in parents.items():
            if parent == current and pid not in found:
                found.append(pid)
                frontier.append(pid)
    return found


def cpu_ns(pid):
    """Processor time of `pid`'s live threads in nanoseconds (the first field of each thread's
    schedstat). /proc/PID/stat counts in clock ticks, 10 ms each: too coarse for an idle program,
    whose whole tree may use a few of them in ten seconds."""
    total = 0
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return 0
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/schedstat") as schedstat:
                total += int(schedstat.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def physical_pages(pid, frames):
    """Adds the frame numbers of `pid`'s resident pages to `frames`. Only mappings with resident
    pages are read (the engine reserves address space by the gigabyte)."""
    mappings = []
    with open(f"/proc/{pid}/smaps") as smaps:
        current = None
        for line in smaps:
            first = line.split(None, 1)[0]
            if "-" in first and not first.endswith(":"):
                start, end = (int(part, 16) for part in first.split("-"))
                current = (start, end)
            elif first == "Rss:" and current is not None and int(line.split()[1]) > 0:
                mappings.append(current)
    with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for start, end in mappings:
            first_page = start // PAGE_SIZE
            count = (end - start) // PAGE_SIZE
            chunk = 1 << 16
            for offset in range(0, count, chunk):
                pagemap.seek((first_page + offset) * 8)
                entries = array.array("Q")
                entries.frombytes(pagemap.read(8 * min(chunk, count - offset)))
                frames.update(entry & PFN_MASK for entry in entries if entry & PRESENT)


def end_all(pid):
    targets = tree(pid)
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
                    done = target if not os.path.exists(f"/proc/{target}") else 0
                if done == target:
                    targets.remove(target)
            time.sleep(0.01)
        if not targets:
            return
    raise RuntimeError(f"processes {targets} did not end")


def start(command, env, cwd, log):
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


def measure(command, service, display, settle, idle, log_path):
    folders = harness.UserFolders()
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": os.environ.get("CORVELLE_FLOOR_LANG", "C.UTF-8"),
        "GDK_BACKEND": "x11",
        "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(folders.root, "no-bus"),
        "NO_AT_BRIDGE": "1",
    }
    env.update(harness.ENGINE_ENV)
    env.update(display.env())
    env.update(folders.env())
    log = os.open(log_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    try:
        pid, began = start(command, env, folders.home, log)
        try:
            request = service.wait_for("request", began, 60)
            first = service.wait_for("first", began, 60)
            ready = service.wait_for("ready", began, 60)
            with service.lock:
                mine = [c for c in service.connections if c[0] > began]
            carrier = next((i for i, c in enumerate(mine) if "/app" in c[2]), None)
            time.sleep(settle)
            processes = tree(pid)
            frames = set()
            for process in processes:
                with contextlib.suppress(OSError):
                    physical_pages(process, frames)
            rss = resident_kb(pid)
            # A thread or process that starts in between is counted whole; one that ends takes
            # its time with it.
            before = sum(cpu_ns(process) for process in processes)
            time.sleep(idle)
            after = sum(cpu_ns(process) for process in tree(pid))
            return {
                "request_ms": (request - began) * 1e3,
                "first_ms": (first - began) * 1e3,
                "ready_ms": (ready - began) * 1e3,
                "tree_mib": len(frames) * PAGE_SIZE / 2**20,
                "main_rss_mib": rss / 1024,
                "idle_cpu_ms": (after - before) / 1e6,
                "processes": len(processes),
                # Before the app page's first script: connections made, how many never finished
                # their handshake, and which one (counted from 1) carried /app.
                "connections": len([c for c in mine if c[0] < first]),
                "dropped": len([c for c in mine if c[0] < first and c[1] is None]),
                "app_connection": (carrier + 1) if carrier is not None else 0,
            }
        finally:
            end_all(pid)
    finally:
        os.close(log)
        folders.remove()


def interval(program, floor, draws=2000):
    """Bootstrap over rounds (pairs kept together) of the ratio of medians; fixed seed."""
    generator = random.Random(1)
    pairs = list(zip(program, floor))
    ratios = []
    for _ in range(draws):
        sample = [generator.choice(pairs) for _ in pairs]
        low = statistics.median(f for _, f in sample)
        ratios.append(statistics.median(p for p, _ in sample) / low if low else float("inf"))
    ratios.sort()
    return ratios[int(draws * 0.025)], ratios[int(draws * 0.975) - 1]


TARGETS = {"request_ms": None, "first_ms": 1.05, "ready_ms": 1.03, "tree_mib": 1.03, "main_rss_mib": 1.05,
           "idle_cpu_ms": None}
LABELS = {"request_ms": "exec -> request for /app (ms)", "first_ms": "exec -> first script (ms)", "ready_ms": "exec -> editor ready (ms)",
          "tree_mib": "process tree, each page once (MiB)",
          "main_rss_mib": "main process resident (MiB)", "idle_cpu_ms": "idle CPU (ms)"}


def report(rows, idle):
    print(f"{'':38} {'page':6} {'program':>9} {'floor':>9} {'ratio':>6}  95% interval   target")
    for key in TARGETS:
        for page in ("heavy", "tiny"):
            program = [row[key] for row in rows[page]["program"]]
            floor = [row[key] for row in rows[page]["floor"]]
            p, f = statistics.median(program), statistics.median(floor)
            ratio = p / f if f else float("inf")
            low, high = interval(program, floor)
            if key == "request_ms":
                verdict = "(where the time goes)"
            elif key == "idle_cpu_ms":
                # The floor's idle time plus a tenth: a bound in milliseconds, not a ratio.
                bound = f * 1.1
                verdict = f"<= floor + 10% ({bound:.0f} ms): {'met' if p <= bound else 'MISSED'}"
                if idle < 60:
                    # The collection of the start page's documents, once, a few seconds after
                    # the app page came in, weighs on a short window; the target is over 60 s.
                    verdict += " (target over 60 s: CORVELLE_FLOOR_IDLE=60)"
            else:
                verdict = f"<= {TARGETS[key]}: {'met' if ratio <= TARGETS[key] else 'MISSED'}"
            print(f"{LABELS[key]:38} {page:6} {p:9.1f} {f:9.1f} {ratio:6.3f}  "
                  f"{low:.3f}-{high:.3f}  {verdict}")
    # The two runs of a round share the machine's load of the moment; on a busy machine the
    # median of the rounds' own ratios is the steadier figure for the times.
    for key in ("first_ms", "ready_ms"):
        for page in ("heavy", "tiny"):
            paired = [p[key] / f[key] for p, f in zip(rows[page]["program"], rows[page]["floor"])]
            print(f"median of the per-round ratios, {LABELS[key]}, {page} page: "
                  f"{statistics.median(paired):.3f}")
    for page in ("heavy", "tiny"):
        for kind in ("program", "floor"):
            got = rows[page][kind]
            print(f"connections before the first script, {page} page, {kind}: median "
                  f"{statistics.median(r['connections'] for r in got):.0f}, never secured "
                  f"{sum(r['dropped'] for r in got)} in all, /app on the first in "
                  f"{sum(1 for r in got if r['app_connection'] == 1)} of {len(got)} runs")
    runs = len(rows["heavy"]["program"])
    print(f"medians of {runs} alternating rounds per page, fresh profiles each run; idle CPU over "
          f"{idle:.0f} s of the whole tree; memory after the editor is ready and settled.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--settle-ms", type=int, default=2000)
    parser.add_argument("--idle-s", type=float, default=10)
    parser.add_argument("--results", default=None)
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs must be at least 1")
    if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")

    pages = {"heavy": heavy_page(), "tiny": tiny_page()}
    url = f"https://localhost:{options.port}/app"
    commands = {"program": [options.program], "floor": [options.floor, url]}
    service = Service(options.cert, options.key, options.port)
    display = harness.Display().start()
    log_dir = os.path.dirname(options.results) if options.results else "/tmp"
    results = open(options.results, "w") if options.results else None
    rows = {page: {"program": [], "floor": []} for page in pages}
    settle = options.settle_ms / 1000
    try:
        print(f"engine-floor benchmark: {options.runs} rounds, heavy page "
              f"{len(pages['heavy']) / 1024:.0f} KiB, tiny {len(pages['tiny'])} bytes",
              file=sys.stderr)
        # One uncounted run of each, so that both find their files in the page cache.
        for kind in commands:
            service.page = pages["tiny"]
            measure(commands[kind], service, display, settle, 0,
                    os.path.join(log_dir, f"floor-{kind}.log"))
        for round_number in range(1, options.runs + 1):
            for page in pages:
                service.page = pages[page]
                order = ("program", "floor") if round_number % 2 else ("floor", "program")
                for kind in order:
                    row = measure(commands[kind], service, display, settle, options.idle_s,
                                  os.path.join(log_dir, f"floor-{kind}.log"))
                    rows[page][kind].append(row)
                    if results:
                        print(page, kind, " ".join(f"{k}={v:.1f}" for k, v in row.items()),
                              file=results, flush=True)
                    time.sleep(0.3)
            print(f"  round {round_number}/{options.runs}: heavy ready "
                  f"{rows['heavy']['program'][-1]['ready_ms']:.0f} / "
                  f"{rows['heavy']['floor'][-1]['ready_ms']:.0f} ms, load "
                  f"{os.getloadavg()[0]:.2f}", file=sys.stderr)
    finally:
        if results:
            results.close()
        display.stop()
        service.stop()
    report(rows, options.idle_s)


if __name__ == "__main__":
    main()
