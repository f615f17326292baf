#!/usr/bin/env python3
"""A debugger's reads and writes of memory through the core, on the board: Ovren and Dexam.

Usage: ovren_core_memory_test.py <program> <examples directory>

Reads through the core's view give what the memories and registers hold, whatever the span
crosses: page edges at odd addresses, the alias edge of a RAM, a register block; a span that
reaches unmapped space fails whole. The bytes a RAM holds are read through the RAM's own view,
which does not travel the core's bus; registers a word at a time. What a debugger writes reaches
the memory, and the core runs the code and loads the data written, also over code it already ran.
"""
import os
import struct
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, ".."), os.path.join(HERE, "..", "..", "dexam", "python")]
import ovren_slow_client_test as board  # noqa: E402
from ovren_board_test import E_ERROR_MEMORY_ABORT, TOP, packed  # noqa: E402
from ovren_slow_client_test import CORE, ProgramSession  # noqa: E402
from dexam_client import words  # noqa: E402
from test_board_debugger import MODE_STOP, STATUS_OK  # noqa: E402

STATUS_GENERAL_ERROR = 1
SSRAM1, SSRAM1_ALIAS = 0x10000000, 0x10400000
SSRAM2 = 0x20000000
UART0 = 0x40004000
WRITTEN = 0x20200FFD  # unaligned, three pages on
FREE_CODE, FREE_DATA = 0x10300000, 0x20300000  # far from the benchmark's image, data and stack


def lui(rd, imm):
    return (imm << 12) | (rd << 7) | 0x37


def lw(rd, rs1):
    return (rs1 << 15) | (2 << 12) | (rd << 7) | 0x03


class CoreMemoryTest(ProgramSession, unittest.TestCase):
    def setUp(self):
        self.c, self.inst = self.ovren("client.memory")
        self.view = self.inst[CORE]
        self.d = self.debugger(self.core)
        # Stopped: the memory and the registers hold still between the reads compared.
        if self.mode(self.d) != MODE_STOP:
            self.assertEqual(self.d.call(18).u32(), STATUS_OK)
            self.wait_mode(self.d, MODE_STOP)

    def own(self, ram, offset, size):
        """The bytes a RAM holds at one of its own addresses (SSRAM2's are the core's), through its own view."""
        data = self.c.call(self.inst[TOP + "tolv_brisa." + ram], "memory_read", spaceId=0, address=offset,
                           byteWidth=1, count=size)["data"]
        return struct.pack("<%dQ" % len(data), *data)[:size]

    def through_core(self, address, size):
        """The bytes through the core's view, by Dexam and by Ovren, which agree; None when both fail."""
        status, actual, data = self.read_memory(self.d, address, size, 1)
        args = dict(spaceId=0, address=address, byteWidth=1, count=size)
        if status != STATUS_OK:
            self.assertEqual((status, actual), (STATUS_GENERAL_ERROR, 0))
            self.assertEqual(self.c.error(self.view, "memory_read", **args)[0], E_ERROR_MEMORY_ABORT)
            return None
        self.assertEqual(actual, size)
        self.assertEqual(self.c.call(self.view, "memory_read", **args)["data"], packed(data))
        return data

    def word_by_word(self, address, size):
        """Registers through the core's view, one word a read."""
        return b"".join(self.c.call(self.view, "memory_read", spaceId=0, address=a, byteWidth=4, count=1)["data"][0]
                        .to_bytes(4, "little") for a in range(address, address + size, 4))

    def test_reads_through_the_core_give_what_the_memories_and_registers_hold(self):
        pattern = bytes((i * 37 + 11) & 0xFF for i in range(3 * 4096 + 7))
        self.assertEqual(self.c.call(self.view, "memory_write", spaceId=0, address=WRITTEN, byteWidth=1,
                                     count=len(pattern), data=packed(pattern)), {})
        self.assertEqual(self.own("ssram2", WRITTEN, len(pattern)), pattern, "the write reached the RAM")
        code = self.entry - SSRAM1
        uart = self.word_by_word(UART0, 0x40)
        for what, address, size, expected in [
            ("the written bytes", WRITTEN, len(pattern), pattern),
            ("the RAM around them", WRITTEN - 0x1003, len(pattern) + 0x2006,
             self.own("ssram2", WRITTEN - 0x1003, len(pattern) + 0x2006)),
            ("512 KiB of the firmware's code", self.entry, 0x80000, self.own("ssram1", code, 0x80000)),
            ("code across the alias edge", SSRAM1_ALIAS - 7, 15,
             self.own("ssram1", 0x400000 - 7, 7) + self.own("ssram1", 0, 8)),
            ("UART0's registers", UART0, 0x40, uart),
            ("UART0's registers, unaligned", UART0 + 3, 0x0B, uart[3:0x0E]),
            ("RAM into unmapped space", SSRAM2 + 0x7FFFF8, 0x10, None),
            ("registers into unmapped space", 0x40002FF8, 0x10, None),
        ]:
            with self.subTest(what):
                self.assertEqual(self.through_core(address, size), expected)

    def test_the_core_runs_the_code_and_loads_the_data_a_debugger_writes(self):
        numbers = self.registers(self.d)
        pc, a0, a1, a2 = (numbers[n] for n in ("pc", "a0", "a1", "a2"))
        self.write_register(self.d, a2, FREE_DATA)
        for imm, value, how in [(0x12345, 0x0BADF00D, "code it never ran"),
                                (0x54321, 0xFEEDC0DE, "over the code it just ran")]:
            with self.subTest(how):
                code = struct.pack("<II", lui(10, imm), lw(11, 12))
                self.assertEqual(self.c.call(self.view, "memory_write", spaceId=0, address=FREE_CODE, byteWidth=4,
                                             count=2, data=packed(code)), {})
                b = self.d.call(24, words(0, 0) + struct.pack("<Q", FREE_DATA) + words(4, 1)
                                + struct.pack("<I", value) + bytes([0]))
                self.assertEqual((b.u32(), b.u32()), (4, STATUS_OK))
                self.write_register(self.d, pc, FREE_CODE)
                self.assertEqual(self.d.call(15, words(2) + bytes([0, 0])).u32(), STATUS_OK)
                deadline = time.monotonic() + 10
                while self.read_register(self.d, pc) != FREE_CODE + 8 and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertEqual(self.read_register(self.d, pc), FREE_CODE + 8)
                self.assertEqual((self.read_register(self.d, a0), self.read_register(self.d, a1)),
                                 (imm << 12, value))


if __name__ == "__main__":
    board.PROGRAM = os.path.abspath(sys.argv.pop(1))
    board.EXAMPLES = os.path.abspath(sys.argv.pop(1))
    unittest.main()
