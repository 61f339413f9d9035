#!/usr/bin/python3
"""Runs a command on a pseudo-terminal and types two passwords at its
no-echo prompts, each only once the terminal's echo is off.

usage: prompt_pty.py FIRST_HEX SECOND_HEX COMMAND ARGS...
Prints the exit status on the first line, then everything the command wrote
to the terminal (standard output and standard error share it).
"""
import os
import pty
import select
import sys
import termios
import time

first = bytes.fromhex(sys.argv[1])
second = bytes.fromhex(sys.argv[2])
pid, fd = pty.fork()
if pid == 0:
    os.execvp(sys.argv[3], sys.argv[3:])

seen = b""


def read_some(timeout):
    global seen
    r, _, _ = select.select([fd], [], [], timeout)
    if not r:
        return False
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        return None
    if not chunk:
        return None
    seen += chunk
    return True


def wait_for(text, deadline=20.0):
    end = time.time() + deadline
    while text not in seen:
        if time.time() > end or read_some(0.2) is None:
            raise SystemExit("prompt not seen: %r in %r" % (text, seen))


def wait_no_echo(deadline=20.0):
    end = time.time() + deadline
    while termios.tcgetattr(fd)[3] & termios.ECHO:
        if time.time() > end:
            raise SystemExit("echo never switched off")
        time.sleep(0.01)


for prompt, password in ((b"Enter encryption password: ", first), (b"Confirm password: ", second)):
    wait_for(prompt)
    wait_no_echo()
    for b in password:
        os.write(fd, bytes([b]))
    os.write(fd, b"\r")
    # Nothing may be echoed while typing.
    time.sleep(0.05)

while read_some(5.0):
    pass
_, status = os.waitpid(pid, 0)
sys.stdout.write("%d\n" % os.waitstatus_to_exitcode(status))
sys.stdout.flush()
sys.stdout.buffer.write(seen)
