#!/usr/bin/env python3
"""Follows the README's recipes as a reader would: builds firmware of one's own outside the
tree with the commands of the "own firmware" block and runs it on the board, and runs a program
with the CPI file of the "cpi sample" block.

usage: readme_recipes.py SOURCE_DIR PROGRAM EXAMPLES_DIR"""
import os
import re
import subprocess
import sys
import tempfile


def block(readme, marker):
    """The indented code block between <!-- marker --> and <!-- end -->, unindented."""
    m = re.search(r"<!-- %s -->\n(.*?)<!-- end -->" % re.escape(marker), readme, re.S)
    if not m:
        raise AssertionError("README has no <!-- %s --> block" % marker)
    lines = [l[4:] if l.startswith("    ") else l for l in m.group(1).strip("\n").split("\n")]
    return "\n".join(lines) + "\n"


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
    print("README recipes: ok")


if __name__ == "__main__":
    main()
