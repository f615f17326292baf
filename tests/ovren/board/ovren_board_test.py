#!/usr/bin/env python3
"""An Ovren client on the board: the shipped program running example firmware.

Usage: ovren_board_test.py <program> <examples directory>

The benchmark runs for as long as the test needs (its round count is loaded
over the one it was built with), so requests meet firmware that runs. Clients
speaking the wire as scripts do (in JSON text, shutting their sending side
once they have asked) get every answer.
"""
import json
import os
import socket
import struct
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "tcp"), os.path.join(HERE, "..", "platform"),
                os.path.join(HERE, "..", "..", "dexam", "python"), os.path.join(HERE, "..", "..", "common")]
import u64json_codec as codec  # noqa: E402
from u64json_codec import Message  # noqa: E402
from busy_host import OnABusyHost  # noqa: E402
from ovren_platform_test import Client, start_server, stop_server, subscribe  # noqa: E402
from test_board_debugger import elf_image  # noqa: E402

PROGRAM = None
EXAMPLES = None
TOP = "component.Tolv_Brisa_Orvel_Q5."
E_DATA_SIZE_ERROR = 0xE102
E_UNALIGNED_ACCESS = 0xE11D
E_ERROR_MEMORY_ABORT = 0xE142
E_UNSUPPORTED_ARGUMENT_VALUE = 0xE112
E_UNKNOWN_CALLBACK_INSTANCE_ID = 0xE108
ROUNDS = 0x7FFFFFFF
PSRAM = 0x21000000


def packed(data):
    """Bytes as the little-endian 64-bit words of a memory_read answer."""
    data = data + bytes(-len(data) % 8)
    return list(struct.unpack("<%dQ" % (len(data) // 8), data))


def from_text(line):
    """A JSON text message, its large numbers ({"__OvrenU64H": high, "__Ovren64L": low}) as numbers."""
    def number(o):
        return (o["__OvrenU64H"] << 32) | o["__Ovren64L"] if "__OvrenU64H" in o else o
    return json.loads(line, object_hook=number)


class BenchmarkSession:
    """The program with its Ovren server on the benchmark made to loop for ever, for the class's tests."""

    @classmethod
    def setUpClass(cls):
        cls.elf = os.path.join(EXAMPLES, "benchmark.elf")
        cls.entry, symbols, image = elf_image(cls.elf)
        cls.image = staticmethod(image)
        cls.rounds_at = symbols["benchmark_rounds"]
        cls.scratch = tempfile.TemporaryDirectory()
        with open(os.path.join(cls.scratch.name, "rounds.bin"), "wb") as f:
            f.write(struct.pack("<I", ROUNDS))
        cls.program, cls.port = start_server(
            [PROGRAM, "-T", "120", "--ovren-server", "-a", cls.elf, "--data", "rounds.bin@%#x" % cls.rounds_at],
            cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.program)
        cls.scratch.cleanup()

    def raw(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        self.addCleanup(sock.close)
        return sock

    def client(self, name):
        c = Client(self.port)
        self.addCleanup(c.close)
        c.register(name)
        # The instances come while the front end sets the board up: slow under a sanitizer on a busy host.
        deadline = time.monotonic() + 60
        while True:
            self.instances = {i["instName"]: i["instId"] for i in c.call(0, "instanceRegistry_getList")}
            if TOP + "veyraorvelq5krun" in self.instances or time.monotonic() > deadline:
                return c
            time.sleep(0.05)

    def running(self, c, run):
        """The board runs, or stops, as asked."""
        if c.call(1, "simulationTime_get")["running"] != run:
            self.assertIsNone(c.call(1, "simulationTime_run" if run else "simulationTime_stop"))
            deadline = time.monotonic() + 30
            while c.call(1, "simulationTime_get")["running"] != run and time.monotonic() < deadline:
                time.sleep(0.02)


class BoardTest(BenchmarkSession, unittest.TestCase):
    def run_simulation(self, c):
        es = subscribe(c, 1, "OVREN_SIMULATION_TIME_EVENT")
        self.assertIsNone(c.call(1, "simulationTime_run"))
        started = c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: e.params["fields"]["RUNNING"])
        # An asynchronous callback carries its members in the order of the record.
        self.assertEqual(list(started.params), ["time", "fields", "esId", "sInstId"])
        self.assertEqual((started.params["esId"], started.params["sInstId"]), (es, 1))
        return es

    def stop_simulation(self, c):
        self.assertIsNone(c.call(1, "simulationTime_stop"))
        c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: not e.params["fields"]["RUNNING"])

    def check_widths(self, c, inst, address, expected, when):
        for width in (1, 2, 4, 8):
            answer = c.call(inst, "memory_read", spaceId=0, address=address, byteWidth=width, count=16 // width)
            self.assertEqual(answer, {"data": expected}, (when, inst, width))

    def test_memory_registers_and_parameters_answer_while_the_firmware_runs(self):
        c = self.client("client.running")
        core = self.instances[TOP + "veyraorvelq5krun"]
        ram = self.instances[TOP + "tolv_brisa.stub0"]
        uart = self.instances[TOP + "tolv_brisa.UART0"]
        code = packed(self.image(self.entry, 16))
        # The instances come before the image is loaded.
        deadline = time.monotonic() + 10
        while (c.call(core, "memory_read", spaceId=0, address=self.entry, byteWidth=8, count=2)["data"] != code
               and time.monotonic() < deadline):
            time.sleep(0.05)
        self.check_widths(c, core, self.entry, code, "stopped")
        ram_words = c.call(ram, "memory_read", spaceId=0, address=0, byteWidth=1, count=16)["data"]

        t0 = c.call(1, "simulationTime_get")
        self.run_simulation(c)
        pc = next(r for r in c.call(core, "resource_getList") if r["name"] == "pc")
        resources = c.call(uart, "resource_getList")
        register = next(r for r in resources if not r.get("isParameter") and r.get("type") != "string")
        parameter = next(r for r in resources if r.get("isParameter") and r.get("type") != "string")
        pcs = set()
        for _ in range(5):
            self.check_widths(c, core, self.entry, code, "running")
            self.check_widths(c, ram, 0, ram_words, "running")
            self.assertEqual(c.call(core, "memory_read", spaceId=0, address=self.rounds_at, byteWidth=4, count=1),
                             {"data": [ROUNDS]})
            pcs.add(c.call(core, "resource_read", rscIds=[pc["rscId"]])["data"][0])
            for r in (register, parameter):
                self.assertEqual(len(c.call(uart, "resource_read", rscIds=[r["rscId"]])["data"]),
                                 (r["bitWidth"] + 63) // 64, r["name"])
            time.sleep(0.02)
        t1 = c.call(1, "simulationTime_get")
        self.assertTrue(t1["running"])
        self.assertGreater(t1["ticks"], t0["ticks"])
        self.assertGreater(len(pcs), 1, "the PC moves while the firmware runs")
        self.stop_simulation(c)
        self.check_widths(c, core, self.entry, code, "stopped again")

    def test_a_text_client_reading_at_full_speed_gets_a_huge_answer_and_the_one_behind_it(self):
        c = self.client("client.filler")
        core = self.instances[TOP + "veyraorvelq5krun"]
        # 12 MiB of PSRAM, each word a number that JSON text writes as an object: 70 MiB of text.
        words = 3 << 19
        value = 0x0123456789ABCDEF
        self.assertEqual(c.call(core, "memory_write", spaceId=0, address=PSRAM, byteWidth=8, count=words,
                                data=[value] * words), {})
        sock = self.raw()
        lines = sock.makefile("rb")
        # Both at once: the small answer is made while the huge one is still being written.
        sock.sendall(b"".join(json.dumps({"jsonrpc": "2.0", "id": rid, "method": "memory_read", "params": dict(
            instId=core, spaceId=0, address=address, byteWidth=width, count=count)}).encode() + b"\n"
            for rid, address, width, count in ((1, PSRAM, 8, words), (2, self.entry, 4, 1))))
        huge = lines.readline()
        self.assertGreater(len(huge), 70 << 20)
        answer = from_text(huge)
        self.assertEqual(answer["id"], 1, answer.get("error"))
        data = answer["result"]["data"]
        self.assertEqual((len(data), data.count(value)), (words, words))
        del huge, answer, data
        self.assertEqual(from_text(lines.readline()), {"jsonrpc": "2.0", "id": 2, "result": {"data": [
            struct.unpack("<I", self.image(self.entry, 4))[0]]}})

    def test_memory_failures_name_their_cause(self):
        c = self.client("client.failures")
        core = self.instances[TOP + "veyraorvelq5krun"]
        for args, code in [
            (dict(address=self.entry, byteWidth=3, count=1), E_DATA_SIZE_ERROR),
            (dict(address=self.entry + 2, byteWidth=4, count=1), E_UNALIGNED_ACCESS),
            # A width the memory does not serve is an argument error, not an abort.
            (dict(address=self.entry, byteWidth=16, count=1), E_DATA_SIZE_ERROR),
            (dict(address=0xF0000000, byteWidth=4, count=1), E_ERROR_MEMORY_ABORT),
        ]:
            self.assertEqual(c.error(core, "memory_read", spaceId=0, **args)[0], code, args)

    def test_answers_follow_their_records(self):
        c = self.client("client.records")
        ram = self.instances[TOP + "tolv_brisa.stub0"]
        signed = [r for r in c.call(ram, "resource_getList") if r.get("type") == "numericSigned"]
        self.assertTrue(signed)
        for r in signed:
            self.assertLessEqual(r["min"], r["max"], r["name"])
            self.assertLessEqual(r["min"], r["defaultValue"], r["name"])
            self.assertLess(r["min"], 0, r["name"])

        core = self.instances[TOP + "veyraorvelq5krun"]
        source = c.call(core, "event_getEventSource", name="OVREN_STATE_CHANGED")["evSrcId"]
        for extra, code in [
            (dict(ecInstId=c.inst_id, stop=True), E_UNSUPPORTED_ARGUMENT_VALUE),
            (dict(ecInstId=0x7FFF0000), E_UNKNOWN_CALLBACK_INSTANCE_ID),
        ]:
            self.assertEqual(c.error(core, "eventStream_create", evSrcId=source, **extra)[0], code, extra)

        # A synchronous callback carries syncEc first, then the members of an asynchronous one.
        subscribe(c, core, "OVREN_STATE_CHANGED", syncEc=True)
        self.assertEqual(c.call(core, "memory_write", spaceId=0, address=self.rounds_at, byteWidth=4, count=1,
                                data=[ROUNDS]), {})
        changed = c.wait_event("ec_OVREN_STATE_CHANGED")
        self.assertEqual(changed.kind, "request")
        self.assertEqual(list(changed.params), ["syncEc", "time", "fields", "esId", "sInstId"])
        self.assertEqual(changed.params["sInstId"], core)


class HalfClosingClientTest(OnABusyHost, BenchmarkSession, unittest.TestCase):
    """Clients that send their requests and then shut their sending side, as `nc -N` and many scripts
    do, on a busy host: each gets the answer to every request, those the simulation thread serves too,
    and then the connection ends."""

    def test_a_client_that_half_closes_gets_every_answer_then_the_connection_ends(self):
        c = self.client("client.board")
        core = self.instances[TOP + "veyraorvelq5krun"]
        big = 1 << 16
        # What each asks, and what its answer holds: the global instance and the engine answer at once,
        # the core's memory on the simulation thread.
        asked = [
            (0, "instanceRegistry_getList", {}, lambda r: r[0]["instName"] == "framework_GlobalInstance"),
            (core, "memory_read", dict(spaceId=0, address=self.entry, byteWidth=4, count=4),
             lambda r: r == {"data": packed(self.image(self.entry, 16))}),
            (1, "instance_ping", dict(payload=7), lambda r: r == 7),
            (core, "memory_read", dict(spaceId=0, address=PSRAM, byteWidth=4, count=big),
             lambda r: len(r["data"]) == big // 2),
            (core, "memory_read", dict(spaceId=0, address=self.entry, byteWidth=4, count=1),
             lambda r: r == {"data": packed(self.image(self.entry, 4))}),
        ]
        for text in (False, True):
            for run in (False, True):
                with self.subTest(text=text, running=run):
                    self.running(c, run)
                    sock = self.raw()
                    if text:
                        # The last line without its newline: the end of the stream ends it.
                        sent = b"\n".join(json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": dict(
                            instId=inst, **params)}).encode() for rid, (inst, method, params, _) in enumerate(asked, 1))
                    else:
                        words = []
                        for rid, (inst, method, params, _) in enumerate(asked, 1):
                            words += codec.encode(Message("request", rid, inst, method=method,
                                                          params=dict(instId=inst, **params)))
                        sent = struct.pack("<%dQ" % len(words), *words)
                    sock.sendall(sent)
                    sock.shutdown(socket.SHUT_WR)
                    received = bytearray()
                    while True:
                        chunk = sock.recv(1 << 20)  # a connection that stays open times the test out
                        if not chunk:
                            break
                        received += chunk
                    answers = {}
                    if text:
                        for line in bytes(received).splitlines():
                            m = from_text(line)
                            answers[m["id"]] = m.get("result", m.get("error"))
                    else:
                        words = list(struct.unpack("<%dQ" % (len(received) // 8), received))
                        at = 0
                        while at < len(words):
                            m, at = codec.decode(words, at)
                            answers[m.id] = m.result if m.code == 0 else m.error
                    self.assertEqual(sorted(answers), list(range(1, len(asked) + 1)))
                    for rid, (inst, method, params, holds) in enumerate(asked, 1):
                        self.assertTrue(holds(answers[rid]), (method, answers[rid] if rid != 4 else "..."))


class SubsystemRegistersTest(unittest.TestCase):
    """The secure subsystem's register views on the full subsystem (platform type 2), where every
    block is active; the board waits for a debugger, with no firmware."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.program, cls.port = start_server(
            [PROGRAM, "-T", "120", "--ovren-server", "-C", "tolv_brisa.platform_type=2"], cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.program)
        cls.scratch.cleanup()

    def test_a_debugger_reads_and_writes_every_device_register_write_only_and_read_only_ones_too(self):
        c = Client(self.port)
        self.addCleanup(c.close)
        c.register("client.registers")
        # The instances register one after another while the board is set up: wait for each one used.
        wanted = [TOP + "tolv_brisa.crb410." + n for n in ("mhu0", "ostra_systemcontrol", "mpc_ostra_internal_sram0")]
        deadline = time.monotonic() + 10
        while True:
            instances = {i["instName"]: i["instId"] for i in c.call(0, "instanceRegistry_getList")}
            if all(n in instances for n in wanted) or time.monotonic() > deadline:
                break
            time.sleep(0.05)

        def registers(name):
            inst = instances[TOP + "tolv_brisa.crb410." + name]
            ids = {r["name"]: r["rscId"] for r in c.call(inst, "resource_getList") if not r.get("isParameter")}

            def read(register):
                return c.call(inst, "resource_read", rscIds=[ids[register]])["data"][0]

            def write(register, value):
                self.assertIsNone(c.call(inst, "resource_write", rscIds=[ids[register]], data=[value]), register)

            return read, write

        # The message-handling unit: a write of a SET or CLR register acts as the bus write does,
        # and a read of one shows 0.
        read, write = registers("mhu0")
        for cpu in ("CPU0", "CPU1"):
            write(cpu + "INTR_SET", 3)
            self.assertEqual(read(cpu + "INTR_STAT"), 3, cpu)
            self.assertEqual((read(cpu + "INTR_SET"), read(cpu + "INTR_CLR")), (0, 0), cpu)
            write(cpu + "INTR_CLR", 3)
            self.assertEqual(read(cpu + "INTR_STAT"), 0, cpu)

        # System control: the debug enable selects show in SECDBGSTAT's odd bits.
        read, write = registers("ostra_systemcontrol")
        write("SECDBGSET", 0x2)
        self.assertEqual(read("SECDBGSTAT") & 0x2, 0x2)
        write("SECDBGCLR", 0x2)
        self.assertEqual(read("SECDBGSTAT") & 0x2, 0)
        write("BUSWAIT", 5)
        write("SWRESET", 0)
        for register in ("SECDBGSET", "SECDBGCLR", "SWRESET", "BUSWAIT"):
            self.assertEqual(read(register), 0, register)

        # A memory protection controller: its interrupt set and cleared from its write-only registers,
        # seen in its read-only status; a write of a read-only register changes nothing.
        read, write = registers("mpc_ostra_internal_sram0")
        write("INT_EN", 1)
        write("INT_SET", 1)
        self.assertEqual(read("INT_STAT") & 1, 1)
        write("INT_CLEAR", 1)
        self.assertEqual(read("INT_STAT") & 1, 0)
        write("INT_EN", 0)
        for register, value in (("BLK_MAX", read("BLK_MAX")), ("PIDR0", 0x60), ("INT_SET", 0), ("INT_CLEAR", 0)):
            write(register, 0x5A5A)
            self.assertEqual(read(register), value, register)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    EXAMPLES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
