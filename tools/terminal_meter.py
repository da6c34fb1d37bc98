#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal that plays a terminal of a given kind and measures what
the program writes to it.

  terminal_meter.py KIND SECONDS COLUMNS ROWS -- COMMAND...

KIND is the terminal it answers as: "sixel" (device attributes with 4), "kitty" (its graphics
query answered OK) or "plain" (neither: symbols). After SECONDS it types Esc and waits for the
program to end. Prints the program's CPU share of one core, the bytes per second it wrote,
the images per second (sixel or kitty ones) and the exit code.
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios
import time


def main():
    kind, seconds, columns, rows = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    command = sys.argv[sys.argv.index("--") + 1 :]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, columns * 10, rows * 20))
    answers = {"sixel": b"\x1b[?62;4;22c", "kitty": b"\x1b_Gi=31;OK\x1b\\\x1b[?62;22c", "plain": b"\x1b[?62;22c"}[kind]
    seen = b""
    total = 0
    images = 0
    start = time.monotonic()
    measured_from = None
    bytes_from = 0
    images_from = 0
    esc_sent = False
    done = 0
    while True:
        now = time.monotonic()
        if not esc_sent and now - start >= seconds:
            measured = (now - measured_from) if measured_from else 0
            rate_bytes = (total - bytes_from) / measured if measured else 0
            rate_images = (images - images_from) / measured if measured else 0
            os.write(fd, b"\x1b")
            esc_sent = True
        ready, _, _ = select.select([fd], [], [], 0.05)
        if not ready:
            if esc_sent:
                done, status, usage = os.wait4(pid, os.WNOHANG)
                if done:
                    break
            continue
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        total += len(chunk)
        seen = (seen + chunk)[-64:]
        images += chunk.count(b"\x1bP") + chunk.count(b"\x1b_Ga=T")
        if b"\x1b[c" in chunk:
            os.write(fd, answers)
        if measured_from is None and now - start >= 1.0:
            measured_from, bytes_from, images_from = now, total, images  # after the start-up
    if not done:
        _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    cpu = usage.ru_utime + usage.ru_stime
    print(f"{kind} {columns}x{rows}: CPU {100 * cpu / wall:.2f} % of a core over {wall:.1f} s, "
          f"{rate_bytes / 1000:.1f} KB/s written, {rate_images:.1f} images/s, exit code {os.waitstatus_to_exitcode(status)}")


if __name__ == "__main__":
    main()
