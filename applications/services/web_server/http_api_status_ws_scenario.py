#!/usr/bin/python3
"""Status-stream scenarios for the system test, each through Python's websockets against the
running device, with every binary message decoded by protoc against the project's .proto files.

  scenario.py live  URL PROTO_DIR CONTROL_PATH LIMIT
      Streams while the focus timer runs: once the first message is in, takes the front display to
      full brightness (light 100000), then unplugs the USB cable and lowers the cell's level to 20 %. Every front frame that
      arrives after the brightness reached 100 is decoded (run-length or plain) and compared with
      the frames read through the control socket ("frame front") around its arrival (each channel
      within 2). Prints one
      line "frame <n> match" or "frame <n> MISMATCH" per frame, "battery <from> to <to>" when the
      charge went down; then sets the time zone Berlin on the TCP shell and prints "timezone Berlin
      <offset> <abbreviation>" from the update that follows; "done" once at least six frames
      matched and the lower charge, full brightness and the new zone were seen.
  scenario.py stall URL PROTO_DIR CONTROL_PATH LIMIT
      A client with a small receive buffer clicks Ok ten times through the control socket, asks
      for 100 complete snapshots and stops reading for 3 s, then reads again and presses Start.
      Prints "snapshots <received> of <asked>", "keys <button/action ...>" (every button event
      received, in order) and "done" once Start arrived.
  scenario.py ping  URL PROTO_DIR CONTROL_PATH LIMIT
      Two clients: one answers the device's pings, one never does. Prints "ping" when the first
      receives a ping, "silent closed after <s>" when the device closes the second, and "done"
      once the first still streams after that.

Exit status 0 after "done", 1 on the time limit or a broken connection."""
import asyncio
import codecs
import re
import socket
import subprocess
import sys
import threading
import time

import websockets
from websockets.legacy.client import WebSocketClientProtocol


def decode(proto_dir, data):
    return subprocess.run(["protoc", "--decode=QVX.State.State", "-I", proto_dir, "state.proto"],
                          input=data, capture_output=True, check=True).stdout.decode()


class Control:
    """The device's control socket, one line per command."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.file = self.sock.makefile("rw")
        self.lock = threading.Lock()

    def ask(self, line):
        with self.lock:
            self.file.write(line + "\n")
            self.file.flush()
            return self.file.readline().strip()


def shell(url, line):
    """One command line on the device's TCP shell (port 23 beside the web server's 80)."""
    host, port = re.match(r"ws://([^:/]+):(\d+)", url).groups()
    with socket.create_connection((host, int(port) - 80 + 23), timeout=10) as s:
        seen = b""
        while not seen.endswith(b">: "):
            seen += s.recv(4096)
        s.sendall(line.encode() + b"\r\n")
        seen = b""
        while not seen.endswith(b">: "):
            seen += s.recv(4096)
        return seen.decode(errors="replace")


class FrontWatcher(threading.Thread):
    """Reads the front display through the control socket every 20 ms and keeps the distinct
    pictures of the last few seconds (as hex text of R, G, B per pixel)."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.control = Control(path)
        self.seen = {}  # hex -> host time it was last seen
        self.lock = threading.Lock()

    def run(self):
        while True:
            answer = self.control.ask("frame front")
            if answer.startswith("OK "):
                with self.lock:
                    self.seen[answer[3:].lower()] = time.monotonic()
            time.sleep(0.02)

    def matches(self, picture_hex, wait_s=2.0):
        """True when the picture was shown within the last 3 s or shows within wait_s. The matrix's
        picture is read back from the LED chain, whose colour steps give dim channels back one or
        two levels off: channels may differ by up to 2."""
        deadline = time.monotonic() + wait_s
        wanted = bytes.fromhex(picture_hex)
        while True:
            with self.lock:
                recent = [h for h, when in self.seen.items() if when > time.monotonic() - 3.0]
            if picture_hex in recent or any(close(wanted, bytes.fromhex(h)) for h in recent):
                return True
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)


def close(a, b, tolerance=2):
    return len(a) == len(b) and all(abs(x - y) <= tolerance for x, y in zip(a, b))


def unescape(text):
    """The bytes of a protoc text-format string literal."""
    return codecs.escape_decode(text.encode("latin-1"))[0]


def rle_decode(data, block, size):
    out = bytearray()
    i = 0
    while i < len(data):
        control = data[i]
        i += 1
        n = control & 0x7F
        if control & 0x80:
            out += data[i:i + n * block]
            i += n * block
        else:
            out += data[i:i + block] * n
            i += block
    return bytes(out) if len(out) == size else None


FRAME = re.compile(r'frame \{\n(?P<body>(?:\s+\w+: [^\n]*\n)+)\s*\}')


def front_frames(text):
    """(encoding, pixel bytes) of every front frame in a decoded message."""
    for m in FRAME.finditer(text):
        fields = {}
        for line in m.group("body").splitlines():
            key, _, value = line.strip().partition(": ")
            fields[key] = value
        if fields.get("screen", "FRONT") != "FRONT":
            continue
        data = unescape(fields.get("data", '""')[1:-1])
        yield fields.get("encoding", "PLAIN"), data


def button_events(text):
    """"BUTTON/ACTION" of every button event in a decoded message (zero values are not printed:
    OK and PRESS)."""
    out = []
    for body in re.findall(r"button_event \{([^}]*)\}", text):
        button = re.search(r"button: (\w+)", body)
        action = re.search(r"action: (\w+)", body)
        out.append("%s/%s" % (button.group(1) if button else "OK", action.group(1) if action else "PRESS"))
    return out


def bgr_to_rgb_hex(frame):
    rgb = bytearray(len(frame))
    rgb[0::3], rgb[1::3], rgb[2::3] = frame[2::3], frame[1::3], frame[0::3]
    return rgb.hex()


async def connect(url, **kwargs):
    """Connects and enables the stream; while the device starts it may refuse a client (an error
    State, then the close): connect again until it serves."""
    while True:
        try:
            ws = await websockets.connect(url, max_size=None, **kwargs)
            await ws.send('{"enable":true,"send":"all"}')
            return ws
        except (OSError, websockets.InvalidHandshake):
            await asyncio.sleep(0.1)


async def recv_text(ws, proto_dir):
    while True:
        data = await ws.recv()
        if isinstance(data, bytes):
            text = decode(proto_dir, data)
            if "error {" in text:
                raise websockets.ConnectionClosed(None, None)
            return text


async def live(url, proto_dir, control_path):
    control = Control(control_path)
    watcher = FrontWatcher(control_path)
    watcher.start()
    ws = await connect(url)
    text = ""
    while "device_name {" not in text:  # a frame for the new client may come before the snapshot
        text = await recv_text(ws, proto_dir)
    if '\\"type\\":\\"SIMPLE\\"' in text and '\\"is_paused\\":false' in text:
        print("snapshot: timer running", flush=True)
    print(control.ask("light 100000"), flush=True)
    last = initial = None  # the charge last reported; the one in force at the unplugging
    full = battery = zone = False
    matched = 0
    n = 0
    while not (full and battery and zone and matched >= 6):
        text = await recv_text(ws, proto_dir)
        if "actual_brightness: 100\n" in text and not full:
            full = True
            print("brightness 100", flush=True)
            # Off the cable the cell discharges: its charge only goes down from here.
            initial = last
            # The shell goes over the USB interface, which the unplugging takes down: asked first
            print(shell(url, "timezone Berlin").strip().splitlines()[0], flush=True)
            print(control.ask("usb unplug"), flush=True)
            print(control.ask("battery level 20"), flush=True)
        charge = re.search(r"battery_charge_percent: (\d+)", text)
        if charge:
            last = int(charge.group(1))
            if full and initial is None:
                initial = last
            elif full and last < initial and not battery:
                battery = True
                print("battery %d to %d" % (initial, last), flush=True)
        tz = re.search(r'timezone \{\s+name: "Berlin"\s+offset: (-?\d+)\s+abbr: "(\w+)"', text)
        if tz and not zone:
            zone = True
            print("timezone Berlin %s %s" % tz.groups(), flush=True)
        if "timer {" in text:
            print("timer update", flush=True)
        for encoding, data in front_frames(text):
            if not full:
                continue
            frame = rle_decode(data, 3, 3456) if encoding == "RUN_LENGTH" else data
            n += 1
            ok = frame is not None and len(frame) == 3456 and watcher.matches(bgr_to_rgb_hex(frame))
            matched += ok
            print("frame %d %s (%s, %d bytes)" % (n, "match" if ok else "MISMATCH", encoding, len(data)),
                  flush=True)
    print("done", flush=True)


async def stall(url, proto_dir, control_path):
    control = Control(control_path)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    host, port = re.match(r"ws://([^:/]+):(\d+)", url).groups()
    sock.connect((host, int(port)))
    ws = await websockets.connect(url, sock=sock, max_size=None, max_queue=1, read_limit=4096)
    await ws.send('{"enable":true,"send":"all"}')
    await recv_text(ws, proto_dir)
    # Stop reading while asking for far more than the buffers on the way hold.
    for _ in range(10):
        control.ask("click ok")
        await asyncio.sleep(0.03)  # one click at a time reaches the input service
    for _ in range(SNAPSHOTS):
        await ws.send('{"send":"all"}')
    await asyncio.sleep(3)
    snapshots = 0
    keys = []
    pressed = False
    while True:
        text = await recv_text(ws, proto_dir)
        snapshots += "device_name {" in text
        keys += button_events(text)
        if not pressed:
            # Reading again: a key pressed now arrives after everything held back.
            pressed = True
            control.ask("press start")
        if "button: START" in text:
            break
    print("snapshots %d of %d" % (snapshots, SNAPSHOTS + 1), flush=True)
    print("keys " + " ".join(keys), flush=True)
    print("done", flush=True)


SNAPSHOTS = 100


class PingRecorder(WebSocketClientProtocol):
    answer = True

    async def pong(self, data=b""):
        print("ping" if self.answer else "silent ping", flush=True)
        if self.answer:
            await super().pong(data)


class SilentClient(PingRecorder):
    answer = False


async def ping(url, proto_dir, control_path):
    answering = await connect(url, create_protocol=PingRecorder, ping_interval=None)
    silent = await connect(url, create_protocol=SilentClient, ping_interval=None)
    start = time.monotonic()
    back = asyncio.Event()

    async def read_answering():
        while True:
            if "button: BACK" in await recv_text(answering, proto_dir):
                back.set()

    reader = asyncio.ensure_future(read_answering())
    try:
        while True:
            await silent.recv()
    except websockets.ConnectionClosed:
        print("silent closed after %.0f" % (time.monotonic() - start), flush=True)
    Control(control_path).ask("click back")
    await back.wait()
    reader.cancel()
    print("done", flush=True)


def main():
    mode, url, proto_dir, control_path, limit = sys.argv[1:6]
    coro = {"live": live, "stall": stall, "ping": ping}[mode](url, proto_dir, control_path)
    try:
        asyncio.run(asyncio.wait_for(coro, float(limit)))
    except (asyncio.TimeoutError, websockets.ConnectionClosed) as e:
        print("ended: %r" % e, flush=True)
        sys.exit(1)


main()
