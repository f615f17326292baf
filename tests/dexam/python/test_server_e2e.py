"""A debugger in another process drives the program through its Dexam server.

The program also logs its Dexam calls (front end and server each).

Runs the program (argv[1]) with the server option on a test application,
reads the port it prints, and as a client at version 7.1: lists the targets,
binds to the core, reads its features, register groups and map, the PC,
writes and reads memory, sets a breakpoint, continues, waits for the
mode-change callback, stops, and shuts the program down. Then runs it on an
application that loads from a pipe: a debugger that connects meanwhile is
greeted once the load is done, and reads the loaded program.
"""
import os
import glob
import socket
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(__file__))
from dexam_client import Client, reaped, server_port, words, unwords  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


class Body:
    """Reads a reply body at version 7.1 (8-byte addresses)."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, fmt):
        (value,) = struct.unpack_from("<" + fmt, self.data, self.pos)
        self.pos += struct.calcsize(fmt)
        return value

    def u8(self):
        return self.take("B")

    def u32(self):
        return self.take("I")

    def addr(self):
        return self.take("Q")

    def text(self):
        end = self.data.index(b"\0", self.pos)
        value = self.data[self.pos:end].decode()
        self.pos = end + 1
        return value

    def raw(self, n):
        value = self.data[self.pos:self.pos + n]
        self.pos += n
        return value


class Debugger(Client):
    def call(self, call_id, body=b""):
        """Sends a request; gives the reply body after the call id. Callbacks that come first are kept."""
        self.send_frame(self.envelope(0, call_id, body))
        self.sequence += 1
        while True:
            head, rest = self.split(self.receive(5.0))
            if head[0] == 1:
                self.callbacks.append((head[1], rest))
                continue
            check(head[1] == call_id, "reply to call %d" % call_id)
            return Body(rest)

    def split(self, payload):
        if unwords(payload[:4])[0] == 3:
            payload = payload[8:]
        return unwords(payload[:8]), payload[8:]

    def wait_callback(self, callback_id, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            for i, (cid, body) in enumerate(self.callbacks):
                if cid == callback_id:
                    del self.callbacks[i]
                    return Body(body)
            try:
                head, rest = self.split(self.receive(max(0.1, deadline - time.time())))
            except OSError:
                break
            if head[0] == 1:
                self.callbacks.append((head[1], rest))
        return None


def register_records(b, count):
    """(name, regNumber) of each register record of a register map reply at version 7.1."""
    records = []
    for _ in range(count):
        name, _desc = b.text(), b.text()
        number, _bits = b.u32(), b.u32()
        for _ in range(4):
            b.u32()
        for _ in range(b.u32()):
            b.text()
        b.text()
        b.u32(), b.u32(), b.u8(), b.u8(), b.u32(), b.u32(), b.u32()
        records.append((name, number))
    return records


def counted(text):
    data = text.encode()
    return words(len(data)) + data


def main(program):
    with reaped() as procs:
        run(program, procs)
        run_early(program, procs)


def memory_spaces(d):
    b = d.call(22, words(0, 8))
    spaces = []
    for _ in range(b.u32()):
        sname, _ = b.text(), b.text()
        sid = b.u32()
        b.u32(), b.addr(), b.u32(), b.u32(), b.addr(), b.u32(), b.u32(), b.u8(), b.u8(), b.u32(), b.u32()
        spaces.append((sid, sname))
    check(b.u32() == 0, "memory spaces")
    return spaces


def attach(port, core):
    """A debugger bound to the core, speaking the sequenced protocol."""
    d = Debugger(port)
    d.callbacks = []
    d.greeting()
    check(d.bind(core) == [7, 0], "bound to the core")
    b = d.call(6, counted("POLM_VERSION 7.1") + words(0))
    check(b.u32() == 0 and b.u32() == 0, "version switch answered")
    d.version = 0x70001
    return d


def run_early(program, procs):
    """A debugger that connects while the front end still loads the application
    waits, and once the load is done is served, and reads the loaded program."""
    with tempfile.TemporaryDirectory() as scratch:
        # The load reads a pipe: it lasts until this test writes the program.
        fifo = os.path.join(scratch, "app.fifo")
        os.mkfifo(fifo)
        proc = subprocess.Popen([program, "--dexam-server", "--print-port-number", "-a", "app.fifo"], cwd=scratch,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        procs.append(proc)
        port = server_port(proc)
        check(port is not None, "the loading program printed its port")
        if port is None:
            return
        lister = Client(port)
        try:
            lister.receive(0.5)
            check(False, "no greeting while the application loads")
        except socket.timeout:
            pass
        program_bytes = bytes([0x10] * 8 + [0x02, 0x00, 0x00])
        with open(fifo, "wb") as f:
            f.write(program_bytes)
        code, _ = unwords(lister.receive(10.0))
        check(code == 123456, "the waiting client is greeted once the load is done")
        body = Body(lister.connection_request(1))
        check(body.u32() == 0, "target list reply")
        targets = [(body.text(), body.text(), body.u32()) for _ in range(body.u32())]
        core = next((t[1] for t in targets if "cpu" in t[1]), None)
        check(core is not None, "the core is listed: %s" % targets)

        d = attach(port, core)
        program_space = memory_spaces(d)[0][0]
        b = d.call(25, words(0, program_space) + struct.pack("<Q", 0) + words(len(program_bytes), 1) + bytes([0]))
        actual = b.u32()
        check(actual == len(program_bytes) and b.raw(actual) == program_bytes and b.u32() == 0,
              "the first read finds the loaded program")

        lister.send_frame(words(0, 5))
        try:
            code = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = None
        check(code == 0, "the loading program ended after the shutdown request (exit %s)" % code)
        d.close()
        lister.close()


def run(program, procs):
    with tempfile.TemporaryDirectory() as scratch:
        # Steps over do-nothing bytes and jumps back: runs until stopped.
        with open(os.path.join(scratch, "loop.bin"), "wb") as f:
            f.write(bytes([0x10] * 8 + [0x02, 0x00, 0x00]))
        # A description file of the user's own is never removed.
        with open(os.path.join(scratch, "target.xml"), "w") as f:
            f.write("<mine/>")
        env = dict(os.environ)
        proc = subprocess.Popen([program, "--dexam-server", "--print-port-number", "--dexam-log", "-a", "loop.bin"], cwd=scratch,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        procs.append(proc)
        port = server_port(proc)
        check(port is not None, "the program printed its port")
        if port is None:
            proc.kill()
            print(proc.stderr.read())
            return

        lister = Client(port)
        check(lister.greeting()[0] == 123456, "greeting")
        reply = lister.connection_request(1)
        body = Body(reply)
        check(body.u32() == 0, "target list reply")
        targets = [(body.text(), body.text(), body.u32()) for _ in range(body.u32())]
        check(any(t[2] == port for t in targets), "targets advertise the bound port: %s" % targets)
        core = next((t[1] for t in targets if "cpu" in t[1]), None)
        check(core is not None, "the core is listed: %s" % targets)

        d = attach(port, core)

        b = d.call(2)
        name = b.text()
        check(name != "", "features carry the target name")
        b.text()
        b.pos = len(b.data) - 4
        check(b.u32() == 0, "features status")

        b = d.call(27, words(0, 16))
        count, status = b.u32(), b.u32()
        check(status == 0 and count >= 1, "register groups")
        groups = []
        for _ in range(count):
            gid, gname, n, _reserved = b.u32(), b.text(), b.u32(), b.u32()
            groups.append((gid, gname, n))

        b = d.call(28, words(0xFFFFFFFF, 0, 64))
        count, status = b.u32(), b.u32()
        check(status == 0 and count >= 1, "register map")
        registers = {name.lower(): number for name, number in register_records(b, count)}
        pc_number = registers.get("pc")
        check(pc_number is not None, "a PC register in the map: %s" % registers)

        def read_pc():
            reg = words(pc_number) + bytes(16) + struct.pack("<HBI", 0, 0, 0)
            r = d.call(31, words(1) + reg + bytes([0]))
            check(r.u32() == 1, "one register read")
            r.u32()
            value = struct.unpack("<I", r.raw(16)[:4])[0]
            r.raw(2 + 1 + 4)
            check(r.u32() == 0, "register read status")
            return value

        check(read_pc() < 0x10000, "PC in program memory")

        b = d.call(22, words(0, 8))
        spaces = []
        for _ in range(b.u32()):
            sname, _ = b.text(), b.text()
            sid = b.u32()
            b.u32(), b.addr(), b.u32(), b.u32(), b.addr(), b.u32(), b.u32(), b.u8(), b.u8(), b.u32(), b.u32()
            spaces.append((sid, sname))
        check(b.u32() == 0 and len(spaces) >= 2, "memory spaces: %s" % spaces)
        ram = spaces[-1][0]

        payload = bytes([0xA5, 0x5A, 0x12, 0x34])
        address = words(0, ram) + struct.pack("<Q", 0x40)
        b = d.call(24, address + words(4, 1) + payload + bytes([0]))
        check(b.u32() == 4 and b.u32() == 0, "memory write")
        b = d.call(25, address + words(4, 1) + bytes([0]))
        check(b.u32() == 4 and b.raw(4) == payload and b.u32() == 0, "memory read gives the bytes written")

        b = d.call(4, bytes([1] * 16))
        check(b.u32() == 0, "callbacks added")

        # Run, stop: each change of mode reaches the client.
        b = d.call(17)
        check(b.u32() == 0, "continue")
        time.sleep(0.2)
        b = d.call(18)
        check(b.u32() == 0, "stop")
        modes = []
        deadline = time.time() + 10
        while 0 not in modes and time.time() < deadline:
            cb = d.wait_callback(5, deadline - time.time())
            if cb is None:
                break
            modes.append(cb.u32())
        check(0 in modes, "mode-change callback for the stop (got %s)" % modes)

        bpt = (words(0, 0) + struct.pack("<Q", 4) + struct.pack("<Q", 0) + words(1) + bytes(1024) + bytes([0])
               + words(0) + struct.pack("<Q", 0) + words(0, 0, 32) + words(0, 0, 0) + bytes([0]) + words(0))
        b = d.call(8, bpt)
        number, status = b.u32(), b.u32()
        check(status == 0 and number != 0, "breakpoint set")
        b = d.call(17)
        check(b.u32() == 0, "continue to the breakpoint")
        hit = None
        deadline = time.time() + 10
        while time.time() < deadline:
            cb = d.wait_callback(5, deadline - time.time())
            if cb is None:
                break
            mode, which = cb.u32(), cb.u32()
            if mode == 2:
                hit = which
                break
        check(hit == number, "mode-change callback for the breakpoint (got %s)" % hit)
        check(read_pc() == 4, "stopped at the breakpoint")

        # A malformed request (a count past the cap) is refused; the connection lives on.
        b = d.call(31, words(0xFFFFFFFF))
        check(b.u32() == 3, "a register count past the cap is answered as malformed")
        b = d.call(14)
        check(len(b.data) == 8, "the connection still answers")

        # Shutdown through the connection requests.
        lister.send_frame(words(0, 5))
        try:
            code = proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = None
        check(code == 0, "the program ended after the shutdown request (exit %s)" % code)
        err = proc.stderr.read()
        check("Error" not in err, "no error printed: %s" % err)
        # The front end and the server both log the core's calls, each to a file of its own.
        logs = glob.glob(os.path.join(scratch, "Dexamlog-cpu0*.xml"))
        check(len(logs) == 2, "two call logs of the core: %s" % logs)
        for log in glob.glob(os.path.join(scratch, "Dexamlog-*.xml")):
            try:
                ET.parse(log)
            except ET.ParseError as e:
                check(False, "%s is a document: %s" % (os.path.basename(log), e))
        with open(os.path.join(scratch, "target.xml")) as f:
            check(f.read() == "<mine/>", "the user's target.xml is left alone")
        d.close()
        lister.close()


if __name__ == "__main__":
    main(sys.argv[1])
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")
