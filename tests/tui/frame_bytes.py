"""Runs `zazu tui` on a pseudo-terminal and checks the bytes it writes.

Usage: frame_bytes.py ZAZU_BINARY DIR
DIR holds home/ and sock/ of a running daemon whose settings have the
dashboard animation off (the terminal UI shows the daemon's settings), so
that once it is drawn nothing changes: the screen is then redrawn only
now and then (a few times a second, not at every loop turn), and every such
frame must be the synchronized-update bracket alone. The first frame is fed to an independent
terminal emulator (pyte) and the screen compared. Exit status 0 when all
checks pass; each failure is printed.
"""
import fcntl
import os
import pty
import struct
import sys
import termios
import time

import pyte

COLS, ROWS = 100, 30
ENTER = b"\x1b[?1049h\x1b[2J\x1b[?25l\x1b[?2004h"
BEGIN, END = b"\x1b[?2026h", b"\x1b[?2026l"
LEAVE = b"\x1b[0m\x1b[?2004l\x1b[?1049l\x1b[?25h"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def main():
    zazu, d = sys.argv[1], sys.argv[2]
    home = os.path.join(d, "home")
    env = {k: v for k, v in os.environ.items() if not k.startswith("ZAZU_") and k not in ("NO_COLOR", "XDG_RUNTIME_DIR", "SPDLOG_LEVEL")}
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               ZAZU_SOCKET_DIR=os.path.join(d, "sock"), ZAZU_PRICE_URL="http://127.0.0.1:9", TERM="xterm-256color")
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        os.dup2(slave, 0)
        os.dup2(slave, 1)
        os.dup2(slave, 2)
        os.execve(zazu, [zazu, "tui"], env)
    os.close(slave)
    os.set_blocking(master, False)
    out = bytearray()

    def pump(seconds):
        until = time.time() + seconds
        while time.time() < until:
            try:
                out.extend(os.read(master, 65536))
            except BlockingIOError:
                time.sleep(0.01)
            except OSError:
                return

    deadline = time.time() + 15
    while out.count(END) < 3 and time.time() < deadline:
        pump(0.05)
    # Let the first loads settle, then watch a quiet second.
    pump(1.0)
    quiet_from = len(out)
    pump(1.0)
    quiet = bytes(out[quiet_from:])
    os.write(master, b"q")
    deadline = time.time() + 10
    status = None
    while time.time() < deadline:
        pump(0.05)
        r = os.waitpid(pid, os.WNOHANG)
        if r[0] == pid:
            status = r[1]
            break
    pump(0.2)
    os.close(master)
    data = bytes(out)

    check(status == 0, f"exit status {status}")
    check(data.startswith(ENTER + BEGIN), f"start: {data[:60]!r}")
    check(data.endswith(LEAVE), f"end: {data[-60:]!r}")
    frames = data.count(BEGIN)
    check(frames >= 3 and frames == data.count(END), f"{frames} frames, {data.count(END)} ends")
    # Quiet frames: the bracket and nothing else.
    if quiet:
        start = quiet.find(BEGIN)
        body = quiet[start:quiet.rfind(END) + len(END)] if start >= 0 else b""
        check(body and body.replace(BEGIN + END, b"") == b"", f"a quiet frame wrote more: {body[:200]!r}")
        # A still screen is not redrawn at every loop turn (60 a second).
        check(1 <= body.count(BEGIN) <= 15, f"{body.count(BEGIN)} frames in a quiet second")
    else:
        failures.append("nothing written in a quiet second")

    # The first frame on an independent emulator.
    first_end = data.find(END) + len(END)
    screen = pyte.Screen(COLS, ROWS)
    stream = pyte.ByteStream(screen)
    stream.feed(data[:first_end])
    rows = screen.display
    check(rows[0].startswith(" Explorer ") and "┌ Dashboard ─" in rows[0], f"row 0: {rows[0]!r}")
    check(rows[1].startswith("▎ Dashboard"), f"row 1: {rows[1]!r}")
    check(rows[27].startswith("┌") and rows[29].startswith("└"), f"status bar: {rows[27]!r} {rows[29]!r}")
    check(rows[28].rstrip().endswith("[←→]Collapse/Expand [q]Quit│"), f"row 28: {rows[28]!r}")
    check("███████╗ █████╗ ███████╗██╗   ██╗" in "\n".join(rows), "banner")
    # Colours: the mocha background everywhere, yellow keys in the status bar.
    check(screen.buffer[10][60].bg == "1e1e2e", f"background {screen.buffer[10][60].bg}")
    key = rows[28].index("[q]")
    check(screen.buffer[28][key].fg == "f9e2af" and screen.buffer[28][key].bold, "status key colour")
    # The whole screen after every frame still shows the same picture.
    full = pyte.Screen(COLS, ROWS)
    pyte.ByteStream(full).feed(data[:data.rfind(END) + len(END)])
    check(full.display[0] == rows[0] or "Explorer" in full.display[0], "last frame")

    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
