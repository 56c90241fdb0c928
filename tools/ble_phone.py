#!/usr/bin/python3
"""A phone app on the co-processor stand-in's BLE phone, driven through the device's control socket.

  ble_phone.py --control SOCK http METHOD PATH [BODY]   one HTTP request through the Nordic UART
                                                         tunnel; prints the whole answer
  ble_phone.py --control SOCK stream [--count N] [--proto-dir DIR]
                                                         reads N messages of the HM10 state stream
                                                         and prints each decoded by protoc

The phone must be connected and bonded first ("ble connect" on the control socket, or --connect).
"""
import argparse
import os
import socket
import struct
import subprocess
import sys
import time

PIECE = 237
STREAM_DATA = 231


class Control:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.connect(path)
        self.file = self.sock.makefile("rw")

    def ask(self, line):
        self.file.write(line + "\n")
        self.file.flush()
        answer = self.file.readline().strip()
        if not answer.startswith("OK"):
            raise RuntimeError(f"{line}: {answer}")
        return answer[3:] if len(answer) > 2 else ""

    def take(self, characteristic):
        words = self.ask(f"ble take {characteristic}").split()
        return [bytes.fromhex(w) if w != "-" else b"" for w in words[1:]]

    def session(self):
        value = self.ask("ble read uart-cnt")
        return struct.unpack("<I", bytes.fromhex(value))[0] if value not in ("", "-") else 0


def write_piece(control, characteristic, data, deadline):
    while control.ask(f"ble pending {characteristic}") == "yes":
        if time.monotonic() > deadline:
            raise TimeoutError(f"{characteristic} was not acknowledged")
        time.sleep(0.002)
    control.ask(f"ble write {characteristic} {data.hex()}")


def http(control, request, timeout=15.0):
    """Sends the request bytes through the tunnel; returns the server's bytes of that exchange."""
    deadline = time.monotonic() + timeout
    control.take("uart-tx")  # what an earlier exchange left
    before = control.session()
    for at in range(0, len(request), PIECE):
        write_piece(control, "uart-rx", request[at:at + PIECE], deadline)
    answer = b""
    while time.monotonic() < deadline:
        answer += b"".join(control.take("uart-tx"))
        if control.session() != before:
            return answer + b"".join(control.take("uart-tx"))
        time.sleep(0.002)
    raise TimeoutError("the tunnel did not finish the exchange")


def stream_messages(control, count, timeout=30.0):
    """Yields whole state-stream messages reassembled from the HM10 pieces."""
    deadline = time.monotonic() + timeout
    parts = []
    got = 0
    while got < count and time.monotonic() < deadline:
        for value in control.take("hm10-tx"):
            num, total, size = struct.unpack("<HHH", value[:6])
            if num == 0:
                parts = []
            parts.append(value[6:6 + size])
            if num + 1 == total and len(parts) == total:
                got += 1
                yield b"".join(parts)
                if got >= count:
                    return
        time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--control", required=True)
    parser.add_argument("--connect", action="store_true", help="connect and bond the phone first")
    sub = parser.add_subparsers(dest="what", required=True)
    h = sub.add_parser("http")
    h.add_argument("method")
    h.add_argument("path")
    h.add_argument("body", nargs="?", default="")
    s = sub.add_parser("stream")
    s.add_argument("--count", type=int, default=1)
    s.add_argument("--proto-dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "proto"))
    args = parser.parse_args()
    control = Control(args.control)
    if args.connect:
        control.ask("ble connect")
    if args.what == "http":
        body = args.body.encode()
        request = f"{args.method} {args.path} HTTP/1.1\r\nHost: 127.0.0.1\r\n".encode()
        if body:
            request += f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n".encode()
        request += b"\r\n" + body
        sys.stdout.buffer.write(http(control, request))
        return 0
    for message in stream_messages(control, args.count):
        decoded = subprocess.run(["protoc", "--decode=QVX.State.State", "-I", args.proto_dir, "state.proto"],
                                 input=message, capture_output=True)
        sys.stdout.write(f"# {len(message)} bytes\n")
        sys.stdout.buffer.write(decoded.stdout or decoded.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
