#!/usr/bin/env python3
"""Holds CONNECTIONS idle or dripping connections to a server from many loopback addresses
while one normal client asks PATH again and again; prints the normal client's latencies and the
server's memory. Usage: crowd.py PID PORT PATH [CONNECTIONS] [SECONDS]"""
import selectors
import socket
import sys
import time

PER_ADDRESS = 50      # connections per source address, under the servers' cap of 64
DRIP_EVERY = 1.0      # seconds between two header lines of a dripping connection
NORMAL_TIMEOUT = 10.0


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) // 1024
    return values


def open_crowd_member(port, index):
    address = f"127.0.{10 + index // PER_ADDRESS // 250}.{index // PER_ADDRESS % 250 + 1}"
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setblocking(False)
    sock.bind((address, 0))
    sock.connect_ex(("127.0.0.1", port))
    return sock


def normal_request(port, path):
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=NORMAL_TIMEOUT) as sock:
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n".encode())
        answer = b""
        while b"\r\n" not in answer:
            chunk = sock.recv(4096)
            if not chunk:
                break
            answer += chunk
    status = answer.split(b" ")[1].decode() if answer.startswith(b"HTTP/1.") else "none"
    return time.monotonic() - start, status


def main():
    pid, port, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 20
    selector = selectors.DefaultSelector()
    crowd = {}
    reopened = 0
    dripping = set()  # members that have sent their request line

    def open_member(index):
        sock = open_crowd_member(port, index)
        crowd[index] = sock
        selector.register(sock, selectors.EVENT_READ, index)

    for index in range(count):
        open_member(index)
    before = memory(pid)
    latencies, statuses = [], {}
    end = time.monotonic() + seconds
    next_drip = time.monotonic()
    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0):
            index = key.data
            try:
                data = key.fileobj.recv(4096)
            except OSError:
                data = b""
            if not data:  # closed by the server (deadline, idle time): take its place again
                selector.unregister(key.fileobj)
                key.fileobj.close()
                dripping.discard(index)
                open_member(index)
                reopened += 1
        if time.monotonic() >= next_drip:
            next_drip += DRIP_EVERY
            for index, sock in crowd.items():
                if index % 2 == 0:  # every other connection drips, the rest stay silent
                    try:
                        sock.send(b"X-Drip: 1\r\n" if index in dripping else b"GET / HTTP/1.1\r\n")
                        dripping.add(index)
                    except OSError:
                        pass
        try:
            latency, status = normal_request(port, path)
        except OSError as error:
            latency, status = NORMAL_TIMEOUT, type(error).__name__
        latencies.append(latency)
        statuses[status] = statuses.get(status, 0) + 1
    after = memory(pid)
    latencies.sort()
    p = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))] * 1000
    print(f"  normal requests {len(latencies)}: p50 {p(0.5):.1f} ms, p99 {p(0.99):.1f} ms, "
          f"max {latencies[-1] * 1000:.1f} ms; answers "
          + ", ".join(f"{status} x{n}" for status, n in statuses.items()))
    print(f"  crowd {count} connections ({count // 2} dripping, {count - count // 2} silent), "
          f"{reopened} reopened after the server closed them")
    print(f"  server memory: RSS {before['VmRSS']} MiB with the crowd, {after['VmRSS']} MiB at the "
          f"end, peak {after['VmHWM']} MiB")


if __name__ == "__main__":
    main()
