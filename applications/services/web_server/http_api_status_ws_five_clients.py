#!/usr/bin/python3
"""Opens five status-stream clients at once: prints what the fifth receives (decoded) and how it was
closed after it (the close code the device sent, 1006 when it sent none), then checks that the
first still streams."""
import asyncio
import subprocess
import sys

import websockets


async def main(url, proto_dir):
    conns = [await websockets.connect(url, max_size=None) for _ in range(5)]
    data = await asyncio.wait_for(conns[4].recv(), 10)
    print(subprocess.run(["protoc", "--decode=QVX.State.State", "-I", proto_dir, "state.proto"],
                         input=data, capture_output=True, check=True).stdout.decode() + "----")
    try:
        await asyncio.wait_for(conns[4].recv(), 10)
    except websockets.ConnectionClosed as closed:
        print(f"fifth closed {closed.rcvd.code if closed.rcvd else 1006}")
    await conns[0].send('{"enable":true}')
    await asyncio.wait_for(conns[0].recv(), 10)
    print("first streams")


asyncio.run(main(sys.argv[1], sys.argv[2]))
