#!/usr/bin/python3
"""A WebSocket client on a bare socket, for what a client library hides: the status of the upgrade
and the control frames themselves.

  raw.py upgrade HOST PORT PATH   prints "status <code>" of the upgrade request to PATH (with its query)
  raw.py pongs HOST PORT PATH     sends two pings ("a1", "b2"), then prints "pong <payload>" for each
                                  pong that arrives within two seconds
"""
import base64
import os
import socket
import sys
import time


def upgrade(host, port, path):
    s = socket.create_connection((host, int(port)), timeout=10)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(4096)
        if not chunk:
            break
        head += chunk
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/1.1 ") else 0
    rest = head.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in head else b""
    return s, status, rest


def send_frame(s, op, payload):
    mask = os.urandom(4)
    s.sendall(bytes([0x80 | op, 0x80 | len(payload)]) + mask +
              bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))


def frames(s, buffered, seconds):
    """Yields (opcode, payload) of the server's frames until `seconds` have passed."""
    data = buffered
    deadline = time.monotonic() + seconds
    while True:
        while len(data) >= 2:
            n = data[1] & 0x7F
            at = 2
            if n == 126:
                n, at = int.from_bytes(data[2:4], "big"), 4
            elif n == 127:
                n, at = int.from_bytes(data[2:10], "big"), 10
            if len(data) < at + n:
                break
            yield data[0] & 0x0F, data[at:at + n]
            data = data[at + n:]
        left = deadline - time.monotonic()
        if left <= 0:
            return
        s.settimeout(left)
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            return
        if not chunk:
            return
        data += chunk


def main():
    mode, host, port, path = sys.argv[1:5]
    s, status, rest = upgrade(host, port, path)
    if mode == "upgrade":
        print(f"status {status}")
    elif mode == "pongs":
        if status != 101:
            sys.exit(f"upgrade answered {status}")
        send_frame(s, 9, b"a1")
        send_frame(s, 9, b"b2")
        for op, payload in frames(s, rest, 2.0):
            if op == 10:
                print("pong " + payload.decode(), flush=True)
    s.close()


main()
