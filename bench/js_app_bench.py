#!/usr/bin/python3
"""JavaScript apps on the built device: the time from Ok on an app's Start to the first frame its
script drew, and the time to stage and install a 256 KiB package.

  bench/js_app_bench.py [build dir] [rounds]

The device runs on a temporary folder with a control socket. The example app pixel_keys
(tests/data/js_apps) is packaged with GNU tar and gzip and installed through the API; then, each
round, the Apps position's list opens its start screen, and the clock runs from the "click ok" on
Start to the first front frame (read through the control socket) with the script's green square.
A long Back and a short Back return to the list for the next round.

For the install, a package of pixel_keys with 256 KiB of random bytes beside its script is
uploaded to /api/apps/stage with curl and installed with its key; the reference is the host's own
`tar -xzf` of the same package into a fresh folder. Prints every round and the medians."""
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from bench_ports import free

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 10
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "data", "js_apps")
USB = "127.0.2.1"
PACKAGE_PAYLOAD = 256 * 1024


def pick_offset():
    while True:
        offset = random.randint(10000, 24000)
        if free(USB, 80 + offset) and free(USB, 23 + offset):
            return offset


class Device:
    def __init__(self, work):
        self.offset = pick_offset()
        self.sock_path = os.path.join(work, "control.sock")
        self.log = open(os.path.join(work, "console.log"), "w+b")
        self.proc = subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", os.path.join(work, "device"),
                                      "--port-offset", str(self.offset), "--control", self.sock_path],
                                     stdout=self.log, stderr=subprocess.DEVNULL)
        self.wait_log(b"Startup complete", 60)
        deadline = time.time() + 20
        while True:
            try:
                self.control = socket.socket(socket.AF_UNIX)
                self.control.connect(self.sock_path)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        self.stream = self.control.makefile("rw")
        self.api_url = "http://%s:%d" % (USB, 80 + self.offset)
        while subprocess.run(["curl", "-sf", "--max-time", "2", self.api_url + "/api/version"],
                             stdout=subprocess.DEVNULL).returncode != 0:
            time.sleep(0.2)

    def output(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read()

    def wait_log(self, text, timeout=20, start=0):
        deadline = time.time() + timeout
        while text not in self.output()[start:]:
            if time.time() > deadline:
                raise RuntimeError("no %r on the console" % text)
            time.sleep(0.01)

    def ask(self, line):
        self.stream.write(line + "\n")
        self.stream.flush()
        return self.stream.readline().strip()

    def front_is_green(self, x=2, y=6):
        answer = self.ask("frame front")
        at = 3 + (y * 72 + x) * 6
        pixel = answer[at:at + 6]
        if len(pixel) != 6:
            return False
        r, g, b = (int(pixel[i:i + 2], 16) for i in (0, 2, 4))
        return g > 2 * r and g > b + 40

    def curl(self, *args):
        return subprocess.run(["curl", "-s", "--max-time", "30"] + list(args), check=True,
                              stdout=subprocess.PIPE).stdout.decode()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(20)
        self.log.close()


def package(root, folder, out):
    subprocess.run(["tar", "-C", root, "-czf", out, folder], check=True)


def install(device, path):
    staged = json.loads(device.curl("-X", "POST", "--data-binary", "@" + path, device.api_url + "/api/apps/stage"))
    reply = device.curl("-X", "POST", "%s/api/apps/install?install_key=%d" % (device.api_url, staged["install_key"]))
    if "OK" not in reply:
        raise RuntimeError("install failed: " + reply)


def bench_first_frame(device, work):
    path = os.path.join(work, "pixel_keys.tgz")
    package(FIXTURES, "pixel_keys", path)
    install(device, path)
    mark = len(device.output())
    device.ask("click ok")  # a new device greets until a key is pressed
    time.sleep(1)
    device.ask("switch apps")
    device.wait_log(b"Apps menu open", start=mark)
    device.ask("click ok")
    times = []
    for i in range(ROUNDS):
        mark = len(device.output())
        device.wait_log(b"apps listed", start=mark if i else 0)
        device.ask("click ok")
        device.wait_log(b'Opening "pixel_keys"', start=mark)
        time.sleep(0.5)  # the start screen settles
        started = time.perf_counter()
        device.ask("click ok")
        while not device.front_is_green():
            if time.perf_counter() - started > 20:
                raise RuntimeError("no frame from the script")
        elapsed = (time.perf_counter() - started) * 1000
        times.append(elapsed)
        print("round %d: Ok to first script frame %.1f ms" % (i + 1, elapsed))
        mark = len(device.output())
        device.ask("press back")
        time.sleep(0.8)
        device.ask("release back")
        time.sleep(0.5)
        device.ask("click back")
        device.wait_log(b"Left with Back", start=mark)
    return times


def bench_install(device, work):
    root = os.path.join(work, "big")
    shutil.copytree(os.path.join(FIXTURES, "pixel_keys"), os.path.join(root, "pixel_keys"))
    with open(os.path.join(root, "pixel_keys", "data.bin"), "wb") as f:
        f.write(os.urandom(PACKAGE_PAYLOAD))
    path = os.path.join(work, "big.tgz")
    package(root, "pixel_keys", path)
    print("package: %d bytes" % os.path.getsize(path))
    device_times, host_times = [], []
    for i in range(ROUNDS):
        started = time.perf_counter()
        install(device, path)
        device_ms = (time.perf_counter() - started) * 1000
        target = os.path.join(work, "host_%d" % i)
        os.makedirs(target)
        started = time.perf_counter()
        subprocess.run(["tar", "-C", target, "-xzf", path], check=True)
        host_ms = (time.perf_counter() - started) * 1000
        device_times.append(device_ms)
        host_times.append(host_ms)
        print("round %d: stage+install %.1f ms, host tar -xzf %.1f ms" % (i + 1, device_ms, host_ms))
    return device_times, host_times


def main():
    work = tempfile.mkdtemp(prefix="js_app_bench_")
    device = Device(work)
    try:
        frames = bench_first_frame(device, work)
        installs, host = bench_install(device, work)
    finally:
        device.stop()
        shutil.rmtree(work, ignore_errors=True)
    print("median Ok to first script frame: %.1f ms" % statistics.median(frames))
    print("median stage+install of a 256 KiB package: %.1f ms (host tar -xzf %.1f ms, ratio %.1f)" %
          (statistics.median(installs), statistics.median(host), statistics.median(installs) / statistics.median(host)))


if __name__ == "__main__":
    main()
