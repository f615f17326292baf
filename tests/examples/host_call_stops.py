#!/usr/bin/env python3
"""A core held in a host call, through the shipped program: host_call_holds.c opens a FIFO nobody
writes, host_read_holds.c reads a FIFO whose writer does not write, so the host call waits in the
host. One Ctrl+C or SIGTERM still ends the run at once, with UART0's file, the file the firmware
wrote through the host and the checkpoint written; the checkpoint holds the core before the
call, so a restore with a writer on the FIFO makes the call again and the firmware goes on. A
console read of a standard input that never speaks ends the same way and is made again. An
Ovren client's stop stops such a core, and once run again the core makes the call again and
reads what the writer then writes. The runs are pinned to two cores that busy loops also use.

usage: host_call_stops.py PROGRAM BOARD_FIRMWARE_DIR"""
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "common"), os.path.join(HERE, "..", "ovren"),
                os.path.join(HERE, "..", "ovren", "board"), os.path.join(HERE, "..", "ovren", "tcp"),
                os.path.join(HERE, "..", "ovren", "platform"), os.path.join(HERE, "..", "dexam", "python")]
from busy_host import BusyHost  # noqa: E402
import ovren_board_runs_test as board_runs  # noqa: E402

ENGINE = board_runs.ENGINE
QUIET = board_runs.BOARD
UART = ["-C", "tolv_brisa.UART0.out_file=uart0.txt", "-C", "tolv_brisa.UART0.unbuffered_output=1"]
BEFORE = "before the host call\n"
WRITTEN = "written through the host\n"
REASONS = {signal.SIGINT: "Control+C has been pressed", signal.SIGTERM: "termination request"}


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, errors="replace") as f:
        return f.read()


def wait_for(what, test, seconds=60):
    deadline = time.monotonic() + seconds
    while not test():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def held_folder(scratch, name):
    """A folder with the FIFO hold.fifo and a checkpoint folder."""
    folder = os.path.join(scratch, name)
    os.makedirs(os.path.join(folder, "ck"))
    os.mkfifo(os.path.join(folder, "hold.fifo"))
    return folder


def signal_once_held(proc, sig, log, call, reached):
    """Sends SIG to PROC once REACHED says its firmware has come to CALL and it has gone on into
    it; answers the status it ends with. PROC is killed if it does not end."""
    try:
        wait_for("the firmware did not reach %s: %s" % (call, read(log)[-2000:]),
                 lambda: reached() or proc.poll() is not None)
        time.sleep(0.5)  # on into the call that holds it
        assert proc.poll() is None, read(log)[-2000:]
        proc.send_signal(sig)
        return proc.wait(30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def a_signal_ends_a_held_run(program, firmware, scratch):
    """The run held in an open and in a read ends at one signal, as the README's table says, with
    every file and the checkpoint written; restored with a writer on the FIFO, the held open is
    made again and the firmware goes on to its end."""
    cases = [("host_call_holds", BEFORE), ("host_read_holds", BEFORE + "hold.fifo is open\n")]
    for name, printed in cases:
        for sig in (signal.SIGINT, signal.SIGTERM):
            folder = held_folder(scratch, "%s-%d" % (name, sig))
            # The read's FIFO has a writer that does not write: the open comes back, the read waits.
            writer = os.open(os.path.join(folder, "hold.fifo"), os.O_RDWR) if name == "host_read_holds" else None
            log = os.path.join(folder, "program.log")
            try:
                with open(log, "w") as out, BusyHost():
                    proc = subprocess.Popen([program, "-a", os.path.join(firmware, name + ".elf"), "--save", "ck"]
                                            + UART + QUIET, cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT)
                    status = signal_once_held(proc, sig, log, "its host call",
                                              lambda: read(os.path.join(folder, "uart0.txt")) == printed)
            finally:
                if writer is not None:
                    os.close(writer)
            what = "%s, signal %d: status %d\n%s" % (name, sig, status, read(log)[-3000:])
            assert status == 0, what
            output = read(log)
            assert "Simulation is terminating. Reason: %s\n" % REASONS[sig] in output, what
            assert "Error" not in output and "forced" not in output, what
            assert read(os.path.join(folder, "uart0.txt")) == printed, what
            assert read(os.path.join(folder, "written.txt")) == WRITTEN, what
            assert os.path.exists(os.path.join(folder, "ck", "veyraorvelq5krun-core")), what
            if name != "host_call_holds":
                continue  # the firmware's open files are not in a checkpoint: a restored read has no file
            os.remove(os.path.join(folder, "uart0.txt"))
            writer = os.open(os.path.join(folder, "hold.fifo"), os.O_RDWR)
            try:
                restored = subprocess.run([program, "-r", "ck"] + UART + QUIET, cwd=folder,
                                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
            finally:
                os.close(writer)
            what = "restored %s: status %d\n%s%s" % (name, restored.returncode, restored.stdout[-2000:],
                                                     restored.stderr[-2000:])
            assert restored.returncode == 0, what
            assert "Simulation is terminating. Reason: Simulation stopped\n" in restored.stdout, what
            assert read(os.path.join(folder, "uart0.txt")) == "the host call came back\n", what


CONSOLE_INPUT = "xyz and more\nline two\n"
# What console_read prints given CONSOLE_INPUT, every read made from the first.
CONSOLE_READS = ("readc: 'x'\nreadc: 'y'\nread of 1: 'z'\nfgets: \" and more\"\nfgets: \"line two\"\n"
                 "readc: end of input\nread of 1: end of input\n")


def a_signal_ends_a_run_held_in_a_console_read(program, firmware, scratch):
    """The firmware's first console read waits on a standard input that never speaks (a pipe whose
    writer is silent): one signal ends the run at once with the checkpoint written, and the core
    stands before that read, which the run does not take for the end of input. Restored with input,
    the firmware makes the read again and reads everything from its first character."""
    for sig in (signal.SIGINT, signal.SIGTERM):
        folder = os.path.join(scratch, "console-%d" % sig)
        os.makedirs(os.path.join(folder, "ck"))
        log = os.path.join(folder, "program.log")
        silent, writer = os.pipe()
        try:
            with open(log, "w") as out, BusyHost():
                proc = subprocess.Popen([program, "-a", os.path.join(firmware, "console_read.elf"), "--save", "ck"]
                                        + QUIET, cwd=folder, stdin=silent, stdout=out, stderr=subprocess.STDOUT)
                status = signal_once_held(proc, sig, log, "its console read", lambda: "requests input" in read(log))
        finally:
            os.close(silent)
            os.close(writer)
        output = read(log)
        what = "console read, signal %d: status %d\n%s" % (sig, status, output[-3000:])
        assert status == 0, what
        assert "Simulation is terminating. Reason: %s\n" % REASONS[sig] in output, what
        assert "end of input" not in output and "Error" not in output, what
        assert os.path.exists(os.path.join(folder, "ck", "veyraorvelq5krun-core")), what
        restored = subprocess.run([program, "-r", "ck", "-q"] + QUIET, cwd=folder, input=CONSOLE_INPUT,
                                  capture_output=True, text=True, timeout=120)
        what = "restored console read, signal %d: status %d\n%s%s" % (sig, restored.returncode,
                                                                     restored.stdout[-2000:], restored.stderr[-2000:])
        assert restored.returncode == 0, what
        assert CONSOLE_READS in restored.stdout, what


def an_ovren_stop_stops_a_held_core(program, firmware, scratch):
    """A core held in a read stops at an Ovren client's stop and answers; run again, it makes the
    read again, which comes back with what the writer then writes."""
    folder = held_folder(scratch, "ovren")
    writer = os.open(os.path.join(folder, "hold.fifo"), os.O_RDWR)
    uart = os.path.join(folder, "uart0.txt")
    board_runs.PROGRAM = program
    with BusyHost():
        running = board_runs.Program(["--ovren-server", "--print-port-number", "-a",
                                      os.path.join(firmware, "host_read_holds.elf")] + UART + QUIET, folder, ["Ovren"])
        try:
            c = board_runs.ovren_client(running.ports["Ovren"], "client.held")

            def is_running():
                return c.call(ENGINE, "simulationTime_get")["running"]

            assert c.call(ENGINE, "simulationTime_run") is None
            wait_for("the read was not reached", lambda: read(uart).endswith("hold.fifo is open\n"))
            time.sleep(0.5)
            assert is_running(), "a client's request while the core is held"
            assert c.call(ENGINE, "simulationTime_stop") is None
            wait_for("the held core did not stop", lambda: not is_running(), 10)
            time.sleep(0.3)
            assert not is_running()
            assert c.call(ENGINE, "simulationTime_run") is None
            wait_for("the core did not run again", is_running, 10)
            time.sleep(0.3)
            assert "read:" not in read(uart)
            os.write(writer, b"spoken\n")
            wait_for("the read made again did not come back: %r" % read(uart),
                     lambda: read(uart).endswith("read: spoken\n"), 10)
            c.close()
        except (AssertionError, EOFError, OSError) as e:
            raise AssertionError("%s\n%s" % (e, running.end()[1]))
        finally:
            os.close(writer)
        status, output = running.end()
    assert status == 0, output[-3000:]
    assert "Error" not in output, output[-3000:]


def main():
    program, firmware = (os.path.abspath(a) for a in sys.argv[1:3])
    with tempfile.TemporaryDirectory() as scratch:
        a_signal_ends_a_held_run(program, firmware, scratch)
        a_signal_ends_a_run_held_in_a_console_read(program, firmware, scratch)
        an_ovren_stop_stops_a_held_core(program, firmware, scratch)
    print("host call stops: ok")


if __name__ == "__main__":
    main()
