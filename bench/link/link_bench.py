#!/usr/bin/env python3
"""Agent link figures on this machine (a benchmark, never a test).

Usage: bench/link/link_bench.py [path/to/zazu] [--agent-socket PATH --slk TOKEN --wallet NAME]
  (default binary: build/zazu)

Measures, in one run:
  - cold start: `zazu link` spawned over standard input/output, through
    initialize, tools/list and end of input to its exit: wall time, CPU time
    and peak resident memory; the same for a minimal MCP server written with
    the official TypeScript SDK that registers 17 tools (sdk_server.mjs);
  - a tools/call round trip over streamable HTTP through `zazu link serve
    --mode http` against the agent socket, and the same agent request sent
    straight to the agent socket; the difference is what the MCP layer adds.
    With --agent-socket the round trips go to that socket (a running
    daemon's link.sock) as wallet_details calls under the key --slk for the
    wallet --wallet (a request under a key runs without waiting for a human);
    without it, wallet_list calls to a local stand-in that answers at once.
"""
import json
import os
import re
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import http.client
import signal

HERE = os.path.dirname(os.path.abspath(__file__))
COLD_RUNS = 15
CALLS = 1000

INIT = {"jsonrpc": "2.0", "id": 1, "method": "initialize",
        "params": {"protocolVersion": "2025-03-26", "capabilities": {}, "clientInfo": {"name": "bench", "version": "1"}}}
INITIALIZED = {"jsonrpc": "2.0", "method": "notifications/initialized"}
LIST = {"jsonrpc": "2.0", "id": 2, "method": "tools/list"}


def cold_start(argv, env):
    """Wall seconds, CPU seconds and peak RSS (KiB) of one session.

    The process is started through GNU time, a small C program, so that the
    peak memory is the server's own: a child forked from this Python process
    would carry Python's pages into its high-water mark until it execs."""
    with tempfile.NamedTemporaryFile(mode="r") as report:
        t = time.perf_counter()
        p = subprocess.Popen(["/usr/bin/time", "-f", "%U %S %M", "-o", report.name] + argv, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        p.stdin.write((json.dumps(INIT) + "\n").encode())
        p.stdin.flush()
        p.stdout.readline()
        p.stdin.write((json.dumps(INITIALIZED) + "\n" + json.dumps(LIST) + "\n").encode())
        p.stdin.flush()
        p.stdout.readline()
        p.stdin.close()
        status = p.wait()
        wall = time.perf_counter() - t
        p.stdout.close()
        if status != 0:
            raise RuntimeError(f"{argv} exited with {status}")
        user, system, rss = report.read().split()[-3:]
    return wall, float(user) + float(system), int(rss)


def cold_figures(argv, env):
    runs = [cold_start(argv, env) for _ in range(COLD_RUNS)]
    return (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
            statistics.median(r[2] for r in runs))


def cpu_seconds(pid):
    """User and system CPU time a process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def stand_in(path, stop):
    """Answers every agent-socket connection at once with a wallet_list answer."""
    answer = b'{"type":"wallet_list","request_id":"r","wallets":[]}\n'
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    s.listen(64)
    s.settimeout(0.2)
    while not stop.is_set():
        try:
            c, _ = s.accept()
        except socket.timeout:
            continue
        data = b""
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
        c.sendall(answer)
        c.close()
    s.close()


def agent_round_trip(path, line):
    t = time.perf_counter_ns()
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(path)
    s.sendall(line)
    s.shutdown(socket.SHUT_WR)
    f = s.makefile("rb")
    f.readline()
    s.close()
    return time.perf_counter_ns() - t


def main():
    args = sys.argv[1:]
    def option(name):
        if name not in args:
            return None
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value

    agent, slk, wallet = option("--agent-socket"), option("--slk"), option("--wallet")
    if agent is not None and (slk is None or wallet is None):
        sys.exit("--agent-socket needs --slk and --wallet")
    zazu = os.path.abspath(args[0] if args else "build/zazu")
    tmp = tempfile.mkdtemp(prefix="zazu-link-bench-")
    stop = threading.Event()
    if agent is None:
        agent = os.path.join(tmp, "link.sock")
        threading.Thread(target=stand_in, args=(agent, stop), daemon=True).start()
        while not os.path.exists(agent):
            time.sleep(0.01)
    env = {"PATH": os.environ["PATH"], "ZAZU_SOCKET_PATH": agent}

    link = cold_figures([zazu, "link"], env)
    sdk = cold_figures(["node", os.path.join(HERE, "sdk_server.mjs")], env)
    print(f"cold start, median of {COLD_RUNS} (initialize + tools/list + exit):")
    print(f"  zazu link : wall {link[0]*1e3:7.1f} ms  cpu {link[1]*1e3:7.1f} ms  peak rss {link[2]/1024:6.1f} MiB")
    print(f"  SDK server: wall {sdk[0]*1e3:7.1f} ms  cpu {sdk[1]*1e3:7.1f} ms  peak rss {sdk[2]/1024:6.1f} MiB")
    print(f"  ratios    : wall {link[0]/sdk[0]:.3f} (goal <= 0.100)  memory {link[2]/sdk[2]:.3f} (goal <= 0.200)")

    # Tool call round trips: through the link over HTTP (one keep-alive
    # connection) and over stdio, and the same agent request sent straight
    # to the agent socket.
    # Each request with a fresh id, as the link sends them (the daemon
    # refuses an id it has seen).
    if slk is None:
        tool, arguments = "wallet_list", {}

        def direct():
            return (json.dumps({"type": "wallet_list", "request_id": str(uuid.uuid4())}) + "\n").encode()
    else:
        tool, arguments = "wallet_details", {"wallet": wallet, "slk": slk}

        def direct():
            request = {"type": "wallet_details", "request_id": str(uuid.uuid4()), "wallet_name": wallet}
            return (json.dumps({"slk": slk, "request": request}) + "\n").encode()
    call = {"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {"name": tool, "arguments": arguments}}
    server = subprocess.Popen([zazu, "link", "serve", "--mode", "http", "--bind", "127.0.0.1:0"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    port = None
    for raw in server.stderr:
        m = re.search(rb"Listening on 127\.0\.0\.1:(\d+)", raw)
        if m:
            port = int(m.group(1))
            break
    threading.Thread(target=lambda: server.stderr.read(), daemon=True).start()
    conn = http.client.HTTPConnection("127.0.0.1", port)

    def post(body, session=None):
        headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream"}
        if session:
            headers["Mcp-Session-Id"] = session
        conn.request("POST", "/mcp", json.dumps(body), headers)
        r = conn.getresponse()
        data = r.read()
        return r.getheader("Mcp-Session-Id"), data

    session, _ = post(INIT)
    post(INITIALIZED, session)

    stdio = subprocess.Popen([zazu, "link"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=env)
    stdio.stdin.write((json.dumps(INIT) + "\n" + json.dumps(INITIALIZED) + "\n").encode())
    stdio.stdin.flush()
    stdio.stdout.readline()
    call_line = (json.dumps(call) + "\n").encode()

    def stdio_call():
        stdio.stdin.write(call_line)
        stdio.stdin.flush()
        stdio.stdout.readline()

    for _ in range(50):  # warm-up
        post(call, session)
        stdio_call()
        agent_round_trip(agent, direct())
    via_http, via_stdio, via_socket = [], [], []
    cpu_before = (cpu_seconds(server.pid), cpu_seconds(stdio.pid))
    for _ in range(CALLS):
        t = time.perf_counter_ns()
        post(call, session)
        via_http.append(time.perf_counter_ns() - t)
        t = time.perf_counter_ns()
        stdio_call()
        via_stdio.append(time.perf_counter_ns() - t)
        via_socket.append(agent_round_trip(agent, direct()))
    cpu_http = (cpu_seconds(server.pid) - cpu_before[0]) / CALLS * 1e6
    cpu_stdio = (cpu_seconds(stdio.pid) - cpu_before[1]) / CALLS * 1e6
    stdio.stdin.close()
    stdio.wait(timeout=10)
    server.send_signal(signal.SIGINT)
    server.wait(timeout=10)
    stop.set()
    h, o, s = (statistics.median(x) / 1e3 for x in (via_http, via_stdio, via_socket))
    print(f"tools/call round trip, median of {CALLS}:")
    print(f"  agent socket alone        : {s:8.1f} us")
    print(f"  through the link, stdio   : {o:8.1f} us  (adds {o - s:7.1f} us; the link's CPU per call {cpu_stdio:6.1f} us)")
    print(f"  through the link, HTTP    : {h:8.1f} us  (adds {h - s:7.1f} us; the link's CPU per call {cpu_http:6.1f} us)")
    print("  (goal: the MCP layer adds <= 200 us to a tool call)")


if __name__ == "__main__":
    main()
