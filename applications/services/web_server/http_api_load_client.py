#!/usr/bin/python3
"""Careless and hostile HTTP and WebSocket clients of the device, for its system tests and the soak
benchmark (which imports it). Each mode prints one JSON line with what it saw.

  slow-pipeline HOST PORT COUNT   pipelines COUNT "GET /api/version" on one connection from a writer
                                  thread while the main thread reads slowly with a small receive
                                  buffer; checks that every answer is whole and the same
  hold-pipeline HOST PORT SECONDS pipelines "GET /api/version" without ever reading
  ping-flood HOST PORT SECONDS    opens /api/status/ws and sends pings without ever reading
"""
import json
import os
import socket
import sys
import threading
import time

REQUEST = b"GET /api/version HTTP/1.1\r\nHost: device\r\n\r\n"


def connect(host, port, receive_buffer=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    s.settimeout(30)
    s.connect((host, port))
    return s


class AnswerReader:
    """Splits a stream of HTTP answers as it arrives; stops at bytes that are not an answer."""

    def __init__(self):
        self.data = bytearray()
        self.at = 0
        self.answers = []
        self.garbage = False

    def feed(self, chunk):
        self.data += chunk
        while not self.garbage:
            end = self.data.find(b"\r\n\r\n", self.at)
            if end < 0:
                if len(self.data) - self.at > 8192:
                    self.garbage = True
                return
            head = bytes(self.data[self.at:end]).decode("latin-1")
            if not head.startswith("HTTP/1."):
                self.garbage = True
                return
            length = 0
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip()) if value.strip().isdigit() else 0
            if len(self.data) < end + 4 + length:
                return
            self.answers.append((head.split("\r\n")[0], bytes(self.data[end + 4:end + 4 + length])))
            self.at = end + 4 + length


def longest_run(data, byte):
    best = run = 0
    for b in data:
        run = run + 1 if b == byte else 0
        best = max(best, run)
    return best


def slow_pipeline(host, port, count):
    s = connect(host, port, receive_buffer=4096)
    sent_error = []

    def writer():
        try:
            for _ in range(count):
                s.sendall(REQUEST)
        except OSError as e:
            sent_error.append(str(e))

    t = threading.Thread(target=writer, daemon=True)
    t.start()
    reader = AnswerReader()
    closed = False
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not reader.garbage and len(reader.answers) < count:
        try:
            chunk = s.recv(1024)
        except OSError:
            closed = True
            break
        if not chunk:
            closed = True
            break
        reader.feed(chunk)
        time.sleep(0.001)
    s.close()
    answers = reader.answers
    first = answers[0] if answers else ("", b"")
    return {
        "answers": len(answers),
        "same": sum(1 for a in answers if a == first),
        "status": first[0],
        "body": first[1].decode("latin-1"),
        "garbage": reader.garbage,
        "closed": closed,
        "a5_run": longest_run(reader.data, 0xA5),
        "write_error": sent_error[0] if sent_error else "",
    }


def send_unread(s, batch, seconds):
    """Sends `batch` again and again for `seconds` as fast as the socket takes it, reading nothing;
    the bytes sent. Closes the socket."""
    s.setblocking(False)
    sent = 0
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        try:
            sent += s.send(batch)
        except BlockingIOError:
            time.sleep(0.01)
        except OSError:
            break
    s.close()
    return sent


def hold_pipeline(host, port, seconds):
    return {"sent": send_unread(connect(host, port), REQUEST * 256, seconds)}


def ping_flood(host, port, seconds):
    s = connect(host, port)
    s.sendall(b"GET /api/status/ws HTTP/1.1\r\nHost: device\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            s.close()
            return {"sent": 0, "upgraded": False}
        head += chunk
    upgraded = head.startswith(b"HTTP/1.1 101")
    payload = b"p" * 125
    ping = bytes([0x89, 0x80 | len(payload)]) + b"\0\0\0\0" + payload  # mask 0: the payload as it is
    return {"sent": send_unread(s, ping * 512, seconds), "upgraded": upgraded}


def main():
    mode, host, port, amount = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    if mode == "slow-pipeline":
        result = slow_pipeline(host, port, int(amount))
    elif mode == "hold-pipeline":
        result = hold_pipeline(host, port, float(amount))
    elif mode == "ping-flood":
        result = ping_flood(host, port, float(amount))
    else:
        sys.exit("unknown mode " + mode)
    print(json.dumps(result))
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
