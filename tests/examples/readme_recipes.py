#!/usr/bin/env python3
"""Follows the README's recipes as a reader would, each block run as written: builds firmware of
one's own outside the tree with the commands of the "own firmware" block and runs it on the
board; runs an example from a folder of one's own; runs the core plug-ins and the cycle limit
with the CPI file of the "cpi sample" block; saves and restores a checkpoint; runs the
"terminal" block in a first shell and talks to the echo example from a telnet client; starts
a terminal command that outlives its run; starts each debug server in a first shell and runs
the Python session of its block in a second; and runs ./x run from a folder of one's own.

The ./x commands run the checkout's own x in a checkout whose build/release holds the tree's test
build, with the package check and the configure step standing in as already done; a build goes to
the test build itself, which is up to date when the tests run, so it must print nothing.

usage: readme_recipes.py SOURCE_DIR PROGRAM EXAMPLES_DIR BUILD_DIR"""
import ast
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_session import TelnetClient, watch_for_port  # noqa: E402

LOG_LINE = re.compile(r"^The program's output is in (.+)$")
HELLO = "Hello from the Orvel-Q5 board\n"


def block(readme, marker):
    """The indented code block between <!-- marker --> and <!-- end -->, unindented."""
    m = re.search(r"<!-- %s -->\n(.*?)<!-- end -->" % re.escape(marker), readme, re.S)
    if not m:
        raise AssertionError("README has no <!-- %s --> block" % marker)
    lines = [l[4:] if l.startswith("    ") else l for l in m.group(1).strip("\n").split("\n")]
    return "\n".join(lines) + "\n"


def built_checkout(source, program, examples, build, scratch):
    """SCRATCH/checkout: the checkout's x and tests, with build/release/bin and
    build/release/examples leading to the test build, the package check doing nothing and
    SCRATCH/tools/cmake configuring nothing and building in BUILD. The environment to run it in:
    those tools first, no display (no window)."""
    checkout = os.path.join(scratch, "checkout")
    tools = os.path.join(scratch, "tools")
    for folder in ("scripts", "build/release/bin"):
        os.makedirs(os.path.join(checkout, folder))
    os.makedirs(tools)
    os.symlink(os.path.join(source, "x"), os.path.join(checkout, "x"))
    os.symlink(os.path.join(source, "tests"), os.path.join(checkout, "tests"))
    os.symlink(program, os.path.join(checkout, "build/release/bin/Tolv_Brisa_Orvel_Q5"))
    os.symlink(examples, os.path.join(checkout, "build/release/examples"))
    done = os.path.join(checkout, "scripts/install-deps")
    with open(done, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(done, stat.S_IRWXU)
    real_cmake = shutil.which("cmake")
    assert real_cmake, "no cmake on PATH"
    with open(os.path.join(tools, "cmake"), "w") as f:
        f.write('#!/bin/sh\nif [ "$1" = --build ]; then shift 2; exec "%s" --build "%s" "$@"; fi\nexit 0\n'
                % (real_cmake, build))
    os.chmod(os.path.join(tools, "cmake"), stat.S_IRWXU)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["PATH"] = tools + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    env["VP"] = checkout
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return checkout, env


def run_block(readme, marker, cwd, env, timeout=120):
    """The block run by bash as a script in CWD; it must succeed."""
    run = subprocess.run(["bash", "-euo", "pipefail", "-c", block(readme, marker)], cwd=cwd, env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    assert run.returncode == 0, "the %s block failed as written (%d): %s%s" % (
        marker, run.returncode, run.stdout[-2000:], run.stderr[-2000:])
    return run


def totals(out):
    """The instruction and cycle totals of a run's statistics."""
    instructions = int(re.search(r"Total instructions executed: +(\d+)", out).group(1))
    cycles = int(re.search(r"Total cycles executed: +(\d+)", out).group(1))
    return instructions, cycles


def end_shell(shell):
    """Kills what is left of a shell started in a session of its own: the shell, ./x and the
    program it started."""
    try:
        os.killpg(shell.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass  # all of it has ended
    shell.wait()


def start_terminal_shell(readme, checkout, env):
    """The "terminal" block started in a shell of its own, once it shows telnetterminal0's port:
    the shell, the lines it showed so far, the port and the thread reading them."""
    shell = subprocess.Popen(["bash", "-euo", "pipefail", "-c", block(readme, "terminal")], cwd=checkout, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             start_new_session=True)
    lines = []
    port, found, reader = watch_for_port(shell.stdout, lines)
    if not found.wait(60):
        end_shell(shell)
        raise AssertionError("the first shell showed no port for telnetterminal0: %r" % lines[:20])
    return shell, lines, port[0], reader


def end_terminal_shell(started):
    """A telnet client at the started shell's port types a line, reads the echo and ends the run
    with Ctrl+D. The shell shows the terminals' ports and, at the end, where the program's lines
    went, and nothing else; the log holds the program's lines from the first on. Gives the
    log's path."""
    shell, lines, port, reader = started
    try:
        client = TelnetClient(port)
        client.read_until(b"Type something; Ctrl+D ends the run.\r\n")
        client.sock.sendall(b"hello\r")
        client.read_until(b"hello\r\n")
        client.sock.sendall(b"\x04")
        client.read_until(b"bye\r\n")
        status = shell.wait(60)
    finally:
        end_shell(shell)
    reader.join(10)
    shown = [l.decode(errors="replace").rstrip("\n") for l in lines]
    assert status == 0, "the recipe ended with %d: %r" % (status, shown[-20:])
    ports = [l for l in shown if re.match(r"^telnetterminal[0-2]: Listening for serial connection on port \d+$", l)]
    assert len(ports) == 3 and len(shown) == 4, "the first shell showed more than the ports and the log: %r" % (
        shown[:20],)
    m = LOG_LINE.match(shown[-1])
    assert m, shown[-1]
    with open(m.group(1), "rb") as f:
        log = f.read().decode(errors="replace")
    assert log.startswith("\n".join(ports) + "\n"), "the log lost its opening lines: %r" % log[:300]
    assert "\0" not in log, "the log holds NUL bytes"
    assert "UART0: Timer signal\n" in log, "the program's own lines are not in the log"
    assert log.endswith("Simulation is terminating. Reason: Simulation stopped\n"), log[-2000:]
    return m.group(1)


def terminal_recipe(readme, checkout, env):
    """The "terminal" block in a first shell, a telnet client in a second; the run logs into
    build/release/run.log."""
    log = end_terminal_shell(start_terminal_shell(readme, checkout, env))
    assert log == os.path.join(checkout, "build/release/run.log"), log


def two_runs_at_once(readme, checkout, env):
    """The "terminal" block run in two shells at once, the second ended first while the first
    goes on writing: each run's log is its own and whole, and once both have ended the next run
    logs into run.log again."""
    first = start_terminal_shell(readme, checkout, env)
    try:
        second_log = end_terminal_shell(start_terminal_shell(readme, checkout, env))
    except BaseException:
        end_shell(first[0])
        raise
    first_log = end_terminal_shell(first)
    assert first_log == os.path.join(checkout, "build/release/run.log"), first_log
    assert second_log == os.path.join(checkout, "build/release/run-2.log"), second_log
    terminal_recipe(readme, checkout, env)


FD_RECORDER = """import os, sys, time
open_fds = {}
for fd in os.listdir("/proc/self/fd"):
    try:
        open_fds[int(fd)] = os.readlink("/proc/self/fd/" + fd)
    except OSError:
        pass  # the listing's own, closed by now
with open(sys.argv[1], "w") as f:
    f.write(repr((os.getpid(), open_fds)))
time.sleep(60)
"""


def a_terminal_outlives_its_run(checkout, env, examples, scratch):
    """A `terminal_command` the board starts for UART0, which here records its open descriptors and
    then outlives the run: it holds its standard descriptors and nothing of the program's (not
    the log ./x run holds locked), so the next run that logs takes build/release/run.log again."""
    folder = os.path.join(scratch, "outliving")
    os.makedirs(folder)
    recorder, record = os.path.join(folder, "recorder.py"), os.path.join(folder, "descriptors")
    with open(recorder, "w") as f:
        f.write(FD_RECORDER)
    hello = os.path.join(examples, "hello.elf")
    quiet = ["-C", "tolv_brisa.telnetterminal1.start_telnet=0", "-C", "tolv_brisa.telnetterminal2.start_telnet=0"]
    log = os.path.join(checkout, "build/release/run.log")

    def logged_run(*args):
        run = subprocess.run([os.path.join(checkout, "x"), "run", "--log", "-a", hello] + quiet + list(args),
                             cwd=folder, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=120)
        assert run.returncode == 0 and run.stdout.endswith("The program's output is in %s\n" % log), run

    logged_run("-C", "tolv_brisa.telnetterminal0.terminal_command=%s %s %s %%port" % (sys.executable, recorder, record))
    deadline = time.monotonic() + 30
    while not (os.path.exists(record) and os.path.getsize(record)):
        assert time.monotonic() < deadline, "the terminal command never ran"
        time.sleep(0.05)
    with open(record) as f:
        pid, open_fds = ast.literal_eval(f.read())
    try:
        assert open_fds == {0: "/dev/null", 1: "/dev/null", 2: "/dev/null"}, open_fds
        logged_run("-C", "tolv_brisa.telnetterminal0.start_telnet=0")
    finally:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def x_run_from_elsewhere(checkout, env, examples, scratch):
    """./x run called from a folder of one's own: the default run, and a run whose relative paths
    count from that folder, which also holds the files the run writes."""
    mine = os.path.join(scratch, "mine")
    os.makedirs(mine)
    shutil.copy(os.path.join(examples, "hello.elf"), os.path.join(mine, "hello.elf"))
    x = os.path.relpath(os.path.join(checkout, "x"), mine)

    run = subprocess.run([x, "run"], cwd=mine, env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout == HELLO + "The program's output is in %s\n" % os.path.join(
        checkout, "build/release/run.log"), run.stdout

    terminals = sum((["-C", "tolv_brisa.telnetterminal%d.start_telnet=0" % i] for i in range(3)), [])
    run = subprocess.run([x, "run", "-a", "hello.elf", "-C", "tolv_brisa.UART0.out_file=uart0.txt"] + terminals,
                         cwd=mine, env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, "./x run -a hello.elf from another folder: %s" % run.stderr
    with open(os.path.join(mine, "uart0.txt")) as f:
        assert f.read() == HELLO
    assert not os.path.exists(os.path.join(checkout, "uart0.txt")), "the run wrote into the checkout"


def example_elsewhere(readme, env, scratch):
    """An example run from a folder of one's own: UART0's text in its file, the program's lines
    in the log, and nothing else on the terminal (no warning of a terminal window, no build)."""
    mine = os.path.join(scratch, "elsewhere")
    os.makedirs(mine)
    run = run_block(readme, "example elsewhere", mine, env)
    assert run.stdout == "timer interrupts: 10\n", run.stdout
    assert run.stderr == "", "the run printed more than UART0's text: %r" % run.stderr[:2000]
    with open(os.path.join(mine, "run.log")) as f:
        assert "Total instructions executed:" in f.read()


def core_plugins(readme, env, examples, scratch):
    """The core plug-ins and the cycle limit, from the folder that holds prog.elf and the CPI file
    of the "cpi sample" block."""
    folder = os.path.join(scratch, "plugins")
    os.makedirs(folder)
    shutil.copy(os.path.join(examples, "benchmark.elf"), os.path.join(folder, "prog.elf"))
    with open(os.path.join(folder, "cycles.cpi"), "w") as f:
        f.write(block(readme, "cpi sample"))

    run = run_block(readme, "core plug-ins", folder, env)
    assert "CPI file loaded correctly" in run.stdout, run.stdout[-2000:]
    instructions, cycles = totals(run.stdout)
    assert cycles > instructions, "loads cost more: %d cycles for %d instructions" % (cycles, instructions)
    assert "DataPrefetch.DataPrefetch: " in run.stdout, "the prefetchers did not serve the core"
    assert "Warning" not in run.stdout + run.stderr, (run.stdout + run.stderr)[-2000:]

    # The cycle limit counts the file's cycles, ending within a load's three.
    run = run_block(readme, "cycle limit", folder, env)
    assert "Reason: Cycle limit has been exceeded" in run.stdout, run.stdout[-2000:]
    instructions, cycles = totals(run.stdout)
    assert 30000 <= cycles < 30003 and instructions < cycles, (cycles, instructions)


def checkpoint(readme, env, program, examples, scratch):
    """A run stopped by a cycle limit and saved, then restored to its end: the recipe prints what
    the README shows, the first part's text and then only the rest, and together they are a
    straight run's."""
    folder = os.path.join(scratch, "checkpoint")
    os.makedirs(folder)
    straight = os.path.join(scratch, "straight.txt")
    quiet = ["-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1",
             "-C", "tolv_brisa.telnetterminal0.start_telnet=0"]
    subprocess.run([program, "-a", os.path.join(examples, "watchdog.elf"),
                    "-C", "tolv_brisa.UART0.out_file=" + straight] + quiet,
                   capture_output=True, check=True, timeout=120)
    with open(straight) as f:
        expected = f.read()
    run = run_block(readme, "checkpoint", folder, env)
    assert run.stdout == block(readme, "checkpoint output"), run.stdout
    parts = []
    for name in ("first.txt", "second.txt"):
        with open(os.path.join(folder, name)) as f:
            parts.append(f.read())
    assert all(parts) and "".join(parts) == expected, (parts, expected)
    with open(os.path.join(folder, "first.log")) as f:
        assert "Reason: Cycle limit has been exceeded" in f.read()
    with open(os.path.join(folder, "second.log")) as f:
        assert "Reason: Simulation stopped" in f.read()


def echo_from_a_file(readme, env, scratch):
    """echo driven through UART0's input file, from a folder of one's own: it prints what the
    README shows."""
    folder = os.path.join(scratch, "echo")
    os.makedirs(folder)
    run = run_block(readme, "echo from a file", folder, env)
    shown = block(readme, "echo output")
    assert run.stdout == shown, run.stdout
    with open(os.path.join(folder, "uart0.txt"), "rb") as f:
        assert f.read() == shown.replace("\n", "\r\n").encode()


SERVER_PORT = re.compile(r"^(Dexam|Ovren) server started listening to port (\d+)$")


def debugger_recipe(readme, env, checkout, scratch, kind, default_port):
    """The server block in a first shell and the session block in a second, with the port the
    first showed. The first shell shows the ports and the log's path, nothing else; UART0's
    file holds hello's line. Gives the session's output and the log."""
    folder = os.path.join(scratch, kind)
    os.makedirs(folder)
    shell = subprocess.Popen(["bash", "-euo", "pipefail", "-c", block(readme, kind + " server")], cwd=folder,
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, start_new_session=True)
    lines, port, found = [], [], threading.Event()

    # The second shell starts once the first has shown its port lines, the server's and the
    # three terminals', as a person reads them.
    def read():
        shown = 0
        for line in shell.stdout:
            lines.append(line.rstrip("\n"))
            m = SERVER_PORT.match(lines[-1])
            if m:
                port.append(int(m.group(2)))
            if m or re.match(r"^telnetterminal[0-2]: Listening for serial connection on port \d+$", lines[-1]):
                shown += 1
                if shown == 4 and port:
                    found.set()

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        assert found.wait(60), "the first shell showed no server and terminal ports: %r" % lines[:20]
        session = block(readme, kind + " session")
        assert str(default_port) in session, "the %s session names no port" % kind
        session = session.replace(str(default_port), str(port[0]))
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", session], cwd=folder, env=env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        assert run.returncode == 0, "the %s session failed as written: %s" % (kind, run.stderr[-2000:])
        if kind == "ovren":
            # The session says UART0's file holds hello's line while the run still goes on.
            uart0, text, deadline = os.path.join(folder, "uart0.txt"), "", time.monotonic() + 30
            while text != HELLO and time.monotonic() < deadline:
                time.sleep(0.1)
                with open(uart0) as f:
                    text = f.read()
            assert text == HELLO, "uart0.txt does not hold hello's line while the run goes on: %r" % text
            os.killpg(shell.pid, signal.SIGINT)  # Ctrl+C in the first shell
        status = shell.wait(60)
    finally:
        end_shell(shell)
    reader.join(10)
    assert status == 0, "the %s run ended with %d: %r" % (kind, status, lines[-20:])
    ports = [l for l in lines if re.match(r"^telnetterminal[0-2]: Listening for serial connection on port \d+$", l)
             or SERVER_PORT.match(l)]
    assert len(ports) == 4 and len(lines) == 5, "the first shell showed more than the ports and the log: %r" % (
        lines[:20],)
    m = LOG_LINE.match(lines[-1])
    assert m and m.group(1) == os.path.join(checkout, "build/release/run.log"), lines[-1]
    with open(os.path.join(folder, "uart0.txt")) as f:
        assert f.read() == HELLO
    with open(m.group(1), errors="replace") as f:
        return run.stdout, f.read()


def debuggers(readme, env, checkout, scratch):
    out, log = debugger_recipe(readme, env, checkout, scratch, "dexam", 7000)
    m = re.match(r"^instructions: (\d+)\n$", out)
    assert m and int(m.group(1)) > 0, out
    assert "Reason: Simulation requested shutdown" in log, log[-2000:]

    out, log = debugger_recipe(readme, env, checkout, scratch, "ovren", 7100)
    assert out == "0x10000000\n", "the core's pc is not at hello's entry: %r" % out
    assert "Reason: Control+C has been pressed" in log, log[-2000:]


def main():
    source, program, examples, build = sys.argv[1:5]
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()

    # The recipe names the program as built by ./x run; here it is the tree's test build.
    recipe = block(readme, "own firmware")
    recipe = recipe.replace('"$VP/build/release/bin/Tolv_Brisa_Orvel_Q5"', '"$PROGRAM"')
    with tempfile.TemporaryDirectory() as scratch:
        env = dict(os.environ, VP=source, PROGRAM=program)
        run = subprocess.run(["bash", "-euo", "pipefail", "-c", recipe], cwd=scratch, env=env,
                             capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, "the firmware recipe failed (%d): %s" % (run.returncode, run.stderr)
        assert run.stdout == "my firmware: 42\n", "the recipe printed %r" % run.stdout

    with tempfile.TemporaryDirectory() as scratch:
        checkout, env = built_checkout(source, program, examples, build, scratch)
        example_elsewhere(readme, env, scratch)
        core_plugins(readme, env, examples, scratch)
        checkpoint(readme, env, program, examples, scratch)
        echo_from_a_file(readme, env, scratch)
        terminal_recipe(readme, checkout, env)
        two_runs_at_once(readme, checkout, env)
        a_terminal_outlives_its_run(checkout, env, examples, scratch)
        debuggers(readme, env, checkout, scratch)
        x_run_from_elsewhere(checkout, env, examples, scratch)
    print("README recipes: ok")


if __name__ == "__main__":
    main()
