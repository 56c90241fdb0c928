#!/usr/bin/python3
"""An HTTP peer for the fetch global's tests, one behaviour per path.

  fetch_peer_server.py ADDRESS:PORT
"""
import http.server
import socketserver
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def send(self, status, body, ctype="text/plain", length=True):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("X-Peer", "fetch")
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.answer(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.answer(self.rfile.read(length))

    def answer(self, body):
        path = self.path
        if path == "/json":
            self.send(200, b'{"a":1,"b":[true,null]}', "application/json")
        elif path == "/text":
            self.send(200, "h\u00e9llo".encode())
        elif path == "/empty":
            self.send(204 if False else 200, b"")
        elif path == "/missing":
            self.send(404, b"not here")
        elif path == "/badjson":
            self.send(200, b"{nope")
        elif path == "/badutf8":
            self.send(200, b"\xff\xfe")
        elif path == "/echo":
            text = "%s %s\n" % (self.command, self.path)
            for name, value in self.headers.items():
                text += "%s: %s\n" % (name, value)
            self.send(200, text.encode() + body)
        elif path.startswith("/size/"):
            n = int(path[6:])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            block = b"x" * 65536
            while n > 0:
                part = block[: min(n, len(block))]
                self.wfile.write(part)
                n -= len(part)
        elif path.startswith("/status/"):  # that status with its usual reason and a short body
            code = int(path[8:])
            body = b"" if code == 204 else b"body"
            self.send_response(code)
            self.send_header("Content-Length", str(len(body)))
            if code in (301, 302):
                self.send_header("Location", "/text")
            self.end_headers()
            self.wfile.write(body)
        elif path == "/chunked":  # an HTTP/1.1 server's chunked answer
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Peer: fetch\r\n\r\n")
            for piece in (b"hello ", b"chunked ", b"world"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                time.sleep(0.05)
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/cut":  # announces 100 bytes, sends 10, closes
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
        elif path == "/stall":  # part of the body, then nothing for longer than the client waits
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(8)
        else:
            self.send(500, b"unknown path")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    host, port = sys.argv[1].rsplit(":", 1)
    Server((host, int(port)), Handler).serve_forever()
