#!/usr/bin/python3
"""Smart-home switch to focus timer, on the built device: the latency from a switch change at the
smart-home controller (the co-processor stand-in's, "matter switch on|off" on the control socket)
to the focus timer's update (a State holding a Timer update) arriving at a WebSocket client of the
state stream: median and 99th percentile over on (a session starts) and off (it stops) changes.

  bench/matter_switch_bench.py [build dir] [changes]

The device is commissioned first with the manual code of a pairing window from the HTTP API."""
import asyncio
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

import websockets

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
CHANGES = int(sys.argv[2]) if len(sys.argv) > 2 else 100
OFFSET = 23700
HOST = "127.0.2.1"
URL = "ws://%s:%d/api/status/ws" % (HOST, 80 + OFFSET)
API = "http://%s:%d/api" % (HOST, 80 + OFFSET)
TIMER_UPDATE = 12


# The state stream's wire format, read as the status stream benchmark reads it
from status_stream_bench import fields  # noqa: E402


def has_timer_update(message):
    for number, wire, value in fields(message):
        if number == 2 and wire == 2 and any(inner == TIMER_UPDATE for inner, _, _ in fields(value)):
            return True
    return False


def api(path, method="GET"):
    request = urllib.request.Request(API + path, method=method, data=b"" if method == "POST" else None)
    with urllib.request.urlopen(request, timeout=10) as reply:
        return reply.read().decode()


def main():
    work = tempfile.mkdtemp(prefix="matter_switch_bench-")
    control_path = os.path.join(work, "control.sock")
    log = open(os.path.join(work, "sim.log"), "ab")
    proc = subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", os.path.join(work, "device"),
                             "--port-offset", str(OFFSET), "--control", control_path],
                            stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 90
        while True:
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(control_path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise SystemExit("no control socket")
                time.sleep(0.2)
        f = s.makefile("rw")

        def ask(line):
            f.write(line + "\n")
            f.flush()
            return f.readline().strip()

        while "backend=ready" not in ask("matter status"):
            if time.monotonic() > deadline:
                raise SystemExit("the Matter backend did not start")
            time.sleep(0.2)
        while True:
            try:
                window = json.loads(api("/smart_home/pairing", "POST"))
                break
            except OSError as e:
                if time.monotonic() > deadline:
                    raise SystemExit("no pairing window: %s" % e)
                time.sleep(0.2)
        answer = ask("matter commission " + window["manual_code"])
        if not answer.startswith("OK"):
            raise SystemExit("commissioning failed: " + answer)

        async def measure():
            latencies = []
            while True:  # the stream comes up after the web server
                try:
                    async with websockets.connect(URL) as probe:
                        await probe.send('{"enable":true}')
                        data = await asyncio.wait_for(probe.recv(), 5)
                        if isinstance(data, bytes) and not any(n == 3 for n, _, _ in fields(data)):
                            break
                except (OSError, websockets.WebSocketException, asyncio.TimeoutError):
                    pass
                if time.monotonic() > deadline:
                    raise SystemExit("the state stream did not come up")
                await asyncio.sleep(0.2)
            async with websockets.connect(URL, max_size=None) as ws:
                await ws.send('{"enable":true}')
                for i in range(CHANGES):
                    while True:  # what is still on its way goes first
                        try:
                            await asyncio.wait_for(ws.recv(), 0.05)
                        except asyncio.TimeoutError:
                            break
                    start = time.perf_counter()
                    ask("matter switch " + ("on" if i % 2 == 0 else "off"))
                    while True:
                        data = await asyncio.wait_for(ws.recv(), 10)
                        if isinstance(data, bytes) and has_timer_update(data):
                            latencies.append((time.perf_counter() - start) * 1000)
                            break
                    await asyncio.sleep(0.3)  # below the stream's 11 messages a second
            return latencies

        latencies = sorted(asyncio.run(measure()))
        p99 = latencies[min(len(latencies) - 1, int(round(0.99 * (len(latencies) - 1))))]
        print("smart-home switch change to focus-timer update on the state stream, %d changes: median %.2f ms, "
              "p99 %.2f ms, min %.2f ms, max %.2f ms"
              % (len(latencies), statistics.median(latencies), p99, latencies[0], latencies[-1]))
    except BaseException:
        log.flush()
        with open(os.path.join(work, "sim.log"), "rb") as f:
            sys.stderr.write(f.read()[-3000:].decode(errors="replace"))
        raise
    finally:
        proc.terminate()
        proc.wait(30)
        log.close()
        shutil.rmtree(work, ignore_errors=True)


main()
