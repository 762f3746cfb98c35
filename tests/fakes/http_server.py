#!/usr/bin/python3
"""Test update server: serves a folder over HTTP on 127.0.0.1 and a few
special paths that misbehave on purpose.

Prints "PORT <n>" on its first line once it listens.

  /status/NNN            answers with status NNN and a short body
  /redirect/N/PATH       N redirections, then /PATH
  /redirect-loop         redirects to itself for ever
  /redirect-nowhere      302 without a Location header
  /truncated             announces more bytes than it sends, then closes
  /trickle?bytes=B&interval=S
                         sends B bytes, one every S seconds
  /stream?bytes=B        B bytes of zeros, announced by no Content-Length
                         (the connection's end ends them)
  /echo-headers          answers with the request headers as its body
  /requests              the request lines received so far (GET and HEAD), one a line
"""

import argparse
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = []
    lock = threading.Lock()

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("http_server: " + (fmt % args) + "\n")

    def send_body(self, status, body, content_type="text/plain"):
        data = body.encode("latin-1") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def redirect(self, location, status=302):
        self.send_response(status)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_HEAD(self):
        with Handler.lock:
            Handler.requests.append(self.requestline)
        return super().do_HEAD()

    def do_GET(self):
        with Handler.lock:
            Handler.requests.append(self.requestline)
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        query = urllib.parse.parse_qs(url.query)
        parts = path.strip("/").split("/")

        if parts[0] == "status" and len(parts) == 2 and parts[1].isdigit():
            status = int(parts[1])
            return self.send_body(status, "status %d from the test server\n" % status)
        if parts[0] == "redirect" and len(parts) >= 3 and parts[1].isdigit():
            hops = int(parts[1])
            rest = "/".join(parts[2:])
            if hops <= 1:
                return self.redirect("/" + rest)
            return self.redirect("/redirect/%d/%s" % (hops - 1, rest))
        if path == "/redirect-loop":
            return self.redirect("/redirect-loop")
        if path == "/redirect-nowhere":
            return self.send_body(302, "no location\n")
        if path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 100)
            self.wfile.flush()
            self.close_connection = True
            return
        if path == "/trickle":
            count = int(query.get("bytes", ["10"])[0])
            interval = float(query.get("interval", ["1"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(count))
            self.end_headers()
            self.wfile.flush()
            try:
                for _ in range(count):
                    time.sleep(interval)
                    self.wfile.write(b"t")
                    self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        if path == "/stream":
            count = int(query.get("bytes", ["0"])[0])
            self.send_response(200)
            self.end_headers()
            self.close_connection = True
            chunk = b"\0" * 65536
            try:
                while count > 0:
                    self.wfile.write(chunk[: min(count, len(chunk))])
                    count -= len(chunk)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == "/echo-headers":
            return self.send_body(200, str(self.headers))
        if path == "/requests":
            with Handler.lock:
                lines = "".join(line + "\n" for line in Handler.requests)
            return self.send_body(200, lines)
        return super().do_GET()

    def copyfile(self, source, outputfile):
        # Large test files go out in big pieces.
        while True:
            chunk = source.read(1024 * 1024)
            if not chunk:
                break
            outputfile.write(chunk)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # A fleet's jobs connect at the same moment: with the default backlog of 5
    # the kernel drops a SYN now and then, and that client waits a second to retry.
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=".", help="folder served at /")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    handler = lambda *a, **kw: Handler(*a, directory=root, **kw)
    server = Server(("127.0.0.1", 0), handler)
    server.verbose = args.verbose
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
