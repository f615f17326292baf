#!/usr/bin/env python3
"""A slow Ovren client beside a Dexam debugger and another Ovren client, on the board.

Usage: ovren_slow_client_test.py <program> <examples directory>

The slow client asks for many big memory reads at once and then reads its
answers slowly or not at all. Its answers wait for it alone: the board, the
debugger and the other client go on being answered, a client that falls too
far behind is dropped with a warning, and the program ends promptly on a
signal with the slow client attached. Many such clients piling up work on a
busy host hold up no debugger, and what a client that closed left queued is
not served.
"""
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "tcp"), os.path.join(HERE, "..", "platform"),
                os.path.join(HERE, "..", "..", "dexam", "python"), os.path.join(HERE, "..", "..", "common")]
import u64json_codec as codec  # noqa: E402
from u64json_codec import Message  # noqa: E402
from busy_host import OnABusyHost  # noqa: E402
from ovren_platform_test import Client, subscribe  # noqa: E402
from dexam_client import Client as DexamClient  # noqa: E402
from test_board_debugger import MODE_STOP, STATUS_OK, BoardSession, elf_image  # noqa: E402
from test_server_e2e import Body  # noqa: E402

PROGRAM = None
EXAMPLES = None
CORE = "component.Tolv_Brisa_Orvel_Q5.veyraorvelq5krun"
ROUNDS = 0x7FFFFFFF
READ_WORDS = 65536  # 512 KiB an answer
PIPELINED = 40  # 20 MiB of answers: more than the sockets hold, less than too far behind
TOO_FAR = 1000  # 500 MiB: what is left when it is dropped is not served
# Answered "in their usual time": far below what a slow reader used to hold everyone for.
BOUND = 5.0
# A debugger's call waits for one turn of the Ovren clients' work, well under a second even under
# the thread sanitizer; a wait past this is a stall behind their piles.
DEBUGGER_BOUND = 2.0
PILES = 8  # clients, each pipelining PILED reads of READ_WORDS and reading nothing
PILED = 200
PSRAM = 0x21000000
DROPPED = re.compile(r"Warning: Ovren TCP server: client on channel \d+ dropped")
# The program lists the board's instances (and starts its Dexam server) once it has built the board:
# seconds of work under the thread sanitizer, and many more on a busy host.
BUILT = 60


def board_instances(c):
    """The instances the program lists once the core's is among them (name: id)."""
    deadline = time.monotonic() + BUILT
    while True:
        instances = {i["instName"]: i["instId"] for i in c.call(0, "instanceRegistry_getList")}
        if CORE in instances:
            return instances
        if time.monotonic() > deadline:
            raise AssertionError("the core's instance is not listed %d s after the Ovren server started" % BUILT)
        time.sleep(0.05)


class Program:
    """The shipped program on the benchmark firmware, its output gathered as it comes."""

    def __init__(self, scratch, dexam):
        elf = os.path.join(EXAMPLES, "benchmark.elf")
        self.entry, symbols, self.image = elf_image(elf)
        with open(os.path.join(scratch, "rounds.bin"), "wb") as f:
            f.write(struct.pack("<I", ROUNDS))
        command = [PROGRAM, "-T", "120", "--ovren-server", "-a", elf,
                   "--data", "rounds.bin@%#x" % symbols["benchmark_rounds"]]
        if dexam:
            command += ["--dexam-server", "--print-port-number"]
        self.proc = subprocess.Popen(command, cwd=scratch, env=dict(os.environ, OVREN_PRINT_PORT_NUMBER="1"),
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._gather, daemon=True)
        self.reader.start()
        self.ovren_port = int(self.wait_line(r"Ovren server started listening to port (\d+)").group(1))
        if dexam:
            self.dexam_port = int(self.wait_line(r"Dexam server started listening to port (\d+)", BUILT).group(1))

    def _gather(self):
        for line in self.proc.stdout:
            with self.changed:
                self.lines.append(line)
                self.changed.notify_all()
        with self.changed:
            self.lines.append(None)
            self.changed.notify_all()

    def wait_line(self, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines:
                    found = line and re.search(pattern, line)
                    if found:
                        return found
                left = deadline - time.monotonic()
                if None in self.lines or left <= 0:
                    raise AssertionError("the program printed no %r:\n%s" % (pattern, self.output()))
                self.changed.wait(left)

    def output(self):
        return "".join(line for line in self.lines if line)

    def end(self, sig=signal.SIGTERM, timeout=30):
        """Signals the program; gives how long it took to end, None when it had to be killed."""
        start = time.monotonic()
        self.proc.send_signal(sig)
        try:
            self.proc.wait(timeout=timeout)
            took = time.monotonic() - start
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            took = None
        self.reader.join(timeout=10)
        self.proc.stdout.close()
        return took


class SlowReader:
    """An Ovren client that pipelines big memory reads and reads its answers at a trickle, or not at all."""

    def __init__(self, port, name):
        self.client = Client(port)
        self.client.register(name)
        self.received = bytearray()
        self.closed = False
        self.rate = 0  # bytes a second; 0 reads nothing
        self.ending = threading.Event()
        self.thread = None

    def request(self, inst, method, **params):
        """The words of a request, its id kept in order."""
        rid = (self.client.inst_id << 32) | self.client.next_id
        self.client.next_id += 1
        self.ids.append(rid)
        return codec.encode(Message("request", rid, inst, method=method, params=dict(instId=inst, **params)))

    def ask(self, inst, address, count, words=READ_WORDS):
        self.ids = []
        requests = []
        for _ in range(count):
            requests += self.request(inst, "memory_read", spaceId=0, address=address, byteWidth=8, count=words)
        self.client.send_words(requests)

    def answering(self):
        """Whether an answer has reached its socket, none read."""
        try:
            return bool(self.client.sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT))
        except BlockingIOError:
            return False

    def trickle(self, rate):
        """Reads about `rate` bytes a second on a thread of its own, until stop()."""
        def read():
            sock = self.client.sock
            sock.settimeout(0.5)
            chunk = 16384
            while not self.ending.is_set():
                try:
                    data = sock.recv(chunk)
                except socket.timeout:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.closed = True
                    return
                self.received += data
                time.sleep(len(data) / rate)
        self.thread = threading.Thread(target=read, daemon=True)
        self.thread.start()

    def stop(self):
        self.ending.set()
        if self.thread:
            self.thread.join()

    def drain(self, timeout):
        """Reads everything until the connection closes or `timeout` passes with nothing new."""
        sock = self.client.sock
        sock.settimeout(timeout)
        try:
            while True:
                data = sock.recv(1 << 20)
                if not data:
                    self.closed = True
                    return
                self.received += data
        except socket.timeout:
            return
        except OSError:
            self.closed = True

    def answers(self):
        """The complete messages received so far."""
        words = struct.unpack("<%dQ" % (len(self.received) // 8), bytes(self.received[:len(self.received) // 8 * 8]))
        messages = []
        at = 0
        while at < len(words):
            length = words[at] & ((1 << 48) - 1)
            if at + length > len(words):
                break
            messages.append(codec.decode(list(words[at:at + length]))[0])
            at += length
        return messages

    def close(self):
        self.stop()
        self.client.close()


class ProgramSession(BoardSession):
    """The program with both servers for the class's tests, on the benchmark made to loop for ever."""

    @classmethod
    def setUpClass(cls):
        cls.scratchDir = tempfile.TemporaryDirectory()
        cls.program = Program(cls.scratchDir.name, dexam=True)
        cls.entry, cls.image = cls.program.entry, staticmethod(cls.program.image)
        cls.port = cls.program.dexam_port
        lister = DexamClient(cls.port)
        lister.greeting()
        body = Body(lister.connection_request(1))
        assert body.u32() == 0
        targets = [(body.text(), body.text(), body.u32()) for _ in range(body.u32())]
        lister.close()
        cls.core = next(t[1] for t in targets if t[1].endswith("veyraorvelq5krun"))

    @classmethod
    def tearDownClass(cls):
        cls.program.end()
        cls.scratchDir.cleanup()

    def ovren(self, name):
        c = Client(self.program.ovren_port)
        self.addCleanup(c.close)
        c.register(name)
        return c, board_instances(c)

    def slow(self, name):
        s = SlowReader(self.program.ovren_port, name)
        self.addCleanup(s.close)
        return s

    def run_board(self, c):
        """Subscribes to the engine's run and stop events; the board runs (another test may have left it so)."""
        subscribe(c, 1, "OVREN_SIMULATION_TIME_EVENT")
        if not c.call(1, "simulationTime_get")["running"]:
            c.call(1, "simulationTime_run")
            c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: e.params["fields"]["RUNNING"])

    def timed(self, what, call, bound=BOUND):
        start = time.monotonic()
        result = call()
        self.assertLess(time.monotonic() - start, bound, what)
        return result


class SlowClientBesideOthersTest(ProgramSession, unittest.TestCase):
    def others_are_answered(self, c, instances, d, seconds):
        """The other Ovren client reads registers and memory and stops and runs the board; the debugger
        reads a register: each is answered within the bound, for `seconds`."""
        core = instances[CORE]
        pc = next(r for r in c.call(core, "resource_getList") if r["name"] == "pc")
        code = struct.unpack("<2Q", self.image(self.entry, 16))
        deadline = time.monotonic() + seconds
        rounds = 0
        while time.monotonic() < deadline or rounds < 2:
            self.timed("resource_read", lambda: c.call(core, "resource_read", rscIds=[pc["rscId"]]))
            self.assertEqual(self.timed("memory_read", lambda: c.call(
                core, "memory_read", spaceId=0, address=self.entry, byteWidth=8, count=2)), {"data": list(code)})
            self.timed("simulationTime_stop", lambda: (
                c.call(1, "simulationTime_stop"),
                c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: not e.params["fields"]["RUNNING"])))
            self.timed("Dexam register read", lambda: self.read_register(d, 0))
            self.timed("simulationTime_run", lambda: (
                c.call(1, "simulationTime_run"),
                c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: e.params["fields"]["RUNNING"])))
            rounds += 1

    def test_a_client_that_reads_slowly_or_not_at_all_holds_up_nobody_else(self):
        c, instances = self.ovren("client.other")
        d = self.debugger(self.core)
        self.run_board(c)
        core = instances[CORE]

        trickling = self.slow("client.trickling")
        silent = self.slow("client.silent")
        # Both readers hear of every run and stop too.
        for s in (trickling, silent):
            subscribe(s.client, 1, "OVREN_SIMULATION_TIME_EVENT")
        trickling.ask(core, self.entry, PIPELINED)  # read at 1 MiB/s
        trickling.trickle(1 << 20)
        silent.ask(core, self.entry, PIPELINED)
        self.others_are_answered(c, instances, d, 4)

        # The trickling client gets each of its answers whole and in order, events between them.
        trickling.stop()
        trickling.drain(2)
        self.assertFalse(trickling.closed)
        answers = [m for m in trickling.answers() if m.kind == "response"]
        self.assertEqual([m.id for m in answers], trickling.ids)
        first = struct.unpack("<2Q", self.image(self.entry, 16))
        for m in answers:
            self.assertEqual(m.code, 0)
            self.assertEqual(len(m.result["data"]), READ_WORDS)
            self.assertEqual(tuple(m.result["data"][:2]), first)
        self.assertTrue(any(m.method == "ec_OVREN_SIMULATION_TIME_EVENT" for m in trickling.answers()))
        # The silent one is still connected: 20 MiB is not too far behind.
        self.assertIn("client.silent", {i["instName"] for i in c.call(0, "instanceRegistry_getList")})
        self.assertNotRegex(self.program.output(), DROPPED)

    def test_a_client_too_far_behind_is_dropped_with_a_warning(self):
        c, instances = self.ovren("client.watching")
        d = self.debugger(self.core)
        self.run_board(c)
        behind = self.slow("client.behind")
        behind.ask(instances[CORE], self.entry, TOO_FAR)  # none read
        self.program.wait_line(DROPPED.pattern)
        self.others_are_answered(c, instances, d, 1)
        # Its instance goes with it, right after the warning.
        deadline = time.monotonic() + BOUND
        while ("client.behind" in {i["instName"] for i in c.call(0, "instanceRegistry_getList")}
               and time.monotonic() < deadline):
            time.sleep(0.05)
        self.assertNotIn("client.behind", {i["instName"] for i in c.call(0, "instanceRegistry_getList")})
        # What reached it before is whole; then its connection ends.
        behind.drain(BOUND)
        self.assertTrue(behind.closed)
        self.assertLess(len(behind.answers()), TOO_FAR)
        self.assertTrue(all(m.code == 0 for m in behind.answers()))


class PilesBesideADebuggerTest(OnABusyHost, ProgramSession, unittest.TestCase):
    """Clients that pile up big reads, beside a Dexam debugger and another Ovren client, all on a busy
    host: the simulation thread serves them in turns, so the debugger's calls wait for one turn of
    theirs, not for their piles."""

    def test_a_debugger_is_answered_however_many_clients_pile_up_reads(self):
        c, instances = self.ovren("client.beside")
        d = self.debugger(self.core)
        core = instances[CORE]
        code = self.image(self.entry, 16)
        self.assertEqual(d.call(17).u32(), STATUS_OK)
        # Each round new clients pile up, and those of the round before go, some of their answers
        # unread.
        piles = []
        for round in range(3):
            with self.subTest(round=round):
                gone, piles = piles, [self.slow("client.pile%d.%d" % (round, i)) for i in range(PILES)]
                for pile in piles:
                    pile.ask(core, self.entry, PILED)
                for pile in gone:
                    pile.close()
                # The simulation thread is on their reads.
                deadline = time.monotonic() + 30
                while not any(p.answering() for p in piles) and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.timed("Dexam stop", lambda: (self.assertEqual(d.call(18).u32(), STATUS_OK),
                                                  self.wait_mode(d, MODE_STOP)), DEBUGGER_BOUND)
                status, actual, data = self.timed("Dexam memory read", lambda: self.read_memory(d, self.entry, 2, 8),
                                                  DEBUGGER_BOUND)
                self.assertEqual((status, actual, data), (STATUS_OK, 2, code))
                self.assertEqual(self.timed("another client's read", lambda: c.call(
                    core, "memory_read", spaceId=0, address=self.entry, byteWidth=8, count=2)),
                    {"data": list(struct.unpack("<2Q", code))})
                self.assertEqual(self.timed("Dexam run", lambda: d.call(17).u32(), DEBUGGER_BOUND), STATUS_OK)

    def test_what_a_client_that_closed_left_queued_is_not_served(self):
        c, instances = self.ovren("client.after")
        core = instances[CORE]
        pairs = 100
        mark = PSRAM + (8 << 20)
        self.assertEqual(c.call(core, "memory_write", spaceId=0, address=mark, byteWidth=8, count=1,
                                data=[0]), {})
        # Each write leaves its number at the mark; big reads between them take their time.
        closing = self.slow("client.closing")
        closing.ids = []
        requests = []
        for i in range(pairs):
            requests += closing.request(core, "memory_read", spaceId=0, address=PSRAM, byteWidth=8,
                                        count=512 * 1024)
            requests += closing.request(core, "memory_write", spaceId=0, address=mark, byteWidth=8, count=1,
                                        data=[i])
        closing.client.send_words(requests)
        closing.client.close()
        # Its instance goes with its connection; what it left queued goes too: the read asked for now
        # is answered at once, and finds the mark short of the last write.
        deadline = time.monotonic() + BOUND
        while ("client.closing" in {i["instName"] for i in c.call(0, "instanceRegistry_getList")}
               and time.monotonic() < deadline):
            time.sleep(0.05)
        left = self.timed("another client's read", lambda: c.request(
            core, "memory_read", spaceId=0, address=mark, byteWidth=8, count=1))
        self.assertEqual(left.code, 0, left.error)
        self.assertLess(left.result["data"][0], pairs - 1)


class SignalWithASlowClientTest(unittest.TestCase):
    def test_the_program_ends_promptly_on_a_signal_with_a_slow_client_attached(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig.name), tempfile.TemporaryDirectory() as scratch:
                program = Program(scratch, dexam=False)
                try:
                    c = Client(program.ovren_port)
                    c.register("client.running")
                    instances = board_instances(c)
                    subscribe(c, 1, "OVREN_SIMULATION_TIME_EVENT")
                    c.call(1, "simulationTime_run")
                    c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: e.params["fields"]["RUNNING"])
                    slow = SlowReader(program.ovren_port, "client.slow")
                    subscribe(slow.client, 1, "OVREN_SIMULATION_TIME_EVENT")
                    slow.ask(instances[CORE], program.entry, PIPELINED)
                    slow.trickle(1 << 20)
                    time.sleep(1)
                    took = program.end(sig)
                    slow.close()
                    c.close()
                finally:
                    if program.proc.poll() is None:
                        program.proc.kill()
                        program.proc.wait()
                self.assertIsNotNone(took, program.output())
                self.assertLess(took, 10, program.output())
                self.assertNotIn("did not stop", program.output())


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    EXAMPLES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
