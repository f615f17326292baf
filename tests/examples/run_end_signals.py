#!/usr/bin/env python3
"""How a run ends on the signals that shells and timeout(1) send, through the shipped program.

A server run under `timeout 2` gets its SIGTERM twice, to the program and then to the program's
process group: pinned with its timeout to two cores that busy loops also use, each run ends as one
termination request, with UART0's file written. Two Ctrl+C at once are one request too; a Ctrl+C
well after the first, while the end of the run is held (its dump goes to a FIFO whose reader has
left), forces the end (status 1) and still leaves UART0's file, the program's own lines and the file
the firmware wrote through the host complete.

usage: run_end_signals.py PROGRAM EXAMPLES_DIR BOARD_FIRMWARE_DIR"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from busy_host import BusyHost  # noqa: E402

HELLO = "Hello from the Orvel-Q5 board\n"
QUIET = ["-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1"] + sum(
    (["-C", "tolv_brisa.telnetterminal%d.start_telnet=0" % i] for i in range(3)), [])


def read(path):
    with open(path, errors="replace") as f:
        return f.read()


def timeout_ends_server_runs(program, examples, scratch):
    """`timeout 2 PROGRAM -a hello.elf -S -R ...` (and -I): hello has run to its exit, the server
    waits, and timeout's two deliveries of SIGTERM end the run once, with hello's line in UART0's
    file. A run whose signal came before hello's line had gone out (a sanitized build on a busy
    host starts slowly, the Ovren server more so) does not count, and the server's runs after it
    are given longer."""
    hello = os.path.join(examples, "hello.elf")
    seconds, counted, run = {"-S": 2, "-I": 2}, 0, 0
    with BusyHost():  # the program and timeout run on the two busy cores too
        while counted < 20:
            run += 1
            server = "-S" if run % 2 == 0 else "-I"
            folder = os.path.join(scratch, "timeout%d" % run)
            os.makedirs(folder)
            command = ["timeout", str(seconds[server]),
                       program, "-a", hello, server, "-R", "-C", "tolv_brisa.UART0.out_file=uart0.txt"] + QUIET
            ended = subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                   timeout=120)
            what = "run %d (%s, timeout %d): status %d, %s%s" % (
                run, server, seconds[server], ended.returncode, ended.stdout[-600:], ended.stderr[-600:])
            assert ended.returncode == 124, "timeout did not end the run: " + what
            assert "forced simulation termination" not in ended.stdout, what
            assert "Simulation is terminating. Reason: termination request\n" in ended.stdout, what
            uart = read(os.path.join(folder, "uart0.txt"))
            # The runtime turns the transmitter off once a text has gone out.
            if "Drevik_UART write CRTL <- 0x0\n" not in ended.stdout:
                assert HELLO.startswith(uart), what + "\nUART0's file: %r" % uart
                seconds[server] = (seconds[server] * 3 + 1) // 2
                assert seconds[server] <= 64, "hello's line never went out before the signal: " + what
                continue
            assert uart == HELLO, what + "\nUART0's file: %r" % uart
            counted += 1


def second_control_c_forces_the_end(program, firmware, scratch):
    """The run's dump goes to a FIFO whose reader has left by the end of the run, so the run
    cannot end at the first Ctrl+C: the dump's open waits for a reader. A second Ctrl+C
    delivered at once is the same request; one well after it forces the end with every output
    file written."""
    folder = os.path.join(scratch, "forced")
    os.makedirs(folder)
    os.mkfifo(os.path.join(folder, "hold.fifo"))
    os.mkfifo(os.path.join(folder, "dump.fifo"))
    # A reader while the program checks its options, gone once the run is under way.
    reader = os.open(os.path.join(folder, "dump.fifo"), os.O_RDONLY | os.O_NONBLOCK)
    written = os.path.join(folder, "written.txt")
    lines = os.path.join(folder, "program.log")
    with open(lines, "w") as out:
        proc = subprocess.Popen([program, "-a", os.path.join(firmware, "host_call_holds.elf"),
                                 "-C", "tolv_brisa.UART0.out_file=uart0.txt", "--dump", "dump.fifo@0x10000000,4"]
                                + QUIET,
                                cwd=folder, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        while not (os.path.exists(written) and read(written)) and proc.poll() is None:
            assert time.monotonic() < deadline, "the firmware wrote no host file"
            time.sleep(0.05)
        os.close(reader)
        reader = None
        time.sleep(1)  # the firmware goes on into the host call that holds it
        assert proc.poll() is None, read(lines)[-2000:]
        proc.send_signal(signal.SIGINT)
        proc.send_signal(signal.SIGINT)
        time.sleep(1.5)
        assert proc.poll() is None, "two Ctrl+C at once forced the end: " + read(lines)[-2000:]
        proc.send_signal(signal.SIGINT)
        status = proc.wait(30)
    finally:
        if reader is not None:
            os.close(reader)
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    log = read(lines)
    assert status == 1, "status %d: %s" % (status, log[-2000:])
    assert log.endswith("forced simulation termination\n"), log[-2000:]
    assert log.count("simulation is shutting down, please wait ...\n") == 1, log[-2000:]
    assert "UART0: Timer signal\n" in log, "the program's own lines were lost"
    assert read(os.path.join(folder, "uart0.txt")) == "before the host call\n"
    assert read(written) == "written through the host\n"


def main():
    program, examples, firmware = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as scratch:
        second_control_c_forces_the_end(program, firmware, scratch)
        timeout_ends_server_runs(program, examples, scratch)
    print("run end signals: ok")


if __name__ == "__main__":
    main()
