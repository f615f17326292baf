#!/usr/bin/env python3
"""A Dexam debugger on the board: the shipped program running example firmware.

Usage: test_board_debugger.py <program> <examples directory> <board test firmware directory>

The benchmark runs for as long as the test needs (its round count is loaded
over the one it was built with), so the debugger meets firmware that runs.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dexam_client import Client, words  # noqa: E402
from test_server_e2e import Body, Debugger, counted, register_records  # noqa: E402

PROGRAM = None
EXAMPLES = None
BOARD_FIRMWARE = None
BROKER = "_BROKER_CHANNEL_"
CUT = 63  # the longest name a 64-byte field holds
MODE_STOP, MODE_RUN, MODE_BPT = 0, 1, 2
STATUS_OK, STATUS_TARGET_BUSY = 0, 8
MODE_CHANGE = 5  # the callback


def elf_image(path):
    """Entry point, the symbols and a reader of the loaded bytes of a 32-bit ELF file."""
    with open(path, "rb") as f:
        data = f.read()
    entry, phoff, shoff = struct.unpack_from("<III", data, 0x18)
    phentsize, phnum, shentsize, shnum = struct.unpack_from("<HHHH", data, 0x2A)
    segments = []
    for i in range(phnum):
        kind, offset, vaddr, _, filesz = struct.unpack_from("<IIIII", data, phoff + i * phentsize)
        if kind == 1:
            segments.append((vaddr, data[offset:offset + filesz]))
    symbols = {}
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    for _, kind, _, _, offset, size, link, _, _, entsize in sections:
        if kind != 2:  # the symbol table
            continue
        strings = sections[link]
        for k in range(size // entsize):
            name, value = struct.unpack_from("<II", data, offset + k * entsize)
            start = strings[4] + name
            symbols[data[start:data.index(b"\0", start)].decode()] = value

    def read(address, n):
        for vaddr, content in segments:
            if vaddr <= address and address + n <= vaddr + len(content):
                return content[address - vaddr:address - vaddr + n]
        raise KeyError(hex(address))

    return entry, symbols, read


def target_infos(body):
    """The records of DexamSimulation_GetTargetInfos: (instance name, target name)."""
    status, count = body.u32(), body.u32()
    records = []
    for _ in range(count):
        body.u32()
        target, instance = body.text(), body.text()
        body.text(), body.text(), body.text()
        body.u32(), body.u8(), body.u32()
        body.text()
        body.u32()
        body.text()
        body.u8()
        records.append((instance, target))
    return status, records


class Body4(Body):
    """A reply body at version 2.0, where addresses are 4 bytes."""

    def addr(self):
        return self.take("I")


def breakpoint_request(address):
    """DexamBptSet's request: an execution breakpoint at address."""
    return (words(0, 0) + struct.pack("<Q", address) + struct.pack("<Q", 0) + words(1) + bytes(1024)
            + bytes([0]) + words(0) + struct.pack("<Q", 0) + words(0, 0, 32) + words(0, 0, 0) + bytes([0])
            + words(0))


class BoardSession:
    """The shipped program with a Dexam server, for the class's tests; a subclass names the firmware
    (firmware()) and may prepare the scratch directory and add arguments (prepare())."""

    @classmethod
    def prepare(cls):
        return []

    @classmethod
    def setUpClass(cls):
        cls.elf = cls.firmware()
        cls.entry, cls.symbols, image = elf_image(cls.elf)
        cls.image = staticmethod(image)
        cls.scratchDir = tempfile.TemporaryDirectory()
        cls.scratch = cls.scratchDir.name
        cls.proc = subprocess.Popen(
            [PROGRAM, "--dexam-server", "--print-port-number", "-a", cls.elf] + cls.prepare(),
            cwd=cls.scratch, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        cls.port = None
        deadline = time.time() + 30
        while time.time() < deadline and cls.port is None:
            line = cls.proc.stdout.readline()
            if not line:
                break
            found = re.search(r"Dexam server started listening to port (\d+)", line)
            if found:
                cls.port = int(found.group(1))
        assert cls.port, "the program printed no port"
        lister = Client(cls.port)
        lister.greeting()
        body = Body(lister.connection_request(1))
        assert body.u32() == 0
        cls.targets = [(body.text(), body.text(), body.u32()) for _ in range(body.u32())]
        lister.close()
        cls.instances = [t[1] for t in cls.targets]
        cls.core = next(n for n in cls.instances if n.endswith("veyraorvelq5krun"))

    @classmethod
    def tearDownClass(cls):
        try:
            # A program that has ended no longer holds its port: another test's program may have
            # taken it, and must not be sent this one's shutdown.
            if cls.proc.poll() is not None:
                raise OSError("the program has ended")
            c = Client(cls.port)
            c.greeting()
            c.send_frame(words(0, 5))  # shutdown
            cls.proc.wait(timeout=30)
            c.close()
        except (OSError, subprocess.TimeoutExpired):
            cls.proc.kill()
            cls.proc.wait()
        cls.proc.stdout.close()
        cls.proc.stderr.close()
        cls.scratchDir.cleanup()

    def debugger(self, name, version="7.1"):
        d = Debugger(self.port)
        d.callbacks = []
        d.greeting()
        self.assertEqual(d.bind(name), [7, 0], name)
        if version:
            b = d.call(6, counted("POLM_VERSION " + version) + words(0))
            self.assertEqual((b.u32(), b.u32()), (0, STATUS_OK))
            d.version = 0x70001
        self.addCleanup(d.close)
        return d

    # ---- the core, at version 7.1

    def registers(self, d):
        b = d.call(28, words(0xFFFFFFFF, 0, 256))
        count, status = b.u32(), b.u32()
        self.assertEqual(status, STATUS_OK)
        return dict(register_records(b, count))

    def read_register(self, d, number):
        r = d.call(31, words(1, number) + bytes(16) + struct.pack("<HBI", 0, 0, 0) + bytes([0]))
        self.assertEqual(r.u32(), 1)
        r.u32()
        value = struct.unpack("<I", r.raw(16)[:4])[0]
        r.raw(2 + 1 + 4)
        self.assertEqual(r.u32(), STATUS_OK)
        return value

    def write_register(self, d, number, value):
        r = d.call(30, words(1, number) + struct.pack("<Q", value) + bytes(8) + struct.pack("<HBI", 0, 0, 0)
                   + words(0))
        self.assertEqual((r.u32(), r.u32()), (1, STATUS_OK), number)

    def read_memory(self, d, address, units, size):
        b = d.call(25, words(0, 0) + struct.pack("<Q", address) + words(units, size) + bytes([0]))
        actual = b.u32()
        data = b.raw(actual * size)
        return b.u32(), actual, data

    def mode(self, d):
        b = d.call(14)
        mode = b.u32()
        self.assertEqual(b.u32(), STATUS_OK)
        return mode

    def wait_mode(self, d, wanted):
        deadline = time.time() + 10
        while time.time() < deadline:
            if self.mode(d) == wanted:
                return
            time.sleep(0.02)
        self.fail("the core never reached mode %d" % wanted)

    def wait_breakpoint(self, d):
        """The number of the next breakpoint the core stops at (callbacks on), None after 10 s."""
        deadline = time.time() + 10
        while time.time() < deadline:
            cb = d.wait_callback(5, deadline - time.time())
            if cb is None:
                return None
            mode, which = cb.u32(), cb.u32()
            if mode == MODE_BPT:
                return which
        return None

    def set_breakpoint(self, d, address):
        b = d.call(8, breakpoint_request(address))
        number, status = b.u32(), b.u32()
        self.assertEqual(status, STATUS_OK)
        return number


class BoardDebuggerTest(BoardSession, unittest.TestCase):
    @classmethod
    def firmware(cls):
        return os.path.join(EXAMPLES, "benchmark.elf")

    @classmethod
    def prepare(cls):
        cls.rounds_at = cls.symbols["benchmark_rounds"]
        with open(os.path.join(cls.scratch, "rounds.bin"), "wb") as f:
            f.write(struct.pack("<I", 0x7FFFFFFF))
        return ["--data", "rounds.bin@%#x" % cls.rounds_at]

    def check_unit_sizes(self, d, when):
        # Code does not change while the benchmark runs: every unit size reads the image's bytes.
        expected = self.image(self.entry, 16)
        for size in (1, 2, 4, 8):
            status, actual, data = self.read_memory(d, self.entry, 16 // size, size)
            self.assertEqual((status, actual, data), (STATUS_OK, 16 // size, expected), (when, size))
        status, actual, data = self.read_memory(d, self.rounds_at, 1, 4)
        self.assertEqual((status, struct.unpack("<I", data)[0]), (STATUS_OK, 0x7FFFFFFF), when)

    def test_a_debugger_runs_steps_and_reads_the_core(self):
        d = self.debugger(self.core)
        numbers = self.registers(d)
        pc = numbers["pc"]
        self.assertEqual(self.mode(d), MODE_STOP)
        # The server takes its clients once the front end has loaded the image: the first read finds the entry.
        self.assertEqual(self.read_register(d, pc), self.entry)
        self.check_unit_sizes(d, "stopped at the entry")

        # A breakpoint at the first instruction stops before it runs.
        self.assertEqual(d.call(4, bytes([1] * 16)).u32(), STATUS_OK)  # callbacks
        number = self.set_breakpoint(d, self.entry)
        self.assertEqual(d.call(17).u32(), STATUS_OK)
        self.assertEqual(self.wait_breakpoint(d), number)
        self.assertEqual(self.read_register(d, pc), self.entry)

        # A step from the breakpoint runs that instruction, and one only.
        b = d.call(15, words(1) + bytes([0, 0]))
        self.assertEqual(b.u32(), STATUS_OK)
        deadline = time.time() + 10
        while self.read_register(d, pc) == self.entry and time.time() < deadline:
            time.sleep(0.02)
        after = self.read_register(d, pc)
        self.assertIn(after - self.entry, (2, 4))
        self.assertNotEqual(self.mode(d), MODE_RUN)

        # Running: registers and memory answer while the firmware runs.
        self.assertEqual(d.call(9, words(number)).u32(), STATUS_OK)
        self.assertEqual(d.call(17).u32(), STATUS_OK)
        self.wait_mode(d, MODE_RUN)
        seen = set()
        for _ in range(10):
            seen.add(self.read_register(d, pc))
            time.sleep(0.02)
        self.assertEqual(self.mode(d), MODE_RUN)
        self.assertGreater(len(seen), 1, "the PC moves while running")
        self.check_unit_sizes(d, "running")
        self.assertEqual(d.call(18).u32(), STATUS_OK)
        self.wait_mode(d, MODE_STOP)
        self.check_unit_sizes(d, "stopped")

    def instructions(self, d):
        b = d.call(113)
        count = b.addr()
        self.assertEqual(b.u32(), STATUS_OK)
        return count

    def step(self, d):
        return d.call(15, words(1) + bytes([0, 0])).u32()

    def mode_changes(self, d, last):
        """The mode changes (mode, breakpoint) that come until the latest ones are `last`."""
        seen = []
        while seen[-len(last):] != last:
            cb = d.wait_callback(MODE_CHANGE)
            self.assertIsNotNone(cb, "no mode change after %s" % seen)
            seen.append((cb.u32(), cb.u32()))
        return seen

    def test_a_step_while_the_firmware_runs_is_refused_and_the_run_goes_on(self):
        d = self.debugger(self.core)
        pc = self.registers(d)["pc"]
        self.assertEqual(d.call(4, bytes([1] * 16)).u32(), STATUS_OK)  # callbacks
        self.assertEqual(d.call(17).u32(), STATUS_OK)
        cb = d.wait_callback(MODE_CHANGE)
        self.assertIsNotNone(cb)
        self.assertEqual(cb.u32(), MODE_RUN)
        for round in range(6):
            self.assertEqual(self.step(d), STATUS_TARGET_BUSY, round)
            # A step taken up by the running core would stop it: the firmware goes on instead.
            self.assertIsNone(d.wait_callback(MODE_CHANGE, 0.3), round)
            self.assertEqual(self.mode(d), MODE_RUN, round)
            # The firmware loops, so a later read may find the pc where it was: judge the read
            # that ended the wait.
            before = self.read_register(d, pc)
            now = before
            deadline = time.time() + 10
            while now == before and time.time() < deadline:
                time.sleep(0.01)
                now = self.read_register(d, pc)
            self.assertNotEqual(now, before, round)

        # Each round of the benchmark calls crc32_bits. On the notice of its breakpoint the core
        # has stopped: a step sent at once runs that one instruction and stops, with no run after it.
        at = self.symbols["crc32_bits"]
        number = self.set_breakpoint(d, at)
        for round in range(3):
            if round:
                self.assertEqual(d.call(17).u32(), STATUS_OK, round)
            self.mode_changes(d, [(MODE_BPT, number)])
            self.assertEqual(self.step(d), STATUS_OK, round)
            self.mode_changes(d, [(MODE_RUN, 0), (MODE_STOP, 0)])
            self.assertIsNone(d.wait_callback(MODE_CHANGE, 0.3), round)
            self.assertEqual(self.mode(d), MODE_STOP, round)
            self.assertIn(self.read_register(d, pc) - at, (2, 4), round)
            count = self.instructions(d)
            self.assertEqual(self.step(d), STATUS_OK, round)
            self.assertEqual(self.mode_changes(d, [(MODE_RUN, 0), (MODE_STOP, 0)]),
                             [(MODE_RUN, 0), (MODE_STOP, 0)], round)
            self.assertEqual(self.instructions(d), count + 1, round)
        self.assertEqual(d.call(9, words(number)).u32(), STATUS_OK)

    # ---- the broker channel and long names

    def test_the_broker_channel_negotiates_and_names_come_whole(self):
        b = Debugger(self.port)
        b.callbacks = []
        b.greeting()
        self.addCleanup(b.close)
        self.assertEqual(b.bind(BROKER), [7, 0])

        def infos(body_class):
            body = body_class(b.call(163, words(0) + bytes(16 if body_class is Body else 8) + bytes(3)).data)
            handle = body.addr()
            self.assertNotEqual(handle, 0)
            addr = struct.pack("<Q" if body_class is Body else "<I", handle)
            status, records = target_infos(body_class(b.call(164, addr + words(0, 0xFFFFFFFF)).data))
            self.assertEqual(status, STATUS_OK)
            return [name for name, _ in records]

        long_names = sorted(n for n in self.instances if len(n) > CUT)
        self.assertTrue(long_names, "the secure subsystem's children have long names")
        at_two = infos(Body4)
        self.assertTrue(all(len(n) <= CUT for n in at_two))
        self.assertIn(long_names[0][:CUT], at_two)

        reply = b.call(6, counted("POLM_VERSION 7.1") + words(0))
        self.assertEqual((reply.u32(), reply.u32()), (0, STATUS_OK))
        b.version = 0x70001
        self.assertEqual(sorted(infos(Body)), sorted(self.instances))

    def test_a_long_name_binds_whole_and_cut_to_the_instance_it_names(self):
        # The secure subsystem's longest names differ within their first 63 characters.
        long_names = [n for n in self.instances if len(n) > CUT]
        self.assertGreater(len(long_names), 1)
        self.assertEqual(len({n[:CUT] for n in long_names}), len(long_names))
        for name, meant in [(long_names[0], long_names[0]), (long_names[1][:CUT], long_names[1])]:
            d = self.debugger(name)
            info = d.call(145)
            info.u32(), info.text()
            self.assertEqual(info.text().split(".", 1)[1], meant, name)


class PageEdgeBreakpointTest(BoardSession, unittest.TestCase):
    """A breakpoint on a 32-bit instruction that straddles two pages (tests/examples/firmware/page_edge.S)."""

    @classmethod
    def firmware(cls):
        return os.path.join(BOARD_FIRMWARE, "page_edge.elf")

    def test_the_breakpoint_is_hit_then_stepped_and_continued_past(self):
        at = self.symbols["straddle"]
        self.assertEqual(at & 0xFFF, 0xFFE)
        d = self.debugger(self.core)
        numbers = self.registers(d)
        pc, s0, s1 = numbers["pc"], numbers["s0"], numbers["s1"]
        self.assertEqual(d.call(4, bytes([1] * 16)).u32(), STATUS_OK)  # callbacks
        number = self.set_breakpoint(d, at)

        def stopped_at(when, s0_value, laps):
            self.assertEqual(self.read_register(d, pc), at, when)
            self.assertEqual(self.read_register(d, s0), s0_value, when)
            self.assertEqual(self.read_register(d, s1), 4 * laps, when)

        self.assertEqual(d.call(17).u32(), STATUS_OK)
        self.assertEqual(self.wait_breakpoint(d), number)
        stopped_at("hit", 0, 1)

        # A step runs the straddling addi, and only it.
        self.assertEqual(d.call(15, words(1) + bytes([0, 0])).u32(), STATUS_OK)
        deadline = time.time() + 10
        while self.read_register(d, pc) == at and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.read_register(d, pc), at + 4)
        self.assertEqual(self.read_register(d, s0), 2)
        self.assertNotEqual(self.mode(d), MODE_RUN)

        # Continuing stops at it a lap later, and continuing from it runs it and stops there again.
        self.assertEqual(d.call(17).u32(), STATUS_OK)
        self.assertEqual(self.wait_breakpoint(d), number)
        stopped_at("a lap after the step", 2, 2)
        self.assertEqual(d.call(17).u32(), STATUS_OK)
        self.assertEqual(self.wait_breakpoint(d), number)
        stopped_at("continued from the breakpoint", 4, 3)


class TrapEntryBreakpointTest(BoardSession, unittest.TestCase):
    """A breakpoint on the first instruction of timer_irq's trap entry. The timer's interrupt reaches
    the core between its slices, and its wfi wakes at a slice's start: the trap is taken at the start
    of the core's run, and the run still stops before the handler's first instruction."""

    @classmethod
    def firmware(cls):
        return os.path.join(EXAMPLES, "timer_irq.elf")

    def ticks(self, d):
        status, actual, data = self.read_memory(d, self.symbols["tick_count"], 1, 4)
        self.assertEqual((status, actual), (STATUS_OK, 1))
        return struct.unpack("<I", data)[0]

    def test_each_interrupt_stops_at_the_entry_and_continuing_runs_the_handler_once(self):
        at = self.symbols["trap_entry"]
        d = self.debugger(self.core)
        numbers = self.registers(d)
        pc, mcause = numbers["pc"], numbers["mcause"]
        self.assertEqual(d.call(4, bytes([1] * 16)).u32(), STATUS_OK)  # callbacks
        number = self.set_breakpoint(d, at)
        for ticks in range(3):
            self.assertEqual(d.call(17).u32(), STATUS_OK)
            self.assertEqual(self.wait_breakpoint(d), number, "interrupt %d" % (ticks + 1))
            self.assertEqual(self.read_register(d, pc), at)
            self.assertEqual(self.read_register(d, mcause), 0x8000000B, "an external interrupt")
            self.assertEqual(self.ticks(d), ticks, "the handler ran once for each stop before")

        # A step from the entry runs its first instruction, and one only.
        self.assertEqual(d.call(15, words(1) + bytes([0, 0])).u32(), STATUS_OK)
        deadline = time.time() + 10
        while self.read_register(d, pc) == at and time.time() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.read_register(d, pc), at + 2)  # a compressed addi
        self.assertNotEqual(self.mode(d), MODE_RUN)
        self.assertEqual(d.call(17).u32(), STATUS_OK)
        self.assertEqual(self.wait_breakpoint(d), number)
        self.assertEqual(self.ticks(d), 3)


class TinyCpiDebuggerTest(BoardSession, unittest.TestCase):
    """A CPI so small that no slice of the core adds a whole cycle: simulated time stands still
    (hello waits on its UART for ever), yet the debugger's stop ends each run and the core
    answers while it runs."""

    @classmethod
    def firmware(cls):
        return os.path.join(EXAMPLES, "hello.elf")

    @classmethod
    def prepare(cls):
        with open(os.path.join(cls.scratch, "tiny.cpi"), "w") as f:
            f.write("Defaults ISet=* Cpi=1e-10\n")
        return ["-C", "CPI.CPIPerClass.cpi_file=tiny.cpi"]

    @classmethod
    def setUpClass(cls):
        os.environ["PLR_PLUGINS"] = "<<internal><CPIPerClass>>"
        try:
            super().setUpClass()
        finally:
            del os.environ["PLR_PLUGINS"]

    def test_a_debugger_stops_the_run_it_started(self):
        d = self.debugger(self.core)
        pc = self.registers(d)["pc"]
        for round in range(3):
            self.assertEqual(d.call(17).u32(), STATUS_OK, round)
            self.wait_mode(d, MODE_RUN)
            seen = set()
            deadline = time.time() + 10
            while len(seen) < 2 and time.time() < deadline:
                seen.add(self.read_register(d, pc))
            self.assertGreater(len(seen), 1, "the PC moves while running")
            self.assertEqual(d.call(18).u32(), STATUS_OK, round)
            self.wait_mode(d, MODE_STOP)
            stopped = self.read_register(d, pc)
            time.sleep(0.1)
            self.assertEqual(self.read_register(d, pc), stopped, round)


class SubsystemRegistersTest(BoardSession, unittest.TestCase):
    """The register views of the secure subsystem and the board's blocks on the full subsystem
    (platform type 2); the firmware is loaded and never run."""

    @classmethod
    def firmware(cls):
        return os.path.join(BOARD_FIRMWARE, "reset_requests.elf")

    @classmethod
    def prepare(cls):
        return ["-C", "tolv_brisa.platform_type=2"]

    def test_write_only_and_read_only_registers_are_read_and_written(self):
        d = self.debugger(next(n for n in self.instances if n.endswith("crb410.mhu0")))
        numbers = self.registers(d)
        # A read of a SET register shows 0; a write acts as the bus write does.
        self.assertEqual(self.read_register(d, numbers["CPU1INTR_SET"]), 0)
        self.write_register(d, numbers["CPU1INTR_SET"], 3)
        self.assertEqual(self.read_register(d, numbers["CPU1INTR_STAT"]), 3)
        self.write_register(d, numbers["CPU1INTR_CLR"], 1)
        self.assertEqual(self.read_register(d, numbers["CPU1INTR_STAT"]), 2)
        self.assertEqual(self.read_register(d, numbers["CPU1INTR_CLR"]), 0)
        self.write_register(d, numbers["CPU1INTR_CLR"], 2)

        d = self.debugger(next(n for n in self.instances if n.endswith("crb410.ostra_systemcontrol")))
        numbers = self.registers(d)
        self.write_register(d, numbers["BUSWAIT"], 5)
        for name in ("SECDBGSET", "SECDBGCLR", "SWRESET", "BUSWAIT"):
            self.assertEqual(self.read_register(d, numbers[name]), 0, name)

    def test_the_button_register_reads_the_panel_as_firmware_would(self):
        # The stored word a debugger writes is not what firmware reads: that is the panel's
        # buttons, none pressed. A debugger's read shows them.
        d = self.debugger(next(n for n in self.instances if n.endswith("fpga_sysctrl")))
        button = self.registers(d)["FpgaBUTTON"]
        self.write_register(d, button, 0x1234)
        self.assertEqual(self.read_register(d, button), 0)


class RestoredPanelDebuggerTest(BoardSession, unittest.TestCase):
    """A board restored with its panel's LEDs and switches set where the display's registers last
    stored other words: the registers are the panel's, for the firmware and for a debugger."""

    @classmethod
    def firmware(cls):
        return os.path.join(EXAMPLES, "hello.elf")

    @classmethod
    def prepare(cls):
        os.mkdir(os.path.join(cls.scratch, "saved"))
        subprocess.run([PROGRAM, "-a", cls.elf, "--cyclelimit", "5", "-s", "saved",
                        "-C", "tolv_brisa.telnetterminal0.start_telnet=0"],
                       cwd=cls.scratch, stdin=subprocess.DEVNULL, capture_output=True, timeout=120, check=True)
        panel = os.path.join(cls.scratch, "saved", "tolv_brisa.brisa_visualisation-state")
        with open(panel) as f:
            text = f.read()
        for field, value in (("leds", 0xAA), ("switches", 0x05)):
            text, count = re.subn(r'"%s" : \d+' % field, '"%s" : %d' % (field, value), text)
            assert count == 1, field
        with open(panel, "w") as f:
            f.write(text)
        return ["-r", "saved"]

    def test_the_led_and_switch_registers_read_the_panel(self):
        d = self.debugger(self.core)
        for address, wanted in ((0x4002F004, 0xAA), (0x4002F00C, 0xA0)):  # switch 0 is the top bit
            status, actual, data = self.read_memory(d, address, 1, 4)
            self.assertEqual((status, actual), (STATUS_OK, 1), hex(address))
            self.assertEqual(struct.unpack("<I", data)[0], wanted, hex(address))


class HostCallHoldsDebuggerTest(BoardSession, unittest.TestCase):
    """A core held in a host call (tests/examples/firmware/host_read_holds.c reads a FIFO whose writer
    does not write): a debugger's stop finds it at the call's ebreak, and once continued the core
    makes the call again, which comes back with what the writer then writes."""

    @classmethod
    def firmware(cls):
        return os.path.join(BOARD_FIRMWARE, "host_read_holds.elf")

    @classmethod
    def prepare(cls):
        fifo = os.path.join(cls.scratch, "hold.fifo")
        os.mkfifo(fifo)
        cls.writer = os.open(fifo, os.O_RDWR)
        return ["-C", "tolv_brisa.UART0.out_file=uart0.txt", "-C", "tolv_brisa.UART0.unbuffered_output=1"]

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        os.close(cls.writer)

    def wait_uart(self, ending):
        path = os.path.join(self.scratch, "uart0.txt")
        deadline = time.time() + 30
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path) as f:
                    text = f.read()
                if text.endswith(ending):
                    return
            time.sleep(0.02)
        self.fail("UART0 never ended with %r" % ending)

    def test_a_stop_finds_the_core_at_the_call_and_a_continue_makes_it_again(self):
        d = self.debugger(self.core)
        pc = self.registers(d)["pc"]
        self.assertEqual(d.call(17).u32(), STATUS_OK)
        self.wait_uart("hold.fifo is open\n")
        time.sleep(0.5)
        self.assertEqual(self.mode(d), MODE_RUN)
        self.assertEqual(d.call(18).u32(), STATUS_OK)
        self.wait_mode(d, MODE_STOP)
        at = self.read_register(d, pc)
        status, actual, data = self.read_memory(d, at - 4, 3, 4)
        self.assertEqual((status, actual), (STATUS_OK, 3))
        self.assertEqual(struct.unpack("<3I", data), (0x01F01013, 0x00100073, 0x40705013),
                         "stopped at the ebreak of the semihosting sequence")

        self.assertEqual(d.call(17).u32(), STATUS_OK)
        self.wait_mode(d, MODE_RUN)
        time.sleep(0.3)
        self.assertEqual(self.mode(d), MODE_RUN, "held in the read again")
        os.write(self.writer, b"spoken\n")
        self.wait_uart("read: spoken\n")
        self.wait_mode(d, MODE_STOP)  # the firmware's exit


class CommandLineBreakpointTest(unittest.TestCase):
    def test_a_breakpoint_stops_before_its_instruction(self):
        elf = os.path.join(EXAMPLES, "hello.elf")
        entry, _, _ = elf_image(elf)
        for address in (entry, entry + 4):
            run = subprocess.run([PROGRAM, "-a", elf, "-b", "%#x" % address, "-C", "tolv_brisa.UART0.out_file=-"],
                                 stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=60)
            self.assertIn("Reason: Breakpoint was hit at address %#x" % address, run.stdout, address)
            self.assertNotIn("Hello", run.stdout, address)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    EXAMPLES = os.path.abspath(sys.argv.pop(1))
    BOARD_FIRMWARE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
