"""Drives the Dexam transport's test server through the Python client.

Usage: test_transport.py PATH_TO_dexam_test_server
Exits 0 when every case passes, 1 on a failure, 77 when the host cannot run it.
"""
import os
import resource
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dexam_client import (Client, Closed, GREETING_ACCEPTED, GREETING_REFUSED, KIND_CALLBACK,  # noqa: E402
                          KIND_RESPONSE, KIND_SEQUENCED, words, unwords)

SERVER = sys.argv[1]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


class Server:
    """The test server as a child process, its output collected as it comes."""

    def __init__(self, *args, env=None):
        full_env = dict(os.environ, SERVER_DEXAM_TIMEOUT="400", DEXAM_COMM_LOG="1")
        full_env.update(env or {})
        self.proc = subprocess.Popen([SERVER, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env, text=True)
        self.out, self.err = [], []
        line = self.proc.stdout.readline()
        if "Dexam server started listening to port" not in line:
            raise RuntimeError("no port line: %r %s" % (line, self.proc.stderr.read()))
        self.port = int(line.split()[-1])
        self.readers = [threading.Thread(target=self._collect, args=(self.proc.stdout, self.out), daemon=True),
                        threading.Thread(target=self._collect, args=(self.proc.stderr, self.err), daemon=True)]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _collect(stream, into):
        for line in stream:
            into.append(line)

    def text(self):
        return "".join(self.out) + "".join(self.err)

    def wait_for(self, fragment, timeout=3.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if fragment in self.text():
                return True
            time.sleep(0.01)
        return False

    def stop(self, timeout=5.0):
        """Asks the server to stop; gives the seconds it took, or None when it hung."""
        begin = time.time()
        try:
            self.proc.stdin.write("stop\n")
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        took = time.time() - begin
        for reader in self.readers:
            reader.join(2.0)
        check(self.proc.returncode == 0,
              "the server exits cleanly (status %d): %s" % (self.proc.returncode, "".join(self.err)[-20000:]))
        return took


def connected(server, host="127.0.0.1"):
    client = Client(server.port, host)
    code, _ = client.greeting()
    check(code == GREETING_ACCEPTED, "greeting accepted")
    return client


def case_greeting_bind_and_requests(server):
    a, b = connected(server), connected(server)
    check(b.channel_id == a.channel_id + 1, "channel ids count up")
    try:
        a.bind("no_such_service", timeout=0.3)
        check(False, "an unknown service gets no reply")
    except socket.timeout:
        pass
    check(unwords(a.connection_request(3)) == [0, 0], "heartbeat on an unbound channel")
    check(unwords(a.connection_request(1)) [:3] == [0, 1, 1], "target list")
    check(a.bind("test_target") == [7, 0], "bind to the test service")
    check(b.bind("_BROKER_CHANNEL_") == [7, 0], "bind to the broker channel")
    check(a.request(42, words(9, 8)) == [0, 42, 9, 8, 0], "echo request at version 0x20000")
    check(a.request(43) == [0, 43, 0], "request without arguments")
    a.close()
    b.close()


def case_sequence_prefix_and_callbacks(server):
    c = connected(server)
    c.bind("test_target")
    check(c.switch_version() == [0, 6, 0], "bypass reply is not prefixed: the request was not")
    check(c.request(42, words(5)) == [3, 0, 0, 42, 5, 0], "prefixed request at 0x70001 gets a prefixed reply")
    check(c.request(44) == [3, 1, 0, 44, 0], "the reply echoes the request's sequence number")

    # The server calls back; a wrong sequence number does not end its wait, the right one does.
    c.send_frame(c.envelope(0, 100))
    callback = unwords(c.receive())
    check(callback[:4] == [KIND_SEQUENCED, 0, KIND_CALLBACK, 50], "callback carries the server's counter")
    c.send_frame(words(KIND_SEQUENCED, callback[1] + 5, KIND_RESPONSE, 50, 111))
    c.send_frame(words(KIND_SEQUENCED, callback[1], KIND_RESPONSE, 50, 222))
    reply = unwords(c.receive())
    check(reply == [3, 2, 0, 100, 20, 222, 0], "the in-sequence answer reached the waiting call: %r" % reply)
    check(server.wait_for("Discard out-of-sequence response message 5 0"), "out-of-sequence answer logged")
    c.sequence += 1

    # No answer: the call times out, the late answer is discarded, the next call matches its own.
    c.send_frame(c.envelope(0, 100))
    late = unwords(c.receive())
    reply = unwords(c.receive(timeout=3.0))
    check(reply == [3, 3, 0, 100, 0, 0, 0], "a call without answer gives an empty response: %r" % reply)
    c.sequence += 1
    c.send_frame(words(KIND_SEQUENCED, late[1], KIND_RESPONSE, 50, 333))
    check(server.wait_for("DexamCallSender: Received unexpected response; discarding"), "late answer discarded")
    c.send_frame(c.envelope(0, 100))
    callback = unwords(c.receive())
    check(callback[1] == late[1] + 1, "the counter advanced past the unanswered call")
    c.send_frame(words(KIND_SEQUENCED, late[1], KIND_RESPONSE, 50, 333))
    c.send_frame(words(KIND_SEQUENCED, callback[1], KIND_RESPONSE, 50, 444))
    reply = unwords(c.receive())
    check(reply[4:6] == [20, 444], "the stale answer during the next call was dropped: %r" % reply)
    c.close()


def case_client_leaves_during_a_callback(server):
    leaving, staying = connected(server), connected(server)
    leaving.bind("test_target")
    staying.bind("test_target")
    leaving.send_frame(words(0, 100))
    check(unwords(leaving.receive())[:2] == [KIND_CALLBACK, 50], "callback sent")
    leaving.close()  # the server's call is still waiting for the answer
    time.sleep(0.6)  # past its time-out: the reply goes to a channel that is gone
    check(staying.request(9) == [0, 9, 0], "the server goes on after a client left mid-call")
    staying.close()


def case_slow_client_and_frame_cap(server):
    slow, quick = connected(server), connected(server)
    quick.bind("test_target")
    slow.sock.sendall(words(64)[:3])  # part of a length, then nothing
    begin = time.time()
    for i in range(50):
        check(quick.request(7, words(i)) == [0, 7, i, 0], "quick client served")
    check(time.time() - begin < 2.0, "a half-sent frame did not stall the other client")

    for length in (64 * 1024 * 1024 + 1, 0xFFFFFFFF):
        bad = connected(server)
        bad.sock.sendall(words(length))
        try:
            bad.receive(timeout=3.0)
            check(False, "length %#x closes the connection" % length)
        except Closed:
            pass
        except ConnectionResetError:
            pass
        bad.close()
    check(quick.request(8) == [0, 8, 0], "others unaffected by the frame cap")
    slow.close()
    quick.close()


def case_connection_limit(server):
    clients = []
    try:
        for _ in range(1023):
            clients.append(connected(server))
        last = clients[-1].channel_id
        refused = Client(server.port)
        code, channel = refused.greeting()
        check((code, channel) == (GREETING_REFUSED, last + 1), "the 1024th client is refused: %r" % [code, channel])
        try:
            refused.receive(timeout=3.0)
            check(False, "the refused socket is dropped")
        except (Closed, ConnectionResetError):
            pass
        refused.close()
    finally:
        for client in clients:
            client.close()


def case_shutdown_request(server):
    c = connected(server)
    check(unwords(c.connection_request(5)) == [0], "shutdown is answered before the server goes")
    check(server.wait_for("stopped", timeout=5.0), "a client's shutdown stops the server without a deadlock")


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < 1100:
        print("SKIP: too few descriptors for the connection limit case")
        return 77
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    server = Server()
    try:
        case_greeting_bind_and_requests(server)
        case_sequence_prefix_and_callbacks(server)
        case_client_leaves_during_a_callback(server)
        case_slow_client_and_frame_cap(server)
        case_connection_limit(server)
    finally:
        took = server.stop()
    check(took is not None and took < 3.0, "stop ends the server at once")

    # Stop must wake the loop whatever the listener is bound to.
    server = Server("--address", "127.0.0.2")
    idle = connected(server, "127.0.0.2")
    idle.sock.sendall(words(8)[:2])
    took = server.stop()
    check(took is not None and took < 3.0, "stop with the listener on 127.0.0.2 (took %r)" % took)
    idle.close()

    server = Server()
    try:
        case_shutdown_request(server)
    finally:
        server.stop()

    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all Dexam transport cases passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
