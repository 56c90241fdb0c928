#!/usr/bin/python3
"""The HTTP client of the built device beside curl, against Debian's nginx on 127.0.3.1:

  1. a 16 MiB download over TLS 1.3 with "fetch -o" into the device's card, timed from the command
     line to the prompt, and curl writing the same file to the host in the same round: bytes per
     second of each and their ratio;
  2. time to first byte of a small file, plain and TLS: "fetch -v" from the command line to the
     first byte of the status line on the shell, beside curl's time_starttransfer.

  bench/fetch_vs_curl.py [build dir] [rounds]

Prints every round and the medians. The device's times include the shell (the command's thread
start and the echo), so its time to first byte is an upper bound."""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from bench_ports import free

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
PEER = "127.0.3.1"


def pick_ports():
    """A port offset whose shell port is free, and two free ports for nginx."""
    import random
    while True:
        offset = random.randint(10000, 24000)
        plain, tls = random.randint(20000, 32000), random.randint(20000, 32000)
        if plain != tls and free("127.0.2.1", 23 + offset) and free("127.0.2.1", 80 + offset) and \
                free(PEER, plain) and free(PEER, tls):
            return offset, plain, tls


OFFSET, PLAIN, TLS = pick_ports()
SIZE = 16 * 1024 * 1024
PROMPT = b"\r\n>: "
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/138.0.0.0 Safari/537.36")


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_peers(work):
    www = os.path.join(work, "www")
    os.makedirs(www)
    with open(os.path.join(www, "big.bin"), "wb") as f:
        f.write(os.urandom(SIZE))
    with open(os.path.join(www, "small.txt"), "w") as f:
        f.write("small\n")
    os.chmod(work, 0o755)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-keyout", work + "/ca.key", "-out", work + "/ca.pem",
        "-subj", "/CN=Bench CA", "-days", "2")
    run("openssl", "req", *ec, "-keyout", work + "/server.key", "-out", work + "/server.csr",
        "-subj", "/CN=" + PEER)
    with open(work + "/san.ext", "w") as f:
        f.write("subjectAltName=IP:%s\n" % PEER)
    run("openssl", "x509", "-req", "-in", work + "/server.csr", "-CA", work + "/ca.pem", "-CAkey",
        work + "/ca.key", "-CAcreateserial", "-out", work + "/server.pem", "-days", "2",
        "-extfile", work + "/san.ext")
    temp = "client_body_temp_path {0}; proxy_temp_path {0}; fastcgi_temp_path {0}; " \
           "uwsgi_temp_path {0}; scgi_temp_path {0};".format(work)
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
  server {{ listen {PEER}:{PLAIN}; root {www}; }}
  server {{ listen {PEER}:{TLS} ssl; root {www}; ssl_protocols TLSv1.3;
           ssl_certificate {work}/server.pem; ssl_certificate_key {work}/server.key; }}
}}
""")
    return subprocess.Popen(["nginx", "-c", work + "/nginx.conf", "-p", work, "-e", work + "/nginx-error.log"])


def start_device(device):
    return subprocess.Popen([os.path.join(BUILD, "quilbex-sim"), "--device", device, "--port-offset",
                             str(OFFSET)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def wait_line(process, text, limit=30):
    end = time.time() + limit
    seen = b""
    os.set_blocking(process.stdout.fileno(), False)
    while time.time() < end:
        chunk = process.stdout.read()
        if chunk:
            seen += chunk
            if text in seen:
                return
        time.sleep(0.05)
    raise RuntimeError("the device did not print %r" % text)


class Shell:
    def __init__(self):
        self.sock = socket.create_connection(("127.0.2.1", 23 + OFFSET))
        self.sock.settimeout(120)
        self.read_until(PROMPT)

    def read_until(self, end, first=None):
        data = b""
        first_at = None
        while not data.endswith(end):
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                break
            data += chunk
            if first and first_at is None and first in data:
                first_at = time.perf_counter()
        return data, first_at

    def timed(self, line, first=None):
        start = time.perf_counter()
        self.sock.sendall(line.encode() + b"\r")
        data, first_at = self.read_until(PROMPT, first)
        end = time.perf_counter()
        if b"Error" in data or b"Downloaded" not in data and b"-o " in line.encode():
            raise RuntimeError(data[-400:])
        return end - start, (first_at - start) if first_at else None


def curl(*args):
    out = subprocess.run(["curl", "-s", "--http1.0", "-A", USER_AGENT, "--cacert", WORK + "/ca.pem", *args],
                         check=True, capture_output=True, text=True).stdout
    return out


def median(values):
    return statistics.median(values)


WORK = tempfile.mkdtemp(prefix="fetch_bench_")
nginx = make_peers(WORK)
device_dir = os.path.join(WORK, "device")
device = start_device(device_dir)
try:
    wait_line(device, b"Startup complete")
    device.terminate()
    device.wait(30)
    with open(device_dir + "/card/ext/apps_assets/shared/ca/cacert.pem", "a") as f, open(WORK + "/ca.pem") as ca:
        f.write(ca.read())
    device = start_device(device_dir)
    wait_line(device, b"[CliSocketServer] \033[0mStarted")
    shell = Shell()
    big = "https://%s:%d/big.bin" % (PEER, TLS)
    small = {"plain": "http://%s:%d/small.txt" % (PEER, PLAIN), "tls": "https://%s:%d/small.txt" % (PEER, TLS)}
    dev_rate, curl_rate = [], []
    dev_ttfb = {"plain": [], "tls": []}
    curl_ttfb = {"plain": [], "tls": []}
    for r in range(ROUNDS):
        seconds, _ = shell.timed("fetch -o /ext/bench/big.bin " + big)
        dev_rate.append(SIZE / seconds)
        with open(device_dir + "/card/ext/bench/big.bin", "rb") as a, open(WORK + "/www/big.bin", "rb") as b:
            assert a.read() == b.read(), "the card's copy differs"
        t = float(curl("-o", WORK + "/curl.bin", "-w", "%{time_total}", big))
        curl_rate.append(SIZE / t)
        for kind, url in small.items():
            _, first = shell.timed("fetch -v " + url, first=b"HTTP/1.1 200")
            dev_ttfb[kind].append(first)
            curl_ttfb[kind].append(float(curl("-o", "/dev/null", "-w", "%{time_starttransfer}", url)))
        print("round %d: 16 MiB TLS device %.1f MiB/s, curl %.1f MiB/s; first byte plain %.2f/%.2f ms, "
              "TLS %.2f/%.2f ms (device/curl)" % (
                  r + 1, dev_rate[-1] / 2**20, curl_rate[-1] / 2**20, dev_ttfb["plain"][-1] * 1e3,
                  curl_ttfb["plain"][-1] * 1e3, dev_ttfb["tls"][-1] * 1e3, curl_ttfb["tls"][-1] * 1e3))
    print("median 16 MiB over TLS 1.3: device into the card %.1f MiB/s, curl to the host %.1f MiB/s, "
          "ratio device/curl %.2f" % (median(dev_rate) / 2**20, median(curl_rate) / 2**20,
                                      median(dev_rate) / median(curl_rate)))
    for kind in ("plain", "tls"):
        print("median time to first byte, %s: device %.2f ms, curl %.2f ms, ratio %.2f" % (
            kind, median(dev_ttfb[kind]) * 1e3, median(curl_ttfb[kind]) * 1e3,
            median(dev_ttfb[kind]) / median(curl_ttfb[kind])))
finally:
    device.terminate()
    try:
        device.wait(30)
    except subprocess.TimeoutExpired:
        device.kill()
    nginx.terminate()
    nginx.wait(10)
    shutil.rmtree(WORK, ignore_errors=True)
