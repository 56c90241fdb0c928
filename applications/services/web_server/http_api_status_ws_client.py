#!/usr/bin/python3
"""A status-stream client for the system test: connects to /api/status/ws, sends the commands,
decodes every binary message with protoc against the project's .proto files and prints it, one
message per block ending in a line "----". After the first message it writes each line of the
control commands to the device's control socket. Ends when a decoded message contains the text
to wait for (exit 0) or after the time limit (exit 1)."""
import asyncio
import socket
import subprocess
import sys

import websockets


def decode(proto_dir, data):
    return subprocess.run(["protoc", "--decode=QVX.State.State", "-I", proto_dir, "state.proto"],
                          input=data, capture_output=True, check=True).stdout.decode()


def control(path, lines):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        f = s.makefile("rw")
        for line in lines:
            f.write(line + "\n")
            f.flush()
            f.readline()


async def session(url, proto_dir, commands, control_path, control_lines, wait_text):
    """One connection; None when the device refused it (the stream is not up yet)."""
    async with websockets.connect(url, max_size=None) as ws:
        for c in commands:
            await ws.send(c)
        first = True
        while True:
            data = await ws.recv()
            if isinstance(data, str):
                continue
            text = decode(proto_dir, data)
            if first and text.startswith("timestamp") and "error {" in text:
                return None
            print(text + "----", flush=True)
            if first and control_lines:
                control(control_path, control_lines)
            first = False
            if wait_text and wait_text in text:
                return 0


async def run(url, proto_dir, commands, control_path, control_lines, wait_text, limit):
    # While the device starts, the stream may refuse a client: connect again until it serves.
    while True:
        try:
            result = await session(url, proto_dir, commands, control_path, control_lines, wait_text)
        except websockets.ConnectionClosed:
            result = None  # closed before the stream began
        if result is not None:
            return result
        await asyncio.sleep(0.1)


def main():
    url, proto_dir, commands, control_path, control_lines, wait_text, limit = sys.argv[1:8]
    coro = run(url, proto_dir, [c for c in commands.split("|") if c], control_path,
               [c for c in control_lines.split("|") if c], wait_text, float(limit))
    try:
        sys.exit(asyncio.run(asyncio.wait_for(coro, float(limit))))
    except (asyncio.TimeoutError, websockets.ConnectionClosed) as e:
        print("ended: %r" % e, flush=True)
        sys.exit(1)


main()
