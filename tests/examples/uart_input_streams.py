#!/usr/bin/env python3
"""UART0's input file as a user hands it over from a shell: a pipe (bash's process
substitution, <(printf ...)), a FIFO that another program writes, and a regular file, with the
echo example and with firmware that waits behind an input file's WaitForPrompt command. Every
byte arrives in order whatever the kind of file; a run saved while it reads its input and
restored with any kind of file goes on where the saved one stopped, also while it waits for a
WaitForPrompt command its writer writes late; a stream that ends before what the saved run had
read says so; a writer that pauses, or that has yet to open a FIFO, holds up neither the run nor
a stop request; a folder as the input file is an error naming it.

usage: uart_input_streams.py PROGRAM EXAMPLES_DIR BOARD_FIRMWARE_DIR"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from busy_host import BusyHost  # noqa: E402

GREETING = b"Type something; Ctrl+D ends the run.\r\n"


class Board:
    def __init__(self, program, scratch):
        self.program = program
        self.scratch = scratch
        self.runs = 0

    def next_uart(self):
        """UART0's output file in the next run."""
        return os.path.join(self.scratch, "run%d.uart" % (self.runs + 1))

    def args(self, elf, uart):
        """The program's arguments for ELF with UART0's output in the file UART."""
        args = ["-a", elf, "-T", "120", "-C", "tolv_brisa.UART0.out_file=" + uart,
                "-C", "tolv_brisa.UART0.unbuffered_output=1",
                "-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1",
                "-C", "tolv_brisa.brisa_visualisation.rate_limit-enable=0"]
        for i in range(3):
            args += ["-C", "tolv_brisa.telnetterminal%d.start_telnet=0" % i]
        return args

    def run(self, elf, source, text, extra=(), timeout=200):
        """Runs ELF with UART0's input file given as SOURCE ("file", "pipe", "fifo" or a path
        taken as it is) holding TEXT. Answers the exit status, standard output and UART0's text."""
        uart = self.next_uart()
        self.runs += 1
        tag = "run%d" % self.runs
        args = self.args(elf, uart) + list(extra)
        env = dict(os.environ)
        writer = None
        if source == "pipe":
            # As a user types it: the program's argument names bash's /dev/fd/N.
            env["UART_INPUT"] = text.decode("latin-1")
            command = ["bash", "-c", '"$0" "$@" -C tolv_brisa.UART0.in_file=<(printf %s "$UART_INPUT")',
                       self.program] + args
        else:
            if source == "file":
                path = os.path.join(self.scratch, tag + ".in")
                with open(path, "wb") as f:
                    f.write(text)
            elif source == "fifo":
                path = os.path.join(self.scratch, tag + ".fifo")
                os.mkfifo(path)

                def write():
                    with open(path, "wb") as f:  # waits until the program opens its end
                        f.write(text)
                writer = threading.Thread(target=write, daemon=True)
                writer.start()
            else:
                path = source
            command = [self.program] + args + ["-C", "tolv_brisa.UART0.in_file=" + path]
        out_path = os.path.join(self.scratch, tag + ".out")
        with open(out_path, "wb") as out:
            proc = subprocess.run(command, cwd=self.scratch, env=env, stdout=out, stderr=subprocess.PIPE,
                                  timeout=timeout)
        if writer is not None:
            writer.join(10)
        with open(out_path, "rb") as f:
            output = f.read()
        uart_text = b""
        if os.path.exists(uart):
            with open(uart, "rb") as f:
                uart_text = f.read()
        return proc.returncode, output, uart_text, proc.stderr


    def live(self, elf, path, act):
        """Runs ELF with UART0's input file at PATH, calling
        ACT(process, UART0's output file) while it runs. Answers the exit status, standard
        output, standard error and UART0's text."""
        uart = self.next_uart()
        self.runs += 1
        command = [self.program] + self.args(elf, uart) + ["-C", "tolv_brisa.UART0.in_file=" + path]
        with open(os.path.join(self.scratch, "run%d.out" % self.runs), "w+b") as out:
            proc = subprocess.Popen(command, cwd=self.scratch, stdout=out, stderr=subprocess.PIPE)
            try:
                act(proc, uart)
                _, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            out.seek(0)
            return proc.returncode, out.read(), err, read_file(uart)


def check(condition, what, output=b""):
    if not condition:
        raise AssertionError(what + ("\n" + output[-2000:].decode(errors="replace") if output else ""))


def straight_runs(board, echo, prompt):
    """A pipe, a FIFO and a regular file give every byte, the EOT included, so the run ends."""
    text = b"first line\r\nsecond line\r\n\x04"
    expected = GREETING + b"first line\r\nsecond line\r\n\r\nbye\r\n"
    # The firmware reads a line, sends "> PassPassword: " and echoes the rest: the command line
    # is looked at in the stream, dropped, and the rest waits for the prompt.
    prompted = b"start\n## WaitForPrompt Password: \nsecret\n\x04"
    for source in ("file", "pipe", "fifo"):
        for elf, given, wanted in ((echo, text, expected), (prompt, prompted, b"> PassPassword: secret\nbye\n")):
            status, out, uart, err = board.run(elf, source, given)
            what = "%s through a %s" % (os.path.basename(elf), source)
            check(status == 0, what + ": exit status %d, %s" % (status, err.decode(errors="replace")), out)
            check(b"Reason: Simulation stopped" in out, what + ": not ended by the firmware", out)
            check(uart == wanted, what + ": UART0 holds %r" % uart)


def restored_runs(board, echo):
    """Saved while echo reads its input, in each of its first two lines, and restored with a
    stream or a regular file in any pairing: the two parts joined are the straight run's."""
    text = b"hello board\nsecond line\n\x04"
    status, _, straight, _ = board.run(echo, "file", text)
    check(status == 0 and straight.endswith(b"bye\r\n"), "the straight run did not end: %r" % straight)
    # The cycles of the board checkpoint tests, with the saved offsets a regular file gives.
    splits = ((14729, 7), (15475, 11), (16235, 16))
    for saved_with, restored_with in (("pipe", "pipe"), ("fifo", "fifo"), ("file", "pipe"), ("pipe", "file"),
                                      ("fifo", "file")):
        for cycles, offset in splits:
            what = "saved at %d with a %s, restored with a %s" % (cycles, saved_with, restored_with)
            checkpoint = tempfile.mkdtemp(dir=board.scratch)
            status, out, first, err = board.run(echo, saved_with, text,
                                                ["--cyclelimit", str(cycles), "--save", checkpoint])
            check(status == 0 and b"Reason: Cycle limit has been exceeded" in out,
                  what + ": the save run: %d %s" % (status, err.decode(errors="replace")), out)
            with open(os.path.join(checkpoint, "tolv_brisa.UART0-state"), "rb") as f:
                state = f.read()
            check(re.search(rb'"in_file_at_end" : false,\s*"in_file_offset" : %d,' % offset, state) is not None,
                  what + ": the saved offset is not %d" % offset, state)
            status, out, second, err = board.run(echo, restored_with, text, ["--restore", checkpoint])
            check(status == 0, what + ": exit status %d, %s" % (status, err.decode(errors="replace")), out)
            check(first + second == straight, what + ": %r + %r" % (first, second))
            check(b"WARNING" not in out and b"ERROR" not in out, what + ": a warning or error", out)


def short_stream(board, echo):
    """A stream that ends before the 16 bytes the saved run had read says so once, and reads as
    at its end."""
    checkpoint = tempfile.mkdtemp(dir=board.scratch)
    status, _, first, _ = board.run(echo, "file", b"hello board\nsecond line\n\x04",
                                    ["--cyclelimit", "16235", "--save", checkpoint])
    check(status == 0, "the save run failed")
    for source in ("pipe", "fifo"):
        status, out, second, _ = board.run(echo, source, b"hi\n", ["--restore", checkpoint, "--cyclelimit", "40000"])
        warnings = re.findall(rb"WARNING: UART0: input file <[^>]+> ended after 3 of the 16 bytes read before the "
                              rb"checkpoint; it reads as at its end\n", out)
        check(len(warnings) == 1, "a %s shorter than what was read: %d warnings" % (source, len(warnings)), out)
        check(b"Reason: Cycle limit has been exceeded" in out, "the restored run did not run on", out)
        check(first + second == GREETING + b"hello boardseco", "nothing after the stream's end: %r" % second)


def paused_streams(board, echo, prompt):
    """A FIFO whose writer pauses, mid-line and between lines: the run goes on meanwhile, every
    byte arrives once written, also in a restored run that drops what the saved one had read, and
    a line not ended yet arrives as far as it is written unless it may still be a command; a stop
    request is honoured while the writer keeps its end open without writing."""
    text = b"hello board\nsecond line\n\x04"
    expected = GREETING + b"hello boardsecond line\r\nbye\r\n"
    checkpoint = tempfile.mkdtemp(dir=board.scratch)
    status, _, first, _ = board.run(echo, "file", text, ["--cyclelimit", "16235", "--save", checkpoint])
    check(status == 0, "the save run failed")
    pieces = (b"hello bo", b"ard\nsecond line\n", b"\x04")
    # The command line, split, is still found whole.
    prompted = (b"start\n## Wait", b"ForPrompt Password: \nsecret\n", b"\x04")
    for elf, written, extra, before, wanted in ((echo, pieces, (), b"", expected),
                                                 (echo, pieces, ("--restore", checkpoint), first, expected),
                                                 (prompt, prompted, (), b"", b"> PassPassword: secret\nbye\n")):
        path = os.path.join(board.scratch, "paused%d.fifo" % board.runs)
        os.mkfifo(path)

        def write(path=path, written=written):
            with open(path, "wb", buffering=0) as f:
                for piece in written:
                    f.write(piece)
                    time.sleep(1)
        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        status, out, uart, err = board.run(elf, path, b"", list(extra))
        writer.join(10)
        what = "%s through a pausing FIFO%s" % (os.path.basename(elf), " restored" if extra else "")
        check(status == 0 and b"Reason: Simulation stopped" in out,
              what + ": exit status %d, %s" % (status, err.decode(errors="replace")), out)
        check(before + uart == wanted, what + ": UART0 holds %r" % uart)

    path = os.path.join(board.scratch, "silent.fifo")
    os.mkfifo(path)
    done = threading.Event()

    def hold():
        with open(path, "wb", buffering=0) as f:
            f.write(b"hello board\nmore")  # a line not ended yet is not a command: it comes as it is
            done.wait(60)
    writer = threading.Thread(target=hold, daemon=True)
    writer.start()

    def interrupt(proc, uart):
        wait_for(uart, GREETING + b"hello boardmore", "the written bytes before the silence", proc)
        time.sleep(0.5)  # the board is asking for the writer's next byte now
        proc.send_signal(signal.SIGINT)
    try:
        status, output, err, echoed = board.live(echo, path, interrupt)
    finally:
        done.set()
    check(status == 0 and b"Reason: Control+C has been pressed" in output,
          "Ctrl+C while the FIFO's writer is silent: exit status %d, %s" % (status, err.decode(errors="replace")),
          output)
    check(b"did not stop" not in err, "Ctrl+C while the FIFO's writer is silent: " + err.decode(errors="replace"))
    check(echoed == GREETING + b"hello boardmore", "the written bytes before the silence: UART0 holds %r" % echoed)


def read_file(path):
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read()


def wait_for(path, text, what, proc=None):
    """Waits until the file at PATH holds TEXT (a generous bound catches a hang)."""
    deadline = time.monotonic() + 60
    while read_file(path) != text:
        check(time.monotonic() < deadline and (proc is None or proc.poll() is None),
              what + ": UART0 holds %r, not %r" % (read_file(path), text))
        time.sleep(0.05)


def late_prompt(board, prompt):
    """The firmware sends its prompt while the FIFO's writer has written the first line and not
    yet the WaitForPrompt command after it: the prompt sent meanwhile counts in the straight run,
    and in a run saved there and restored with the same bytes from a pipe, a FIFO or a file."""
    first, rest = b"start\n", b"## WaitForPrompt Password: \nsecret\n\x04"
    wanted = b"> PassPassword: secret\nbye\n"

    def fifo_holding(text):
        # The first line is there before the board opens the FIFO, whose writer stays.
        path = os.path.join(board.scratch, "late%d.fifo" % board.runs)
        os.mkfifo(path)
        writer = os.open(path, os.O_RDWR)
        os.write(writer, text)
        return path, writer

    path, writer = fifo_holding(first)
    uart = board.next_uart()

    def write_rest():
        try:
            wait_for(uart, b"> PassPassword: ", "the straight run before the command")
            os.write(writer, rest)
        finally:
            os.close(writer)
    thread = threading.Thread(target=write_rest, daemon=True)
    thread.start()
    status, out, straight, err = board.run(prompt, path, b"")
    thread.join(10)
    check(status == 0 and b"Reason: Simulation stopped" in out,
          "the straight run: exit status %d, %s" % (status, err.decode(errors="replace")), out)
    check(straight == wanted, "the straight run: UART0 holds %r" % straight)

    path, writer = fifo_holding(first)
    checkpoint = tempfile.mkdtemp(dir=board.scratch)
    try:
        status, out, saved, err = board.run(prompt, path, b"", ["--cyclelimit", "200000", "--save", checkpoint])
    finally:
        os.close(writer)
    check(status == 0 and b"Reason: Cycle limit has been exceeded" in out,
          "the save run: %d %s" % (status, err.decode(errors="replace")), out)
    check(saved == b"> PassPassword: ", "the save run did not send the prompt: %r" % saved)
    for source in ("pipe", "fifo", "file"):
        # The cycle limit only bounds a run that would wait for ever.
        status, out, restored, err = board.run(prompt, source, first + rest,
                                               ["--restore", checkpoint, "--cyclelimit", "5000000"])
        what = "restored with a %s" % source
        check(status == 0 and b"Reason: Simulation stopped" in out,
              what + ": exit status %d, %s" % (status, err.decode(errors="replace")), out)
        check(saved + restored == straight, what + ": %r + %r" % (saved, restored))


def writer_comes_late(board, echo):
    """A FIFO no writer has opened yet: the run starts, a time limit and Ctrl+C end it as they
    end any run, and a writer that comes late has every byte echoed, in order."""
    def fifo():
        path = os.path.join(board.scratch, "unwritten%d.fifo" % board.runs)
        os.mkfifo(path)
        return path

    # The board and its writer share two cores with busy loops: a race between them shows as on
    # a busy host.
    with BusyHost():
        status, out, uart, err = board.run(echo, fifo(), b"", ["-T", "2"], timeout=60)
        check(status == 1 and b"Reason: Time limit has been exceeded" in out,
              "a time limit with no writer: exit status %d, %s" % (status, err.decode(errors="replace")), out)
        check(uart == GREETING, "a time limit with no writer: UART0 holds %r" % uart)

        for late in (None, (b"late one\nand", b" two\n", b"\x04")):
            path = fifo()
            what = "a writer that comes late" if late else "Ctrl+C with no writer"

            def act(proc, uart, late=late, path=path, what=what):
                wait_for(uart, GREETING, what + ": the run did not start", proc)
                if not late:
                    proc.send_signal(signal.SIGINT)
                    return
                # Its pieces in one write each, with the board reading between them.
                script = ("import sys, time\nwith open(sys.argv[1], 'wb', buffering=0) as f:\n"
                          "    for piece in sys.argv[2:]:\n"
                          "        f.write(piece.encode('latin-1'))\n        time.sleep(0.3)\n")
                subprocess.run([sys.executable, "-c", script, path] + [p.decode("latin-1") for p in late],
                               timeout=60, check=True)
            status, output, err, uart = board.live(echo, path, act)
            reason = b"Reason: Simulation stopped" if late else b"Reason: Control+C has been pressed"
            check(status == 0 and reason in output,
                  what + ": exit status %d, %s" % (status, err.decode(errors="replace")), output)
            check(b"did not stop" not in err, what + ": " + err.decode(errors="replace"))
            echoed = GREETING + (b"late oneand two\r\nbye\r\n" if late else b"")
            check(uart == echoed, what + ": UART0 holds %r" % uart)


def folder(board, echo):
    """A folder as the input file is an error that names it; the run goes on without input."""
    path = tempfile.mkdtemp(dir=board.scratch)
    status, out, uart, _ = board.run(echo, path, b"", ["--cyclelimit", "40000"])
    check(out.count(b"ERROR: UART0: could not open input file <%s> for reading: it is a folder\n"
                    % path.encode()) == 1, "no error naming the folder", out)
    check(uart == GREETING, "UART0 holds %r" % uart)


def main():
    program, examples, firmware = sys.argv[1:4]
    echo = os.path.join(examples, "echo.elf")
    prompt = os.path.join(firmware, "uart_prompt.elf")
    with tempfile.TemporaryDirectory() as scratch:
        board = Board(program, scratch)
        straight_runs(board, echo, prompt)
        restored_runs(board, echo)
        short_stream(board, echo)
        paused_streams(board, echo, prompt)
        late_prompt(board, prompt)
        writer_comes_late(board, echo)
        folder(board, echo)
    print("uart input streams: ok")


if __name__ == "__main__":
    main()
