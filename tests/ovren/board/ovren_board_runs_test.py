#!/usr/bin/env python3
"""Runs an Ovren client asks for on the board, beside the front end's own run and a Dexam debugger's
steps, and the steps of a core that cannot run: the shipped program running example firmware.

Usage: ovren_board_runs_test.py <program> <examples directory> <board test firmware directory>
"""
import os
import re
import signal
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
from ovren_platform_test import Client, subscribe  # noqa: E402
from test_board_debugger import breakpoint_request, elf_image  # noqa: E402
from test_server_e2e import Body, Debugger, counted  # noqa: E402
from dexam_client import words  # noqa: E402
from busy_host import OnABusyHost  # noqa: E402

PROGRAM = None
EXAMPLES = None
BOARD_FIRMWARE = None
ENGINE = 1  # the engine's Ovren instance: simulation time
STATUS_OK = 0
DEXAM_CONTINUE, DEXAM_STEP, DEXAM_STOP = 17, 15, 18
MODE_STOP, MODE_RUN, MODE_BPT = 0, 1, 2
MODE_CHANGE = 5  # the Dexam callback
# No window, no terminal programs: the board as a test runs it.
BOARD = ["-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1",
         "-C", "tolv_brisa.brisa_visualisation.rate_limit-enable=0"]
for _i in range(3):
    BOARD += ["-C", "tolv_brisa.telnetterminal%d.start_telnet=0" % _i]


class Program:
    """The shipped program in a scratch directory; its output is collected as it comes."""

    def __init__(self, args, cwd, ports):
        self.proc = subprocess.Popen([PROGRAM] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
        self.lines = []
        self.ports = {}
        self.changed = threading.Condition()
        self.collector = threading.Thread(target=self._collect, daemon=True)
        self.collector.start()
        with self.changed:
            self.changed.wait_for(lambda: set(ports) <= set(self.ports) or self.proc.poll() is not None, 30)
        assert set(ports) <= set(self.ports), "no port printed:\n" + self.output()

    def _collect(self):
        for line in self.proc.stdout:
            with self.changed:
                self.lines.append(line)
                m = re.match(r"(Dexam|Ovren) server started listening to port (\d+)", line)
                if m:
                    self.ports[m.group(1)] = int(m.group(2))
                self.changed.notify_all()

    def output(self):
        with self.changed:
            return "".join(self.lines)

    def end(self):
        """Ends the program as a user would (SIGTERM); its status and everything it printed."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        self.collector.join(10)
        self.proc.stdout.close()
        return status, self.output()


def ovren_client(port, name):
    c = Client(port)
    c.register(name)
    return c


def running_events(c):
    """The RUNNING field of each simulation time event received so far, in order (taken from the client)."""
    seen = [e.params["fields"]["RUNNING"] for e in c.events if e.method == "ec_OVREN_SIMULATION_TIME_EVENT"]
    c.events = [e for e in c.events if e.method != "ec_OVREN_SIMULATION_TIME_EVENT"]
    return seen


def other_clients(c):
    """The names of the Ovren clients on the board besides `c`: a program's port may be one another test on the
    machine still uses, having taken it from a program of its own that has ended."""
    return [i["instName"] for i in c.call(0, "instanceRegistry_getList") if i["instId"] != c.inst_id
            and not i["instName"].startswith(("component.", "framework"))]


def total(output, label):
    m = re.search(label + r"\s*(\d+)", output)
    return int(m.group(1)) if m else None


class EarlyRunTest(unittest.TestCase):
    """An Ovren client that asks for a run while the front end still sets the board up (its data file is a
    pipe the test writes only then): with -R the front end runs the board itself, and the client's run joins
    that run."""

    def run_early(self, extra):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        elf = os.path.join(EXAMPLES, "hello.elf")
        entry, _, image = elf_image(elf)
        fifo = os.path.join(scratch.name, "late.bin")
        os.mkfifo(fifo)
        uart = os.path.join(scratch.name, "uart0.txt")
        program = Program(["--ovren-server", "--run", "--print-port-number", "--stat", "-a", elf,
                           "--data", "late.bin@%#x" % entry, "-C", "tolv_brisa.UART0.out_file=" + uart] + BOARD
                          + extra, scratch.name, ["Ovren"])
        try:
            c = ovren_client(program.ports["Ovren"], "client.early")
            self.addCleanup(c.close)
            subscribe(c, ENGINE, "OVREN_SIMULATION_TIME_EVENT")
            # Accepted now, run once the board is set up.
            self.assertIsNone(c.call(ENGINE, "simulationTime_run"))
            self.assertFalse(c.call(ENGINE, "simulationTime_get")["running"])
            with open(fifo, "wb") as f:  # the front end goes on: the image's own first bytes
                f.write(image(entry, 4))
            c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: e.params["fields"]["RUNNING"])
            c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: not e.params["fields"]["RUNNING"])
            # One run: it does not start again once it has stopped.
            time.sleep(0.3)
            c.call(ENGINE, "simulationTime_get")
            after = running_events(c)
            self.assertEqual(after, [], "%d run and stop notices after the stop, the board's other Ovren clients: %s"
                             % (len(after), other_clients(c)))
            self.assertFalse(c.call(ENGINE, "simulationTime_get")["running"])
        except (AssertionError, EOFError, OSError) as e:
            self.fail("%s\n%s" % (e, program.end()[1]))
        status, output = program.end()
        self.assertNotIn("Fatal Error", output)
        self.assertNotIn("Error:", output)
        self.assertIn("Simulation is started", output)
        self.assertEqual(status, 0, output)
        with open(uart) as f:
            return f.read(), output

    def test_the_front_ends_run_takes_the_clients_run_in(self):
        # hello prints and exits: the board runs to the firmware's end, with a Dexam server beside too.
        for extra in ([], ["--dexam-server"]):
            with self.subTest(extra=extra):
                printed, output = self.run_early(extra)
                self.assertEqual(printed, "Hello from the Orvel-Q5 board\n")
                self.assertGreater(total(output, "Total instructions executed:"), 1000, output)


class RunAndStopOrderTest(unittest.TestCase):
    """Runs and stops an Ovren client asks for one after the other take effect in that order: the board ends
    running or stopped as the last of them says, whether they come while the front end still sets the board
    up (the rounds' data file is a pipe written only then) or back to back on a board already set up."""

    ORDERS = [
        (["simulationTime_run", "simulationTime_stop"], False),
        (["simulationTime_stop", "simulationTime_run"], True),
        (["simulationTime_run", "simulationTime_stop", "simulationTime_run"], True),
        (["simulationTime_run", "simulationTime_stop", "simulationTime_run", "simulationTime_stop"], False),
    ]

    def board(self, early):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        elf = os.path.join(EXAMPLES, "benchmark.elf")
        _, symbols, _ = elf_image(elf)
        rounds = os.path.join(scratch.name, "rounds.bin")
        if early:
            os.mkfifo(rounds)
        else:
            with open(rounds, "wb") as f:
                f.write(struct.pack("<I", 0x7FFFFFFF))
        program = Program(["--ovren-server", "--print-port-number", "-a", elf, "--data",
                           "rounds.bin@%#x" % symbols["benchmark_rounds"]] + BOARD, scratch.name, ["Ovren"])
        c = ovren_client(program.ports["Ovren"], "client.order")
        self.addCleanup(c.close)
        return program, c, rounds

    def settled(self, c, running):
        """Whether the board stays as `running` says for a while, within a bounded wait."""
        deadline = time.monotonic() + 10
        while c.call(ENGINE, "simulationTime_get")["running"] != running and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.3)
        return c.call(ENGINE, "simulationTime_get")["running"]

    def ask(self, c, order):
        for method in order:
            self.assertIsNone(c.call(ENGINE, method))

    def test_while_the_front_end_sets_the_board_up(self):
        for order, running in self.ORDERS:
            with self.subTest(order=order):
                program, c, rounds = self.board(early=True)
                try:
                    self.ask(c, order)
                    with open(rounds, "wb") as f:  # the set-up goes on
                        f.write(struct.pack("<I", 0x7FFFFFFF))
                    self.assertEqual(self.settled(c, running), running)
                finally:
                    status, output = program.end()
                self.assertNotIn("Error", output)

    def test_back_to_back_on_a_board_set_up(self):
        program, c, _ = self.board(early=False)
        try:
            for order, running in self.ORDERS:
                with self.subTest(order=order):
                    self.assertFalse(self.settled(c, False))
                    self.ask(c, order)
                    self.assertEqual(self.settled(c, running), running)
                    c.call(ENGINE, "simulationTime_stop")
        finally:
            status, output = program.end()
        self.assertNotIn("Error", output)


class DebuggerCalls:
    """A Dexam debugger's calls on the core of `self.program`, a board with a Dexam and an Ovren server."""

    def debugger(self):
        d = Debugger(self.program.ports["Dexam"])
        d.callbacks = []
        d.greeting()
        core = next(n for n in self.targets(d) if n.endswith("veyraorvelq5krun"))
        d.close()
        d = Debugger(self.program.ports["Dexam"])
        d.callbacks = []
        d.greeting()
        self.assertEqual(d.bind(core), [7, 0])
        b = d.call(6, counted("POLM_VERSION 7.1") + words(0))
        self.assertEqual((b.u32(), b.u32()), (0, STATUS_OK))
        d.version = 0x70001
        self.addCleanup(d.close)
        self.assertEqual(d.call(4, bytes([1] * 16)).u32(), STATUS_OK)  # callbacks
        return d

    def targets(self, d):
        body = Body(d.connection_request(1))
        self.assertEqual(body.u32(), 0)
        return [(body.text(), body.text(), body.u32())[1] for _ in range(body.u32())]

    def instructions(self, d):
        b = d.call(113)
        count = b.addr()
        self.assertEqual(b.u32(), STATUS_OK)
        return count

    def mode(self, d):
        b = d.call(14)
        mode = b.u32()
        self.assertEqual(b.u32(), STATUS_OK)
        return mode

    def mode_changes(self, d, last, when=None):
        """The mode changes (mode, breakpoint) that come until the latest ones are `last`."""
        seen = []
        while seen[-len(last):] != last:
            cb = d.wait_callback(MODE_CHANGE, 10)
            self.assertIsNotNone(cb, "no mode change after %s (%s)" % (seen, when))
            seen.append((cb.u32(), cb.u32()))
        return seen

    def stopped(self, d):
        """Stops the board if it runs, and takes the notices so far."""
        self.assertEqual(d.call(DEXAM_STOP).u32(), STATUS_OK)
        deadline = time.monotonic() + 10
        while self.mode(d) != MODE_STOP and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(self.mode(d), MODE_STOP)
        while d.wait_callback(MODE_CHANGE, 0.2) is not None:
            pass

    def set_breakpoint(self, d, address):
        b = d.call(8, breakpoint_request(address))
        number, status = b.u32(), b.u32()
        self.assertEqual(status, STATUS_OK)
        return number

    def step(self, d, count, cycles=0):
        return d.call(DEXAM_STEP, words(count) + bytes([cycles, 0])).u32()


class DebuggersBoard(DebuggerCalls):
    """The benchmark running on the board for as long as the class's tests need, with a Dexam and an Ovren
    server."""

    ROUNDS = 0x7FFFFFFF

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        elf = os.path.join(EXAMPLES, "benchmark.elf")
        _, cls.symbols, _ = elf_image(elf)
        with open(os.path.join(cls.scratch.name, "rounds.bin"), "wb") as f:
            f.write(struct.pack("<I", cls.ROUNDS))
        cls.program = Program(["--dexam-server", "--ovren-server", "--print-port-number", "-a", elf, "--data",
                               "rounds.bin@%#x" % cls.symbols["benchmark_rounds"]] + BOARD, cls.scratch.name,
                              ["Dexam", "Ovren"])

    @classmethod
    def tearDownClass(cls):
        cls.program.end()
        cls.scratch.cleanup()


class CutStepTest(DebuggersBoard, unittest.TestCase):
    """A Dexam step that a breakpoint or a stop cuts short leaves nothing behind: an Ovren run after it goes on
    until something stops it."""

    def check_the_ovren_run_goes_on(self, d, c, past):
        """An Ovren run from a stopped board runs past `past` instructions without stopping, then is stopped."""
        stopped_at = c.call(ENGINE, "simulationTime_get")
        self.assertFalse(stopped_at["running"])
        self.assertIsNone(c.call(ENGINE, "simulationTime_run"))
        self.mode_changes(d, [(MODE_RUN, 0)])
        deadline = time.monotonic() + 60
        while self.instructions(d) <= past and time.monotonic() < deadline:
            self.assertTrue(c.call(ENGINE, "simulationTime_get")["running"], "the run stopped by itself")
            time.sleep(0.02)
        self.assertGreater(self.instructions(d), past)
        self.assertEqual(self.mode(d), MODE_RUN)
        self.assertIsNone(d.wait_callback(MODE_CHANGE, 0.2), "the run stopped by itself")
        # No stop since the run began (events of the stops before it carry earlier times, or the same).
        stops = [e.params["fields"]["TICKS"] for e in c.events if e.method == "ec_OVREN_SIMULATION_TIME_EVENT"
                 and not e.params["fields"]["RUNNING"] and e.params["fields"]["TICKS"] > stopped_at["ticks"]]
        self.assertEqual(stops, [])
        self.assertIsNone(c.call(ENGINE, "simulationTime_stop"))
        self.mode_changes(d, [(MODE_STOP, 0)])

    def test_a_step_a_breakpoint_cut_short_leaves_no_rest(self):
        d = self.debugger()
        c = ovren_client(self.program.ports["Ovren"], "client.breakpoint")
        self.addCleanup(c.close)
        subscribe(c, ENGINE, "OVREN_SIMULATION_TIME_EVENT")
        # Each round of the benchmark calls crc32_bits, far sooner than the step's end.
        number = self.set_breakpoint(d, self.symbols["crc32_bits"])
        step = 2000000
        start = self.instructions(d)
        self.assertEqual(self.step(d, step), STATUS_OK)
        self.mode_changes(d, [(MODE_BPT, number)])
        self.mode_changes(d, [(MODE_STOP, 0)])
        hit = self.instructions(d)
        self.assertLess(hit - start, step)
        self.assertEqual(d.call(9, words(number)).u32(), STATUS_OK)
        self.check_the_ovren_run_goes_on(d, c, start + step + 100000)

    def test_a_step_a_stop_cut_short_leaves_no_rest(self):
        d = self.debugger()
        c = ovren_client(self.program.ports["Ovren"], "client.stop")
        self.addCleanup(c.close)
        subscribe(c, ENGINE, "OVREN_SIMULATION_TIME_EVENT")
        step = 3000000000
        start = self.instructions(d)
        self.assertEqual(self.step(d, step), STATUS_OK)
        self.mode_changes(d, [(MODE_RUN, 0)])
        time.sleep(0.1)
        self.assertEqual(d.call(18).u32(), STATUS_OK)  # stop
        self.mode_changes(d, [(MODE_STOP, 0)])
        cut = self.instructions(d)
        self.assertLess(cut - start, step)
        # A few seconds of the board's time: past where the whole step would have ended.
        self.check_the_ovren_run_goes_on(d, c, start + step + 1000000)



def pipelined(d, calls):
    """Sends the Dexam calls (id, body) in one write, then gives their replies' bodies in order."""
    frames = b""
    for call_id, body in calls:
        payload = d.envelope(0, call_id, body)
        d.sequence += 1
        frames += struct.pack("<I", len(payload)) + payload
    d.sock.sendall(frames)
    replies = []
    while len(replies) < len(calls):
        head, rest = d.split(d.receive(5.0))
        if head[0] == 1:
            d.callbacks.append((head[1], rest))
        else:
            replies.append(Body(rest))
    return replies


class StopThenStepTest(OnABusyHost, DebuggersBoard, unittest.TestCase):
    """A Dexam step asked for while a stop of the running board is still on its way runs its one instruction
    once the stop has taken effect: the board stops, runs that instruction and stays stopped. An Ovren run asked
    for the same way runs on. The board and the clients share two cores with two busy loops, so that the stop
    meets the step at any point of its way."""

    ROUNDS_EACH = 20

    def test_a_step_right_after_a_stop_runs_one_instruction_and_the_board_stays_stopped(self):
        d = self.debugger()
        c = ovren_client(self.program.ports["Ovren"], "client.stop_then_step")
        self.addCleanup(c.close)
        self.stopped(d)
        one_instruction, one_cycle = words(1) + bytes([0, 0]), words(1) + bytes([1, 0])

        def pipelined_stop_and(step_body):
            def ask():
                stop, step = pipelined(d, [(DEXAM_STOP, b""), (DEXAM_STEP, step_body)])
                self.assertEqual(stop.u32(), STATUS_OK)
                return step.u32()
            return ask

        def step_after_the_stops_answer():
            self.assertEqual(d.call(DEXAM_STOP).u32(), STATUS_OK)
            return d.call(DEXAM_STEP, one_instruction).u32()

        def step_behind_an_ovren_stop():
            self.assertIsNone(c.call(ENGINE, "simulationTime_stop"))
            return d.call(DEXAM_STEP, one_instruction).u32()

        ways = [("pipelined", pipelined_stop_and(one_instruction)),
                ("a step of one cycle, pipelined", pipelined_stop_and(one_cycle)),
                ("after the stop's answer", step_after_the_stops_answer),
                ("behind an Ovren stop", step_behind_an_ovren_stop)]
        for way, ask in ways:
            for round in range(self.ROUNDS_EACH):
                when = (way, round)
                self.assertEqual(d.call(DEXAM_CONTINUE).u32(), STATUS_OK, when)
                self.mode_changes(d, [(MODE_RUN, 0)], when)
                time.sleep(0.002 * (round % 5))  # the stop comes at another point of the run each round
                self.assertEqual(ask(), STATUS_OK, when)
                # The run the stop ends, then the step's own run.
                self.assertEqual(self.mode_changes(d, [(MODE_STOP, 0), (MODE_RUN, 0), (MODE_STOP, 0)], when),
                                 [(MODE_STOP, 0), (MODE_RUN, 0), (MODE_STOP, 0)], when)
                self.assertIsNone(d.wait_callback(MODE_CHANGE, 0.2), when)
                self.assertEqual(self.mode(d), MODE_STOP, when)
                count = self.instructions(d)
                time.sleep(0.05)
                self.assertEqual(self.instructions(d), count, when)
                # What is left is a board stopped as any other: a step from it runs one instruction.
                self.assertEqual(self.step(d, 1), STATUS_OK, when)
                self.mode_changes(d, [(MODE_RUN, 0), (MODE_STOP, 0)], when)
                self.assertEqual(self.instructions(d), count + 1, when)

    def test_an_ovren_run_right_after_a_dexam_stop_runs_on(self):
        d = self.debugger()
        c = ovren_client(self.program.ports["Ovren"], "client.stop_then_run")
        self.addCleanup(c.close)
        self.stopped(d)
        for round in range(self.ROUNDS_EACH):
            self.assertEqual(d.call(DEXAM_CONTINUE).u32(), STATUS_OK, round)
            self.mode_changes(d, [(MODE_RUN, 0)], round)
            time.sleep(0.002 * (round % 5))
            self.assertEqual(d.call(DEXAM_STOP).u32(), STATUS_OK, round)
            self.assertIsNone(c.call(ENGINE, "simulationTime_run"), round)
            self.assertEqual(self.mode_changes(d, [(MODE_STOP, 0), (MODE_RUN, 0)], round),
                             [(MODE_STOP, 0), (MODE_RUN, 0)], round)
            self.assertIsNone(d.wait_callback(MODE_CHANGE, 0.2), round)
            count = self.instructions(d)
            deadline = time.monotonic() + 10
            while self.instructions(d) == count and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertGreater(self.instructions(d), count, round)
            self.assertEqual(self.mode(d), MODE_RUN, round)
            self.assertEqual(d.call(DEXAM_STOP).u32(), STATUS_OK, round)
            self.mode_changes(d, [(MODE_STOP, 0)], round)


class StepOfACoreThatCannotRunTest(OnABusyHost, DebuggerCalls, unittest.TestCase):
    """A step of a core that cannot run ends at once, whatever it counts and however far it would go: the run
    notice, then the stop notice, the board stopped for Dexam and Ovren alike, and nothing run. A core cannot run
    once its firmware has exited, while it is locked up and while it is held in reset. The board and the clients
    share two cores with two busy loops."""

    STEPS = [("one instruction", 1, 0), ("one cycle", 1, 1), ("a million instructions", 1000000, 0),
             ("a million cycles", 1000000, 1)]

    def board(self, elf, extra=()):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.program = Program(["--dexam-server", "--ovren-server", "--print-port-number", "-a", elf] + BOARD
                               + list(extra), scratch.name, ["Dexam", "Ovren"])
        self.addCleanup(self.program.end)
        d = self.debugger()
        c = ovren_client(self.program.ports["Ovren"], "client.cannot_run")
        self.addCleanup(c.close)
        subscribe(c, ENGINE, "OVREN_SIMULATION_TIME_EVENT")
        return d, c

    def each_step_ends_at_once(self, d, c, state):
        for name, count, cycles in self.STEPS:
            when = (state, name)
            before = self.instructions(d)
            self.assertFalse(c.call(ENGINE, "simulationTime_get")["running"], when)
            running_events(c)
            self.assertEqual(self.step(d, count, cycles), STATUS_OK, when)
            self.assertEqual(self.mode_changes(d, [(MODE_STOP, 0)], when), [(MODE_RUN, 0), (MODE_STOP, 0)], when)
            self.assertIsNone(d.wait_callback(MODE_CHANGE, 0.2), when)
            self.assertEqual(self.mode(d), MODE_STOP, when)
            self.assertEqual(self.instructions(d), before, when)
            c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: e.params["fields"]["RUNNING"])
            c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: not e.params["fields"]["RUNNING"])
            self.assertFalse(c.call(ENGINE, "simulationTime_get")["running"], when)

    def reset(self, d):
        self.assertEqual(d.call(16, words(0)).u32(), STATUS_OK)
        while d.wait_callback(MODE_CHANGE, 0.2) is not None:
            pass
        self.assertEqual(self.instructions(d), 0)

    def test_after_the_firmware_has_exited(self):
        d, c = self.board(os.path.join(EXAMPLES, "hello.elf"))
        self.assertEqual(d.call(DEXAM_CONTINUE).u32(), STATUS_OK)
        self.mode_changes(d, [(MODE_RUN, 0), (MODE_STOP, 0)], "the run to the exit")
        self.assertGreater(self.instructions(d), 1000)
        self.each_step_ends_at_once(d, c, "exited")
        # A reset brings the firmware back: it runs to its exit again.
        self.reset(d)
        self.assertEqual(d.call(DEXAM_CONTINUE).u32(), STATUS_OK)
        self.mode_changes(d, [(MODE_RUN, 0), (MODE_STOP, 0)], "the run after the reset")
        self.assertGreater(self.instructions(d), 1000)
        self.each_step_ends_at_once(d, c, "exited again")

    def test_of_a_locked_up_core(self):
        d, c = self.board(os.path.join(BOARD_FIRMWARE, "lock_up.elf"))
        # Two instructions retire, then the trap to nowhere locks the core up; a continue goes on, as on hardware,
        # until it is stopped.
        self.assertEqual(d.call(DEXAM_CONTINUE).u32(), STATUS_OK)
        self.mode_changes(d, [(MODE_RUN, 0)])
        deadline = time.monotonic() + 10
        while self.instructions(d) < 2 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.stopped(d)
        self.assertEqual(self.instructions(d), 2)
        self.each_step_ends_at_once(d, c, "locked up")
        # After a reset the core runs again: a step runs its one instruction, and a longer one ends where the core
        # locks up.
        self.reset(d)
        for count, retired in ((1, 1), (1000000, 2)):
            self.assertEqual(self.step(d, count), STATUS_OK, count)
            self.assertEqual(self.mode_changes(d, [(MODE_STOP, 0)], count), [(MODE_RUN, 0), (MODE_STOP, 0)], count)
            self.assertEqual(self.instructions(d), retired, count)
        self.each_step_ends_at_once(d, c, "locked up again")

    def test_of_a_core_held_in_reset(self):
        # On the full subsystem cpu0 may be held in reset from boot, until something releases it.
        d, c = self.board(os.path.join(BOARD_FIRMWARE, "reset_requests.elf"),
                          ["-C", "tolv_brisa.platform_type=2", "-C", "tolv_brisa.ostra_systemcontrol.cpu0wait=1"])
        self.each_step_ends_at_once(d, c, "held in reset")
        # A continue goes on, and nothing runs until it is stopped.
        self.assertEqual(d.call(DEXAM_CONTINUE).u32(), STATUS_OK)
        self.mode_changes(d, [(MODE_RUN, 0)])
        time.sleep(0.3)
        self.assertEqual(self.mode(d), MODE_RUN)
        self.stopped(d)
        self.assertEqual(self.instructions(d), 0)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    EXAMPLES = os.path.abspath(sys.argv.pop(1))
    BOARD_FIRMWARE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
