#!/usr/bin/env python3
"""Holds many bad or idle clients open against a server on 127.0.0.1, for scripts/load.

Three kinds, each reconnecting when the server closes it, so that the counts hold throughout:
  slow head: a request head that never ends, sent one byte at a time;
  slow body: a save whose large body trickles at one byte a second;
  idle:      a keep-alive connection that made one request and then says nothing.
Prints "ready ..." once all are open, and a summary when it gets SIGTERM or its time runs out.
"""

import argparse
import asyncio
import random
import resource
import signal
import sys
import time

HOST = "127.0.0.1"


class Counts:
    def __init__(self):
        self.open = 0
        self.reconnects = 0
        self.failures = 0


async def connect(port, counts):
    while True:
        try:
            return await asyncio.open_connection(HOST, port)
        except OSError:
            counts.failures += 1
            await asyncio.sleep(0.5 + random.random())


async def read_response(reader):
    """Reads one response that has a Content-Length."""
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    await reader.readexactly(length)


SLOW_HEAD = b"GET /view/Welcome HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Wait: "
SLOW_BODY = (b"POST /save/SlowBody HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"Content-Type: application/x-www-form-urlencoded\r\n"
             b"Content-Length: 1000000\r\n\r\nbody=")


def trickle(kind):
    """The bytes a slow client sends one at a time, without end."""
    if kind == "head":
        yield from (SLOW_HEAD[i:i + 1] for i in range(len(SLOW_HEAD)))
    while True:
        yield b"a" if kind == "head" else b"x"


async def closed_within(reader, seconds):
    """Whether the server sent something or closed within seconds (None: without limit)."""
    try:
        await asyncio.wait_for(reader.read(1), timeout=seconds)
        return True
    except asyncio.TimeoutError:
        return False


async def one_connection(kind, reader, writer, interval, stop):
    """Plays one client of kind on one connection until the server closes it or stop is set."""
    if kind == "idle":
        writer.write(b"GET /view/Welcome HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        await read_response(reader)
        closing = asyncio.ensure_future(closed_within(reader, None))
        stopping = asyncio.ensure_future(stop.wait())
        await asyncio.wait([closing, stopping], return_when=asyncio.FIRST_COMPLETED)
        closing.cancel()
        stopping.cancel()
        return
    if kind == "body":
        writer.write(SLOW_BODY)
    await asyncio.sleep(random.random() * interval)  # spread the clients' bytes over time
    for byte in trickle(kind):
        if stop.is_set():
            return
        writer.write(byte)
        await writer.drain()
        if await closed_within(reader, interval):
            return


async def hold(kind, port, counts, opened, interval, stop):
    """Keeps one client of kind connected until stop is set; sets opened once first connected."""
    while not stop.is_set():
        reader, writer = await connect(port, counts)
        counts.open += 1
        if opened.done():
            counts.reconnects += 1
        else:
            opened.set_result(None)
        try:
            await one_connection(kind, reader, writer, interval, stop)
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError, ValueError):
            pass
        finally:
            counts.open -= 1
            writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--slow-head", type=int, default=1000)
    parser.add_argument("--slow-body", type=int, default=1000)
    parser.add_argument("--idle", type=int, default=10000)
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between bytes")
    parser.add_argument("--max-seconds", type=float, default=240, help="ends on its own after this")
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = args.slow_head + args.slow_body + args.idle + 100
    if hard < need:
        sys.exit(f"slow_clients: {need} descriptors needed, the hard limit is {hard}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    loop.call_later(args.max_seconds, stop.set)

    kinds = {"head": args.slow_head, "body": args.slow_body, "idle": args.idle}
    counts = {kind: Counts() for kind in kinds}
    tasks = []
    began = time.monotonic()
    stopping = asyncio.ensure_future(stop.wait())
    # Opened one after another, so that the listen queue never overflows.
    for kind, number in kinds.items():
        for _ in range(number):
            if stop.is_set():
                break
            opened = loop.create_future()
            tasks.append(asyncio.create_task(
                hold(kind, args.port, counts[kind], opened, args.interval, stop)))
            await asyncio.wait([opened, stopping], return_when=asyncio.FIRST_COMPLETED)

    def line():
        return ", ".join(f"{kind} {c.open} open ({c.reconnects} reconnects, {c.failures} failed "
                         f"connects)" for kind, c in counts.items())

    print(f"ready after {time.monotonic() - began:.1f} s: {line()}", flush=True)
    await stop.wait()
    print(f"at the end: {line()}", flush=True)
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


if __name__ == "__main__":
    asyncio.run(main())
