#!/usr/bin/python3
"""fetch from scripts on the built device, measured through its TCP shell:

  1. fetches per second of GET /api/version from a script to the device's own API (sequential
     awaits, the body read with json()), median over runs;
  Device times are wall-clock from the command line to the next prompt (the shell and the context
  set-up included), Node's are measured inside its script.
  2. streaming throughput of a 16 MiB body from a Python peer on 127.0.3.1 into a script that
     counts bytes with `for await (const chunk of response.body)`, beside Node's fetch doing the
     same against the same peer, alternately in the same run: medians and their ratio.

  bench/js_fetch_bench.py [build dir] [runs]"""
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from js_runner_bench import OFFSET, open_shell  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "applications", "services", "js_runner",
                    "tests", "fetch_peer_server.py")
BODY = 16 * 1024 * 1024
API_FETCHES = 100

API_SCRIPT = """const t0 = Date.now();
for(let i = 0; i < %d; i++) await (await fetch('http://127.0.0.1/api/version')).json();
console.log('elapsed', Date.now() - t0);
""" % API_FETCHES

STREAM_SCRIPT = """const t0 = Date.now();
const r = await fetch('%s');
let n = 0;
for await (const chunk of r.body) n += chunk.length;
console.log('elapsed', Date.now() - t0, n);
"""


def peer_port():
    for port in range(24000 + os.getpid() % 2000, 32000, 13):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.3.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free peer port")


def main():
    port = peer_port()
    peer = subprocess.Popen(["python3", PEER, "127.0.3.1:%d" % port])
    device = tempfile.mkdtemp(prefix="js_fetch_bench_")
    sim = subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", device, "--port-offset", str(OFFSET)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        url = "http://127.0.3.1:%d/size/%d" % (port, BODY)
        folder = os.path.join(device, "card", "ext", "apps_data", "bench")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "api.js"), "w") as f:
            f.write(API_SCRIPT)
        with open(os.path.join(folder, "stream.js"), "w") as f:
            f.write(STREAM_SCRIPT % url)
        node_script = os.path.join(device, "stream.mjs")
        with open(node_script, "w") as f:
            f.write(STREAM_SCRIPT % url)
        shell = open_shell()
        time.sleep(2)  # the commands are registered a moment after the shell first answers

        def device_run(name):
            start = time.monotonic()
            shell.send("js /ext/apps_data/bench/%s\r\n" % name)
            line = shell.wait(b"\r\n>: ").decode(errors="replace")
            match = re.search(r"elapsed (\d+)", line)
            if not match:
                raise RuntimeError("no result in %r" % line[-300:])
            return (time.monotonic() - start) * 1000.0, line

        rates = []
        for _ in range(RUNS):
            ms, _ = device_run("api.js")
            rates.append(API_FETCHES * 1000.0 / max(ms, 1.0))
        print("GET /api/version from a script: median %.1f fetches/s (%d runs of %d)" %
              (statistics.median(rates), len(rates), API_FETCHES))

        node = shutil.which("node") or shutil.which("nodejs")
        device_ms, node_ms = [], []
        for _ in range(RUNS):
            ms, line = device_run("stream.js")
            if str(BODY) not in line:
                raise RuntimeError("short body: %r" % line[-200:])
            device_ms.append(ms)
            out = subprocess.run([node, node_script], capture_output=True, text=True, check=True).stdout
            node_ms.append(float(re.search(r"elapsed (\d+)", out).group(1)))
        dm, nm = statistics.median(device_ms), statistics.median(node_ms)
        mib = BODY / 1048576.0
        print("16 MiB body streamed: device median %.0f ms (%.1f MiB/s), Node median %.0f ms (%.1f MiB/s),"
              " ratio device/Node %.2f (%d runs each)" % (dm, mib * 1000 / dm, nm, mib * 1000 / nm, dm / nm, RUNS))
    finally:
        sim.terminate()
        peer.terminate()
        try:
            sim.wait(20)
        except subprocess.TimeoutExpired:
            sim.kill()
        peer.wait(5)
        shutil.rmtree(device, ignore_errors=True)


if __name__ == "__main__":
    main()
