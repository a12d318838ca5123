#!/usr/bin/env python3
"""The HTTP peer of the request tests: serves on 127.0.0.1 at a port the system picks and prints
that port as its first line; with a certificate and key file as the second and third arguments it
speaks TLS. Paths:
  /echo        "METHOD path" then what came: body length, Content-Length and Cookie lines
  /repeat      the header X-Twice twice ("one", then "two")
  /redirect    302 to /echo
  /setcookie   sets the cookie flavour=mint
  /slow        answers once the file slow.go is in the folder
  /big         300,000 bytes (byte i is i % 251): the first piece, the rest once the file big.go is
               in the folder
  /file/NAME   the bytes of NAME in the folder given as the first argument
  /hop/N       302 to /hop/N+1 below 30; at 30 "reached"
  /tohttp/P    302 to http://127.0.0.1:P/echo
  /huge/N      N bytes of zeros with their Content-Length, in pieces of 1 MiB
  /nolength/N  N bytes of zeros without a Content-Length (the end of the connection ends them)
  /zhuge/N     as /huge/N, of the letter z
  /znolength/N as /nolength/N, of the letter z
  /trickle     a Content-Length of 1000, then one byte every half second
"""
import http.server
import os
import socketserver
import sys
import time

FOLDER = sys.argv[1] if len(sys.argv) > 1 else "."
BIG = bytes(i % 251 for i in range(300000))


def released(name):
    """Waits until the test puts the named file in the folder (two minutes at most)."""
    end = time.monotonic() + 120
    while not os.path.exists(os.path.join(FOLDER, name)) and time.monotonic() < end:
        time.sleep(0.01)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path.startswith("/echo"):
            text = "%s %s\nlength=%d\ncontent-length=%s\ncookie=%s\nfirst=%s\n" % (
                self.command, path, len(body), self.headers.get("Content-Length"),
                self.headers.get("Cookie"), body[:8].decode("latin-1"))
            self.reply(200, text.encode(), [("Content-Type", "text/plain")])
        elif path == "/repeat":
            self.reply(200, b"twice", [("X-Twice", "one"), ("X-Twice", "two")])
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "/echo/after")])
        elif path == "/setcookie":
            self.reply(200, b"set", [("Set-Cookie", "flavour=mint; Path=/")])
        elif path == "/slow":
            released("slow.go")
            self.reply(200, b"slow")
        elif path == "/big":
            self.send_response(200)
            self.send_header("Content-Length", str(len(BIG)))
            self.end_headers()
            for i in range(0, len(BIG), 30000):
                self.wfile.write(BIG[i:i + 30000])
                self.wfile.flush()
                if i == 0:
                    released("big.go")
        elif path.startswith("/hop/"):
            n = int(path[5:])
            if n < 30:
                self.reply(302, b"", [("Location", "/hop/%d" % (n + 1))])
            else:
                self.reply(200, b"reached")
        elif path.startswith("/tohttp/"):
            self.reply(302, b"", [("Location", "http://127.0.0.1:%s/echo" % path[8:])])
        elif path.startswith("/huge/") or path.startswith("/zhuge/"):
            n = int(path[path.index("/", 1) + 1:])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            piece = bytes(1 << 20) if path.startswith("/huge/") else b"z" * (1 << 20)
            for i in range(0, n, len(piece)):
                self.wfile.write(piece[:min(len(piece), n - i)])
        elif path.startswith("/nolength/") or path.startswith("/znolength/"):
            n = int(path[path.index("/", 1) + 1:])
            self.send_response(200)
            self.end_headers()
            self.wfile.write(bytes(n) if path.startswith("/nolength/") else b"z" * n)
            self.close_connection = True
        elif path == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            try:
                for _ in range(120):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.5)
            except OSError:  # the client gave up
                pass
        elif path.startswith("/file/"):
            name = os.path.join(FOLDER, os.path.basename(path[6:]))
            with open(name, "rb") as f:
                self.reply(200, f.read())
        else:
            self.reply(404, b"missing")

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
