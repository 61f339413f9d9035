#!/usr/bin/env python3
"""Web UI figures on this machine (a benchmark, never a test).

Usage: bench/web/web_bench.py [path/to/zazu]   (default: build/zazu)

Measures, in one run, against one daemon with 100 wallets:
  - WalletList and DaemonStatus over the client socket: on one kept
    connection, and with a new connection per command (what each API call of
    the web UI does);
  - GET /api/wallets and GET /api/status over loopback HTTP (one kept-alive
    HTTP connection, the way a browser calls);
  - the time from a daemon event to its arrival on the event stream, against
    its arrival on a client-socket connection of its own (needs the daemon's
    agent socket; an agent request that waits for approval is the event).
The web layer's cost is the HTTP figure minus the new-connection figure.
"""
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid

ROUNDS = 2000


def us(ns):
    return ns / 1000.0


def summary(name, lat):
    lat = sorted(lat)
    med = statistics.median(lat)
    p99 = lat[max(0, int(len(lat) * 0.99) - 1)]
    print(f"{name:48s} median {us(med):8.1f} us   p99 {us(p99):8.1f} us")
    return med


def kept_round_trips(path, line, n):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    f = s.makefile("rb")
    out = []
    for _ in range(n):
        t = time.perf_counter_ns()
        s.sendall(line)
        f.readline()
        out.append(time.perf_counter_ns() - t)
    s.close()
    return out


def fresh_round_trips(path, line, n):
    out = []
    for _ in range(n):
        t = time.perf_counter_ns()
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(path)
        s.sendall(line)
        s.makefile("rb").readline()
        s.close()
        out.append(time.perf_counter_ns() - t)
    return out


class Http:
    """A minimal HTTP/1.1 client on one kept-alive connection."""

    def __init__(self, port):
        self.port = port
        self.s = socket.create_connection(("127.0.0.1", port))
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def _read(self):
        data = self.s.recv(1 << 20)
        if not data:
            raise ConnectionError("closed")
        self.buf += data

    def get(self, path):
        self.s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode())
        while b"\r\n\r\n" not in self.buf:
            self._read()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            k, v = line.split(b":", 1)
            if k.strip().lower() == b"content-length":
                length = int(v)
        while len(self.buf) < length:
            self._read()
        body, self.buf = self.buf[:length], self.buf[length:]
        return body


def cpu_seconds(pid):
    """User plus system CPU time of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def http_round_trips(port, path, n, pid=None):
    c = Http(port)
    out = []
    cpu = cpu_seconds(pid) if pid else 0
    for _ in range(n):
        t = time.perf_counter_ns()
        body = c.get(path)
        out.append(time.perf_counter_ns() - t)
    assert body.startswith(b'{"data":'), body[:200]
    if pid:
        print(f"{'  CPU of the web process per request':48s} {(cpu_seconds(pid) - cpu) / n * 1e6:8.1f} us")
    return out


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def wait_for(check, limit=10):
    t = time.time()
    while time.time() - t < limit:
        try:
            if check():
                return True
        except OSError:
            pass
        time.sleep(0.01)
    return False


def hold_streams(port, n):
    """Opens n more event streams and keeps reading them; returns them."""
    held = []
    for _ in range(n):
        c = socket.create_connection(("127.0.0.1", port))
        c.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
        held.append(c)

    def drain(c):
        try:
            while c.recv(65536):
                pass
        except OSError:
            pass

    for c in held:
        threading.Thread(target=drain, args=(c,), daemon=True).start()
    return held


def event_latency(sock_dir, port, rounds=50, others=0):
    """Arrival of request_received on the event stream minus its arrival on a
    plain client-socket connection, for agent requests left waiting; with
    `others` more streams open beside the measured one."""
    link = f"{sock_dir}/link.sock"
    if not os.path.exists(link):
        print(f"{'event to stream':48s} not measured: the daemon has no agent socket yet")
        return
    held = hold_streams(port, others)
    print(f"-- with {others + 1} event streams open")
    direct = socket.socket(socket.AF_UNIX)
    direct.connect(f"{sock_dir}/zazu.sock")
    df = direct.makefile("rb")
    stream = socket.create_connection(("127.0.0.1", port))
    stream.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    stream.sendall(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    sf = stream.makefile("rb")
    while sf.readline() not in (b"\r\n", b""):
        pass
    time.sleep(0.2)
    arrivals = {}

    def read_direct():
        for line in df:
            t = time.perf_counter_ns()
            try:
                ev = json.loads(line)
            except ValueError:
                continue
            if ev.get("event") == "request_received":
                arrivals.setdefault(ev["data"]["request_id"], {})["direct"] = t

    def read_stream():
        for line in sf:
            t = time.perf_counter_ns()
            if line.startswith(b"data: "):
                ev = json.loads(line[6:])
                if ev.get("event") == "request_received":
                    arrivals.setdefault(ev["data"]["request_id"], {})["stream"] = t

    threading.Thread(target=read_direct, daemon=True).start()
    threading.Thread(target=read_stream, daemon=True).start()
    agents = []
    for _ in range(rounds):
        rid = str(uuid.uuid4())
        a = socket.socket(socket.AF_UNIX)
        a.connect(link)
        arrivals.setdefault(rid, {})["sent"] = time.perf_counter_ns()
        a.sendall((json.dumps({"type": "wallet_list", "request_id": rid}) + "\n").encode())
        agents.append(a)
        wait_for(lambda: len(arrivals.get(rid, {})) == 3, 5)
    both = [v for v in arrivals.values() if len(v) == 3]
    if both:
        summary("agent request to event on a client connection", [v["direct"] - v["sent"] for v in both])
        summary("agent request to event on the stream", [v["stream"] - v["sent"] for v in both])
        summary("event to stream (after the direct connection)", [v["stream"] - v["direct"] for v in both])
    else:
        print(f"{'event to stream':48s} not measured: no request_received events arrived")
    for a in agents:
        a.close()
    for c in held:
        c.close()
    direct.close()
    stream.close()
    time.sleep(0.5)


def main():
    zazu = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/zazu")
    tmp = tempfile.mkdtemp(prefix="zazu-web-bench-")
    sock_dir = f"{tmp}/sock"
    env = dict(os.environ, ZAZU_SOCKET_DIR=sock_dir, XDG_DATA_HOME=f"{tmp}/data", HOME=tmp, SPDLOG_LEVEL="warn")
    sock = f"{sock_dir}/zazu.sock"
    daemon = web = None
    try:
        daemon = subprocess.Popen([zazu, "daemon"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def daemon_up():
            s = socket.socket(socket.AF_UNIX)
            s.connect(sock)
            s.close()
            return True

        if not wait_for(daemon_up):
            sys.exit("daemon did not start")
        s = socket.socket(socket.AF_UNIX)
        s.connect(sock)
        f = s.makefile("rb")
        for i in range(100):
            s.sendall((json.dumps({"id": str(i), "action": {"type": "WalletCreate",
                       "params": {"name": f"w{i}", "network": "sol"}}}) + "\n").encode())
            f.readline()
        s.close()

        port = free_port()
        web = subprocess.Popen([zazu, "web", "--bind", f"127.0.0.1:{port}", "--socket-dir", sock_dir], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(lambda: socket.create_connection(("127.0.0.1", port)).close() is None):
            sys.exit("web UI did not start")

        for name, line, path, n in (
                ("DaemonStatus", b'{"id":"s","action":{"type":"DaemonStatus"}}\n', "/api/status", ROUNDS),
                ("WalletList (100 wallets)", b'{"id":"l","action":{"type":"WalletList"}}\n', "/api/wallets",
                 ROUNDS // 4)):
            kept = summary(f"{name}: client socket, kept connection", kept_round_trips(sock, line, n))
            fresh = summary(f"{name}: client socket, new connection", fresh_round_trips(sock, line, n))
            web_med = summary(f"GET {path} over HTTP", http_round_trips(port, path, n, web.pid))
            print(f"{'  web layer adds (HTTP - new connection)':48s} {us(web_med - fresh):8.1f} us"
                  f"   (HTTP - kept connection: {us(web_med - kept):.1f} us)")
        event_latency(sock_dir, port)
        # Near the web UI's cap on streams (kMaxStreams in src/web/daemon_link.hpp).
        event_latency(sock_dir, port, others=120)
    finally:
        for p in (web, daemon):
            if p:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
