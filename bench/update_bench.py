#!/usr/bin/python3
"""A whole firmware update of the built device, from the install request to the device answering
with the new version, against Debian's nginx over TLS 1.3 on 127.0.3.1 serving a 4 MiB bundle
(bundle and directory document from tools/update_bundle_tool.py).

  bench/update_bench.py [build dir] [rounds]

Each round provisions a device folder, checks, then POSTs /api/update/install and times, from the
console lines as they arrive: download, verify (SHA-256), unpack, prepare, reset (apply request
to the update stage's line) and apply (the stage to the API answering with the new version).
Prints every round and the medians."""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from bench_ports import free

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(ROOT, "tools", "update_bundle_tool.py")
PEER = "127.0.3.1"
USB = "127.0.2.1"
SIZE = 4 * 1024 * 1024


def pick_ports():
    while True:
        offset, tls = random.randint(10000, 24000), random.randint(20000, 32000)
        if free(USB, 80 + offset) and free(USB, 23 + offset) and free(PEER, tls):
            return offset, tls


OFFSET, TLS = pick_ports()


def run(*args):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()


def make_server(work):
    www = os.path.join(work, "www")
    os.makedirs(www)
    os.chmod(work, 0o755)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", work + "/ca.key", "-out", work + "/ca.pem", "-subj",
        "/CN=Bench CA", "-days", "2")
    run("openssl", "req", *ec, "-keyout", work + "/server.key", "-out", work + "/server.csr", "-subj", "/CN=" + PEER)
    with open(work + "/san.ext", "w") as f:
        f.write("subjectAltName=IP:%s\n" % PEER)
    run("openssl", "x509", "-req", "-in", work + "/server.csr", "-CA", work + "/ca.pem", "-CAkey", work + "/ca.key",
        "-CAcreateserial", "-out", work + "/server.pem", "-days", "2", "-extfile", work + "/san.ext")
    sha = run("/usr/bin/python3", TOOL, "bundle", "--version", "9.9.9", "--out", www, "--image-size", str(SIZE)).strip()
    url = "https://%s:%d/bundle.tar.gz" % (PEER, TLS)
    run("/usr/bin/python3", TOOL, "directory", "--out", www + "/directory.json", "--entry", "9.9.9", url, sha)
    temp = " ".join("%s_temp_path %s;" % (k, work) for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    with open(work + "/nginx.conf", "w") as f:
        f.write(f"""worker_processes 1;
daemon off;
error_log {work}/nginx-error.log;
pid {work}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  access_log off;
  {temp}
  default_type application/octet-stream;
  server {{ listen {PEER}:{TLS} ssl; root {www}; ssl_protocols TLSv1.3;
           ssl_certificate {work}/server.pem; ssl_certificate_key {work}/server.key; }}
}}
""")
    return subprocess.Popen(["nginx", "-c", work + "/nginx.conf", "-p", work, "-e", work + "/nginx-error.log"])


class Device:
    """The program with its console lines timestamped as they arrive (stdout and stderr)."""

    def __init__(self, device):
        self.lines = []
        self.lock = threading.Lock()
        self.p = subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", device, "--port-offset",
                                   str(OFFSET)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for stream in (self.p.stdout, self.p.stderr):
            threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for line in iter(stream.readline, b""):
            with self.lock:
                self.lines.append((time.perf_counter(), line.decode(errors="replace")))

    def when(self, text, after=0.0, limit=120):
        end = time.time() + limit
        while time.time() < end:
            with self.lock:
                for t, line in self.lines:
                    if t >= after and text in line:
                        return t
            time.sleep(0.005)
        raise RuntimeError("the device did not print %r" % text)

    def stop(self):
        self.p.terminate()
        self.p.wait(20)


def api(path, method="GET"):
    req = urllib.request.Request("http://%s:%d%s" % (USB, 80 + OFFSET, path), method=method)
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read() or b"{}")


def wait_api(limit=30):
    end = time.time() + limit
    while time.time() < end:
        try:
            return api("/api/update/status")
        except OSError:
            time.sleep(0.005)
    raise RuntimeError("the API does not answer")


def round_once(work, index):
    device = os.path.join(work, "device%d" % index)
    d = Device(device)
    d.when("Startup complete")
    d.stop()
    with open(device + "/nvm.bin", "r+b") as f:  # debug flag: sessions on the model's low battery
        f.seek(8)
        flags = f.read(1)[0]
        f.seek(8)
        f.write(bytes([flags | 1]))
    os.makedirs(device + "/card/ext/apps_data/sysctl", exist_ok=True)
    with open(device + "/card/ext/apps_data/sysctl/settings.json", "w") as f:  # the settings keep the flag
        json.dump({"version": 1, "values": {"debug_enabled": True}}, f)
    with open(device + "/card/ext/apps_assets/shared/ca/cacert.pem", "a") as f:
        f.write(open(work + "/ca.pem").read())
    os.makedirs(device + "/card/ext/apps_data/updater", exist_ok=True)
    with open(device + "/card/ext/apps_data/updater/settings.json", "w") as f:
        json.dump({"version": 2, "values": {"check_url": "https://%s:%d/directory.json" % (PEER, TLS)}}, f)
    d = Device(device)
    d.when("Startup complete")
    wait_api()
    api("/api/update/check", "POST")
    while api("/api/update/status")["check"]["status"] != "available":
        time.sleep(0.01)
    start = time.perf_counter()
    api("/api/update/install?version=9.9.9", "POST")
    downloaded = d.when("Update bundle downloaded successfully", start)
    verified = d.when("SHA256 checksum verified successfully", start)
    unpacked = d.when("Update bundle unpacked successfully", start)
    prepared = d.when("Update bundle prepared for installation successfully", start)
    staged = d.when("stage: main firmware 9.9.9", start)
    while True:  # the first answer after the reset, with the new version in the banner
        try:
            d.when("Firmware version:\t9.9.9", start, limit=0.001)
            wait_api()
            break
        except RuntimeError:
            time.sleep(0.005)
    answered = time.perf_counter()
    d.stop()
    return {"download": downloaded - start, "verify": verified - downloaded, "unpack": unpacked - verified,
            "prepare": prepared - unpacked, "reset": staged - prepared, "apply": answered - staged,
            "total": answered - start}


def main():
    work = tempfile.mkdtemp(prefix="quilbex-update-bench-")
    nginx = make_server(work)
    try:
        time.sleep(0.3)
        results = []
        for i in range(ROUNDS):
            r = round_once(work, i)
            results.append(r)
            print("round %d: " % (i + 1) + "  ".join("%s %.0f ms" % (k, v * 1000) for k, v in r.items()))
        print("median: " + "  ".join("%s %.0f ms" % (k, statistics.median(r[k] for r in results) * 1000)
                                     for k in results[0]))
    finally:
        nginx.terminate()
        nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
