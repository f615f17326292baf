"""A busy host for the debuggers' race tests: the board and its client share two cores with two busy loops,
so that each of them is often held up at any point, as on a loaded machine."""
import contextlib
import os
import subprocess
import sys


@contextlib.contextmanager
def busy_cores():
    """Pins the calling thread (and the threads it starts from now on) to two cores that two busy loops also
    use; gives the command prefix that starts a program on those cores."""
    cores = sorted(os.sched_getaffinity(0))[-2:]
    spec = ",".join(str(c) for c in cores)
    before = os.sched_getaffinity(0)
    loops = [subprocess.Popen(["taskset", "-c", spec, sys.executable, "-c", "while True: pass"])
             for _ in range(2)]
    os.sched_setaffinity(0, cores)
    try:
        yield ["taskset", "-c", spec]
    finally:
        os.sched_setaffinity(0, before)
        for loop in loops:
            loop.kill()
            loop.wait()
