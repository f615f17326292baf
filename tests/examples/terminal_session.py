#!/usr/bin/env python3
"""A person at UART0's terminal, as the README's recipe has it: the program runs the echo
example, prints the port its first terminal listens on, and a telnet client connects there,
types and reads what comes back. The client answers the terminal's option negotiation as a
telnet client does; it types a key before answering, then a line, then 200 bytes in one write,
then Ctrl+D, which ends the run with status 0.

usage: terminal_session.py PROGRAM ECHO_ELF"""
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time

IAC, DONT, DO, WONT, WILL = 255, 254, 253, 252, 251
LISTENING = re.compile(rb"^telnetterminal0: Listening for serial connection on port (\d+)$")


def free_base_port():
    """A port p with p, p+1 and p+2 free, so the three terminals stay together."""
    # Below the ephemeral range, where outgoing connections of other programs take their ports.
    for base in range(20000 + int(time.time() * 1000) % 12000, 32700, 7):
        held = []
        try:
            for p in range(base, base + 3):
                s = socket.socket()
                s.bind(("127.0.0.1", p))
                held.append(s)
            return base
        except OSError:
            pass
        finally:
            for s in held:
                s.close()
    raise RuntimeError("no free ports")


class TelnetClient:
    """Answers DO with WILL and WILL with DO, as a telnet client agreeing to every option."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.data = b""
        self.pending = b""

    def feed(self, chunk):
        b = self.pending + chunk
        self.pending = b""
        i = 0
        while i < len(b):
            if b[i] != IAC:
                self.data += b[i:i + 1]
                i += 1
                continue
            if i + 1 >= len(b) or (b[i + 1] in (DO, DONT, WILL, WONT) and i + 2 >= len(b)):
                self.pending = b[i:]
                return
            verb = b[i + 1]
            if verb == IAC:
                self.data += b"\xff"
                i += 2
            elif verb in (DO, DONT, WILL, WONT):
                option = b[i + 2]
                answer = {DO: WILL, WILL: DO, DONT: WONT, WONT: DONT}[verb]
                self.sock.sendall(bytes([IAC, answer, option]))
                i += 3
            else:
                i += 2

    def read_until(self, text, seconds=60):
        return self.read_while(lambda: text not in self.data, text, seconds, lambda: self.data.index(text) + len(text))

    def read_count(self, count, seconds=60):
        return self.read_while(lambda: len(self.data) < count, "%d bytes" % count, seconds, lambda: count)

    def read_while(self, waiting, text, seconds, end):
        deadline = time.time() + seconds
        while waiting():
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; got %r" % (text, self.data[-300:]))
            self.sock.settimeout(left)
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("connection closed waiting for %r; got %r" % (text, self.data[-300:]))
            self.feed(chunk)
        at = end()
        seen, self.data = self.data[:at], self.data[at:]
        return seen


def watch_for_port(stream, lines=None):
    """Reads a program's output on a thread of its own, so that the output never blocks the
    program, and appends each line to LINES when given. Returns the list that receives
    telnetterminal0's port, the event set when it does, and the thread."""
    port = []
    found = threading.Event()

    def read_output():
        for line in stream:
            if lines is not None:
                lines.append(line)
            m = LISTENING.match(line.rstrip(b"\r\n"))
            if m and not port:
                port.append(int(m.group(1)))
                found.set()

    reader = threading.Thread(target=read_output, daemon=True)
    reader.start()
    return port, found, reader


def main():
    program, echo = sys.argv[1], sys.argv[2]
    base = free_base_port()
    args = [program, "-a", echo, "-T", "120",
            "-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1"]
    for i in range(3):
        args += ["-C", "tolv_brisa.telnetterminal%d.start_telnet=0" % i,
                 "-C", "tolv_brisa.telnetterminal%d.start_port=%d" % (i, base)]
    with tempfile.TemporaryDirectory() as scratch:
        proc = subprocess.Popen(args, cwd=scratch, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        port, found, _ = watch_for_port(proc.stdout)
        try:
            if not found.wait(60):
                raise AssertionError("the program printed no port for telnetterminal0")
            assert port[0] == base, "UART0's terminal is on %d, not on the first port %d" % (port[0], base)
            client = TelnetClient(port[0])
            client.sock.sendall(b"k")  # typed before the negotiation is answered
            client.read_until(b"Type something; Ctrl+D ends the run.\r\n")
            client.read_until(b"k")
            client.sock.sendall(b"hello\r")
            client.read_until(b"hello\r\n")
            block = bytes((ord("!") + i % 90) for i in range(200))
            client.sock.sendall(block)
            got = client.read_count(len(block))
            assert got == block, "200 bytes typed in one write came back as %d: %r" % (len(got), got)
            client.sock.sendall(b"\x04")
            client.read_until(b"bye\r\n")
            status = proc.wait(60)
            assert status == 0, "exit status %d: %s" % (status, proc.stderr.read().decode(errors="replace"))
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    print("terminal session: ok")


if __name__ == "__main__":
    main()
