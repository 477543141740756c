"""A foreign web site on loopback: HTTPS at https://127.0.0.1:PORT, a host the navigation gate
never allows. Tests put content on it (frames, challenges, attachments, pages that move
themselves) to play the part of another site that the service's pages embed or link to.

It shows the test CA's server certificate, which names 127.0.0.1; the test build accepts that
certificate up front (CORVELLE_TEST_SERVER_CERT_FILE), so frames from the site load.
"""

import http.server
import ssl
import threading
import time
import urllib.parse

import fake_service


class Response:
    def __init__(self, status=200, body=b"", content_type="text/html; charset=utf-8",
                 headers=()):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.headers = list(headers)


class ForeignRequest:
    def __init__(self, method, target, headers):
        self.method = method
        self.target = target
        self.path = urllib.parse.urlsplit(target).path
        self.headers = headers
        self.time = time.monotonic()

    def __repr__(self):
        return f"<foreign {self.method} {self.target}>"


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self._answer()

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self._answer()

    def _answer(self):
        site = self.server.site
        request = ForeignRequest(self.command, self.path, dict(self.headers.items()))
        site._record(request)
        response = site._route(request.path) or Response(404, "not here", "text/plain")
        self.send_response(response.status)
        self.send_header("Content-Type", response.content_type)
        self.send_header("Content-Length", str(len(response.body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in response.headers:
            self.send_header(name, value)
        self.end_headers()
        if response.body:
            self.wfile.write(response.body)


class ForeignSite:
    """Serves what tests put at a path; records every request."""

    def __init__(self, cert_file, key_file, host="127.0.0.1"):
        self._lock = threading.Condition()
        self._routes = {}
        self._requests = []
        self._server = fake_service.TlsServer((host, 0), _Handler)
        self._server.site = self
        self._server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._server.context.load_cert_chain(cert_file, key_file)
        self.origin = f"https://{host}:{self._server.server_address[1]}"
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)

    def url(self, path):
        return self.origin + path

    def put(self, path, body="", status=200, content_type="text/html; charset=utf-8",
            headers=()):
        """Serves `body` at `path` from now on; returns the full address."""
        with self._lock:
            self._routes[path] = Response(status, body, content_type, headers)
        return self.url(path)

    def requests(self, path=None, after=0.0):
        with self._lock:
            return [r for r in self._requests
                    if (path is None or r.path == path) and r.time >= after]

    def wait_for_request(self, path, timeout=20, after=0.0):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = [r for r in self._requests if r.path == path and r.time >= after]
                if found:
                    return found[0]
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise AssertionError(f"timed out after {timeout:.0f} s waiting for the "
                                         f"foreign site to be asked for {path}; "
                                         f"requests: {self._requests[-8:]}")
                self._lock.wait(min(remaining, 0.2))

    def _record(self, request):
        with self._lock:
            self._requests.append(request)
            self._lock.notify_all()

    def _route(self, path):
        with self._lock:
            return self._routes.get(path)
