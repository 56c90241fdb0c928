#!/usr/bin/python3
"""The cloud stand-in: a test broker (Debian's mosquitto with our authentication and access plugin)
and the cloud's side of every exchange with the device, on loopback.

It makes a test CA and a server certificate, starts mosquitto with a TLS listener for devices
(client certificate required, checked against the device key store's root certificate) and a plain
listener for itself, and then plays the account site and the cloud:

  - answers "link/request" with {"code", "expires_at"} on "link/otp";
  - sends "link/token" once the code is entered (control command "enter", or at the prompt);
  - sends "gone", revokes tokens, sends and receives "kivo/snapshot" and the profile topics;
  - sends "http-request" with Response Topic and Correlation Data and collects the answers;
  - starts and stops state streams ("stream-request") and collects their messages.

Control: one command per line on the control port (--control-port) or at the prompt (stdin), one
JSON line back. "help" lists the commands. Run beside the device as the README shows.
"""
import argparse
import base64
import getpass
import json
import os
import queue
import random
import secrets
import shutil
import signal
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

import paho.mqtt.client as mqtt
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

CLOUD_USER = "cloud"


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder, host):
    """A test CA, and a server certificate for `host` (an address) that it signed."""
    ca_key, ca_crt = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, crt = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", ca_key, "-out", ca_crt, "-days", "30", "-subj", "/CN=Quilbex Test Cloud CA"])
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
         "-out", csr, "-subj", "/CN=" + host])
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" % host)
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_crt, "-CAkey", ca_key, "-CAcreateserial", "-out", crt,
         "-days", "30", "-extfile", ext])
    return ca_crt, key, crt


def free_port(host):
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Broker:
    """mosquitto on `host` with the device listener (TLS) and the cloud's own listener (plain)."""

    def __init__(self, folder, host, device_ca, plugin, tls_port, plain_port, password):
        self.folder, self.host = folder, host
        self.tokens_file = os.path.join(folder, "tokens")
        open(self.tokens_file, "a").close()
        self.ca, key, crt = make_certificates(folder, host)
        self.tls_port = tls_port or free_port(host)
        self.plain_port = plain_port or free_port(host)
        self.conf = os.path.join(folder, "mosquitto.conf")
        with open(self.conf, "w") as f:
            f.write("\n".join([
                "per_listener_settings false",
                # Run as the caller (as root it would switch to "mosquitto", which cannot read our files)
                "user %s" % getpass.getuser(),
                "allow_anonymous false",
                "persistence false",
                "set_tcp_nodelay true",
                "log_dest file %s" % os.path.join(folder, "mosquitto.log"),
                "log_type all",
                "plugin %s" % plugin,
                "plugin_opt_cloud_user %s" % CLOUD_USER,
                "plugin_opt_cloud_password %s" % password,
                "plugin_opt_tokens_file %s" % self.tokens_file,
                "listener %d %s" % (self.tls_port, host),
                "cafile %s" % device_ca,
                "certfile %s" % crt,
                "keyfile %s" % key,
                "require_certificate true",
                "use_identity_as_username false",
                "listener %d %s" % (self.plain_port, host),
                "",
            ]))
        self.process = None

    def start(self):
        self.process = subprocess.Popen(["/usr/sbin/mosquitto", "-c", self.conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection((self.host, self.plain_port), timeout=0.5).close()
                return True
            except OSError:
                if self.process.poll() is not None:
                    return False
                time.sleep(0.05)
        return False

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process = None

    def set_tokens(self, tokens):
        tmp = self.tokens_file + ".tmp"
        with open(tmp, "w") as f:
            for token, session in tokens.items():
                f.write("%s %s\n" % (token, session))
        os.replace(tmp, self.tokens_file)


def b64(data):
    return base64.b64encode(data).decode()


class Cloud:
    """The cloud's side of the exchanges, over its own MQTT 5 connection to the broker."""

    def __init__(self, broker, password):
        self.broker = broker
        self.lock = threading.Condition()
        self.messages = []  # every message from a device: {"n","topic","payload"(b64),"props"}
        self.codes = {}  # code -> serial
        self.last_code = None
        self.tokens = {}  # token -> session id
        self.sessions = {}  # session id -> {"serial","email","user_id","token"}
        self.next_id = 1
        self.client = mqtt.Client(client_id="cloud-standin", protocol=mqtt.MQTTv5)
        self.client.username_pw_set(CLOUD_USER, password)
        self.client.on_connect = self._on_connect
        self.client.on_message = self._on_message
        self.connected = threading.Event()

    def connect(self):
        self.client.connect(self.broker.host, self.broker.plain_port, keepalive=30)
        self.client.loop_start()
        return self.connected.wait(10)

    def _on_connect(self, client, userdata, flags, rc, properties=None):
        sock = client.socket()
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if rc == 0:
            client.subscribe([("devices/+/up/v1/#", 2), ("sessions/+/up/v1/#", 2)])
            self.connected.set()

    def _on_message(self, client, userdata, msg):
        props = {}
        p = getattr(msg, "properties", None)
        if p is not None:
            if hasattr(p, "CorrelationData"):
                props["correlation_data"] = b64(p.CorrelationData)
            if hasattr(p, "ResponseTopic"):
                props["response_topic"] = p.ResponseTopic
        with self.lock:
            entry = {"n": len(self.messages), "topic": msg.topic, "payload": b64(msg.payload), "props": props,
                     "qos": msg.qos}
            self.messages.append(entry)
            self.lock.notify_all()
        parts = msg.topic.split("/")
        if len(parts) >= 5 and parts[0] == "devices" and "/".join(parts[4:]) == "link/request":
            self._answer_link_request(parts[1])

    def _answer_link_request(self, serial):
        code = "%04d" % random.randint(0, 9999)
        with self.lock:
            self.codes[code] = serial
            self.last_code = code
        payload = json.dumps({"code": code, "expires_at": int(time.time()) + 300})
        self.client.publish("devices/%s/down/v1/link/otp" % serial, payload, qos=2)

    # ---- commands --------------------------------------------------------------------------------

    def publish(self, topic, payload, qos=1, props=None):
        info = self.client.publish(topic, payload, qos=qos, properties=props)
        info.wait_for_publish(5)
        return {"result": "OK"}

    def enter(self, code, email="owner@example.com", user_id="user-1"):
        """The owner typed the code on the account site: the device gets its session."""
        with self.lock:
            serial = self.codes.pop(code, None)
        if serial is None:
            return {"error": "unknown code"}
        session = "s-" + secrets.token_hex(6)
        token = secrets.token_urlsafe(24)
        with self.lock:
            self.tokens[token] = session
            self.sessions[session] = {"serial": serial, "email": email, "user_id": user_id, "token": token}
            self.broker.set_tokens(self.tokens)
        payload = json.dumps({"session_id": session, "token": token, "email": email, "user_id": user_id})
        self.publish("devices/%s/down/v1/link/token" % serial, payload, qos=2)
        return {"session_id": session, "token": token, "serial": serial}

    def revoke(self, session):
        with self.lock:
            for t in [t for t, s in self.tokens.items() if s == session]:
                del self.tokens[t]
            self.broker.set_tokens(self.tokens)
        return {"result": "OK"}

    def request(self, session, topic, payload, response_prefix, correlation=None, expiry=None):
        """A message with Response Topic (and Correlation Data): returns its id and response topic."""
        with self.lock:
            n = self.next_id
            self.next_id += 1
        response = "sessions/%s/up/v1/%s/%d" % (session, response_prefix, n)
        props = Properties(PacketTypes.PUBLISH)
        props.ResponseTopic = response
        if correlation is None:
            correlation = str(n)
        if correlation != "":
            props.CorrelationData = correlation.encode()
        if expiry is not None:
            props.MessageExpiryInterval = int(expiry)
        self.publish("sessions/%s/down/v1/%s" % (session, topic), payload, qos=1, props=props)
        return {"id": n, "response_topic": response}

    def wait(self, topic, timeout, start=0, substring=False):
        """The first message at or after index `start` on `topic` (or whose topic contains it)."""
        deadline = time.time() + timeout
        with self.lock:
            while True:
                for m in self.messages[start:]:
                    if (topic in m["topic"]) if substring else (m["topic"] == topic):
                        return m
                left = deadline - time.time()
                if left <= 0:
                    return {"error": "timeout"}
                self.lock.wait(left)

    def count(self, topic, start=0):
        with self.lock:
            return {"count": sum(1 for m in self.messages[start:] if m["topic"] == topic),
                    "next": len(self.messages)}


HELP = """commands (one line each, one JSON line back):
  info                                  ports, CA file, sessions
  code                                  the last link code issued
  enter CODE [EMAIL [USER_ID]]          the owner enters CODE on the account site
  sessions                              linked sessions
  revoke SESSION                        the session's token stops working
  gone SESSION                          the cloud unlinks the session
  send TOPIC QOS B64                    publish raw bytes on a full topic
  snapshot SESSION JSON                 publish kivo/snapshot to the session
  profile SESSION kivo|custom JSON      publish a profile to the session
  http SESSION B64 [CORRELATION]        relay a raw HTTP request; gives its id and response topic
  stream SESSION EXPIRY_S JSON|-        start or refresh a state stream ('-' stops it)
  wait TOPIC TIMEOUT_S [FROM]           the next message on TOPIC (full topic)
  waitsub TEXT TIMEOUT_S [FROM]         the next message whose topic contains TEXT
  count TOPIC [FROM]                    messages on TOPIC
  mark                                  index of the next message (for FROM)
  broker-stop | broker-start            kill or restart the broker (same ports)
  quit"""


def handle(cloud, line):
    words = line.strip().split(" ")
    cmd, args = words[0], words[1:]
    broker = cloud.broker
    if cmd == "help":
        return {"help": HELP}
    if cmd == "info":
        return {"host": broker.host, "tls_port": broker.tls_port, "plain_port": broker.plain_port, "ca": broker.ca,
                "sessions": list(cloud.sessions)}
    if cmd == "code":
        with cloud.lock:
            return {"code": cloud.last_code}
    if cmd == "enter":
        return cloud.enter(*args[:3])
    if cmd == "sessions":
        with cloud.lock:
            return {"sessions": cloud.sessions}
    if cmd == "revoke":
        return cloud.revoke(args[0])
    if cmd == "gone":
        return cloud.publish("sessions/%s/down/v1/gone" % args[0], "{}", qos=1)
    if cmd == "send":
        return cloud.publish(args[0], base64.b64decode(args[2]), qos=int(args[1]))
    if cmd == "snapshot":
        return cloud.publish("sessions/%s/down/v1/kivo/snapshot" % args[0], " ".join(args[1:]), qos=1)
    if cmd == "profile":
        return cloud.publish("sessions/%s/down/v1/kivo/profiles/%s" % (args[0], args[1]), " ".join(args[2:]), qos=1)
    if cmd == "http":
        correlation = args[2] if len(args) > 2 else None
        if correlation == "-":
            correlation = ""
        return cloud.request(args[0], "http-request", base64.b64decode(args[1]), "http-response", correlation)
    if cmd == "stream":
        body = " ".join(args[2:])
        return cloud.request(args[0], "stream-request", b"" if body == "-" else body.encode(), "state",
                             expiry=int(args[1]))
    if cmd in ("wait", "waitsub"):
        start = int(args[2]) if len(args) > 2 else 0
        return cloud.wait(args[0], float(args[1]), start, substring=(cmd == "waitsub"))
    if cmd == "count":
        return cloud.count(args[0], int(args[1]) if len(args) > 1 else 0)
    if cmd == "mark":
        with cloud.lock:
            return {"next": len(cloud.messages)}
    if cmd == "broker-stop":
        broker.stop()
        return {"result": "OK"}
    if cmd == "broker-start":
        return {"result": "OK" if broker.start() else "failed"}
    return {"error": "unknown command (try help)"}


def serve_control(cloud, host, port, ready):
    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            for raw in self.rfile:
                line = raw.decode(errors="replace").strip()
                if not line:
                    continue
                if line == "quit":
                    os.kill(os.getpid(), signal.SIGTERM)
                    return
                try:
                    reply = handle(cloud, line)
                except Exception as e:  # a bad command gets an error line, the stand-in goes on
                    reply = {"error": "%s: %s" % (type(e).__name__, e)}
                self.wfile.write((json.dumps(reply) + "\n").encode())
                self.wfile.flush()

    class Server(socketserver.ThreadingTCPServer):
        allow_reuse_address = True
        daemon_threads = True

    server = Server((host, port), Handler)
    ready.put(server.server_address[1])
    server.serve_forever()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--host", default="127.0.3.1", help="loopback address of the broker and the control port")
    p.add_argument("--device-ca", required=True, help="the device key store's root certificate (coprocessor/keystore/root.pem)")
    p.add_argument("--plugin", required=True, help="the broker plugin (build/tests/support/cloud/libcloud_broker_plugin.so)")
    p.add_argument("--dir", help="work folder (default: a temporary one)")
    p.add_argument("--tls-port", type=int, default=0)
    p.add_argument("--plain-port", type=int, default=0)
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--no-prompt", action="store_true", help="no command prompt on stdin")
    a = p.parse_args()
    if not a.host.startswith("127."):
        sys.exit("the stand-in listens on loopback only")
    folder = a.dir or tempfile.mkdtemp(prefix="quilbex-cloud-")
    os.makedirs(folder, exist_ok=True)
    password = secrets.token_urlsafe(16)
    broker = Broker(folder, a.host, a.device_ca, a.plugin, a.tls_port, a.plain_port, password)
    if not broker.start():
        sys.exit("mosquitto did not start (see %s)" % os.path.join(folder, "mosquitto.log"))
    cloud = Cloud(broker, password)

    def stop(*_):
        broker.stop()
        if not a.dir:
            shutil.rmtree(folder, ignore_errors=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if not cloud.connect():
        broker.stop()
        sys.exit("the stand-in could not log in to its broker")
    ready = queue.Queue()
    threading.Thread(target=serve_control, args=(cloud, a.host, a.control_port, ready), daemon=True).start()
    control_port = ready.get()
    try:
        print("READY tls=%d plain=%d control=%d ca=%s" % (broker.tls_port, broker.plain_port, control_port, broker.ca),
              flush=True)
        print("Device broker URL: mqtts://%s:%d  (the device must trust %s)" % (a.host, broker.tls_port, broker.ca),
              flush=True)
    except BrokenPipeError:  # whoever started it stopped reading: the control port still serves
        pass
    if a.no_prompt:
        threading.Event().wait()
    print(HELP, flush=True)
    while True:
        try:
            line = input("cloud> ")
        except EOFError:
            threading.Event().wait()
        if line.strip() == "quit":
            stop()
        if line.strip():
            print(json.dumps(handle(cloud, line), indent=1), flush=True)


if __name__ == "__main__":
    main()
