#!/usr/bin/python3
"""Status stream of the built device, measured through real WebSocket clients (Python's websockets):

  1. latency from a key press written to the control socket ("click ok") to the update holding
     that button event arriving at a WebSocket client: median and 99th percentile, once with the
     stream drained before each press and once on the animated Start screen with presses 0.4 s
     apart while frames keep flowing (no wait for quiet before each);
  2. messages per second delivered to four clients at once while the encoder turns as fast as the
     control socket takes it (each client's stream is limited to 11 messages a second);
  3. the CPU share of the screen streamer's thread ("ScreenStreamer") and of the whole process
     while a client streams at the fastest frame interval (100 ms) and the focus timer counts down
     on the front display, against the same device with no client.

  bench/status_stream_bench.py [build dir] [presses] [seconds]

Messages are taken apart with a small wire-format reader (no protoc on the timed path)."""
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

import websockets

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
PRESSES = int(sys.argv[2]) if len(sys.argv) > 2 else 200
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
OFFSET = 18700
URL = "ws://127.0.2.1:%d/api/status/ws" % (80 + OFFSET)


# ---- wire format -------------------------------------------------------------------------------

def varint(data, i):
    shift = value = 0
    while True:
        b = data[i]
        i += 1
        value |= (b & 0x7F) << shift
        if not b & 0x80:
            return value, i
        shift += 7


def fields(data):
    """(field number, wire type, value) of one message; length-delimited values as bytes."""
    i = 0
    while i < len(data):
        key, i = varint(data, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, i = varint(data, i)
        elif wire == 1:
            value, i = data[i:i + 8], i + 8
        elif wire == 2:
            n, i = varint(data, i)
            value, i = data[i:i + n], i + n
        elif wire == 5:
            value, i = data[i:i + 4], i + 4
        else:
            raise ValueError("wire type %d" % wire)
        yield number, wire, value


def update_kinds(message):
    """The oneof member numbers of the updates in one State (11: input, 10: frame)."""
    kinds = []
    for number, wire, value in fields(message):
        if number == 2 and wire == 2:
            for inner, _, _ in fields(value):
                kinds.append(inner)
    return kinds


def input_events(message):
    n = 0
    for number, wire, value in fields(message):
        if number == 2 and wire == 2:
            n += sum(1 for inner, _, _ in fields(value) if inner == 11)
    return n


# ---- the device --------------------------------------------------------------------------------

class Device:
    def __init__(self, running_timer=False):
        self.work = tempfile.mkdtemp(prefix="status_stream_bench-")
        self.device = os.path.join(self.work, "device")
        self.control_path = os.path.join(self.work, "control.sock")
        if running_timer:
            self.start()
            self.wait_for_stream()
            self.stop()
            self.put_running_timer()
        self.start()
        self.wait_for_stream()

    def start(self):
        self.log = open(os.path.join(self.work, "sim.log"), "ab")
        self.proc = subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", self.device,
                                      "--port-offset", str(OFFSET), "--control", self.control_path],
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def wait_for_stream(self):
        async def probe():
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                try:
                    async with websockets.connect(URL) as ws:
                        await ws.send('{"enable":true}')
                        data = await asyncio.wait_for(ws.recv(), 5)
                        if isinstance(data, bytes) and not any(n == 3 for n, _, _ in fields(data)):
                            return
                except (OSError, websockets.WebSocketException, asyncio.TimeoutError):
                    pass
                await asyncio.sleep(0.2)
            raise SystemExit("the status stream did not come up")
        asyncio.run(probe())

    def put_running_timer(self):
        with open(os.path.join(self.device, "rtc.json")) as f:
            offset_ms = int(json.load(f).get("offset_us", 0)) // 1000
        now = int(time.time() * 1000) + offset_ms
        folder = os.path.join(self.device, "card/ext/apps_data/kivo_timer")
        os.makedirs(folder, exist_ok=True)
        state = {"version": 1, "values": {"snapshot": {"snapshot": {
            "type": "SIMPLE", "card_id": "0a1b2c3d-4e5f-6789-abcd-ef0123456789", "is_paused": False,
            "time_left_ms": 3600000, "quil_bex_settings": {"theme": "keep_out", "show_work_phase_only": False,
                                                            "trigger_smart_home": False}},
            "snapshot_timestamp_ms": now}}}
        with open(os.path.join(folder, "state.json"), "w") as f:
            json.dump(state, f)

    def control(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(self.control_path)
        f = s.makefile("rw")

        def ask(line):
            f.write(line + "\n")
            f.flush()
            return f.readline()
        return ask

    def cpu_ns(self):
        """CPU time per thread name."""
        out = {}
        base = "/proc/%d/task" % self.proc.pid
        for tid in os.listdir(base):
            try:
                name = open(os.path.join(base, tid, "comm")).read().strip()
                for line in open(os.path.join(base, tid, "sched")):
                    if line.startswith("se.sum_exec_runtime"):
                        out[name] = out.get(name, 0) + float(line.split(":")[1]) * 1e6
            except OSError:
                pass
        return out

    def stop(self):
        self.proc.terminate()
        self.proc.wait(30)
        self.log.close()

    def close(self):
        self.stop()
        shutil.rmtree(self.work, ignore_errors=True)


# ---- the measurements --------------------------------------------------------------------------

async def key_latency(dev):
    ask = dev.control()
    async with websockets.connect(URL, max_size=None) as ws:
        await ws.send('{"enable":true}')
        latencies = []
        for _ in range(PRESSES):
            # Any message still on its way (heartbeat, frames) goes first.
            while True:
                try:
                    await asyncio.wait_for(ws.recv(), 0.05)
                except asyncio.TimeoutError:
                    break
            start = time.perf_counter()
            ask("click ok")
            while True:
                data = await ws.recv()
                if isinstance(data, bytes) and input_events(data):
                    latencies.append((time.perf_counter() - start) * 1000)
                    break
            await asyncio.sleep(0.25)  # a press and its release: 8 messages a second, below the 11 allowed
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(round(0.99 * (len(latencies) - 1))))]
    print("key press to WebSocket update, %d presses: median %.2f ms, p99 %.2f ms, min %.2f ms, max %.2f ms"
          % (len(latencies), statistics.median(latencies), p99, latencies[0], latencies[-1]))


async def key_latency_while_animating(dev):
    """Presses 0.4 s apart on the animated Start screen; frames keep arriving in between."""
    ask = dev.control()
    loop = asyncio.get_running_loop()
    async with websockets.connect(URL, max_size=None) as ws:
        await ws.send('{"enable":true}')
        await asyncio.sleep(1.5)  # frames are flowing
        latencies = []
        frames = 0
        t0 = time.perf_counter()
        for i in range(PRESSES):
            start = time.perf_counter()
            await loop.run_in_executor(None, ask, "click ok")
            while True:
                data = await ws.recv()
                if isinstance(data, bytes):
                    frames += update_kinds(data).count(10)
                    if input_events(data):
                        latencies.append((time.perf_counter() - start) * 1000)
                        break
            next_press = t0 + 0.4 * (i + 1)
            while time.perf_counter() < next_press:
                try:
                    data = await asyncio.wait_for(ws.recv(), max(0.001, next_press - time.perf_counter()))
                    if isinstance(data, bytes):
                        frames += update_kinds(data).count(10)
                except asyncio.TimeoutError:
                    break
        seconds = time.perf_counter() - t0
    latencies.sort()
    p99 = latencies[min(len(latencies) - 1, int(round(0.99 * (len(latencies) - 1))))]
    print("key press to WebSocket update on the animated Start screen, %d presses 0.4 s apart: median %.2f ms, "
          "p99 %.2f ms, max %.2f ms; %.1f frames/s meanwhile"
          % (len(latencies), statistics.median(latencies), p99, latencies[-1], frames / seconds))


async def four_clients(dev):
    clients = [await websockets.connect(URL, max_size=None) for _ in range(4)]
    for ws in clients:
        await ws.send('{"enable":true}')
    counts = [0] * 4
    events = [0] * 4
    stop = time.monotonic() + SECONDS

    async def read(i, ws):
        while time.monotonic() < stop:
            try:
                data = await asyncio.wait_for(ws.recv(), 0.5)
            except asyncio.TimeoutError:
                continue
            if isinstance(data, bytes):
                counts[i] += 1
                events[i] += input_events(data)

    def turn():
        ask = dev.control()
        while time.monotonic() < stop:
            ask("encoder 100")

    start = time.monotonic()
    loop = asyncio.get_running_loop()
    turning = loop.run_in_executor(None, turn)
    await asyncio.gather(*(read(i, ws) for i, ws in enumerate(clients)))
    await turning
    seconds = time.monotonic() - start
    for ws in clients:
        await ws.close()
    print("4 clients, encoder turning, %.1f s: %.1f messages/s in all (%s per client), %.0f key events/s in all"
          % (seconds, sum(counts) / seconds, ", ".join("%.1f" % (c / seconds) for c in counts),
             sum(events) / seconds))


async def streamer_cpu(dev):
    def share(before, after, seconds, name=None):
        keys = [name] if name else after.keys()
        return sum(after.get(k, 0) - before.get(k, 0) for k in keys) / 1e9 / seconds * 100

    await asyncio.sleep(3)  # the start-up's last work dies down
    before, t0 = dev.cpu_ns(), time.monotonic()
    await asyncio.sleep(SECONDS)
    after, t1 = dev.cpu_ns(), time.monotonic()
    idle_streamer, idle_total = share(before, after, t1 - t0, "ScreenStreamer"), share(before, after, t1 - t0)

    frames = 0
    async with websockets.connect(URL, max_size=None) as ws:
        await ws.send('{"enable":true}')
        before, t0 = dev.cpu_ns(), time.monotonic()
        while time.monotonic() - t0 < SECONDS:
            try:
                data = await asyncio.wait_for(ws.recv(), 0.5)
            except asyncio.TimeoutError:
                continue
            if isinstance(data, bytes):
                frames += update_kinds(data).count(10)
        after, t1 = dev.cpu_ns(), time.monotonic()
    seconds = t1 - t0
    print("screen streamer, timer counting down, %.1f s: ScreenStreamer %.2f %% of a core with a client at 100 ms "
          "(%.2f %% without), process %.1f %% (%.1f %% without), %.1f frames/s sent"
          % (seconds, share(before, after, seconds, "ScreenStreamer"), idle_streamer,
             share(before, after, seconds), idle_total, frames / seconds))


def main():
    dev = Device()
    try:
        asyncio.run(key_latency(dev))
        asyncio.run(key_latency_while_animating(dev))
        asyncio.run(four_clients(dev))
    finally:
        dev.close()
    dev = Device(running_timer=True)
    try:
        asyncio.run(streamer_cpu(dev))
    finally:
        dev.close()


if __name__ == "__main__":
    main()
