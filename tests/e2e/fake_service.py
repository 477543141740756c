"""A local stand-in for the writing service, served over HTTPS with the test CA's server
certificate.

It records every request it receives (method, path, headers, body) and serves small test pages.
Every page carries the same page agent: on load it reports what it found (its address and the
desktop marker's facts) with POST /report, and then waits for scripts that a test hands it
through GET /command, posting each script's outcome to POST /result. A test therefore drives the
window's current page from outside, while everything the program does is observed from outside
too: requests here, launches through the recording URL handler, screenshots, exit codes.
"""

import html
import http.server
import itertools
import json
import os
import socket
import ssl
import threading
import time
import urllib.parse

# Paths used by the page agent itself; they are kept apart from the recorded requests.
CONTROL_PATHS = ("/report", "/command", "/ack", "/result")

# How long GET /command is held open when no script is waiting.
COMMAND_HOLD_SECONDS = 5.0

# A command delivered but not acknowledged within this time is delivered again.
REDELIVER_SECONDS = 1.0

# Height of one clickable block on the /targets page: block i spans y = i*BLOCK .. (i+1)*BLOCK.
BLOCK = 60


class Connection:
    """One TCP connection to the service: when it was accepted, when its TLS handshake ended
    (None until then, and for ever when it failed), when it closed, and the request targets it
    carried in order."""

    def __init__(self, number):
        self.number = number
        self.accepted = time.monotonic()
        self.handshake_done = None
        self.handshake_error = None
        self.closed = None
        self.targets = []

    def __repr__(self):
        state = (f"handshake failed ({self.handshake_error})" if self.handshake_error else
                 "handshake done" if self.handshake_done else "no handshake")
        return f"<connection {self.number}: {state}, {self.targets}>"


class Request:
    """One request as the service received it."""

    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target
        split = urllib.parse.urlsplit(target)
        self.path = split.path
        self.query = urllib.parse.parse_qs(split.query)
        self.headers = headers
        self.body = body
        self.time = time.monotonic()
        self.connection = None  # the number of the Connection that carried it

    def __repr__(self):
        return f"<{self.method} {self.target}>"


class PageLoad:
    """A page that loaded in the window and reported itself."""

    def __init__(self, data):
        self.page_id = data["page"]
        self.href = data["href"]
        self.path = urllib.parse.urlsplit(self.href).path
        self.facts = data.get("facts", {})
        self.time = time.monotonic()

    def __repr__(self):
        return f"<load {self.href} as {self.page_id}>"


# The page agent, shared by every page. `facts` is gathered before anything else runs on the page.
AGENT_SCRIPT = r"""
(() => {
  const pageId = Math.random().toString(36).slice(2) + Date.now().toString(36);

  function markerFacts() {
    const facts = { exists: "__CORVELLE_DESKTOP__" in window };
    const marker = window.__CORVELLE_DESKTOP__;
    if (!facts.exists || marker === null || typeof marker !== "object") {
      return facts;
    }
    facts.platform = marker.platform;
    facts.version = marker.version;
    facts.appUrl = marker.appUrl;
    facts.keys = Object.keys(marker).sort();
    facts.frozen = Object.isFrozen(marker);
    // Sloppy-mode code: the assignment, the addition and the deletion are silently ignored.
    try { marker.version = "9.9.9"; facts.sloppyThrew = null; } catch (e) { facts.sloppyThrew = e.name; }
    try { marker.extra = "added"; } catch (e) { /* reported through hasExtra */ }
    try { delete marker.platform; } catch (e) { /* reported through platformAfterDelete */ }
    facts.versionAfterAssign = marker.version;
    facts.hasExtra = Object.prototype.hasOwnProperty.call(marker, "extra");
    facts.platformAfterDelete = marker.platform;
    // Strict-mode code: the same assignment throws a TypeError.
    facts.strictError = (function () {
      "use strict";
      try { marker.appUrl = "https://elsewhere.invalid/app"; return null; } catch (e) { return e.name; }
    })();
    facts.appUrlAfterStrictAssign = marker.appUrl;
    return facts;
  }

  const facts = markerFacts();
  const post = (path, body) =>
    fetch(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const describe = (error) =>
    error instanceof Error ? { name: error.name, message: error.message } : { name: typeof error, message: String(error) };
  const AsyncFunction = Object.getPrototypeOf(async function () {}).constructor;

  // A command's delivery can be lost when a navigation cancels the page's open requests, so
  // every command is acknowledged on arrival (a beacon outlives the page) and delivered again
  // until it is; a command that arrives twice runs once.
  async function serve() {
    const seen = new Set();
    for (;;) {
      let command;
      try {
        const response = await fetch("/command?page=" + pageId, { cache: "no-store" });
        if (response.status !== 200) {
          continue;
        }
        command = await response.json();
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        continue;
      }
      navigator.sendBeacon("/ack", JSON.stringify({ page: pageId, command: command.id }));
      if (seen.has(command.id)) {
        continue;
      }
      seen.add(command.id);
      let outcome;
      try {
        outcome = { value: await new AsyncFunction(command.code)() };
      } catch (error) {
        outcome = { error: describe(error) };
      }
      post("/result", { page: pageId, command: command.id, ...outcome }).catch(() => {});
    }
  }

  window.__e2eAgent = { pageId, facts };
  post("/report", { page: pageId, href: location.href, facts }).then(serve, serve);
})();
"""


def page(title, body, head="", background="#ffffff"):
    """A test page with the agent. The agent runs first so that it sees the page untouched."""
    return f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>{html.escape(title)}</title>
<script>{AGENT_SCRIPT}</script>
{head}
<style>
  html, body {{ margin: 0; padding: 0; background: {background}; font: 16px sans-serif; }}
  .block {{ position: absolute; left: 0; width: 100%; height: {BLOCK}px; box-sizing: border-box;
           margin: 0; padding: 0 12px; border: 0; border-bottom: 1px solid #888;
           display: flex; align-items: center; font: 16px sans-serif; text-align: left;
           background: #f4f4ff; color: #000; cursor: pointer; }}
</style>
</head>
<body>
{body}
</body>
</html>
"""


# A text field holding a misspelt word at the top left corner, and a record of the keys the page
# saw; a page that sets window.takeCtrlP keeps Ctrl+P to itself, as an editor with its own print
# command would.
EDITOR_BODY = """
<textarea id="field" spellcheck="true"
  style="position: absolute; left: 0; top: 0; width: 600px; height: 80px; font: 24px sans-serif;
         margin: 0; padding: 4px; border: 0"
>recieve</textarea>
<script>
  window.keys = [];
  window.takeCtrlP = false;
  addEventListener("keydown", (event) => {
    window.keys.push(event.key);
    if (window.takeCtrlP && event.ctrlKey && event.key === "p") {
      event.preventDefault();
    }
  });
</script>
"""


# A writer's draft as an editor keeps it: typing makes it dirty, and a dirty draft asks to stay
# when the page is about to go (beforeunload). As the page goes it sends its last words the two
# ways a page can: a beacon from pagehide, and a keepalive fetch when it becomes hidden. Both name
# the page, so that a test can tell whose last words arrived.
DRAFT_BODY = """
<textarea id="field"
  style="position: absolute; left: 0; top: 0; width: 600px; height: 80px; font: 24px sans-serif;
         margin: 0; padding: 4px; border: 0"></textarea>
<script>
  window.dirty = false;
  window.keys = [];
  const field = document.getElementById("field");
  field.addEventListener("input", () => { window.dirty = true; });
  addEventListener("keydown", (event) => { window.keys.push(event.key); });
  addEventListener("beforeunload", (event) => {
    if (window.dirty) {
      event.preventDefault();
      event.returnValue = "";
    }
  });
  const lastWords = (event) =>
    "/beacon?event=" + event + "&page=" + window.__e2eAgent.pageId;
  addEventListener("pagehide", () => {
    navigator.sendBeacon(lastWords("pagehide"), field.value);
  });
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "hidden") {
      fetch(lastWords("hidden"), { method: "POST", body: field.value, keepalive: true });
    }
  });
</script>
"""


def make_targets(host, port):
    """Blocks of the /targets page, one per row: (key, element). A test clicks block i at
    y = i*BLOCK + BLOCK/2 and looks blocks up by key."""
    service = f"{host}:{port}"
    # Another host whose requests would still end up here, so that a request sent to it shows.
    elsewhere_here = f"{'127.0.0.1' if host == 'localhost' else 'localhost'}:{port}"
    return [
        ("other-host-served-here",
         f'<a href="https://{elsewhere_here}/never-requested">another host, served here</a>'),
        ("other-host", '<a href="https://elsewhere.invalid/x">another host</a>'),
        ("service-over-http", f'<a href="http://{service}/app">the service over http</a>'),
        ("mixed-case-default-port",
         '<a href="HTTPS://Elsewhere.INVALID:443">another host, upper case, default port</a>'),
        ("mailto", '<a href="mailto:someone@example.com">a mail address</a>'),
        ("tel", '<a href="tel:+15551234567">a phone number</a>'),
        ("sign-in-link", '<a href="corvelle://auth?verifier=abc">a sign-in link</a>'),
        ("blank-other-host",
         '<a target="_blank" href="https://elsewhere.invalid/blank">new window, another host</a>'),
        ("window-open-other-host",
         '<button type="button" onclick="window.open(\'https://elsewhere.invalid/popup\')">'
         "window.open to another host</button>"),
        ("blank-allowed", '<a target="_blank" href="/other?via=blank">new window, the service</a>'),
        ("allowed-link", '<a href="/other?via=link">a page of the service</a>'),
        ("no-handler", '<a href="corvelle-e2e-unhandled:nothing">a scheme nothing handles</a>'),
        ("sub-domain", f'<a href="https://www2.{service}/app">another sub-domain</a>'),
        ("www-form", f'<a href="https://www.{service}/other?via=www">the www. form</a>'),
        # The engine takes this for an address; the URL Standard does not (the host ends in a
        # number but is no IPv4 address).
        ("unparsable-host", '<a href="https://service.example.1/x">a host ending in a number</a>'),
    ]


def target_index(targets, key):
    for index, (name, _) in enumerate(targets):
        if name == key:
            return index
    raise KeyError(key)


def targets_page(targets):
    blocks = []
    for index, (key, element) in enumerate(targets):
        # The block class goes onto the clickable element itself so that the whole row is it.
        tag_end = element.index(" ")
        styled = (element[:tag_end]
                  + f' class="block" data-key="{key}" style="top: {index * BLOCK}px"'
                  + element[tag_end:])
        blocks.append(styled)
    return page("targets", "\n".join(blocks))


def meta_refresh_page(destination):
    # A second's delay lets the page report itself first: the engine stops a page's open requests
    # when the main frame's next navigation goes ahead.
    return page("meta refresh",
                "<p>refreshing</p>",
                head=f'<meta http-equiv="refresh" content="1;url={html.escape(destination)}">')


class TlsServer(http.server.ThreadingHTTPServer):
    """A threading HTTPS server: `context` is its ssl.SSLContext. The handshake runs on the
    request's own thread so that one slow or failing client (the engine drops the first
    connection while it checks the certificate) holds up nobody else."""
    daemon_threads = True
    allow_reuse_address = True

    def handshake_failed(self, error):
        pass

    # What a subclass keeps about each connection: opened gives a record, or None.
    def connection_opened(self):
        return None

    def connection_secured(self, record):
        pass

    def connection_closed(self, record, error=None):
        pass

    def finish_request(self, request, client_address):
        record = self.connection_opened()
        try:
            request.settimeout(30)
            tls = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            self.handshake_failed(error)
            self.connection_closed(record, error)
            return
        self.connection_secured(record)
        tls.service_connection = record
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass
            self.connection_closed(record)

    def handle_error(self, request, client_address):
        # A page that navigates away drops its open connections; that is not an error here.
        pass


class _Server(TlsServer):

    def __init__(self, service, address, context):
        self.service = service
        self.context = context
        super().__init__(address, _Handler)

    def handshake_failed(self, error):
        self.service._note_handshake_failure(error)

    def connection_opened(self):
        return self.service._note_connection()

    def connection_secured(self, record):
        self.service._note_connection_event(record, "secured")

    def connection_closed(self, record, error=None):
        self.service._note_connection_event(record, "closed", error)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _send(self, status, body=b"", content_type="text/html; charset=utf-8", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        self._dispatch(b"")

    def do_HEAD(self):
        self._dispatch(b"")

    def do_POST(self):
        self._dispatch(self._read_body())

    def _dispatch(self, body):
        service = self.server.service
        request = Request(self.command, self.path, dict(self.headers.items()), body)
        record = getattr(self.connection, "service_connection", None)
        if record is not None:
            request.connection = record.number
            service._note_connection_event(record, "request", request.target)
        if request.path in CONTROL_PATHS:
            self._control(service, request)
            return
        service._record(request)
        self._serve_page(request)

    def _control(self, service, request):
        if request.path == "/report" and request.method == "POST":
            service._note_load(json.loads(request.body))
            self._send(204)
        elif request.path == "/ack" and request.method == "POST":
            data = json.loads(request.body)
            service._note_ack(data["page"], data["command"])
            self._send(204)
        elif request.path == "/result" and request.method == "POST":
            service._note_result(json.loads(request.body))
            self._send(204)
        elif request.path == "/command" and request.method == "GET":
            page_id = (request.query.get("page") or [""])[0]
            command = service._next_command(page_id, COMMAND_HOLD_SECONDS)
            if command is None:
                self._send(204)
            else:
                self._send(200, json.dumps(command), "application/json")
        else:
            self._send(405)

    def _serve_page(self, request):
        service = self.server.service
        path = request.path
        if path == "/app":
            # A lasting cookie, as a signed-in session would have: the engine keeps it in the
            # program's profile, and a later run sends it back.
            self._send(200, page("app", "<h1>Corvelle test app</h1>", background="#e8ffe8"),
                       headers=[("Set-Cookie",
                                 "corvelle_e2e_session=kept; Max-Age=86400; Path=/; Secure")])
        elif path == "/other":
            self._send(200, page("other", "<h1>another page of the service</h1>",
                                 background="#e8e8ff"))
        elif path == "/targets":
            self._send(200, targets_page(service.targets))
        elif path == "/framed":
            # A page that shows a frame from another host, served here too.
            other = "127.0.0.1" if service.host == "localhost" else "localhost"
            self._send(200, page("framed", f'<iframe src="https://{other}:{service.port}'
                                           '/frame-content" width="600" height="200"></iframe>'))
        elif path == "/frame-content":
            self._send(200, "<!DOCTYPE html><p>a frame from another host</p>")
        elif path == "/meta-refresh-away":
            self._send(200, meta_refresh_page("https://elsewhere.invalid/refreshed"))
        elif path == "/redirect-away":
            self._send(302, "", headers=[("Location", "https://elsewhere.invalid/")])
        elif path == "/redirect-to":
            # A redirect to any address a test names.
            self._send(302, "", headers=[("Location", (request.query.get("to") or ["/"])[0])])
        elif path == "/redirect-other":
            self._send(302, "", headers=[("Location", "/other?via=redirect")])
        elif path == "/challenge":
            # HTTP authentication on the service's own host.
            if request.headers.get("Authorization"):
                self._send(200, page("signed in", "<h1>through</h1>"))
            else:
                self._send(401, "<!DOCTYPE html><p>credentials needed</p>",
                           headers=[("WWW-Authenticate", 'Basic realm="Corvelle test"')])
        elif path == "/attachment":
            # A file the service hands out as a download, under the name the test asks for.
            name = (request.query.get("name") or ["report.pdf"])[0]
            body = (request.query.get("body") or ["a file of the service\n"])[0]
            disposition = ("Content-Disposition", f'attachment; filename="{name}"')
            if request.query.get("hold"):
                # Part of the body, then nothing for a while: a download still being written.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body.encode()) + 100000))
                self.send_header(*disposition)
                self.end_headers()
                self.wfile.write(body.encode())
                self.wfile.flush()
                time.sleep(float(request.query["hold"][0]))
                self.close_connection = True
                return
            if request.query.get("cut"):
                # The connection ends part-way through the promised body: the download fails.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body.encode()) + 100000))
                self.send_header(*disposition)
                self.end_headers()
                self.wfile.write(body.encode())
                self.wfile.flush()
                self.close_connection = True
                return
            self._send(200, body, "application/octet-stream", headers=[disposition])
        elif path == "/editor":
            self._send(200, page("editor", EDITOR_BODY))
        elif path == "/draft":
            self._send(200, page("draft", DRAFT_BODY))
        elif path == "/login":
            # The sign-in provider's page, where a sign-in link's verifier lands.
            self._send(200, page("login", "<h1>signing in</h1>", background="#fff0e0"))
        elif path == "/beacon":
            # Outcomes that a page sends as it leaves; the record of the request is what counts.
            self._send(204)
        elif path.startswith("/updates/"):
            self._serve_update_file(service, path[len("/updates/"):])
        elif path == "/favicon.ico":
            self._send(404, "", "text/plain")
        else:
            self._send(404, "not here", "text/plain")

    def _serve_update_file(self, service, name):
        # The update endpoint and the packages it names: files that a test put into the
        # service's update folder; anything else (no folder, no such file) is 404.
        folder = service.update_folder
        if name == "stall":
            # A download that starts and then goes silent, as from a server that hangs.
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(64 * 1024 * 1024))
            self.end_headers()
            self.wfile.write(b"\x7fELF" + b"\0" * 65532)
            self.wfile.flush()
            time.sleep(30)
            return
        if folder is None or not name or "/" in name or name.startswith("."):
            self._send(404, "", "text/plain")
            return
        if not name.endswith(".json") and service.update_delay > 0:
            time.sleep(service.update_delay)
        try:
            with open(os.path.join(folder, name), "rb") as handle:
                body = handle.read()
        except OSError:
            self._send(404, "", "text/plain")
            return
        kind = "application/json" if name.endswith(".json") else "application/octet-stream"
        self._send(200, body, kind)


class FakeService:
    """The HTTPS service on 127.0.0.1:PORT, running on threads of the test process."""

    def __init__(self, cert_file, key_file, host="127.0.0.1", port=18443):
        self.host = host
        self.port = port
        self.origin = f"https://{host}:{port}"
        self.targets = make_targets(host, port)
        # The folder whose files are served under /updates/ (a test sets it), or None.
        self.update_folder = None
        # Seconds the packages under /updates/ take to start arriving (not the manifest).
        self.update_delay = 0.0
        self._lock = threading.Condition()
        self._requests = []
        self._loads = []
        self._handshake_failures = []
        self._connections = []
        self._commands = {}
        self._results = {}
        self._ids = itertools.count(1)
        self._stopping = False
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_file, key_file)
        # "localhost" is served on the IPv4 loopback address; the engine tries every address
        # the name resolves to.
        bind_host = "127.0.0.1" if host == "localhost" else host
        self._server = _Server(self, (bind_host, port), context)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        with self._lock:
            self._stopping = True
            self._lock.notify_all()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)

    # ---- what the service saw ----

    def requests(self, path=None, method=None):
        with self._lock:
            return [r for r in self._requests
                    if (path is None or r.path == path) and (method is None or r.method == method)]

    def loads(self):
        with self._lock:
            return list(self._loads)

    def connections(self):
        """Every connection so far, in the order they were accepted."""
        with self._lock:
            return list(self._connections)

    def handshake_failures(self):
        with self._lock:
            return list(self._handshake_failures)

    def wait_for(self, predicate, timeout, what):
        """Waits until predicate() returns a true value and returns it."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                value = predicate()
                if value:
                    return value
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(
                        f"timed out after {timeout:.0f} s waiting for {what}; "
                        f"requests: {self._requests[-12:]}; loads: {self._loads[-6:]}")
                self._lock.wait(min(remaining, 0.2))

    def wait_for_request(self, path, timeout=20, method="GET", after=0.0):
        return self.wait_for(
            lambda: next((r for r in self._requests
                          if r.path == path and r.method == method and r.time >= after), None),
            timeout, f"{method} {path}")

    def wait_for_load(self, path, timeout=20, after=0.0):
        """Waits for a page at `path` to load in the window and report itself."""
        return self.wait_for(
            lambda: next((load for load in self._loads
                          if load.path == path and load.time >= after), None),
            timeout, f"a page at {path} to load")

    # ---- driving a page ----

    def send(self, page_id, code):
        """Hands a script to the page; returns the command id."""
        with self._lock:
            command_id = next(self._ids)
            self._commands.setdefault(page_id, []).append(
                {"id": command_id, "code": code, "delivered": None})
            self._lock.notify_all()
            return command_id

    def run(self, page_id, code, timeout=15):
        """Runs the body of an async function in the page and returns its outcome: a dict with
        "value" (what the script returned) or "error" ({"name", "message"})."""
        command_id = self.send(page_id, code)
        return self.wait_for(lambda: self._results.get((page_id, command_id)), timeout,
                             f"page {page_id} to run command {command_id}")

    def value(self, page_id, code, timeout=15):
        outcome = self.run(page_id, code, timeout)
        if "error" in outcome:
            raise AssertionError(f"the page script failed: {outcome['error']}")
        return outcome.get("value")

    # ---- called by the request handlers ----

    def _record(self, request):
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()

    def _note_load(self, data):
        with self._lock:
            self._loads.append(PageLoad(data))
            self._lock.notify_all()

    def _note_result(self, data):
        with self._lock:
            self._results[(data["page"], data["command"])] = data
            self._lock.notify_all()

    def _note_connection(self):
        with self._lock:
            record = Connection(len(self._connections) + 1)
            self._connections.append(record)
            self._lock.notify_all()
            return record

    def _note_connection_event(self, record, event, detail=None):
        with self._lock:
            now = time.monotonic()
            if event == "secured":
                record.handshake_done = now
            elif event == "request":
                record.targets.append(detail)
            elif event == "closed":
                record.closed = now
                if detail is not None:
                    record.handshake_error = repr(detail)
            self._lock.notify_all()

    def _note_handshake_failure(self, error):
        with self._lock:
            self._handshake_failures.append((time.monotonic(), repr(error)))
            self._lock.notify_all()

    def _note_ack(self, page_id, command_id):
        with self._lock:
            queue = self._commands.get(page_id, [])
            queue[:] = [command for command in queue if command["id"] != command_id]

    def _next_command(self, page_id, hold):
        deadline = time.monotonic() + hold
        with self._lock:
            while not self._stopping:
                now = time.monotonic()
                for command in self._commands.get(page_id, []):
                    if command["delivered"] is None or now - command["delivered"] > REDELIVER_SECONDS:
                        command["delivered"] = now
                        return {"id": command["id"], "code": command["code"]}
                remaining = deadline - now
                if remaining <= 0:
                    return None
                self._lock.wait(min(remaining, REDELIVER_SECONDS))
            return None


def port_is_free(host, port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind((host, port))
        except OSError:
            return False
        return True
