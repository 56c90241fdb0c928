#!/usr/bin/env python3
"""A plain-HTTP update server that serves a directory document at once and bundles slowly.

  slow_update_server.py ADDRESS PORT_FILE DIRECTORY_FILE

Listens on ADDRESS at a free port (written to PORT_FILE once listening). "/directory.json" is the
file DIRECTORY_FILE; any other path answers 200 with a Content-Length of 1 MiB and then sends 512
bytes every 100 ms until the client leaves, so a download stays under way for as long as a test
needs. Test support: loopback only.
"""
import http.server
import socketserver
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path == "/directory.json":
            with open(sys.argv[3], "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(1 << 20))
        self.end_headers()
        try:
            for _ in range(2048):
                self.wfile.write(b"\0" * 512)
                self.wfile.flush()
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server((sys.argv[1], 0), Handler)
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(sys.argv[2] + ".tmp", sys.argv[2])
    server.serve_forever()


if __name__ == "__main__":
    main()
