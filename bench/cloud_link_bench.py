#!/usr/bin/python3
"""The cloud link of the built device, against Debian's mosquitto and the cloud stand-in
(tools/cloud_standin.py) on 127.0.3.1:

  1. a focus-timer snapshot published by the stand-in until the device's focus timer holds it (read
     back through GET /api/kivo/snapshot, as the front display animates while the timer is shown):
     median and 99th percentile;
  2. relay round trips per second for "GET /api/version" (one client, and four at once: the relay
     carries at most four at a time);
  3. state-stream messages per second reaching the broker at the limits of a stream request
     ({"max_count":2,"interval_s":1.5}) and without a limit ({0, 0}).

  bench/cloud_link_bench.py [build dir] [snapshots] [seconds]
"""
import base64
import json
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SNAPSHOTS = int(sys.argv[2]) if len(sys.argv) > 2 else 40
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
OFFSET = 18900
HERE = os.path.dirname(os.path.abspath(__file__))
HTTP = "http://127.0.2.1:%d" % (80 + OFFSET)


def curl(path, *args):
    return subprocess.run(["curl", "-s", "-m", "70", *args, HTTP + path], capture_output=True, text=True).stdout


def wait_log(path, text, limit=60, start=0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            data = f.read()
        i = data.find(text.encode(), start)
        if i >= 0:
            return i + len(text)
        time.sleep(0.05)
    raise SystemExit("not seen in time: " + text)


class Control:
    def __init__(self, host, port):
        self.s = socket.create_connection((host, port))
        self.f = self.s.makefile("rw")

    def __call__(self, line):
        self.f.write(line + "\n")
        self.f.flush()
        return json.loads(self.f.readline())


def main():
    work = tempfile.mkdtemp(prefix="cloud_link_bench-")
    device = os.path.join(work, "device")
    sim_log = os.path.join(work, "sim.log")
    procs = []
    try:
        first = subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", device, "--port-offset", str(OFFSET)],
                                 stdout=open(sim_log, "wb"), stderr=subprocess.STDOUT)
        wait_log(sim_log, "Startup complete")
        first.terminate()
        first.wait(30)
        standin = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "tools", "cloud_standin.py"),
                                    "--device-ca", os.path.join(device, "coprocessor/keystore/root.pem"),
                                    "--plugin", os.path.join(BUILD, "tests/support/cloud/cloud_broker_plugin.so"),
                                    "--dir", os.path.join(work, "cloud"), "--no-prompt"],
                                   stdout=subprocess.PIPE, text=True)
        procs.append(standin)
        ready = re.search(r"READY tls=(\d+) plain=(\d+) control=(\d+) ca=(\S+)", standin.stdout.readline())
        if not ready:
            raise SystemExit("the cloud stand-in did not start")
        tls_port, control_port, ca = int(ready.group(1)), int(ready.group(3)), ready.group(4)
        with open(ca) as src, open(os.path.join(device, "card/ext/apps_assets/shared/ca/cacert.pem"), "a") as dst:
            dst.write(src.read())
        os.makedirs(os.path.join(device, "card/ext/apps_data/mqtt"), exist_ok=True)
        with open(os.path.join(device, "card/ext/apps_data/mqtt/settings.json"), "w") as f:
            json.dump({"version": 1, "values": {"config": {"server_url": "mqtts://127.0.3.1:%d" % tls_port,
                                                           "client_cert_type": "default",
                                                           "ignore_server_cert": False}}}, f)
        control_path = os.path.join(work, "control.sock")
        sim = subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", device, "--port-offset", str(OFFSET),
                                "--control", control_path], stdout=open(sim_log, "ab"), stderr=subprocess.STDOUT)
        procs.append(sim)
        start = os.path.getsize(sim_log)
        wait_log(sim_log, "Startup complete", start=start)
        joined = ""
        deadline = time.monotonic() + 30
        while not joined and time.monotonic() < deadline:  # the web server may still be starting
            joined = curl("/api/wifi/connect", "-X", "POST", "--data",
                          '{"ssid":"Quilbex Cafe","password":"","security":"Open","ip_config":{"ip_method":"dhcp"}}')
            if not joined:
                time.sleep(0.2)
        if '"OK"' not in joined:
            raise SystemExit("Wi-Fi join failed: " + joined)
        wait_log(sim_log, "MQTT Connected", start=start)
        print("linking ...", flush=True)
        cloud = Control("127.0.3.1", control_port)
        pin = json.loads(curl("/api/account/link", "-X", "POST"))
        session = cloud("enter " + pin["code"])["session_id"]
        at = wait_log(sim_log, "Link done!", start=start)
        wait_log(sim_log, "MQTT Connected", start=at)
        time.sleep(1)

        print("linked", flush=True)
        # 1. Snapshot to the front display
        panel = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        panel.connect(control_path)
        pf = panel.makefile("rw")

        def frame():
            pf.write("frame front\n")
            pf.flush()
            return pf.readline()
        with open(os.path.join(device, "rtc.json")) as f:
            offset_ms = int(json.load(f).get("offset_us", 0)) // 1000
        stamp = int(time.time() * 1000) + offset_ms + 1000
        def snapshot_of(i, stamp):
            return {"snapshot": {"type": "SIMPLE", "card_id": "0a1b2c3d-4e5f-6789-abcd-ef0123456789",
                                 "is_paused": True, "time_left_ms": i,
                                 "quil_bex_settings": {"theme": "keep_out", "show_work_phase_only": False,
                                                       "trigger_smart_home": False}},
                    "snapshot_timestamp_ms": stamp}

        # The front display animates while the timer is shown, so the moment the session is taken is
        # read from the device's API: the focus timer's snapshot holds the new time
        import urllib.request

        def session_time_left():
            with urllib.request.urlopen(HTTP + "/api/kivo/snapshot", timeout=5) as r:
                return json.loads(r.read()).get("snapshot", {}).get("time_left_ms")
        latencies = []
        for i in range(SNAPSHOTS + 1):
            stamp += 1000
            want = 600000 - 1000 * i
            t0 = time.monotonic()
            cloud("snapshot %s %s" % (session, json.dumps(snapshot_of(want, stamp), separators=(",", ":"))))
            while session_time_left() != want:
                if time.monotonic() - t0 > 10:
                    raise SystemExit("the session was not taken")
            if i > 0:  # the first one opens the timer scene
                latencies.append((time.monotonic() - t0) * 1000)
            time.sleep(0.2)
        frame()
        latencies.sort()
        p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
        print("snapshot -> focus session taken (read back through the API): median %.1f ms, p99 %.1f ms (%d snapshots)" %
              (statistics.median(latencies), p99, len(latencies)))

        # 2. Relay round trips
        request = base64.b64encode(b"GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").decode()

        def relay_loop(ctl, until, counts, index):
            n = 0
            while time.monotonic() < until:
                sent = ctl("http %s %s" % (session, request))
                got = ctl("wait %s 10" % sent["response_topic"])
                if "error" in got:
                    raise SystemExit("relay: no answer")
                n += 1
            counts[index] = n
        for clients in (1, 4):
            ctls = [Control("127.0.3.1", control_port) for _ in range(clients)]
            counts = [0] * clients
            until = time.monotonic() + SECONDS
            threads = [threading.Thread(target=relay_loop, args=(ctls[i], until, counts, i)) for i in range(clients)]
            t0 = time.monotonic()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            print("relay GET /api/version, %d client(s): %.1f round trips/s" % (clients, sum(counts) /
                                                                                 (time.monotonic() - t0)))

        # 3. State stream to the broker
        for limits in ('{"message_limits":{"max_count":2,"interval_s":1.5}}',
                       '{"message_limits":{"max_count":0,"interval_s":0}}'):
            topic = cloud("stream %s 120 %s" % (session, limits))["response_topic"]
            time.sleep(2)
            mark = cloud("mark")["next"]
            time.sleep(SECONDS)
            n = cloud("count %s %d" % (topic, mark))["count"]
            print("state stream %s: %.2f messages/s" % (limits, n / SECONDS))
            cloud("stream %s 120 -" % session)
            time.sleep(1)
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
