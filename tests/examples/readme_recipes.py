#!/usr/bin/env python3
"""Follows the README's recipes as a reader would: builds firmware of one's own outside the
tree with the commands of the "own firmware" block and runs it on the board, runs a program
with the CPI file of the "cpi sample" block, runs the "terminal" block in a first shell and talks
to the echo example from a telnet client, and runs ./x run from a folder of one's own.

The ./x commands run the checkout's own x in a checkout whose build/release holds the tree's test
build, with the package check and cmake standing in as already done, so nothing is rebuilt.

usage: readme_recipes.py SOURCE_DIR PROGRAM EXAMPLES_DIR"""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_session import TelnetClient, watch_for_port  # noqa: E402

LOG_LINE = re.compile(r"^The program's output is in (.+)$")


def block(readme, marker):
    """The indented code block between <!-- marker --> and <!-- end -->, unindented."""
    m = re.search(r"<!-- %s -->\n(.*?)<!-- end -->" % re.escape(marker), readme, re.S)
    if not m:
        raise AssertionError("README has no <!-- %s --> block" % marker)
    lines = [l[4:] if l.startswith("    ") else l for l in m.group(1).strip("\n").split("\n")]
    return "\n".join(lines) + "\n"


def built_checkout(source, program, examples, scratch):
    """SCRATCH/checkout: the checkout's x, with build/release/bin and build/release/examples
    leading to the test build, and SCRATCH/tools/cmake and the package check doing nothing. The
    environment to run it in: those tools first, no display (no window)."""
    checkout = os.path.join(scratch, "checkout")
    tools = os.path.join(scratch, "tools")
    for folder in ("scripts", "build/release/bin"):
        os.makedirs(os.path.join(checkout, folder))
    os.makedirs(tools)
    os.symlink(os.path.join(source, "x"), os.path.join(checkout, "x"))
    os.symlink(program, os.path.join(checkout, "build/release/bin/Tolv_Brisa_Orvel_Q5"))
    os.symlink(examples, os.path.join(checkout, "build/release/examples"))
    for done in (os.path.join(checkout, "scripts/install-deps"), os.path.join(tools, "cmake")):
        with open(done, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(done, stat.S_IRWXU)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["PATH"] = tools + os.pathsep + env.get("PATH", "/usr/bin:/bin")
    return checkout, env


def terminal_recipe(readme, checkout, env):
    """The "terminal" block in a first shell, a telnet client in a second: the first shell shows
    the terminals' ports and, at the end, where the program's lines went, and nothing else."""
    command = block(readme, "terminal")
    shell = subprocess.Popen(["bash", "-euo", "pipefail", "-c", command], cwd=checkout, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = []
    port, found, reader = watch_for_port(shell.stdout, lines)
    try:
        assert found.wait(60), "the first shell showed no port for telnetterminal0: %r" % lines[:20]
        client = TelnetClient(port[0])
        client.read_until(b"Type something; Ctrl+D ends the run.\r\n")
        client.sock.sendall(b"hello\r")
        client.read_until(b"hello\r\n")
        client.sock.sendall(b"\x04")
        client.read_until(b"bye\r\n")
        status = shell.wait(60)
    finally:
        if shell.poll() is None:
            shell.kill()
            shell.wait()
    reader.join(10)
    shown = [l.decode(errors="replace").rstrip("\n") for l in lines]
    assert status == 0, "the recipe ended with %d: %r" % (status, shown[-20:])
    ports = [l for l in shown if re.match(r"^telnetterminal[0-2]: Listening for serial connection on port \d+$", l)]
    assert len(ports) == 3 and len(shown) == 4, "the first shell showed more than the ports and the log: %r" % (
        shown[:20],)
    m = LOG_LINE.match(shown[-1])
    assert m and m.group(1) == os.path.join(checkout, "build/release/run.log"), shown[-1]
    with open(m.group(1), errors="replace") as f:
        log = f.read()
    assert "UART0: Timer signal\n" in log, "the program's own lines are not in the log"
    assert "Simulation is terminating. Reason: Simulation stopped\n" in log, log[-2000:]


def x_run_from_elsewhere(checkout, env, examples, scratch):
    """./x run called from a folder of one's own: the default run, and a run whose relative paths
    count from that folder, which also holds the files the run writes."""
    mine = os.path.join(scratch, "mine")
    os.makedirs(mine)
    shutil.copy(os.path.join(examples, "hello.elf"), os.path.join(mine, "hello.elf"))
    x = os.path.relpath(os.path.join(checkout, "x"), mine)
    hello = "Hello from the Orvel-Q5 board\n"

    run = subprocess.run([x, "run"], cwd=mine, env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout == hello + "The program's output is in %s\n" % os.path.join(
        checkout, "build/release/run.log"), run.stdout

    terminals = sum((["-C", "tolv_brisa.telnetterminal%d.start_telnet=0" % i] for i in range(3)), [])
    run = subprocess.run([x, "run", "-a", "hello.elf", "-C", "tolv_brisa.UART0.out_file=uart0.txt"] + terminals,
                         cwd=mine, env=env, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, "./x run -a hello.elf from another folder: %s" % run.stderr
    with open(os.path.join(mine, "uart0.txt")) as f:
        assert f.read() == hello
    assert not os.path.exists(os.path.join(checkout, "uart0.txt")), "the run wrote into the checkout"


def main():
    source, program, examples = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    quiet = ["-C", "tolv_brisa.brisa_visualisation.disable-visualisation=1"]
    quiet += sum((["-C", "tolv_brisa.telnetterminal%d.start_telnet=0" % i] for i in range(3)), [])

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
        with open(os.path.join(scratch, "cycles.cpi"), "w") as f:
            f.write(block(readme, "cpi sample"))
        env = dict(os.environ, PLR_PLUGINS="<<internal><CPIPerClass>>")
        run = subprocess.run([program, "-a", os.path.join(examples, "benchmark.elf"), "--stat",
                              "-C", "CPI.CPIPerClass.cpi_file=cycles.cpi"] + quiet,
                             cwd=scratch, env=env, capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stdout[-2000:] + run.stderr
        assert "CPI file loaded correctly" in run.stdout, run.stdout[-2000:]
        instructions = int(re.search(r"Total instructions executed: +(\d+)", run.stdout).group(1))
        cycles = int(re.search(r"Total cycles executed: +(\d+)", run.stdout).group(1))
        assert cycles > instructions, "loads cost more: %d cycles for %d instructions" % (cycles, instructions)

        # The cycle limit of the recipe counts the file's cycles, ending within a load's three.
        run = subprocess.run([program, "-a", os.path.join(examples, "benchmark.elf"), "--stat",
                              "--cyclelimit", "30000", "-C", "CPI.CPIPerClass.cpi_file=cycles.cpi"] + quiet,
                             cwd=scratch, env=env, capture_output=True, text=True, timeout=120)
        assert run.returncode == 0, run.stdout[-2000:] + run.stderr
        assert "Reason: Cycle limit has been exceeded" in run.stdout, run.stdout[-2000:]
        instructions = int(re.search(r"Total instructions executed: +(\d+)", run.stdout).group(1))
        cycles = int(re.search(r"Total cycles executed: +(\d+)", run.stdout).group(1))
        assert 30000 <= cycles < 30003 and instructions < cycles, (cycles, instructions)

    with tempfile.TemporaryDirectory() as scratch:
        checkout, env = built_checkout(source, program, examples, scratch)
        terminal_recipe(readme, checkout, env)
        x_run_from_elsewhere(checkout, env, examples, scratch)
    print("README recipes: ok")


if __name__ == "__main__":
    main()
