"""CPU use of the idle terminal UI, with and without the dashboard rain.

Usage: tui_cpu.py ZAZU_BINARY [SECONDS]
Starts a daemon in a temporary directory, runs `zazu tui` on a
pseudo-terminal of 200 x 60 (its output read and dropped), lets it settle,
then measures its CPU time and the bytes it writes over SECONDS (default 10),
once with the animation on and once with it off. Not a test.
"""
import os
import pty
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import fcntl
import termios

CLK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK


def run(zazu, base, animation, seconds):
    home = os.path.join(base, "home-anim" if animation else "home-still")
    cfg = os.path.join(home, "config", "zazu")
    os.makedirs(cfg, exist_ok=True)
    with open(os.path.join(cfg, "config.toml"), "w") as f:
        f.write(f"[settings]\nshow_dashboard_animation = {'true' if animation else 'false'}\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZAZU_") and k not in ("NO_COLOR", "XDG_RUNTIME_DIR")}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               ZAZU_SOCKET_DIR=os.path.join(base, "sock"), ZAZU_PRICE_URL="http://127.0.0.1:9")
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 60, 200, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.execve(zazu, [zazu, "tui"], env)
    os.close(slave)
    os.set_blocking(master, False)

    def drain(duration):
        n = 0
        until = time.time() + duration
        while time.time() < until:
            try:
                n += len(os.read(master, 1 << 16))
            except BlockingIOError:
                time.sleep(0.005)
            except OSError:
                break
        return n

    drain(2.0)
    c0, t0 = cpu_seconds(pid), time.time()
    written = drain(seconds)
    c1, t1 = cpu_seconds(pid), time.time()
    os.write(master, b"q")
    drain(0.5)
    os.waitpid(pid, 0)
    os.close(master)
    return 100.0 * (c1 - c0) / (t1 - t0), written / (t1 - t0)


def main():
    zazu = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    base = tempfile.mkdtemp(prefix="zazu-tui-cpu-")
    os.makedirs(os.path.join(base, "sock"), mode=0o700)
    denv = {k: v for k, v in os.environ.items() if not k.startswith("ZAZU_")}
    denv.update(ZAZU_SOCKET_DIR=os.path.join(base, "sock"), XDG_DATA_HOME=os.path.join(base, "data"), HOME=base)
    daemon = subprocess.Popen([zazu, "daemon"], env=denv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            if os.path.exists(os.path.join(base, "sock", "zazu.sock")):
                break
            time.sleep(0.05)
        for animation in (True, False):
            cpu, rate = run(zazu, base, animation, seconds)
            print(f"animation {'on ' if animation else 'off'}: CPU {cpu:.2f} % of one core, {rate / 1024:.1f} KiB/s written")
    finally:
        daemon.send_signal(signal.SIGTERM)
        daemon.wait(10)
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
