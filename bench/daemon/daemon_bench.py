#!/usr/bin/env python3
"""Daemon figures on this machine (a benchmark, never a test).

Usage: bench/daemon/daemon_bench.py [path/to/zazu]   (default: build/zazu)

Measures, in one run:
  - a bare Unix-socket echo round trip (the physical floor, same client code);
  - DaemonStatus round trips, one client and 32 concurrent clients;
  - WalletList round trips with 100 wallets stored;
  - start-up time from exec to a listening client socket;
  - resident memory of the idle daemon.
"""
import json
import multiprocessing as mp
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = 2000


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    return s, s.makefile("rb")


def round_trips(path, line, n):
    s, f = connect(path)
    out = []
    for _ in range(n):
        t = time.perf_counter_ns()
        s.sendall(line)
        f.readline()
        out.append(time.perf_counter_ns() - t)
    s.close()
    return out


def worker(args):
    path, line, n = args
    return round_trips(path, line, n)


def concurrent(path, line, clients, n):
    with mp.Pool(clients) as pool:
        t = time.perf_counter()
        results = pool.map(worker, [(path, line, n)] * clients)
        wall = time.perf_counter() - t
    lat = [x for r in results for x in r]
    return lat, clients * n / wall


def echo_server(path, ready):
    srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    srv.bind(path)
    srv.listen(64)
    ready.set()
    while True:
        c, _ = srv.accept()
        if os.fork() == 0:
            f = c.makefile("rb")
            for line in f:
                c.sendall(line)
            os._exit(0)
        c.close()


def us(ns):
    return ns / 1000.0


def summary(name, lat, extra=""):
    lat = sorted(lat)
    med = statistics.median(lat)
    p99 = lat[int(len(lat) * 0.99) - 1]
    print(f"{name:40s} median {us(med):8.1f} us   p99 {us(p99):8.1f} us {extra}")
    return med


def main():
    zazu = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/zazu")
    tmp = tempfile.mkdtemp(prefix="zazu-bench-")
    env = dict(os.environ, ZAZU_SOCKET_DIR=f"{tmp}/sock", XDG_DATA_HOME=f"{tmp}/data", HOME=tmp, SPDLOG_LEVEL="warn")
    sock = f"{tmp}/sock/zazu.sock"
    procs = []
    try:
        # Echo floor.
        ready = mp.Event()
        echo_path = f"{tmp}/echo.sock"
        ep = mp.Process(target=echo_server, args=(echo_path, ready), daemon=True)
        ep.start()
        procs.append(ep)
        ready.wait()
        echo = summary("echo round trip (floor)", round_trips(echo_path, b'{"x":1}\n', ROUNDS))

        # First start creates the database; the figure is the second start.
        def start():
            t = time.perf_counter()
            p = subprocess.Popen([zazu, "daemon"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while True:
                try:
                    s = socket.socket(socket.AF_UNIX)
                    s.connect(sock)
                    s.close()
                    break
                except OSError:
                    time.sleep(0.001)
            return p, time.perf_counter() - t

        p, first = start()
        p.send_signal(signal.SIGINT)
        p.wait()
        p, startup = start()
        print(f"{'start-up to listening socket':40s} {startup * 1000:8.1f} ms (first start, new database: {first * 1000:.1f} ms)")
        time.sleep(0.5)
        rss = 0
        with open(f"/proc/{p.pid}/status") as st:
            for line in st:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
        print(f"{'idle resident memory':40s} {rss / 1024:8.1f} MiB")

        status = b'{"id":"s","action":{"type":"DaemonStatus"}}\n'
        one = summary("DaemonStatus, 1 client", round_trips(sock, status, ROUNDS))
        lat, rate = concurrent(sock, status, 32, ROUNDS // 4)
        summary("DaemonStatus, 32 clients", lat, f"  {rate:,.0f} req/s")
        print(f"{'DaemonStatus / echo':40s} {one / echo:8.2f} x")

        s, f = connect(sock)
        for i in range(100):
            s.sendall((json.dumps({"id": str(i), "action": {"type": "WalletCreate",
                       "params": {"name": f"w{i}", "network": "sol"}}}) + "\n").encode())
            f.readline()
        s.close()
        wl = b'{"id":"l","action":{"type":"WalletList"}}\n'
        summary("WalletList (100 wallets), 1 client", round_trips(sock, wl, ROUNDS // 4))
        lat, rate = concurrent(sock, wl, 32, ROUNDS // 20)
        summary("WalletList (100 wallets), 32 clients", lat, f"  {rate:,.0f} req/s")
        p.send_signal(signal.SIGINT)
        p.wait()
    finally:
        for x in procs:
            x.terminate()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
