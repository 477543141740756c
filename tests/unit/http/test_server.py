"""A small HTTPS server for the HTTP client's tests: prints its port, then serves until stdin
closes. Routes:
  /echo              200, a JSON record of the request's User-Agent and Accept headers
  /headers           200, a JSON object of every request header as received (names lower-cased)
  /status/NNN        status NNN with a short body
  /bytes/N           200 with N bytes
  /stall             200, a few bytes of a longer body, then silence
  /trickle           200, a longer body one byte every 0.2 s
  /silent            no answer at all for 30 s
  /redirect?to=URL   302 to URL
  /loop              302 to itself, for ever
  /target            200, the request target as received (absolute through a proxy)
With a fourth argument "--plain" it also serves plain HTTP on 127.0.0.1 and prints that port
after the TLS one, on the same line.
"""

import json
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that refuses the certificate ends the handshake: expected, not worth a trace.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        split = urllib.parse.urlsplit(self.path)
        parts = split.path.strip("/").split("/")
        if parts[0] == "echo":
            body = json.dumps({"user_agent": self.headers.get("User-Agent"),
                               "accept": self.headers.get("Accept")}).encode()
            self.send(200, body)
        elif parts[0] == "headers":
            body = json.dumps({name.lower(): value for name, value in self.headers.items()},
                              sort_keys=True).encode()
            self.send(200, body)
        elif parts[0] == "status":
            self.send(int(parts[1]), b"status body")
        elif parts[0] == "bytes":
            self.send(200, b"x" * int(parts[1]))
        elif parts[0] == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"partial")
            self.wfile.flush()
            time.sleep(30)
        elif parts[0] == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            for _ in range(150):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.2)
        elif parts[0] == "silent":
            time.sleep(30)
        elif parts[0] == "target":
            self.send(200, self.path.encode())
        elif parts[0] == "loop":
            self.send(302, b"", [("Location", "/loop")])
        elif parts[0] == "redirect":
            target = urllib.parse.parse_qs(split.query)["to"][0]
            self.send(302, b"", [("Location", target)])
        else:
            self.send(404, b"not here")


def serve(handler, cert, key, plain=False):
    """Serves `handler` over TLS on 127.0.0.1 and, on the same port, 127.0.0.2; prints the port
    (and, with `plain`, the port of a plain HTTP listener on 127.0.0.1), then serves until stdin
    closes."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    port = 0
    # 127.0.0.2 is this machine under an address the certificate does not name.
    for address in ("127.0.0.1", "127.0.0.2"):
        server = QuietServer((address, port), handler)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        port = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = [port]
    if plain:
        server = QuietServer(("127.0.0.1", 0), handler)
        ports.append(server.server_address[1])
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(*ports, flush=True)
    sys.stdin.read()


def main():
    serve(Handler, sys.argv[1], sys.argv[2], plain=sys.argv[4:5] == ["--plain"])


if __name__ == "__main__":
    main()
