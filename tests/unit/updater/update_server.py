"""A small HTTPS update server for the updater's tests: prints its port, then serves until stdin
closes. Every path starts with a tag that the test picks, so that each test reads back only its own
requests:
  /TAG/status/NNN[/...]   status NNN (a short body, none for 204)
  /TAG/file/NAME          200 with the file NAME of the run's folder (written by the test)
  /TAG/bytes/N            200 with N bytes
  /TAG/stall              200, a few bytes of a longer body, then silence
  /log/TAG                200, a JSON list of TAG's requests as received: the request target
                          exactly as sent, the User-Agent and the Accept header
"""

import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler

# The TLS serving is the HTTP client tests' own.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http"))
from test_server import serve  # noqa: E402

FOLDER = ""
LOG = {}
LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, content_type="application/octet-stream"):
        self.send_response(status)
        if status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204:
            self.wfile.write(body)

    def do_GET(self):
        parts = self.path.split("?", 1)[0].strip("/").split("/")
        if parts[0] == "log" and len(parts) == 2:
            with LOG_LOCK:
                body = json.dumps(LOG.get(parts[1], [])).encode()
            self.send(200, body, "application/json")
            return
        with LOG_LOCK:
            LOG.setdefault(parts[0], []).append({
                "target": self.path,
                "user_agent": self.headers.get("User-Agent"),
                "accept": self.headers.get("Accept"),
            })
        route = parts[1] if len(parts) > 1 else ""
        if route == "status" and len(parts) > 2:
            self.send(int(parts[2]), b"status body")
        elif route == "file" and len(parts) == 3 and parts[2] not in ("", ".", ".."):
            try:
                with open(os.path.join(FOLDER, parts[2]), "rb") as file:
                    self.send(200, file.read())
            except OSError:
                self.send(404, b"no such file")
        elif route == "bytes" and len(parts) == 3:
            self.send(200, b"x" * int(parts[2]))
        elif route == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b'{"version":"0.')
            self.wfile.flush()
            time.sleep(60)
        else:
            self.send(404, b"not here")


def main():
    global FOLDER
    cert, key, FOLDER = sys.argv[1], sys.argv[2], sys.argv[3]
    serve(Handler, cert, key)


if __name__ == "__main__":
    main()
