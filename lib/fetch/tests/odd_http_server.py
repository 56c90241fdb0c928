#!/usr/bin/python3
"""HTTP peers that misbehave on purpose, for the HTTP client's tests. One server, one behaviour per
path; every request head it received is appended to the log file (second argument), so a test can
see what was sent, or that nothing was.

  odd_http_server.py ADDRESS:PORT LOGFILE
"""
import http.server
import sys
import time


def head(status, reason, length=None, extra=""):
    text = "HTTP/1.1 %d %s\r\nServer: odd\r\n" % (status, reason)
    if length is not None:
        text += "Content-Length: %d\r\n" % length
    return (text + extra + "\r\n").encode()


def answer(conn, path, request):
    if path == "/short":  # announces 10, sends 6, closes
        conn.sendall(head(200, "OK", 10) + b"abcdef")
    elif path == "/long":  # announces 5, sends 12
        conn.sendall(head(200, "OK", 5) + b"12345EXTRA!!")
    elif path == "/nohead":  # closes inside the head
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Le")
    elif path == "/close":  # closes without a byte
        pass
    elif path == "/silent":  # keeps the connection and says nothing
        time.sleep(9)
    elif path == "/stall":  # the head and part of the body, then nothing for 8 s
        conn.sendall(head(200, "OK", 100) + b"0123456789")
        time.sleep(8)
    elif path == "/trickle":  # one byte a second
        conn.sendall(head(200, "OK", 3))
        for b in b"xyz":
            time.sleep(1)
            conn.sendall(bytes([b]))
    elif path == "/nolength":  # a body that ends with the connection
        conn.sendall(head(200, "OK") + b"until the close")
    elif path == "/missing":
        conn.sendall(head(404, "Not Found", 9) + b"not here\n")
    elif path == "/broken":
        conn.sendall(head(500, "Internal Server Error", 5) + b"oops\n")
    elif path == "/redirect":
        conn.sendall(head(302, "Found", 6, "Location: /elsewhere\r\n") + b"moved\n")
    elif path == "/binary":  # every byte value once
        body = bytes(range(256))
        conn.sendall(head(200, "OK", len(body)) + body)
    elif path.startswith("/size/"):  # a body of that many bytes
        n = int(path[6:])
        conn.sendall(head(200, "OK", n) + bytes((i * 7) & 0xFF for i in range(n)))
    else:  # /echo and anything else: the request as the body
        conn.sendall(head(200, "OK", len(request)) + request)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def handle_one_request(self):
        self.raw_requestline = self.rfile.readline(65537)
        if not self.raw_requestline or not self.parse_request():
            self.close_connection = True
            return
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        request = (self.requestline + "\r\n").encode()
        for key, value in self.headers.items():
            request += ("%s: %s\r\n" % (key, value)).encode()
        request += b"\r\n" + body
        with open(self.server.log, "ab") as f:
            f.write(request + b"\n--\n")
        try:
            answer(self.connection, self.path.split("?")[0], request)
        except OSError:
            pass
        self.close_connection = True

    def log_message(self, *args):
        pass


def main():
    address, port = sys.argv[1].rsplit(":", 1)
    server = http.server.ThreadingHTTPServer((address, int(port)), Handler)
    server.daemon_threads = True
    server.log = sys.argv[2]
    print("listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
