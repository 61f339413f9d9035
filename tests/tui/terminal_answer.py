"""Runs `zazu tui` on a pseudo-terminal whose answers to the
device-attributes query are held back, or never given, and checks what a key
does to a request that came under the Requests list's cursor meanwhile.

Usage: terminal_answer.py ZAZU_BINARY DIR CASE
DIR holds home/ and sock/ of a running daemon.
CASE:
  late    the terminal answers late: a y typed 1.3 s after B came under the
          cursor, before the terminal answered the query that followed B's
          frame, approves nothing (the notice says another request came
          there); with the answer given at once, a y 1.6 s later approves B.
  silent  the terminal never answers: found so after 2 s (the developer log
          says it once), rows count from when they were written: a y 0.3 s
          after B was drawn approves nothing, a y 1.6 s after it approves B.
Exit status 0 when all checks pass; each failure is printed.
"""
import json
import os
import socket
import sys
import threading
import time

import pyte

COLS, ROWS = 160, 40
ANSWER = b"\x1b[?62;22c"
SILENT_LINE = "The terminal does not answer a device-attributes query"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


class Screen(pyte.Screen):
    """A screen that counts the device-attributes queries it is sent and
    leaves answering them to the script."""

    def __init__(self, cols, rows):
        super().__init__(cols, rows)
        self.queries = 0

    def report_device_attributes(self, mode=0, **kwargs):
        if mode == 0 and not kwargs.get("private"):
            self.queries += 1


class Terminal:
    def __init__(self, zazu, d, answers):
        home = os.path.join(d, "home")
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("ZAZU_") and k not in ("NO_COLOR", "XDG_RUNTIME_DIR", "SPDLOG_LEVEL")}
        env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
                   ZAZU_SOCKET_DIR=os.path.join(d, "sock"), ZAZU_PRICE_URL="http://127.0.0.1:9",
                   TERM="xterm-256color", SPDLOG_LEVEL="zazu_tui=info")
        self.log = os.path.join(d, "tui-stderr.log")
        import fcntl
        import pty
        import struct
        import termios
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        pid = os.fork()
        if pid == 0:
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            err = os.open(self.log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.dup2(slave, 0)
            os.dup2(slave, 1)
            os.dup2(err, 2)
            os.execve(zazu, [zazu, "tui"], env)
        os.close(slave)
        os.set_blocking(master, False)
        self.pid, self.master = pid, master
        self.screen = Screen(COLS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        # "now": each query answered as it comes; "hold": counted, answered
        # when the script says; "never".
        self.answers = answers
        self.answered = 0

    def pump(self, seconds=0.0):
        until = time.time() + seconds
        while True:
            try:
                data = os.read(self.master, 65536)
                self.stream.feed(data)
            except BlockingIOError:
                data = None
            except OSError:
                return
            if self.answers == "now":
                self.answer_all()
            if not data:
                if time.time() >= until:
                    return
                time.sleep(0.01)

    def answer_all(self):
        while self.answered < self.screen.queries:
            os.write(self.master, ANSWER)
            self.answered += 1

    def text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, what, limit=30):
        until = time.time() + limit
        while time.time() < until:
            self.pump()
            if (what(self) if callable(what) else what in self.text()):
                return True
            time.sleep(0.02)
        return False

    def keys(self, data):
        os.write(self.master, data)

    def stderr_text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def quit(self):
        self.keys(b"\x03")
        time.sleep(0.2)
        self.keys(b"q")
        deadline = time.time() + 10
        while time.time() < deadline:
            self.pump(0.05)
            r = os.waitpid(self.pid, os.WNOHANG)
            if r[0] == self.pid:
                return
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)


class Daemon:
    def __init__(self, d):
        self.sock = os.path.join(d, "sock")

    def ask(self, request):
        """An agent's request on its own connection; its answer, once it
        comes, in the returned holder."""
        holder = {}

        def run():
            s = socket.socket(socket.AF_UNIX)
            s.connect(os.path.join(self.sock, "link.sock"))
            s.sendall((json.dumps(request) + "\n").encode())
            buf = b""
            while not buf.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                buf += chunk
            holder["answer"] = json.loads(buf) if buf.strip() else None
            s.close()

        t = threading.Thread(target=run, daemon=True)
        t.start()
        holder["thread"] = t
        return holder

    def command(self, action):
        s = socket.socket(socket.AF_UNIX)
        s.connect(os.path.join(self.sock, "zazu.sock"))
        s.sendall((json.dumps({"id": "t", "action": action}) + "\n").encode())
        buf = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            buf += chunk
            for line in buf.split(b"\n"):
                if line.strip():
                    msg = json.loads(line)
                    if msg.get("id") == "t":
                        s.close()
                        return msg
        s.close()
        return None

    def status(self, request_id):
        for row in self.command({"type": "ListRequests"}).get("data") or []:
            if row["id"] == request_id:
                return row["status"]
        return None

    def wait_listed(self, request_id, limit=30):
        until = time.time() + limit
        while time.time() < until:
            if self.status(request_id) is not None:
                return True
            time.sleep(0.01)
        return False


def under_cursor(request_id):
    return "ID:          " + request_id


def to_requests(term):
    term.keys(b" ")
    check(term.wait_for("Go to Requests"), "the palette")
    term.keys(b"requests")
    check(term.wait_for("> requests"), "the palette's query")
    term.keys(b"\r")
    return check(term.wait_for("=nav, Home/End=top/bottom"), "the Requests screen:\n" + term.text())


def wait_answer(holder, limit=30):
    holder["thread"].join(limit)
    return holder.get("answer")


def dismiss_notice(term):
    if not check(term.wait_for("[Enter/Esc] Dismiss"), "the notice can be dismissed:\n" + term.text()):
        return False
    term.keys(b"\x1b")
    return check(term.wait_for(lambda t: " The row changed " not in t.text()), "the notice dismissed")


def approved_once_stood(term, daemon, b, b_answer):
    """The notice that took the y dismissed, B shown under the cursor again
    and a y 1.6 s later: B is approved and its agent answered."""
    if not dismiss_notice(term):
        return False
    check(term.wait_for(under_cursor(b)), "B under the cursor again")
    term.pump(1.6)
    term.keys(b"y")
    got = wait_answer(b_answer)
    check(got is not None and got.get("type") == "wallet_list", f"B's agent got {got}")
    return check(daemon.status(b) == "Approved", f"B is {daemon.status(b)}")


def case_late(term, daemon):
    if not to_requests(term):
        return
    # B arrives; the terminal holds back its answer to the query that
    # follows the frame that put B under the cursor.
    term.answers = "hold"
    before = term.screen.queries
    b = "00000000-0000-4000-8000-0000000d1a7e"
    b_answer = daemon.ask({"type": "wallet_list", "request_id": b})
    check(daemon.wait_listed(b), "B listed")
    check(term.wait_for(lambda t: t.screen.queries > before and under_cursor(b) in t.text()),
          "B drawn under the cursor, and a query after it:\n" + term.text())
    # 1.3 s later a y, then the answer it was typed before.
    term.pump(1.3)
    term.keys(b"y")
    time.sleep(0.05)
    term.answer_all()
    term.answers = "now"
    check(term.wait_for(" The row changed "), "the notice of another request:\n" + term.text())
    check("another request came there" in term.text(), "the notice's words:\n" + term.text())
    check(daemon.status(b) == "Pending", f"B is {daemon.status(b)}")
    check(b_answer.get("answer") is None, f"B's agent was answered: {b_answer.get('answer')}")
    # Answered at once: a y 1.6 s after the list shows B again approves it.
    approved_once_stood(term, daemon, b, b_answer)


def case_silent(term, daemon):
    # Found silent once its first query has gone 2 s without an answer.
    if not check(term.wait_for(lambda t: SILENT_LINE in t.stderr_text(), 15),
                 "the developer log says the terminal does not answer: " + term.stderr_text()):
        return
    if not to_requests(term):
        return
    # Counted from the write: a y 0.3 s after B was drawn approves nothing.
    b = "00000000-0000-4000-8000-0000000d51e7"
    b_answer = daemon.ask({"type": "wallet_list", "request_id": b})
    check(term.wait_for(under_cursor(b)), "B under the cursor:\n" + term.text())
    term.pump(0.3)
    term.keys(b"y")
    check(term.wait_for(" The row changed "), "the notice of another request:\n" + term.text())
    check(daemon.status(b) == "Pending", f"B is {daemon.status(b)}")
    # A y 1.6 s after the list shows B again approves it.
    if not approved_once_stood(term, daemon, b, b_answer):
        return
    said = term.stderr_text().count(SILENT_LINE)
    check(said == 1, f"the developer log said it {said} times")
    check(term.screen.queries >= 1, "no query was sent")


def main():
    zazu, d, case = sys.argv[1], sys.argv[2], sys.argv[3]
    term = Terminal(zazu, d, "never" if case == "silent" else "now")
    daemon = Daemon(d)
    try:
        if check(term.wait_for("Explorer", 30), "the first frame:\n" + term.text()):
            {"late": case_late, "silent": case_silent}[case](term, daemon)
    finally:
        term.quit()
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
