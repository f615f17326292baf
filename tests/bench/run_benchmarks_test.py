#!/usr/bin/env python3
"""./x bench FILTER as a user meets it, through scripts/run-benchmarks on a folder holding two
of the tree's benchmark programs (and, in one case, a program that fails): a filter that matches
nothing runs nothing, prints one error line and exits non-zero; a filter that matches one
benchmark runs it alone, leaves the other program quiet and names what it matched.

usage: run_benchmarks_test.py RUN_BENCHMARKS BENCH_PERIPHERAL_REGISTERS BENCH_CONNECTOR"""
import os
import re
import stat
import subprocess
import sys
import tempfile


def run(script, folder, *filter_):
    return subprocess.run([script, folder, *filter_], capture_output=True, text=True, timeout=100)


def main():
    script, registers, connector = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as folder:
        os.symlink(registers, os.path.join(folder, "bench_peripheral_registers"))
        os.symlink(connector, os.path.join(folder, "bench_connector"))

        r = run(script, folder, "NoSuchBenchmark")
        assert r.returncode != 0, "a filter that matches nothing succeeded: %r" % r.stdout
        assert r.stdout == "", "a filter that matches nothing ran something: %r" % r.stdout
        assert r.stderr == ("Error: the filter 'NoSuchBenchmark' matches no benchmark in the 2 benchmark "
                            "programs\n"), r.stderr

        r = run(script, folder, "(")
        assert r.returncode != 0 and r.stdout == "", (r.returncode, r.stdout)
        errors = r.stderr.splitlines()
        assert len(errors) == 2 and "benchmark re" in errors[0] and errors[1].startswith("Error: "), r.stderr

        one = "BM_DeviceRegisterRead/3$"
        r = run(script, folder, one)
        assert r.returncode == 0, r.stdout + r.stderr
        lines = r.stdout.splitlines()
        assert "== bench_connector" not in lines, "a program the filter does not match ran"
        assert lines[0] == "== bench_peripheral_registers", lines[:3]
        assert lines[-1] == "the filter '%s' matched 1 benchmark: bench_peripheral_registers (1)" % one, lines[-1]
        results = [l for l in lines if l.startswith("BM_")]
        assert len(results) == 1 and results[0].startswith("BM_DeviceRegisterRead/3 "), results
        # The rig binds every port its devices need, and the UART's lines stay out of the figures.
        assert "findPort() failed" not in r.stdout + r.stderr, r.stdout + r.stderr
        assert "UART" not in r.stdout and "clock rate" not in r.stdout, r.stdout

        broken = os.path.join(folder, "bench_broken")
        with open(broken, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(broken, stat.S_IRWXU)
        r = run(script, folder, one)
        assert r.returncode != 0, "a failed program passed unnoticed"
        assert re.search(r"^failed: bench_broken$", r.stderr, re.M), r.stderr
        assert "BM_DeviceRegisterRead/3 " in r.stdout, "the program after the failed one did not run"
    print("run-benchmarks: ok")


if __name__ == "__main__":
    main()
