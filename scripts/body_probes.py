#!/usr/bin/env python3
"""Measures what hostile request bodies cost a server build, on 127.0.0.1 only.

Usage: scripts/body_probes.py BUILD_DIR

Runs BUILD_DIR/brindle on a copy of site/ whose owner has a password (set with
BUILD_DIR/brindle-passwd) and prints, for each probe, the answer and the server's cost: the rise
of its peak resident memory over what it held before (from /proc, peak reset per probe) and the
CPU time it spent. Every probe is bounded in bytes and time.
"""

import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"
MiB = 1 << 20
FORM = "Content-Type: application/x-www-form-urlencoded\r\n"


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class Server:
    def __init__(self, build, site):
        self.dir = tempfile.mkdtemp(prefix="body-probes-")
        shutil.copytree(site, self.dir, dirs_exist_ok=True)
        self.port = free_port()
        with open(os.path.join(self.dir, ".env"), "w") as env:
            env.write(f"PORT={self.port}\n")
        subprocess.run([os.path.join(build, "brindle-passwd")], cwd=self.dir, check=True,
                       input=b"probe password\n", capture_output=True, timeout=20)
        self.start(build)

    def start(self, build):
        """Starts build's server in self.dir on self.port, and waits until it takes connections."""
        self.log = open(os.path.join(self.dir, "server.log"), "a")
        self.proc = subprocess.Popen([os.path.join(build, "brindle")], cwd=self.dir,
                                     stdout=self.log, stderr=self.log)
        for _ in range(100):
            try:
                socket.create_connection((HOST, self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("the server did not start")

    def status(self, key):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) * 1024
        return 0

    def cpu(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def measure(self, probe):
        """Runs probe(); returns its result, the peak memory rise in MiB and the CPU seconds."""
        time.sleep(0.3)
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")  # the peak starts again from what is held now
        before, cpu = self.status("VmRSS"), self.cpu()
        result = probe()
        time.sleep(0.3)
        return result, (self.status("VmHWM") - before) / MiB, self.cpu() - cpu

    def halt(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.log.close()

    def stop(self):
        self.halt()
        shutil.rmtree(self.dir)


def connect(port, timeout=30):
    s = socket.create_connection((HOST, port), timeout=timeout)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
    return s


def status_of(s, wait=30):
    """The status of the response s holds within wait seconds, 0 for none."""
    data = b""
    end = time.monotonic() + wait
    try:
        while b"\r\n" not in data and time.monotonic() < end:
            if not select.select([s], [], [], max(0, end - time.monotonic()))[0]:
                break
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    return int(data.split()[1]) if data.startswith(b"HTTP/1.1 ") else 0


def exchange(port, head, body_pieces):
    """Sends head and the body pieces; returns the status and the body bytes the server took."""
    s = connect(port)
    sent = 0
    try:
        s.sendall(head.encode())
        for piece in body_pieces:
            s.sendall(piece)
            sent += len(piece)
    except OSError:
        pass
    status = status_of(s)
    s.close()
    return status, sent


def chunked(data, size):
    for at in range(0, len(data), size):
        piece = data[at:at + size]
        yield b"%x\r\n%s\r\n" % (len(piece), piece)
    yield b"0\r\n\r\n"


def batched(pieces, bytes_per_send=1 << 16):
    batch = []
    length = 0
    for piece in pieces:
        batch.append(piece)
        length += len(piece)
        if length >= bytes_per_send:
            yield b"".join(batch)
            batch, length = [], 0
    if batch:
        yield b"".join(batch)


def endless_chunk_line(port, total=48 * MiB):
    head = "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
    return exchange(port, head, [b"1;"] + [b"x" * (1 << 16)] * (total >> 16))


def chunk_data_starting_with_lf(port):
    head = f"POST /login/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n{FORM}\r\n"
    return exchange(port, head, [b"a\r\npassword=x\r\n2\r\n\nb\r\n0\r\n\r\n"])[0]


def form_body(port, body, chunk=None):
    framing = "Transfer-Encoding: chunked" if chunk else f"Content-Length: {len(body)}"
    head = f"POST /contact/post HTTP/1.1\r\nHost: x\r\n{FORM}{framing}\r\n\r\n"
    pieces = batched(chunked(body, chunk)) if chunk else [body[i:i + MiB] for i in
                                                          range(0, len(body), MiB)]
    return exchange(port, head, pieces)[0]


def multipart_login_get(port, size=32 * MiB - 4096):
    body = (b"--b0\r\nContent-Disposition: form-data; name=\"next\"\r\n\r\n" + b"x" * size +
            b"\r\n--b0--\r\n")
    head = ("GET /login/ HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=b0\r\n"
            f"Content-Length: {len(body)}\r\n\r\n")
    return exchange(port, head, [body[i:i + MiB] for i in range(0, len(body), MiB)])[0]


def login(port):
    """The status of a login with a wrong password: 401 when the server had room to read it."""
    body = b"password=wrong"
    head = f"POST /login/ HTTP/1.1\r\nHost: x\r\n{FORM}Content-Length: {len(body)}\r\n\r\n"
    return exchange(port, head, [body])[0]


def held_bodies(port, count=40, declared=10 * MiB, sent=8 * MiB, multipart=False):
    """count bodies sent in part and held open (URL-encoded to the contact form, or one field of
    a multipart search form); how many the server still holds a second later ("held") or has
    answered (the status, or "closed" when its answer was lost to a reset), and the status of a
    login made while they are held."""
    if multipart:
        head = ("POST /search/ HTTP/1.1\r\nHost: x\r\n"
                "Content-Type: multipart/form-data; boundary=b0\r\n"
                f"Content-Length: {declared}\r\n\r\n"
                "--b0\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\n")
    else:
        head = (f"POST /contact/post HTTP/1.1\r\nHost: x\r\n{FORM}"
                f"Content-Length: {declared}\r\n\r\n")
    held = []
    for _ in range(count):
        s = connect(port)
        try:
            s.sendall(head.encode())
            for _ in range(sent // MiB):
                s.sendall(b"a" * MiB)
        except OSError:
            pass
        held.append(s)
    time.sleep(1)
    during = login(port)
    states = []
    for s in held:
        if not select.select([s], [], [], 0)[0]:
            states.append("held")
        else:
            states.append(status_of(s, wait=1) or "closed")
        s.close()
    return {state: states.count(state) for state in sorted(set(states), key=str)}, \
        f"login {during}"


def main():
    build = os.path.abspath(sys.argv[1])
    site = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "site")
    server = Server(build, site)
    try:
        ten = 10 * MiB
        probes = [
            ("1 endless chunk-size line, 48 MiB sent to GET /: (status, bytes taken)",
             lambda: endless_chunk_line(server.port)),
            ("1 chunk data beginning with LF: status (400 = refused)",
             lambda: chunk_data_starting_with_lf(server.port)),
            ("2 10 MiB of 'a&a&...', Content-Length",
             lambda: form_body(server.port, b"a&" * (ten // 2))),
            ("2 10 MiB of 'a&a&...', chunked in 64 KiB",
             lambda: form_body(server.port, b"a&" * (ten // 2), chunk=1 << 16)),
            ("2 10 MiB in one field 'a=...'",
             lambda: form_body(server.port, b"a=" + b"x" * (ten - 2))),
            ("3 1 MiB in 1-byte chunks", lambda: form_body(server.port, b"a" * MiB, chunk=1)),
            ("4 GET /login/ with a 32 MiB multipart body",
             lambda: multipart_login_get(server.port)),
            ("4 40 bodies of 10 MiB, 8 MiB sent and held: statuses",
             lambda: held_bodies(server.port)),
            ("4 40 multipart bodies of 10 MiB, 8 MiB of one field sent and held: statuses",
             lambda: held_bodies(server.port, multipart=True)),
            ("4 40 heads declaring 8 MiB, no body sent, held: statuses",
             lambda: held_bodies(server.port, declared=8 * MiB, sent=0)),
        ]
        for name, probe in probes:
            result, peak, cpu = server.measure(probe)
            print(f"{name}: {result}; peak +{peak:.1f} MiB, CPU {cpu:.2f} s", flush=True)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
