#!/usr/bin/python3
"""DHCP client of the USB network's system test: scapy builds the messages and reads the answers,
sent from a UDP socket to the device's DHCP server (host, port). Prints one line per exchange:
"<step> <type or none> <address>".

  dhserv_client.py HOST PORT"""
import socket
import sys

from scapy.layers.dhcp import BOOTP, DHCP

HOST, PORT = sys.argv[1], int(sys.argv[2])
TYPES = {2: "offer", 5: "ack"}


def mac(n):
    return bytes([2, 0, 0, 0, 0, n])


def exchange(step, kind, client, wanted=None):
    options = [("message-type", kind)]
    if wanted:
        options.append(("requested_addr", wanted))
    options.append("end")
    packet = BOOTP(op=1, chaddr=mac(client) + bytes(10), xid=client) / DHCP(options=options)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(0.5)
    s.sendto(bytes(packet), (HOST, PORT))
    try:
        data = s.recv(1024)
    except socket.timeout:
        print(step, "none", "-", flush=True)
        return
    finally:
        s.close()
    reply = BOOTP(data)
    opts = {o[0]: o[1] for o in reply[DHCP].options if isinstance(o, tuple)}
    print(step, TYPES.get(opts.get("message-type"), "other"), reply.yiaddr, opts.get("subnet_mask"),
          opts.get("lease_time"), opts.get("domain", b"").decode(), "router" in opts, len(data), flush=True)


exchange("discover1", "discover", 1)
exchange("request1", "request", 1, "10.0.4.21")
exchange("discover2", "discover", 2)
exchange("request2", "request", 2, "10.0.4.22")
exchange("steal", "request", 2, "10.0.4.21")
exchange("own2", "discover", 2)
exchange("request3", "request", 3, "10.0.4.23")
exchange("full", "discover", 4)
exchange("release1", "release", 1)
exchange("discover4", "discover", 4)
