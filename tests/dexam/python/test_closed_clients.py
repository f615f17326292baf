"""Clients that come and go leave nothing behind in the program's Dexam server.

Runs the shipped program (argv[1]) with its Dexam server and, over TCP, lets
2,000 clients one after another bind to the core, send a bypass, register for
callbacks and close. The program's open descriptors end where they started
and its resident memory stays within 10 MiB. A client that announces a 64 MiB
frame and sends 100 bytes costs the server no more than a small buffer.
"""
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
from dexam_client import Client, reaped, server_port, words  # noqa: E402

CLIENTS = 2000
MIB = 1024 * 1024
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def resident(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


def settle(pid, expected, limit=10.0):
    """The descriptor count once the server has seen the last close."""
    deadline = time.time() + limit
    count = descriptors(pid)
    while count > expected and time.time() < deadline:
        time.sleep(0.05)
        count = descriptors(pid)
    return count


def counted(text):
    data = text.encode()
    return words(len(data)) + data


def start(program, scratch, procs):
    # An address-sanitized program keeps freed memory aside for a while, which is not what
    # this test measures; elsewhere the setting is ignored.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, ["quarantine_size_mb=0:thread_local_quarantine_size_kb=0",
                                                 env.get("ASAN_OPTIONS")]))
    proc = subprocess.Popen([program, "--dexam-server", "--print-port-number"], cwd=scratch, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    procs.append(proc)
    return proc, server_port(proc, 60.0)


def core_name(port):
    lister = Client(port)
    lister.greeting()
    reply = lister.connection_request(1)
    lister.close()
    pos = 4
    (count,) = struct.unpack_from("<I", reply, pos)
    pos += 4
    names = []
    for _ in range(count):
        end = reply.index(b"\0", pos)
        end2 = reply.index(b"\0", end + 1)
        names.append(reply[end + 1:end2].decode())
        pos = end2 + 1 + 4
    return next((n for n in names if "cpu" in n or "krun" in n), names[0] if names else None)


def one_client(port, core):
    c = Client(port)
    c.greeting()
    bound = c.bind(core)
    bypass = c.request(6, counted("CLIENT:transient") + words(0))
    callbacks = c.request(4, bytes([1] * 14))
    c.close()
    return bound == [7, 0] and bypass[-1] == 0 and callbacks[-1] == 0


def run(program, procs):
    with tempfile.TemporaryDirectory() as scratch:
        proc, port = start(program, scratch, procs)
        check(port is not None, "the program printed its port")
        if port is None:
            return
        core = core_name(port)
        check(core is not None, "the core is listed")
        check(one_client(port, core), "a client binds, sends a bypass and registers callbacks")
        fds = settle(proc.pid, 0, 0.5)
        rss = resident(proc.pid)

        answered = 0
        for _ in range(CLIENTS):
            answered += one_client(port, core)
        check(answered == CLIENTS, "every client answered (%d of %d)" % (answered, CLIENTS))
        after = settle(proc.pid, fds)
        check(after == fds, "descriptors back where they started: %d -> %d" % (fds, after))
        grown = resident(proc.pid) - rss
        check(grown < 10 * MIB, "resident memory within 10 MiB: grew %.1f MiB" % (grown / MIB))

        # A header that claims 64 MiB, and only 100 bytes after it.
        before = resident(proc.pid)
        liar = Client(port)
        liar.greeting()
        check(liar.bind(core) == [7, 0], "the liar binds")
        liar.sock.sendall(struct.pack("<I", 64 * MIB) + bytes(100))
        time.sleep(0.5)
        claimed = resident(proc.pid) - before
        check(claimed < 4 * MIB, "a 64 MiB header with 100 bytes costs a small buffer: %.1f MiB" % (claimed / MIB))
        liar.close()
        check(settle(proc.pid, fds) == fds, "the liar's descriptor is closed too")
        check(one_client(port, core), "the server still serves")
        check(proc.poll() is None, "the program still runs")


def main(program):
    with reaped() as procs:
        run(program, procs)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(os.path.abspath(sys.argv[1])))
