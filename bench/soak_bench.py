#!/usr/bin/python3
"""Soak of one built device under mixed clients, for a long run by hand (not a test):

  bench/soak_bench.py [build dir] [minutes, default 30]

For the whole run: HTTP keep-alive clients on USB and Wi-Fi (API and static files), status-stream
WebSocket clients that reconnect each minute, shell sessions running commands, a slow reader of
pipelined requests, and each minute a crowd of idle and half-sent connections, an idle shell
session, an unread pipeline and an unread ping flood. Every 10 s it samples the device's resident
memory, open descriptors and threads. At the end it stops the clients, waits for the device's
time-outs, and prints one line per minute (minute, RSS, descriptors, threads), then whether RSS at
the end is within 10 % of RSS at a third of the run (minute 10 of 30), and whether descriptors and
threads are back to their idle values."""
import asyncio
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

import websockets

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "applications", "services",
                                "web_server"))
import http_api_load_client as load  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
MINUTES = float(sys.argv[2]) if len(sys.argv) > 2 else 30.0
OFFSET = 18900
HTTP = 80 + OFFSET
SHELL = 23 + OFFSET
USB, WIFI = "127.0.2.1", "127.0.1.1"
SAMPLE_S = 10

stop = threading.Event()
counts = {}
counts_lock = threading.Lock()


def count(name):
    with counts_lock:
        counts[name] = counts.get(name, 0) + 1


def status_of(pid):
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            values[name] = value.strip()
    return values


def sample(pid):
    s = status_of(pid)
    return {"rss_kib": int(s["VmRSS"].split()[0]), "fds": len(os.listdir("/proc/%d/fd" % pid)),
            "threads": int(s["Threads"])}


def pause(seconds):
    return stop.wait(seconds)


# ---- clients -----------------------------------------------------------------------------------

def http_client(host, paths):
    while not stop.is_set():
        try:
            c = http.client.HTTPConnection(host, HTTP, timeout=10)
            for _ in range(200):
                for p in paths:
                    c.request("GET", p)
                    r = c.getresponse()
                    r.read()
                    count("http %d" % r.status)
                if pause(0.05):
                    break
            c.close()
        except (OSError, http.client.HTTPException):
            count("http error")
            pause(0.5)


def ws_client():
    async def one():
        async with websockets.connect("ws://%s:%d/api/status/ws" % (USB, HTTP), max_size=None) as ws:
            await ws.send('{"enable":true}')
            until = time.monotonic() + 60
            while time.monotonic() < until and not stop.is_set():
                try:
                    await asyncio.wait_for(ws.recv(), 1)
                    count("ws message")
                except asyncio.TimeoutError:
                    pass

    while not stop.is_set():
        try:
            asyncio.run(one())
        except (OSError, websockets.WebSocketException):
            count("ws error")
            pause(1)


def shell_client():
    while not stop.is_set():
        try:
            s = socket.create_connection((USB, SHELL), timeout=10)
            f = s.makefile("rb")
            s.sendall(b"echo soak\rstorage list /ext\rfree\rexit\r")
            while f.read(4096):
                pass
            s.close()
            count("shell session")
        except OSError:
            count("shell error")
        pause(2)


def slow_reader():
    while not stop.is_set():
        try:
            load.slow_pipeline(USB, HTTP, 2000)
            count("slow reader run")
        except OSError:
            count("slow reader error")
        pause(5)


def crowd():
    """Each minute: idle and half-sent connections, an idle shell, an unread pipeline and ping flood."""
    while not stop.is_set():
        held = []
        try:
            for _ in range(10):
                held.append(socket.create_connection((WIFI, HTTP), timeout=5))
            for _ in range(4):
                s = socket.create_connection((USB, HTTP), timeout=5)
                s.sendall(b"GET /api/version HTTP/1.1\r\nHost: device\r\n")
                held.append(s)
            held.append(socket.create_connection((USB, SHELL), timeout=5))
            count("crowd")
        except OSError:
            count("crowd error")
        floods = [threading.Thread(target=load.hold_pipeline, args=(WIFI, HTTP, 5)),
                  threading.Thread(target=load.ping_flood, args=(USB, HTTP, 5))]
        for t in floods:
            t.start()
        for t in floods:
            t.join()
        pause(55)
        for s in held:
            s.close()


# ---- the run -----------------------------------------------------------------------------------

def join_wifi():
    """Joins the co-processor stand-in's open network, so that the Wi-Fi interface answers."""
    body = json.dumps({"ssid": "Quilbex Cafe", "password": "", "security": "Open",
                       "ip_config": {"ip_method": "dhcp"}})
    c = http.client.HTTPConnection(USB, HTTP, timeout=70)
    c.request("POST", "/api/wifi/connect", body, {"Content-Type": "application/json"})
    answer = c.getresponse()
    if answer.status != 200:
        raise SystemExit("joining the Wi-Fi network failed: %d %s" % (answer.status, answer.read()))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            w = http.client.HTTPConnection(WIFI, HTTP, timeout=2)
            w.request("GET", "/api/version")
            if w.getresponse().status == 200:
                return
        except (OSError, http.client.HTTPException):
            pass
        time.sleep(0.2)
    raise SystemExit("the Wi-Fi interface did not come up")


def main():
    # A run stopped by hand (Ctrl+C, SIGTERM) still stops its device
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="soak_bench-")
    log = open(os.path.join(work, "sim.log"), "wb")
    proc = subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", os.path.join(work, "device"),
                             "--port-offset", str(OFFSET)], stdout=log, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while True:
            try:
                c = http.client.HTTPConnection(USB, HTTP, timeout=2)
                c.request("GET", "/api/version")
                if c.getresponse().status == 200:
                    break
            except (OSError, http.client.HTTPException):
                pass
            if time.monotonic() > deadline:
                raise SystemExit("the device did not come up")
            time.sleep(0.2)
        join_wifi()
        time.sleep(5)
        idle = sample(proc.pid)
        print("idle: RSS %.1f MiB, %d descriptors, %d threads" % (idle["rss_kib"] / 1024, idle["fds"], idle["threads"]),
              flush=True)

        workers = [threading.Thread(target=http_client, args=(USB, ["/api/version", "/api/status", "/"])),
                   threading.Thread(target=http_client, args=(USB, ["/api/version"])),
                   threading.Thread(target=http_client, args=(WIFI, ["/api/version", "/"])),
                   threading.Thread(target=ws_client), threading.Thread(target=ws_client),
                   threading.Thread(target=shell_client), threading.Thread(target=shell_client),
                   threading.Thread(target=slow_reader), threading.Thread(target=crowd)]
        for w in workers:
            w.daemon = True
            w.start()
        samples = []
        start = time.monotonic()
        end = start + MINUTES * 60
        while time.monotonic() < end:
            time.sleep(min(SAMPLE_S, max(0.0, end - time.monotonic())))
            s = sample(proc.pid)
            s["minute"] = (time.monotonic() - start) / 60
            samples.append(s)
            print("%6.2f min  RSS %7.1f MiB  fds %4d  threads %3d" % (s["minute"], s["rss_kib"] / 1024, s["fds"],
                                                                         s["threads"]), flush=True)
        stop.set()
        for w in workers:
            w.join(70)
        # The device's own time-outs end what the clients left behind (head 10 s, idle 30 s)
        settled = sample(proc.pid)
        until = time.monotonic() + 90
        while time.monotonic() < until and (settled["fds"] > idle["fds"] or settled["threads"] > idle["threads"]):
            time.sleep(2)
            settled = sample(proc.pid)

        print()
        print("minute  RSS MiB  fds  threads")
        for minute in range(0, int(MINUTES) + 1):
            near = min(samples, key=lambda s: abs(s["minute"] - minute))
            print("%6d  %7.1f  %3d  %7d" % (minute, near["rss_kib"] / 1024, near["fds"], near["threads"]))
        third = min(samples, key=lambda s: abs(s["minute"] - MINUTES / 3))
        last = samples[-1]
        change = (last["rss_kib"] - third["rss_kib"]) / third["rss_kib"] * 100
        print("RSS at %.1f min %.1f MiB, at %.1f min %.1f MiB: %+.1f %% (%s)"
              % (third["minute"], third["rss_kib"] / 1024, last["minute"], last["rss_kib"] / 1024, change,
                 "within 10 %" if abs(change) <= 10 else "NOT within 10 %"))
        print("after the load: %d descriptors (idle %d), %d threads (idle %d): %s"
              % (settled["fds"], idle["fds"], settled["threads"], idle["threads"],
                 "back to idle" if settled["fds"] <= idle["fds"] and settled["threads"] <= idle["threads"]
                 else "NOT back to idle"))
        print("clients: " + ", ".join("%s %d" % (k, v) for k, v in sorted(counts.items())))
    finally:
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
