#!/usr/bin/python3
"""DHCP transactions per second against the USB network's DHCP server of the built device: one
client sends DISCOVER, waits for the OFFER, then REQUEST and waits for the ACK, over and over, for a
number of seconds; each DISCOVER/OFFER + REQUEST/ACK pair is one transaction.

  bench/dhcp_bench.py [build dir] [seconds]"""
import shutil
import socket
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
OFFSET = 19100
SERVER = ("127.0.2.1", 67 + OFFSET)


def message(kind, wanted=None):
    m = bytearray(240)
    m[0:3] = b"\x01\x01\x06"
    m[28:34] = bytes([2, 0, 0, 0, 0, 1])
    m[236:240] = bytes([99, 130, 83, 99])
    m += bytes([53, 1, kind])
    if wanted:
        m += bytes([50, 4]) + wanted
    return bytes(m + b"\xff")


def main():
    folder = tempfile.mkdtemp(prefix="dhcp-bench-")
    sim = subprocess.Popen([BUILD + "/quilbex-sim", "--device", folder + "/device", "--port-offset", str(OFFSET)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.2)
    try:
        deadline = time.time() + 30
        while True:
            s.sendto(message(1), SERVER)
            try:
                s.recv(1024)
                break
            except OSError:
                if time.time() > deadline:
                    sys.exit("no DHCP answer")
        s.settimeout(2)
        count = 0
        end = time.perf_counter() + SECONDS
        while time.perf_counter() < end:
            s.sendto(message(1), SERVER)
            offer = s.recv(1024)
            s.sendto(message(3, offer[16:20]), SERVER)
            s.recv(1024)
            count += 1
        print("dhcp transactions: %.0f per second (%d in %.1f s)" % (count / SECONDS, count, SECONDS))
    finally:
        s.close()
        sim.terminate()
        sim.wait(20)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
