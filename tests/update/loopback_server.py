#!/usr/bin/env python3
"""HTTP server for the update tests, on 127.0.0.1 only.

Usage: loopback_server.py FILES_FOLDER [LIFETIME_SECONDS]

Prints "PORT <n>" once listening, then serves until LIFETIME_SECONDS (default 300) have passed,
its parent has gone, or it is killed. Routes:

  /answer/<base64url>/api/version?product=0&platform=windows
                         the decoded bytes as the body (400 for any other query)
  /filed/<name>/api/version?product=0&platform=windows
                         the current content of the file <name> of FILES_FOLDER as the body
  /files/<name>          the file <name> of FILES_FOLDER
  /status/<code>         that status with a small HTML page
  /drop/<n>              announces 2n bytes, sends n, then closes the connection
  /stall/<n>             announces 2n bytes, sends n, then sends nothing until the client leaves
  /redirect/<k>/<rest>   k redirects, then serves /<rest> (the query string is kept)
"""

import base64
import os
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FILES = os.path.abspath(sys.argv[1])
LIFETIME = float(sys.argv[2]) if len(sys.argv) > 2 else 300.0
STALL_LIMIT = 30.0
VERSION_QUERY = "product=0&platform=windows"


def pattern_bytes(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def announce(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def serve_file(self, quoted_name, content_type):
        name = urllib.parse.unquote(quoted_name)
        path = os.path.join(FILES, name)
        if "/" in name or name in ("", ".", "..") or not os.path.isfile(path):
            return self.send_body(404, b"<html><body>Not found</body></html>", "text/html")
        with open(path, "rb") as f:
            return self.send_body(200, f.read(), content_type)

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        parts = parsed.path.split("/")[1:]
        try:
            self.route(parts, parsed.query)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def route(self, parts, query):
        kind = parts[0] if parts else ""

        if kind == "redirect" and len(parts) >= 2 and parts[1].isdigit():
            remaining = int(parts[1])
            rest = "/".join(parts[2:])
            if remaining == 0:
                return self.route(parts[2:], query)
            location = "/redirect/%d/%s" % (remaining - 1, rest)
            if query:
                location += "?" + query
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        if kind == "answer" and len(parts) == 4 and parts[2:] == ["api", "version"]:
            if query != VERSION_QUERY:
                return self.send_body(400, b"unexpected query", "text/plain")
            encoded = parts[1] + "=" * (-len(parts[1]) % 4)
            return self.send_body(200, base64.urlsafe_b64decode(encoded), "application/json")

        if kind == "filed" and len(parts) == 4 and parts[2:] == ["api", "version"]:
            if query != VERSION_QUERY:
                return self.send_body(400, b"unexpected query", "text/plain")
            return self.serve_file(parts[1], "application/json")

        if kind == "files" and len(parts) == 2:
            return self.serve_file(parts[1], "application/octet-stream")

        if kind == "status" and len(parts) == 2 and parts[1].isdigit():
            code = int(parts[1])
            return self.send_body(code, b"<html><body>Error %d</body></html>" % code, "text/html")

        if kind in ("drop", "stall") and len(parts) == 2 and parts[1].isdigit():
            sent = int(parts[1])
            self.announce(2 * sent)
            self.wfile.write(pattern_bytes(sent))
            self.wfile.flush()
            if kind == "stall":
                self.connection.settimeout(STALL_LIMIT)
                try:
                    # Returns when the client closes its end, or raises at the limit.
                    self.connection.recv(1)
                except OSError:
                    pass
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return

        self.send_body(404, b"<html><body>Not found</body></html>", "text/html")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    parent = os.getppid()
    started = time.monotonic()

    def watchdog():
        while time.monotonic() - started < LIFETIME and os.getppid() == parent:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)
    server.server_close()


if __name__ == "__main__":
    main()
