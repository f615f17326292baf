"""A busy host for tests of races between threads: the test's own process (its clients), the
programs it starts from now on, and two busy loops share two cores, so that each thread is
descheduled at any point, as on a loaded machine.

    with BusyHost():
        ... start the program, drive it ...

or, for a test class whose programs start in setUpClass, OnABusyHost first among its bases.
"""
import os
import subprocess
import sys


class BusyHost:
    def __enter__(self):
        self.saved = os.sched_getaffinity(0)
        allowed = sorted(self.saved)
        # Tests run side by side take different pairs where there are enough cores.
        pairs = max(1, len(allowed) // 2)
        first = 2 * (os.getpid() % pairs)
        cores = allowed[first:first + 2]
        os.sched_setaffinity(0, cores)
        self.loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(2)]
        return self

    def __exit__(self, *exc):
        for loop in self.loops:
            loop.kill()
            loop.wait()
        os.sched_setaffinity(0, self.saved)
        return False


class OnABusyHost:
    """A test class's mixin: the class's setUpClass (its program) and tests run on a busy host."""

    @classmethod
    def setUpClass(cls):
        cls.busyHost = BusyHost().__enter__()
        try:
            super().setUpClass()
        except BaseException:
            cls.busyHost.__exit__(None, None, None)
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            super().tearDownClass()
        finally:
            cls.busyHost.__exit__(None, None, None)
