#!/usr/bin/env python3
"""Ovren clients reading flat out beside firmware that runs, on the board, on a busy host.

Usage: ovren_beside_firmware_test.py <program> <examples directory>

The benchmark firmware loops for ever; clients pipeline big memory reads, read the answers and ask
again. The simulation thread shares its time between them and the firmware: the firmware keeps a
good part of the speed it has alone (its instructions a second, counted through a Dexam debugger),
the clients are still served, and a stopped board serves them with all of its time. A client whose
first bytes come one at a time is answered in its own encoding.
"""
import json
import os
import socket
import struct
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "common")]
import ovren_slow_client_test as board  # noqa: E402
import u64json_codec as codec  # noqa: E402
from u64json_codec import Message  # noqa: E402
from busy_host import OnABusyHost  # noqa: E402
from ovren_slow_client_test import CORE, ProgramSession, SlowReader  # noqa: E402
from ovren_tcp_client_test import Client as TcpClient, send_in_pieces  # noqa: E402
from test_board_debugger import MODE_RUN, MODE_STOP, STATUS_OK  # noqa: E402

PIPELINED = 100  # reads a client asks for at once, 50 MiB of answers
WINDOW = 3.0  # seconds each speed is measured over


class FlatOutReader(SlowReader):
    """Asks for PIPELINED big reads, reads all the answers as fast as they come, and asks again, on a
    thread of its own; counts the answers. Only their headers are looked at, so that the client
    takes little of the busy host's time."""

    def __init__(self, port, name, core, address):
        super().__init__(port, name)
        self.core, self.address = core, address
        self.count = 0
        self.failure = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        sock = self.client.sock
        sock.settimeout(60)
        buffer = bytearray(1 << 22)
        view = memoryview(buffer)
        try:
            while not self.ending.is_set():
                self.ask(self.core, self.address, PIPELINED)
                answered, held = 0, 0
                while answered < PIPELINED:
                    n = sock.recv_into(view[held:])
                    if not n:
                        raise EOFError("connection closed")
                    held += n
                    at = 0
                    while held - at >= 8:
                        (header,) = struct.unpack_from("<Q", buffer, at)
                        size = (header & ((1 << 48) - 1)) * 8
                        if held - at < size:
                            break
                        if header >> 56 == 0xE2:
                            # A response; its fourth word is its code (an E_timeout, say, when not 0).
                            (code,) = struct.unpack_from("<Q", buffer, at + 24)
                            if code != 0:
                                raise AssertionError("a read answered with code %#x" % code)
                            answered += 1
                            self.count += 1
                        at += size
                    view[:held - at] = view[at:held]
                    held -= at
        except Exception as e:  # noqa: BLE001 -- reported by the test
            if not self.ending.is_set():
                self.failure = e

    def close(self):
        self.ending.set()
        try:
            self.client.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join()
        self.client.close()


class FirmwareBesideReadersTest(OnABusyHost, ProgramSession, unittest.TestCase):
    def instructions(self, d):
        b = d.call(113)
        count = b.addr()
        self.assertEqual(b.u32(), STATUS_OK)
        return count

    def processor_time(self):
        """The processor seconds the program has had: what the busy host, whose share changes from one
        window to the next, let it have."""
        with open("/proc/%d/stat" % self.program.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def speed(self, d, readers=()):
        """The firmware's instructions a second over WINDOW, the readers' answers a second, and their answers
        a processor second of the program."""
        start, count, answers = time.monotonic(), self.instructions(d), sum(r.count for r in readers)
        used = self.processor_time()
        time.sleep(WINDOW)
        took, used = time.monotonic() - start, self.processor_time() - used
        answered = sum(r.count for r in readers) - answers
        return (self.instructions(d) - count) / took, answered / took, answered / max(used, 0.01)

    def readers(self, core, n, name):
        readers = [FlatOutReader(self.program.ovren_port, "client.%s%d" % (name, i), core, self.entry)
                   for i in range(n)]
        for r in readers:
            self.addCleanup(r.close)
        # Their first answers are on their way.
        deadline = time.monotonic() + 30
        while not all(r.count for r in readers) and time.monotonic() < deadline:
            time.sleep(0.01)
        return readers

    def end(self, readers):
        for r in readers:
            self.assertIsNone(r.failure)
            r.close()

    def test_the_firmware_and_clients_reading_flat_out_share_the_simulation_thread(self):
        c, instances = self.ovren("client.probe")
        core = instances[CORE]
        d = self.debugger(self.core)
        self.run_board(c)
        self.assertEqual(self.mode(d), MODE_RUN)

        # A stopped board gives one client all of its time.
        self.assertEqual(d.call(18).u32(), STATUS_OK)
        self.wait_mode(d, MODE_STOP)
        readers = self.readers(core, 1, "stopped")
        _, stopped, stopped_per_processor_second = self.speed(d, readers)
        self.end(readers)
        self.assertEqual(d.call(17).u32(), STATUS_OK)
        self.wait_mode(d, MODE_RUN)

        alone, _, _ = self.speed(d)
        for n, least in ((1, 1 / 3), (4, 1 / 4)):
            with self.subTest(clients=n):
                readers = self.readers(core, n, "flat%d." % n)
                speed, answers, per_processor_second = self.speed(d, readers)
                counts = [r.count for r in readers]
                self.end(readers)
                again, _, _ = self.speed(d)
                # The figures, for whoever tunes the sharing: ctest shows them with --verbose.
                print("%d client(s): firmware %.0f instructions/s beside them, %.0f and %.0f alone; "
                      "%.0f answers/s (%.0f a processor second), %.0f (%.0f) on the stopped board"
                      % (n, speed, alone, again, answers, per_processor_second, stopped, stopped_per_processor_second),
                      file=sys.stderr)
                # The firmware's speed beside them, against its speed alone just before and after.
                self.assertGreaterEqual(speed, least * (alone + again) / 2, (speed, alone, again))
                alone = again
                # The clients are served, each of them, at a good part of a stopped board's pace.
                self.assertGreaterEqual(answers, stopped / 4, (answers, stopped))
                self.assertTrue(all(counts), counts)
                # The stopped board gave the client all of its time, the running one shares it: counted
                # in the program's own time, since the busy host's share of it is not the board's doing.
                if n == 1:
                    self.assertGreater(stopped_per_processor_second, 1.4 * per_processor_second,
                                       (stopped_per_processor_second, per_processor_second))

    def test_a_client_whose_first_bytes_come_alone_is_answered_in_its_encoding(self):
        self.ovren("client.lister")
        # U64JSON: simulationTime_get is ten words, so its header's first byte is a newline's.
        words = codec.encode(Message("request", 0x31, 1, method="simulationTime_get", params={"instId": 1}))
        data = struct.pack("<%dQ" % len(words), *words)
        self.assertEqual(data[0], 0x0A)
        text = b'{"jsonrpc":"2.0","id":9,"method":"simulationTime_get","params":{"instId":1}}\n'
        for name, payload, cuts in [("U64JSON, the first byte alone", data, [1]),
                                    ("U64JSON, a byte at a time", data, [1] * 8),
                                    ("JSON text, the first byte alone", text, [1])]:
            with self.subTest(name):
                c = TcpClient(self.program.ovren_port)
                self.addCleanup(c.close)
                send_in_pieces(c.sock, payload, cuts)
                if payload is text:
                    answer = json.loads(c.sock.makefile("r").readline())
                    self.assertEqual(answer["id"], 9)
                    self.assertIn("ticks", answer["result"])
                else:
                    answer = c.receive()
                    self.assertEqual((answer.kind, answer.id, answer.code), ("response", 0x31, 0))
                    self.assertIn("ticks", answer.result)

if __name__ == "__main__":
    board.PROGRAM = os.path.abspath(sys.argv.pop(1))
    board.EXAMPLES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
