#!/usr/bin/python3
"""Wi-Fi join of the built device against the co-processor stand-in's open network: the time from
the Connect request (POST /api/wifi/connect on the USB interface) to the first HTTP answer on the
Wi-Fi interface (GET /api/version at its host address), then a disconnect; median and 90th
percentile over the rounds.

  bench/wifi_join_bench.py [build dir] [rounds]"""
import http.client
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
OFFSET = 18900
PORT = 80 + OFFSET
USB = "127.0.2.1"
WIFI = "127.0.1.1"
BODY = json.dumps({"ssid": "Quilbex Cafe", "password": "", "security": "Open", "ip_config": {"ip_method": "dhcp"}})


def request(host, method, path, body=None, timeout=70):
    conn = http.client.HTTPConnection(host, PORT, timeout=timeout)
    try:
        conn.request(method, path, body=body)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def answers(host):
    try:
        return request(host, "GET", "/api/version", timeout=1)[0] == 200
    except OSError:
        return False


def main():
    folder = tempfile.mkdtemp(prefix="wifi-bench-")
    sim = subprocess.Popen([BUILD + "/quilbex-sim", "--device", folder + "/device", "--port-offset", str(OFFSET)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.time() + 30
        while not answers(USB):
            if time.time() > deadline:
                sys.exit("device did not answer")
            time.sleep(0.05)
        times = []
        for _ in range(ROUNDS):
            done = {}
            start = time.perf_counter()
            t = threading.Thread(target=lambda: done.update(r=request(USB, "POST", "/api/wifi/connect", BODY)))
            t.start()
            while not answers(WIFI):
                time.sleep(0.001)
            times.append((time.perf_counter() - start) * 1000)
            t.join()
            if done["r"][0] != 200:
                sys.exit("connect failed: %r" % (done["r"],))
            if request(USB, "POST", "/api/wifi/disconnect")[0] != 200:
                sys.exit("disconnect failed")
            while answers(WIFI):
                time.sleep(0.001)
        times.sort()
        print("wifi join to first HTTP answer on WL: median %.1f ms, p90 %.1f ms (%d rounds)" %
              (statistics.median(times), times[int(len(times) * 0.9) - 1], len(times)))
    finally:
        sim.terminate()
        sim.wait(20)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
