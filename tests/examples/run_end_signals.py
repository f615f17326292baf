#!/usr/bin/env python3
"""How a run ends on the signals that shells and timeout(1) send, through the shipped program.

A server run under `timeout 2` gets its SIGTERM twice, to the program and then to the program's
process group: pinned with its timeout to two cores that busy loops also use, each run ends as one
termination request, with UART0's file written. Two Ctrl+C at once are one request too; a Ctrl+C
well after the first, while the end of the run is held (its dump goes to a FIFO whose reader has
left), forces the end (status 1) and still leaves UART0's file, the program's own lines and the file
the firmware wrote through the host complete; so does one while the firmware's write to a standard
output nobody reads holds the core and the program's own lines. A hang-up the program's parent ignores, as nohup's
does, leaves the run going. `./x run --log`, `./x run ARGS` and the bundled `./x run` end as the
program alone would when the signal reaches the whole process group, their readers and ./x among it.

usage: run_end_signals.py PROGRAM EXAMPLES_DIR BOARD_FIRMWARE_DIR SOURCE_DIR BUILD_DIR"""
import fcntl
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from busy_host import BusyHost  # noqa: E402
from readme_recipes import LOG_LINE, built_checkout  # noqa: E402
from terminal_session import TelnetClient, watch_for_port  # noqa: E402

HELLO = "Hello from the Orvel-Q5 board\n"
QUIET = ["-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1"] + sum(
    (["-C", "tolv_brisa.telnetterminal%d.start_telnet=0" % i] for i in range(3)), [])


# Each signal a shell or timeout(1) sends, and the reason the run gives for it.
ENDING_SIGNALS = [(signal.SIGTERM, "termination request"), (signal.SIGHUP, "termination request"),
                  (signal.SIGINT, "Control+C has been pressed")]
RUNNING_ON = "running on\n"  # runs_on's line, after which it runs until the run is ended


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


def a_held_standard_output_lets_a_second_signal_force_the_end(program, firmware, scratch):
    """The firmware writes to the program's standard output, a pipe that nobody reads: the write
    holds the core, and the program's own lines wait behind it. The program still listens after
    the first Ctrl+C: a second one well after it forces the end (status 1) with UART0's file
    written, and the checkpoint folder as it was."""
    folder = os.path.join(scratch, "flooded")
    os.makedirs(os.path.join(folder, "ck"))
    uart = os.path.join(folder, "uart0.txt")
    read_end, write_end = os.pipe()
    try:
        proc = subprocess.Popen([program, "-a", os.path.join(firmware, "console_floods.elf"), "-s", "ck",
                                 "-C", "tolv_brisa.UART0.out_file=uart0.txt"] + QUIET,
                                cwd=folder, stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE)
        os.close(write_end)
        write_end = None
        try:
            with BusyHost():
                deadline = time.monotonic() + 60
                # Standard output is full when it holds a pipe's usual capacity.
                while struct.unpack("i", fcntl.ioctl(read_end, termios.FIONREAD, b"\0" * 4))[0] < 65536:
                    assert proc.poll() is None, proc.stderr.read()
                    assert time.monotonic() < deadline, "the firmware did not fill standard output"
                    time.sleep(0.05)
                proc.send_signal(signal.SIGINT)
                time.sleep(1.5)
                forced = proc.poll() is None
                if forced:
                    proc.send_signal(signal.SIGINT)
                status = proc.wait(30)
        finally:
            kill(proc)
        errors = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)
    assert read(uart) == "before the flood\n", read(uart)
    if forced:
        assert status == 1, "status %d: %s" % (status, errors)
        assert os.listdir(os.path.join(folder, "ck")) == [], "a forced end saved a checkpoint"
    else:  # the first Ctrl+C ended the run as at its end
        assert status == 0, "status %d: %s" % (status, errors)
        assert "veyraorvelq5krun-core" in os.listdir(os.path.join(folder, "ck")), errors


def kill(proc):
    """Kills PROC, and the whole process group when it leads one of its own (as timeout does)."""
    if proc.poll() is None:
        try:
            if os.getpgid(proc.pid) == proc.pid:
                os.killpg(proc.pid, signal.SIGKILL)
            else:
                proc.kill()
        except ProcessLookupError:
            pass
        proc.wait()


PORT_LINE = re.compile(r"^telnetterminal[0-2]: Listening for serial connection on port \d+$")


def start_running_on(command, folder, env=None, on_terminal=True):
    """COMMAND (runs_on on the board) started in FOLDER, returned once runs_on's line has gone out:
    once a telnet client at UART0's terminal has read it, or, not ON_TERMINAL, once standard output
    has shown it. Gives the process, the lines of its standard output (which go on coming) and the
    thread reading them. Standard error goes to FOLDER/stderr.txt."""
    lines = []
    with open(os.path.join(folder, "stderr.txt"), "w") as err:
        proc = subprocess.Popen(command, cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=err)
    port, found, reader = watch_for_port(proc.stdout, lines)
    try:
        if on_terminal:
            assert found.wait(60), "no port for UART0's terminal: %r %s" % (lines[:20], read(err.name)[-2000:])
            TelnetClient(port[0]).read_until(RUNNING_ON.encode())
        else:
            deadline = time.monotonic() + 60
            while RUNNING_ON.encode() not in lines:
                assert time.monotonic() < deadline, "runs_on's line never came: %r %s" % (
                    lines[:20], read(err.name)[-2000:])
                time.sleep(0.05)
    except BaseException:
        kill(proc)
        raise
    return proc, lines, reader


def x_runs_end_on_a_group_signal(source, program, examples, firmware, build, scratch):
    """`./x run --log ARGS`, `./x run ARGS` and the bundled `./x run` under timeout(1), which gets
    SIGTERM, SIGHUP or SIGINT once runs_on's line has gone out and passes it on to ./x and then to
    ./x's whole process group, as a closed terminal's hang-up or Ctrl+C reach every process of the
    terminal's foreground group: the readers of the program's output, tee among them, get it too.
    The run ends as on the signal alone, with UART0's file, the checkpoint and the log's reason line
    written; ./x waits for the program, prints the log's path and exits with the program's status.
    The bundled run boots runs_on in hello's place, so that the signal finds it running. A reader
    that has gone (`./x run ARGS | head -n 3`, ended after the terminals' port lines) ends nothing:
    the program still writes its files."""
    checkout, env = built_checkout(source, program, examples, build, os.path.join(scratch, "x"))
    bundled = os.path.join(checkout, "build/release/examples")
    os.remove(bundled)
    os.makedirs(bundled)
    os.symlink(os.path.join(firmware, "runs_on.elf"), os.path.join(bundled, "hello.elf"))
    log = os.path.join(checkout, "build/release/run.log")
    x = os.path.join(checkout, "x")
    args = ["-a", os.path.join(firmware, "runs_on.elf"), "-C", "tolv_brisa.UART0.out_file=uart0.txt",
            "-s", "saved"] + QUIET
    # Each form's command; the shell of the pipeline outlives a termination request, as an
    # interactive shell does.
    forms = {
        "--log": [x, "run", "--log"] + args,
        "ARGS": [x, "run"] + args,
        "ARGS | head -n 3": ["bash", "-o", "pipefail", "-c", 'trap : TERM; "$0" "$@" | head -n 3', x, "run"] + args,
        "bundled": [x, "run"],
    }
    cases = [(form, signum, reason) for form in ("--log", "ARGS", "bundled") for signum, reason in ENDING_SIGNALS]
    cases.append(("ARGS | head -n 3", signal.SIGTERM, None))
    with BusyHost():
        for form, signum, reason in cases:
            what = "./x run %s, %s" % (form, signal.Signals(signum).name)
            folder = os.path.join(scratch, "x-%d" % len(os.listdir(scratch)))
            os.makedirs(os.path.join(folder, "saved"))
            proc, lines, reader = start_running_on(["timeout", "600"] + forms[form], folder, env,
                                                   on_terminal=form != "bundled")
            proc.send_signal(signum)  # to timeout, which passes it on
            try:
                status = proc.wait(60)
            finally:
                kill(proc)
            reader.join(10)
            shown = [l.decode(errors="replace").rstrip("\n") for l in lines]
            errors = read(os.path.join(folder, "stderr.txt"))
            what += ": status %d, shown %r, standard error %r" % (status, shown[-10:], errors[-2000:])
            assert status == 0 and errors == "", what
            ports = [l for l in shown if PORT_LINE.match(l)]
            ending = "Simulation is terminating. Reason: %s" % reason
            if form == "ARGS | head -n 3":
                assert shown == ports and len(ports) == 3, what
            elif form == "ARGS":
                assert ending in shown and "forced simulation termination" not in shown, what
            else:
                m = LOG_LINE.match(shown[-1])
                assert m and m.group(1) == log, what
                assert shown[:-1] == ([RUNNING_ON.rstrip("\n")] if form == "bundled" else ports[:3]), what
                written = read(log)
                assert ending + "\n" in written and "forced simulation termination" not in written, (
                    what + "\nthe log's end: %r" % written[-1000:])
            if form != "bundled":
                assert read(os.path.join(folder, "uart0.txt")) == RUNNING_ON, what
                saved = os.listdir(os.path.join(folder, "saved"))
                assert "SIMULATIONENGINE-root" in saved, what + "\nthe checkpoint holds %r" % saved


def nohup_keeps_the_hang_up_away(program, firmware, scratch):
    """The program under nohup(1), which starts it with the hang-up ignored: a SIGHUP leaves the run
    going, and SIGTERM or SIGINT then ends it as it ends any run, with UART0's file written."""
    for signum, reason in [(signum, reason) for signum, reason in ENDING_SIGNALS if signum != signal.SIGHUP]:
        folder = os.path.join(scratch, "nohup-%s" % signal.Signals(signum).name)
        os.makedirs(folder)
        proc, lines, reader = start_running_on(
            ["nohup", program, "-a", os.path.join(firmware, "runs_on.elf"),
             "-C", "tolv_brisa.UART0.out_file=uart0.txt"] + QUIET, folder)
        try:
            proc.send_signal(signal.SIGHUP)  # nohup has made way for the program
            time.sleep(2)
            assert proc.poll() is None and not any(b"shutting down" in l for l in lines), (
                "the ignored hang-up ended the run: %r" % lines[-10:])
            proc.send_signal(signum)
            status = proc.wait(60)
        finally:
            kill(proc)
        reader.join(10)
        out = b"".join(lines).decode(errors="replace")
        what = "nohup, then %s: status %d, %s" % (signal.Signals(signum).name, status, out[-2000:])
        assert status == 0, what
        assert out.count("simulation is shutting down, please wait ...\n") == 1, what
        assert "Simulation is terminating. Reason: %s\n" % reason in out, what
        assert read(os.path.join(folder, "uart0.txt")) == RUNNING_ON, what


def main():
    program, examples, firmware, source, build = sys.argv[1:6]
    with tempfile.TemporaryDirectory() as scratch:
        second_control_c_forces_the_end(program, firmware, scratch)
        a_held_standard_output_lets_a_second_signal_force_the_end(program, firmware, scratch)
        timeout_ends_server_runs(program, examples, scratch)
        nohup_keeps_the_hang_up_away(program, firmware, scratch)
        x_runs_end_on_a_group_signal(source, program, examples, firmware, build, scratch)
    print("run end signals: ok")


if __name__ == "__main__":
    main()
