"""Key-to-frame time of the terminal UI, idle and while a command is pending.

Usage: tui_latency.py ZAZU_BINARY [KEYS]
Starts a daemon in a temporary directory, runs `zazu tui` on a
pseudo-terminal of 160 x 40 (the dashboard animation off), and measures,
for KEYS (default 100) presses of "?", the time from writing the key to the
end of the frame that shows the help popup (Esc closes it in between). Then an agent request for
the balance of a wallet whose endpoint never answers is approved, and the
same is measured while that approval is pending. Prints median and maximum
in milliseconds. The floor is a pseudo-terminal in raw mode echoing a byte
through `cat` (the time a key takes to come back at all). Not a test.
"""
import fcntl
import json
import os
import pty
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

END = b"\x1b[?2026l"


def line_command(sock_path, action):
    s = socket.socket(socket.AF_UNIX)
    s.connect(sock_path)
    s.sendall((json.dumps({"id": "1", "action": action}) + "\n").encode())
    buf = b""
    while not buf.endswith(b"\n"):
        buf += s.recv(65536)
    s.close()
    return json.loads(buf)


def silent_endpoint():
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    held = []

    def serve():
        while True:
            try:
                c, _ = srv.accept()
            except OSError:
                return
            held.append(c)

    threading.Thread(target=serve, daemon=True).start()
    return "http://127.0.0.1:%d" % srv.getsockname()[1], srv


def measure(master, keys):
    def read_all():
        out = b""
        while True:
            try:
                out += os.read(master, 65536)
            except BlockingIOError:
                return out

    times = []
    for i in range(keys):
        # "?" opens the help popup: timed until the frame that shows it has
        # ended. Esc closes it again (not timed).
        time.sleep(0.06)
        read_all()
        start = time.perf_counter()
        os.write(master, b"?")
        got = b""
        while not (b"Global" in got and END in got[got.find(b"Global"):]) and time.perf_counter() - start < 2:
            try:
                got += os.read(master, 65536)
            except BlockingIOError:
                time.sleep(0.0002)
        times.append((time.perf_counter() - start) * 1000)
        os.write(master, b"\x1b")
        time.sleep(0.06)
        read_all()
    return times


def floor(keys):
    import tty
    master, slave = pty.openpty()
    tty.setraw(slave)
    p = subprocess.Popen(["cat"], stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    os.set_blocking(master, False)
    times = []
    for _ in range(keys):
        start = time.perf_counter()
        os.write(master, b"x")
        got = b""
        while b"x" not in got and time.perf_counter() - start < 2:
            try:
                got += os.read(master, 65536)
            except BlockingIOError:
                time.sleep(0.0002)
        times.append((time.perf_counter() - start) * 1000)
    p.kill()
    return times


def main():
    zazu = sys.argv[1]
    keys = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    base = tempfile.mkdtemp(prefix="zazu-latency-")
    sock = os.path.join(base, "sock")
    os.mkdir(sock, 0o700)
    home = os.path.join(base, "home")
    cfg = os.path.join(home, "config", "zazu")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "config.toml"), "w") as f:
        f.write("[settings]\nshow_dashboard_animation = false\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZAZU_") and k not in ("NO_COLOR", "XDG_RUNTIME_DIR")}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               ZAZU_SOCKET_DIR=sock, ZAZU_PRICE_URL="http://127.0.0.1:9", TERM="xterm-256color")
    daemon = subprocess.Popen([zazu, "daemon"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = os.path.join(sock, "zazu.sock")
    for _ in range(200):
        if os.path.exists(client):
            break
        time.sleep(0.05)
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 160, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.execve(zazu, [zazu, "tui"], env)
    os.close(slave)
    os.set_blocking(master, False)
    time.sleep(2)
    idle = measure(master, keys)

    url, srv = silent_endpoint()
    w = line_command(client, {"type": "WalletCreate", "params": {"name": "stalled", "password": None, "network": "sol"}})
    wid = w["data"]["id"]
    line_command(client, {"type": "WalletUpdateSettings", "params": {"wallet_id": wid, "custom_rpc_url": url}})

    def agent():
        s = socket.socket(socket.AF_UNIX)
        s.connect(os.path.join(sock, "link.sock"))
        s.sendall((json.dumps({"type": "wallet_balance", "request_id": "00000000-0000-4000-8000-0000000000a1", "wallet_name": "stalled"}) + "\n").encode())
        try:
            s.recv(65536)
        except OSError:
            pass

    threading.Thread(target=agent, daemon=True).start()
    time.sleep(1)
    # Approve it from the terminal UI: to the Requests screen, then y.
    for k in (b" ", b"requests", b"\r"):
        os.write(master, k)
        time.sleep(0.3)
    os.write(master, b"y")
    time.sleep(1)
    pending = measure(master, keys)
    base_floor = floor(keys)

    os.write(master, b"q")
    time.sleep(0.5)
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    daemon.terminate()
    daemon.wait()
    srv.close()
    shutil.rmtree(base, ignore_errors=True)
    for name, t in (("floor (pty echo)", base_floor), ("idle", idle), ("command pending", pending)):
        print(f"{name:18s} median {statistics.median(t):6.2f} ms   max {max(t):6.2f} ms   (n={len(t)})")


if __name__ == "__main__":
    main()
