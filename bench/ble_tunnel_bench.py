#!/usr/bin/python3
"""BLE of the built device, measured through the phone behind the co-processor stand-in (driven
over the control socket, as tools/ble_phone.py does):

  1. round trips per second and latency (median, 90th percentile) of `GET /api/version` sent
     through the Nordic UART tunnel, each a whole exchange (request in, answer out, session
     number announced);
  2. state-stream bytes per second on the HM10 UART service at the shortest frame period
     (1000 ms), counted over the acknowledged pieces' data bytes.

  bench/ble_tunnel_bench.py [build dir] [round trips] [stream seconds]

The control socket's own round trips are part of every figure: they are what a phone's stack
costs here."""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import ble_phone  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
TRIPS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
SECONDS = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
OFFSET = 18900
REQUEST = b"GET /api/version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def main():
    folder = tempfile.mkdtemp(prefix="ble-bench-")
    control_path = os.path.join(folder, "control.sock")
    sim = subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", os.path.join(folder, "device"),
                            "--port-offset", str(OFFSET), "--control", control_path,
                            "--console", os.path.join(folder, "console.log")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        control = None
        while control is None and time.monotonic() < deadline:
            try:
                control = ble_phone.Control(control_path)
            except OSError:
                time.sleep(0.1)
        while time.monotonic() < deadline:
            if control.ask("ble status").startswith("ready"):
                break
            time.sleep(0.1)
        while subprocess.run(["curl", "-s", "-f", "-X", "POST", "http://127.0.2.1:%d/api/ble/enable" % (80 + OFFSET)],
                             capture_output=True).returncode != 0:
            if time.monotonic() > deadline:
                raise TimeoutError("the web server did not answer")
            time.sleep(0.1)
        control.ask("ble connect")
        ble_phone.http(control, REQUEST)  # the first exchange opens the way
        times = []
        start = time.monotonic()
        for _ in range(TRIPS):
            t = time.monotonic()
            answer = ble_phone.http(control, REQUEST)
            times.append(time.monotonic() - t)
            assert b"27.15.0" in answer, answer
        total = time.monotonic() - start
        times.sort()
        print("tunnel GET /api/version: %d round trips, %.1f per second, median %.1f ms, p90 %.1f ms"
              % (TRIPS, TRIPS / total, statistics.median(times) * 1000, times[int(len(times) * 0.9)] * 1000))

        control.take("hm10-tx")
        data = 0
        start = time.monotonic()
        while time.monotonic() - start < SECONDS:
            for value in control.take("hm10-tx"):
                data += struct.unpack("<HHH", value[:6])[2]
            time.sleep(0.01)
        elapsed = time.monotonic() - start
        print("state stream (HM10, 1000 ms period): %.0f data bytes per second over %.1f s" % (data / elapsed, elapsed))
    finally:
        sim.terminate()
        sim.wait(timeout=20)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
