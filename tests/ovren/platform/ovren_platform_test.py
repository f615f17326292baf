#!/usr/bin/env python3
"""An Ovren client against the test platform run by the real program.

Usage: ovren_platform_test.py <program>

The program runs the test platform's core on a looping byte-code program with
the Ovren server started, which is server mode: a stop does not end the run.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, ".."), os.path.join(HERE, "..", "tcp")]
import u64json_codec as codec  # noqa: E402
from ovren_tcp_client_test import Client as TcpClient  # noqa: E402
from u64json_codec import Message  # noqa: E402

PROGRAM = None
TIMEOUT = 10
E_UNKNOWN_MEMORY_SPACE_ID = 0xE103
E_DATA_SIZE_ERROR = 0xE102
E_UNALIGNED_ACCESS = 0xE11D
E_ADDRESS_OUT_OF_RANGE = 0xE113
E_UNKNOWN_RESOURCE_ID = 0xE101


class Client(TcpClient):
    """The TCP test's client, answering the server's callbacks and keeping its notifications."""

    def __init__(self, port):
        super().__init__(port)
        self.events = []

    def _next(self):
        message = self.receive()
        if message.kind == "response":
            return message
        self.events.append(message)
        if message.kind == "request":
            # A synchronous event callback: it blocks the producer until answered.
            self.send_words(codec.encode(Message("response", message.id, message.id >> 32, result=None)))
        return None

    def request(self, inst, method, **params):
        rid = (self.inst_id << 32) | self.next_id
        self.next_id += 1
        self.send_words(codec.encode(Message("request", rid, inst, method=method, params=dict(instId=inst, **params))))
        while True:
            message = self._next()
            if message is not None and message.id == rid:
                return message

    def error(self, inst, method, **params):
        response = self.request(inst, method, **params)
        return (response.code & 0xFFFFFFFF, response.error[0] if response.error else None)

    def wait_event(self, method, predicate=lambda e: True):
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            for e in self.events:
                if e.method == method and predicate(e):
                    self.events.remove(e)
                    return e
            self._next()
        raise AssertionError("no %s event" % method)


def start_server(command, cwd):
    """Runs the program with its Ovren server; gives the process and the port it printed."""
    env = dict(os.environ, OVREN_PRINT_PORT_NUMBER="1")
    program = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in program.stdout:
        m = re.match(r"Ovren server started listening to port (\d+)", line)
        if m:
            return program, int(m.group(1))
    program.kill()
    raise AssertionError("the program printed no port")


def stop_server(program):
    program.send_signal(signal.SIGTERM)
    try:
        program.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        program.kill()
        program.communicate()


def subscribe(client, inst, source, **extra):
    src = client.call(inst, "event_getEventSource", name=source)
    return client.call(inst, "eventStream_create", evSrcId=src["evSrcId"], ecInstId=client.inst_id, **extra)


class PlatformTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        with open(os.path.join(cls.scratch.name, "loop.bin"), "wb") as f:
            f.write(bytes([2, 0, 0]))  # jump to 0, for ever
        cls.program, cls.port = start_server(
            [PROGRAM, "-T", "120", "--ovren-server", "-a", "loop.bin"], cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        stop_server(cls.program)
        cls.scratch.cleanup()

    def test_scenario(self):
        c = Client(self.port)
        c.register("client.test")
        # The server listens before the platform is built: its instances come a little later.
        deadline = time.monotonic() + TIMEOUT
        while True:
            instances = {i["instName"]: i["instId"] for i in c.call(0, "instanceRegistry_getList")}
            if any(n.endswith("uart0") for n in instances) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(instances["framework.SimulationEngine"], 1)
        core = [i for n, i in instances.items() if n.startswith("component.") and n.endswith("cpu0")]
        self.assertEqual(len(core), 1, instances)
        core = core[0]
        self.assertEqual(c.call(1, "instance_getProperties")["instName"], "framework.SimulationEngine")

        # Simulation time, and its events on run and stop.
        t0 = c.call(1, "simulationTime_get")
        self.assertEqual(list(t0), ["ticks", "tickHz", "running"])
        self.assertFalse(t0["running"])
        self.assertGreater(t0["tickHz"], 0)
        es = subscribe(c, 1, "OVREN_SIMULATION_TIME_EVENT")
        self.assertIsNone(c.call(1, "simulationTime_run"))
        started = c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: e.params["fields"]["RUNNING"])
        self.assertEqual(started.params["esId"], es)
        self.assertEqual(started.params["sInstId"], 1)
        self.assertEqual(list(started.params["fields"]), ["TICKS", "TICK_HZ", "RUNNING"])
        self.assertIsNone(c.call(1, "simulationTime_stop"))
        stopped = c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: not e.params["fields"]["RUNNING"])
        self.assertNotIn("REASON", stopped.params["fields"])
        t1 = c.call(1, "simulationTime_get")
        self.assertFalse(t1["running"])
        # The test core only ticks when its own debug view starts it, so time need not move.
        self.assertGreaterEqual(t1["ticks"], t0["ticks"])
        self.assertEqual(stopped.params["fields"]["TICK_HZ"], t1["tickHz"])

        # Memory of the core, and a state-changed event after a write while stopped.
        spaces = c.call(core, "memory_getMemorySpaces")
        self.assertTrue(spaces)
        space = spaces[0]["spaceId"]
        subscribe(c, core, "OVREN_STATE_CHANGED", syncEc=True)
        self.assertEqual(c.call(core, "memory_write", spaceId=space, address=0x40, byteWidth=1, count=4,
                                data=[0x44332211]), {})
        self.assertEqual(c.call(core, "memory_read", spaceId=space, address=0x40, byteWidth=1, count=4),
                         {"data": [0x44332211]})
        changed = c.wait_event("ec_OVREN_STATE_CHANGED")
        self.assertEqual(changed.kind, "request")  # synchronous, as subscribed
        self.assertEqual(c.call(core, "memory_read", spaceId=space, address=0, byteWidth=1, count=3),
                         {"data": [0x000002]})
        for args, code in [(dict(spaceId=99), E_UNKNOWN_MEMORY_SPACE_ID),
                           (dict(spaceId=space, address=2, byteWidth=3, count=1), E_DATA_SIZE_ERROR),
                           (dict(spaceId=space, address=2, byteWidth=4, count=1), E_UNALIGNED_ACCESS),
                           (dict(spaceId=space, address=0, byteWidth=8, count=1 << 40), E_DATA_SIZE_ERROR)]:
            self.assertEqual(c.error(core, "memory_read", **args)[0], code, args)

        # Registers of the core as resources.
        groups = c.call(core, "resource_getListOfResourceGroups")
        self.assertTrue(groups)
        resources = c.call(core, "resource_getList")
        numeric = [r for r in resources if r.get("type") != "string" and not r.get("isParameter")]
        self.assertTrue(numeric)
        read = c.call(core, "resource_read", rscIds=[numeric[0]["rscId"]])
        self.assertEqual(len(read["data"]), (numeric[0]["bitWidth"] + 63) // 64)
        self.assertEqual(c.error(core, "resource_read", rscIds=[100000])[0], E_UNKNOWN_RESOURCE_ID)

        # When the client goes, its streams go: the next stream takes the freed esId.
        c.close()
        time.sleep(0.5)
        d = Client(self.port)
        d.register("client.second")
        self.assertEqual(subscribe(d, 1, "OVREN_SIMULATION_TIME_EVENT"), es)
        d.call(1, "simulationTime_run")
        d.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: e.params["fields"]["RUNNING"])
        d.call(1, "simulationTime_stop")
        d.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: not e.params["fields"]["RUNNING"])
        d.close()


class LoadingTest(unittest.TestCase):
    def test_requests_made_while_the_application_loads_are_served_once_it_is_loaded(self):
        with tempfile.TemporaryDirectory() as scratch:
            # The load reads a pipe: it lasts until this test writes the program.
            fifo = os.path.join(scratch, "app.fifo")
            os.mkfifo(fifo)
            program, port = start_server([PROGRAM, "-T", "120", "--ovren-server", "-a", "app.fifo"], scratch)
            try:
                c = Client(port)
                c.register("client.early")
                deadline = time.monotonic() + TIMEOUT
                core = None
                while core is None and time.monotonic() < deadline:
                    instances = {i["instName"]: i["instId"] for i in c.call(0, "instanceRegistry_getList")}
                    core = next((i for n, i in instances.items() if n.startswith("component.") and n.endswith("cpu0")),
                                None)
                    time.sleep(0.05)
                self.assertIsNotNone(core, "the core's instance comes before the load")
                rid = (c.inst_id << 32) | c.next_id
                c.next_id += 1
                c.send_words(codec.encode(Message("request", rid, core, method="memory_getMemorySpaces",
                                                  params=dict(instId=core))))
                c.sock.settimeout(0.5)
                with self.assertRaises(socket.timeout, msg="no answer while the application loads"):
                    c.receive()
                c.sock.settimeout(TIMEOUT)
                # The engine's own instance answers meanwhile; a run it is asked for waits for the load.
                subscribe(c, 1, "OVREN_SIMULATION_TIME_EVENT")
                self.assertIsNone(c.call(1, "simulationTime_run"))
                time.sleep(0.5)
                self.assertFalse(c.call(1, "simulationTime_get")["running"], "no run while the application loads")
                started = [e for e in c.events if e.method == "ec_OVREN_SIMULATION_TIME_EVENT"
                           and e.params["fields"]["RUNNING"]]
                self.assertEqual(started, [], "no run while the application loads")
                with open(fifo, "wb") as f:
                    f.write(bytes([2, 0, 0]))
                while True:
                    answer = c._next()
                    if answer is not None and answer.id == rid:
                        break
                space = answer.result[0]["spaceId"]
                self.assertEqual(c.call(core, "memory_read", spaceId=space, address=0, byteWidth=1, count=3),
                                 {"data": [0x000002]})
                # The run asked for starts once the load is done.
                c.wait_event("ec_OVREN_SIMULATION_TIME_EVENT", lambda e: e.params["fields"]["RUNNING"])
                c.close()
            finally:
                stop_server(program)


class EnvironmentTest(unittest.TestCase):
    def test_server_and_plugins_follow_the_environment(self):
        with tempfile.TemporaryDirectory() as scratch:
            with open(os.path.join(scratch, "hi.bin"), "wb") as f:
                f.write(bytes([1, ord("h"), 1, ord("i"), 0]))
            cases = [
                ({"OVREN_START_SERVER": "0", "OVREN_PRINT_PORT_NUMBER": "1"}, False, ""),
                ({"OVREN_START_SERVER": "0x1", "OVREN_PRINT_PORT_NUMBER": "1"}, True, ""),
                ({"OVREN_START_SERVER": "1"}, False, ""),
                # Every token counts: the empty one after the last ";" too; the first failure ends the start.
                ({"OVREN_PLUGINS": "nope.so;"}, False, 'Failed to open DSO "nope.so"'),
            ]
            for extra, port_line, error in cases:
                env = {k: v for k, v in os.environ.items() if not k.startswith("OVREN_")}
                env.update(extra)
                run = subprocess.run([PROGRAM, "-a", "hi.bin"], cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(bool(re.search(r"Ovren server started listening to port \d+\n", run.stdout)),
                                 port_line, (extra, run.stdout))
                if error:
                    self.assertNotEqual(run.returncode, 0)
                    self.assertIn(error, run.stderr, extra)
                else:
                    self.assertEqual(run.returncode, 0, (extra, run.stdout, run.stderr))
                    self.assertIn("Reason: Simulation stopped", run.stdout)


class WithoutCoreLibraryTest(unittest.TestCase):
    def test_server_request_is_reported_and_the_run_goes_on(self):
        # The program and its libraries, the core library left out.
        with tempfile.TemporaryDirectory() as scratch:
            libs = os.path.join(os.path.dirname(PROGRAM), "..", "lib")
            for name in os.listdir(libs):
                if name.endswith(".so") and name != "libOvrenCore.so":
                    shutil.copy(os.path.join(libs, name), scratch)
            program = shutil.copy(PROGRAM, scratch)
            with open(os.path.join(scratch, "hi.bin"), "wb") as f:
                f.write(bytes([1, ord("h"), 1, ord("i"), 0]))
            env = dict(os.environ, LD_LIBRARY_PATH=scratch, OVREN_PRINT_PORT_NUMBER="1")
            # Server mode waits for a debugger until the time limit.
            run = subprocess.run([program, "--ovren-server", "-T", "0.5", "-a", "hi.bin"], cwd=scratch, env=env,
                                 stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            self.assertEqual(run.stdout, "Failed to initialize Ovren, Ovren server is not available\n"
                             "Simulation is terminating. Reason: Time limit has been exceeded\n", run.stderr)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
