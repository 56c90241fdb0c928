#!/usr/bin/python3
"""JavaScript runner of the built device, measured from outside through its TCP shell:

  1. time from the "js FILE" command line to the module's first console line (a small module):
     median and 90th percentile (includes the shell, the context set-up and the module's parse);
  2. memory of one idle runner context: the device's resident size with a REPL open and idle,
     against the same device before the REPL was opened;
  3. a CPU-bound script (JSON round trips and a numeric loop) run on the device beside the same
     script under Node, alternately, in the same run; each run prints its own elapsed time, and the
     medians and their ratio (device / Node) are printed;
  4. REPL round trip: "1+1" to the printed "2" and the next prompt: median and 90th percentile.

  bench/js_runner_bench.py [build dir] [runs]"""
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20


def free_offset():
    """A port offset whose shell port is free on every loopback address the device uses."""
    for offset in range(21000 + os.getpid() % 3000, 64000, 97):
        try:
            for address in ("127.0.1.1", "127.0.2.1"):
                with socket.socket() as probe:
                    probe.bind((address, 23 + offset))
            return offset
        except OSError:
            continue
    raise RuntimeError("no free port offset")


OFFSET = free_offset()
SHELL = ("127.0.2.1", 23 + OFFSET)

CPU_SCRIPT = """const t0 = Date.now();
const obj = { list: [], name: 'bench' };
for(let i = 0; i < 200; i++) obj.list.push({ i, name: 'item' + i, value: i * 1.5, tags: ['a', 'b'] });
let count = 0;
for(let k = 0; k < 1000; k++) count += JSON.parse(JSON.stringify(obj)).list.length;
let acc = 0;
for(let i = 0; i < 20000000; i++) acc = (acc + i * i) % 1000003;
console.log('elapsed', Date.now() - t0, count, acc);
"""


class Shell:
    def __init__(self):
        self.sock = socket.create_connection(SHELL, timeout=30)
        self.buffer = b""
        self.wait(b">: ")

    def send(self, text):
        self.sock.sendall(text.encode())

    def wait(self, token, timeout=120.0):
        end = time.monotonic() + timeout
        while token not in self.buffer:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                raise RuntimeError("no %r in %r" % (token, self.buffer[-300:]))
            if not data:
                raise RuntimeError("shell closed")
            self.buffer += data
        at = self.buffer.index(token) + len(token)
        head, self.buffer = self.buffer[:at], self.buffer[at:]
        return head


def open_shell(limit=60.0):
    """The first shell session of a device that is starting."""
    deadline = time.monotonic() + limit
    while True:
        try:
            return Shell()
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def main():
    device = tempfile.mkdtemp(prefix="js_runner_bench_")
    program = os.path.join(BUILD, "quilbex-sim")
    sim = subprocess.Popen([program, "--device", device, "--port-offset", str(OFFSET)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        folder = os.path.join(device, "card", "ext", "apps_data", "bench")
        shell = open_shell()
        # The commands are registered a moment after the shell first answers.
        while True:
            shell.send("js -h\r\n")
            if b"Usage: js" in shell.wait(b">: "):
                break
            time.sleep(0.2)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "small.js"), "w") as f:
            f.write("import { v } from './lib.js';\nconsole.log('first', v);\n")
        with open(os.path.join(folder, "lib.js"), "w") as f:
            f.write("export const v = 1;\n")
        with open(os.path.join(folder, "cpu.js"), "w") as f:
            f.write(CPU_SCRIPT)
        node_script = os.path.join(device, "cpu.mjs")
        with open(node_script, "w") as f:
            f.write(CPU_SCRIPT)

        # 1. command line to first console line
        first = []
        for _ in range(RUNS):
            start = time.monotonic()
            shell.send("js /ext/apps_data/bench/small.js\r\n")
            shell.wait(b"first 1\r\n")
            first.append((time.monotonic() - start) * 1000.0)
            shell.wait(b">: ")
        print("first console line: median %.2f ms, p90 %.2f ms (%d runs)" %
              (statistics.median(first), percentile(first, 90), RUNS))

        # 2. idle context memory
        time.sleep(1.0)
        before = rss_kib(sim.pid)
        shell.send("js\r\n")
        shell.wait(b"JS>: ")
        time.sleep(1.0)
        after = rss_kib(sim.pid)
        print("idle context: resident %d KiB more (%d KiB before, %d KiB with the REPL open)" %
              (after - before, before, after))

        # 4. REPL round trip
        trips = []
        for _ in range(RUNS * 10):
            start = time.monotonic()
            shell.send("1+1\r")
            shell.wait(b"2\r\nJS>: ")
            trips.append((time.monotonic() - start) * 1000.0)
        print("REPL round trip: median %.3f ms, p90 %.3f ms (%d lines)" %
              (statistics.median(trips), percentile(trips, 90), len(trips)))
        shell.send("exit\r")
        shell.wait(b"\r\n>: ")

        # 3. CPU-bound script, device and Node in turn
        node = shutil.which("node") or shutil.which("nodejs")
        device_ms, node_ms = [], []
        for _ in range(max(3, RUNS // 4)):
            shell.send("js /ext/apps_data/bench/cpu.js\r\n")
            line = shell.wait(b">: ").decode(errors="replace")
            device_ms.append(float(re.search(r"elapsed (\d+)", line).group(1)))
            out = subprocess.run([node, node_script], capture_output=True, text=True, check=True).stdout
            node_ms.append(float(re.search(r"elapsed (\d+)", out).group(1)))
        dm, nm = statistics.median(device_ms), statistics.median(node_ms)
        print("CPU-bound script: device median %.0f ms, Node median %.0f ms, ratio %.2f (%d runs each)" %
              (dm, nm, dm / nm, len(device_ms)))
    finally:
        sim.terminate()
        try:
            sim.wait(20)
        except subprocess.TimeoutExpired:
            sim.kill()
        shutil.rmtree(device, ignore_errors=True)


if __name__ == "__main__":
    main()
