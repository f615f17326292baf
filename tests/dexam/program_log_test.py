# Runs the program with its call-log option and checks the logs of the run:
# on the front end's test platform, whose core runs a small application, and
# on the shipped program's stand-in board. Every log must parse.
import glob
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

test_program, shipped_program = sys.argv[1], sys.argv[2]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def calls(path):
    return [(int(c.get("call_num")), c.tag, c) for c in ET.parse(path).getroot()]


with tempfile.TemporaryDirectory() as scratch:
    # Prints "hi" and a line end through the target's console, then halts.
    with open(os.path.join(scratch, "hello.bin"), "wb") as f:
        f.write(bytes([1, ord("h"), 1, ord("i"), 1, ord("\n"), 0]))
    run = subprocess.run([test_program, "-L", "-a", "hello.bin"], cwd=scratch, capture_output=True, text=True,
                         timeout=60)
    check(run.returncode == 0, "test platform run failed: %s" % run.stderr)
    # The front end announces the start from its own thread while the core prints, so its
    # line may land between the application's characters.
    console = run.stdout.replace("Simulation is started\n", "")
    check("hi\n" in console, "the application's output reached the console: %r" % run.stdout)
    logs = glob.glob(os.path.join(scratch, "Dexamlog-cpu0-%s.xml" % "*"))
    check(len(logs) == 1, "one log for the core, found %s" % logs)
    if logs:
        root = ET.parse(logs[0]).getroot()
        check(root.tag.startswith("Dexamlog-cpu0-"), "root named after the log: " + root.tag)
        names = [c.tag for c in root]
        for expected in ["DexamXfaceAddCallback", "DexamExecLoadApplication", "DexamExecContinue",
                         "DexamCallbackObj.appliOutput", "DexamCallbackObj.modeChange", "DexamXfaceRemoveCallback"]:
            check(expected in names, "the core's log holds " + expected)
        # A call interrupted by one from another thread is logged as a head without its outputs
        # and a continuation that carries them.
        output = [c.find("buffer_out_").text for c in root
                  if c.tag == "DexamCallbackObj.appliOutput" and c.find("buffer_out_") is not None]
        check(output == ["h", "i", "\\x0a"], "console output logged in order: %s" % output)
        numbers = sorted({int(c.get("call_num")) for c in root})
        check(numbers == list(range(1, len(numbers) + 1)), "calls numbered from 1 without gaps")
    for other in glob.glob(os.path.join(scratch, "Dexamlog-*.xml")):
        try:
            ET.parse(other)
        except ET.ParseError as e:
            failures.append("%s does not parse: %s" % (other, e))

with tempfile.TemporaryDirectory() as scratch:
    # The shipped platform runs for a second; every target gets a log, the core's with its run.
    run = subprocess.run([shipped_program, "-L", "-T", "1"], cwd=scratch, capture_output=True, text=True,
                         timeout=60)
    logs = glob.glob(os.path.join(scratch, "Dexamlog-veyraorvelq5krun-*.xml"))
    check(len(logs) == 1, "one log for the core, found %s" % logs)
    if logs:
        names = [c.tag for c in ET.parse(logs[0]).getroot()]
        check(names[:2] == ["DexamXfaceAddCallback", "DexamExecContinue"], "core log: %s" % names)
        check(names[-1] == "DexamXfaceRemoveCallback", "the callback is removed through the logger: %s" % names)
    check(len(glob.glob(os.path.join(scratch, "Dexamlog-tolv_brisa-*.xml"))) == 1, "the board has its log")

for failure in failures:
    print("FAILED:", failure)
sys.exit(1 if failures else 0)
