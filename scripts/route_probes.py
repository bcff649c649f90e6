#!/usr/bin/env python3
"""Measures what hostile stored texts cost page routes, before and after, on 127.0.0.1 only.

Usage: scripts/route_probes.py BEFORE_BUILD AFTER_BUILD

Runs each build's brindle on fresh copies of the site/ of the checkout it was built from (open:
no owner) and prints, per probe, what the server answered and what it cost: the rise of its peak
resident memory (from /proc, the peak reset first) and the CPU time it spent. The probes: a diff
of a 1 MB page of empty lines, a view of a 4 MB page of links, and 200 pages of ~37,000 distinct
links each (the server's memory once its index holds them, and after a restart). Every probe is
bounded in bytes and time.
"""

import os
import shutil
import socket
import sys
import tempfile
import time

import body_probes

HOST = "127.0.0.1"
MiB = 1 << 20
LINK_PAGES = 200


class Server(body_probes.Server):
    """A server on a folder made here; halt() keeps the folder for the next start."""

    def __init__(self, build, folder, port):
        self.dir, self.port = folder, port
        self.start(build)


def exchange(port, request, timeout=60, kept=1 << 20):
    """Sends request on a fresh connection; returns the status, the first kept bytes of the
    answer and how many bytes it had."""
    with socket.create_connection((HOST, port), timeout=timeout) as s:
        s.sendall(request)
        data, size = bytearray(), 0
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            size += len(chunk)
            if len(data) < kept:
                data += chunk[:kept - len(data)]
    status = int(data.split()[1]) if data.startswith(b"HTTP/1.1 ") else 0
    return status, bytes(data), size


def save(port, title, text):
    body = (b"--b0\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\n" + text +
            b"\r\n--b0--\r\n")
    head = (f"POST /save/{title} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
            "Content-Type: multipart/form-data; boundary=b0\r\n"
            f"Content-Length: {len(body)}\r\n\r\n").encode()
    return exchange(port, head + body)[0]


def get(port, target):
    request = f"GET {target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode()
    status, _, size = exchange(port, request)
    return f"{status}, {size / MiB:.1f} MiB sent"


def link_page(n):
    """A page of ~37,000 distinct links of three letters and digits (~253 KiB), Hub first."""
    names = (f"{chr(97 + i // 676 % 26)}{chr(97 + i // 26 % 26)}{chr(97 + i % 26)}{n}"
             for i in range(37000))
    return ("[[Hub]]\n" + "".join(f"[[{name}]]" for name in names)).encode()


def wait_for_backlinks(port, last, limit=300):
    """Waits (at most limit seconds) until the view of Hub lists page last; True when it did."""
    request = b"GET /view/Hub HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if f"/view/{last}\"".encode() in exchange(port, request)[1]:
            return True
        time.sleep(0.2)
    return False


def site_copy(site):
    """A fresh copy of site, open (no owner), on a port of its own."""
    folder = tempfile.mkdtemp(prefix="route-probes-")
    shutil.copytree(site, folder, dirs_exist_ok=True)
    if os.path.exists(os.path.join(folder, ".owner")):
        os.remove(os.path.join(folder, ".owner"))
    port = body_probes.free_port()
    with open(os.path.join(folder, ".env"), "w") as env:
        env.write(f"PORT={port}\n")
    return folder, port


def one_get(build, site, name, title, text, target):
    """Saves text as title on a fresh server, and measures GET target there."""
    folder, port = site_copy(site)
    server = Server(build, folder, port)
    try:
        save(port, title, text)
        return (name,) + server.measure(lambda: get(port, target))
    finally:
        server.halt()
        shutil.rmtree(folder)


def link_pages(build, site):
    """Saves the link pages on a fresh server, then starts it again on them."""
    folder, port = site_copy(site)
    last = f"Many{LINK_PAGES - 1}"
    results = []
    server = Server(build, folder, port)
    try:
        save(port, "Hub", b"the hub")
        start = server.status("VmRSS")

        def saves():
            for n in range(LINK_PAGES):
                save(port, f"Many{n}", link_page(n))
            return "indexed" if wait_for_backlinks(port, last) else "not seen"
        result, peak, cpu = server.measure(saves)
        results.append((f"{LINK_PAGES} pages of ~37,000 distinct links saved: RSS "
                        f"{start / MiB:.0f} -> {server.status('VmRSS') / MiB:.0f} MiB",
                        result, peak, cpu))
    finally:
        server.halt()
    server = Server(build, folder, port)
    try:
        seen = wait_for_backlinks(port, last)
        results.append((f"restarted on those pages: RSS {server.status('VmRSS') / MiB:.0f} MiB, "
                        f"peak {server.status('VmHWM') / MiB:.0f} MiB",
                        "indexed" if seen else "not seen", 0.0, 0.0))
    finally:
        server.halt()
        shutil.rmtree(folder)
    return results


def probe_build(build, site):
    return [one_get(build, site, "GET /diff/ of a 1 MB page of empty lines", "Empty",
                    b"\n" * MiB, "/diff/Empty"),
            one_get(build, site, "GET /view/ of a 4 MB page of [[a]]", "Links",
                    b"[[a]]" * (4 * MiB // 5), "/view/Links")] + link_pages(build, site)


def source_site(build):
    """The site/ of the checkout build was configured from, whose templates it knows."""
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return os.path.join(line.split("=", 1)[1].strip(), "site")
    raise RuntimeError(f"{build} is no CMake build folder")


def main():
    for label, build in (("before", sys.argv[1]), ("after", sys.argv[2])):
        build = os.path.abspath(build)
        for name, result, peak, cpu in probe_build(build, source_site(build)):
            print(f"{label}: {name}: {result}; peak +{peak:.1f} MiB, CPU {cpu:.2f} s", flush=True)


if __name__ == "__main__":
    main()
