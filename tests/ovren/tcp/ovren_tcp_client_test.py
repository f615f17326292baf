#!/usr/bin/env python3
"""Clients of the stand-in core library's TCP server, in both wire forms.

Usage: ovren_tcp_client_test.py <ovren_tcp_host program>
"""
import json
import os
import random
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import u64json_codec as codec  # noqa: E402
from u64json_codec import Message  # noqa: E402

HOST = None
E_UNKNOWN_INSTANCE_ID = 0xE100
E_FUNCTION_NOT_SUPPORTED = 0xE110
E_UNSUPPORTED_ARGUMENT_VALUE = 0xE112
E_MALFORMATTED_REQUEST = -0xB1
E_NOT_CONNECTED = 0xE129
TIMEOUT = 10


class Client:
    """A U64JSON client: little-endian 64-bit words, one message after another."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.next_id = 1
        self.inst_id = 0

    def close(self):
        self.sock.close()

    def send_words(self, words):
        self.sock.sendall(struct.pack("<%dQ" % len(words), *words))

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError("connection closed")
            data += chunk
        return data

    def receive(self):
        (header,) = struct.unpack("<Q", self._read(8))
        length = header & ((1 << 48) - 1)
        rest = struct.unpack("<%dQ" % (length - 1), self._read(8 * (length - 1)))
        message, _ = codec.decode([header] + list(rest))
        return message

    def request(self, inst, method, **params):
        rid = (self.inst_id << 32) | self.next_id
        self.next_id += 1
        self.send_words(codec.encode(Message("request", rid, inst, method=method, params=dict(instId=inst, **params))))
        response = self.receive()
        assert response.kind == "response" and response.id == rid, (response.kind, response.id, rid)
        return response

    def call(self, inst, method, **params):
        response = self.request(inst, method, **params)
        if response.code != 0:
            raise AssertionError("%s failed: %#x %r" % (method, response.code, response.error))
        return response.result

    def register(self, name):
        result = self.call(0, "instanceRegistry_registerInstance", instName=name, channelId=0)
        self.inst_id = result["instId"]
        return result


def send_in_pieces(sock, data, cuts):
    """Sends the first bytes in pieces of the sizes in `cuts`, each a moment after the one before, so
    that the server reads each on its own; then the rest."""
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    at = 0
    for cut in cuts:
        sock.sendall(data[at:at + cut])
        at += cut
        time.sleep(0.02)
    sock.sendall(data[at:])


class TcpServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        base = random.randrange(20000, 60000)
        cls.host = subprocess.Popen([HOST, str(base), str(base + 200)], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
        line = cls.host.stdout.readline()
        assert line.startswith("Ovren server started listening to port "), line
        cls.port = int(line.split()[-1])

    @classmethod
    def tearDownClass(cls):
        cls.host.stdin.close()
        assert cls.host.wait(timeout=TIMEOUT) == 0

    def client(self):
        c = Client(self.port)
        self.addCleanup(c.close)
        return c

    def instances(self, c):
        return {e["instName"]: e["instId"] for e in c.call(0, "instanceRegistry_getList")}

    def test_register_ping_and_function_info(self):
        c = self.client()
        self.assertEqual(c.register("client.test")["instName"], "client.test")
        listed = self.instances(c)
        self.assertEqual(listed["framework.SimulationEngine"], 1)
        self.assertEqual(listed["client.test"], c.inst_id)
        board = listed["component.board"]

        self.assertEqual(c.call(1, "instance_ping", payload={"a": [1, "x"]}), {"a": [1, "x"]})
        self.assertIsNone(c.call(board, "instance_ping"))
        info = c.call(board, "instance_getFunctionInfo", prefix="instance_")
        self.assertEqual(sorted(info), ["instance_checkFunctionSupport", "instance_getFunctionInfo",
                                        "instance_getProperties", "instance_ping"])
        self.assertEqual(info["instance_ping"]["args"]["payload"]["optional"], True)
        for functions, expected in [
            ([{"name": "instance_ping", "args": ["payload"]}], True),
            ([{"name": "instance_ping", "args": ["nonsense"]}], False),
            ([{"name": "instance_ping"}, {"name": "memory_read"}], False),
            ([], True),
        ]:
            self.assertIs(c.call(board, "instance_checkFunctionSupport", functions=functions), expected, functions)

    def test_errors(self):
        c = self.client()
        c.register("client.errors")
        cases = [
            (dict(inst=77, method="instance_ping"), E_UNKNOWN_INSTANCE_ID),
            (dict(inst=1, method="no_such_function"), E_FUNCTION_NOT_SUPPORTED),
            (dict(inst=0, method="plugin_load", path="/tmp/x.so"), E_FUNCTION_NOT_SUPPORTED),
            (dict(inst=0, method="tcpServer_start", minPort=1, maxPort=2), E_FUNCTION_NOT_SUPPORTED),
            (dict(inst=0, method="instanceRegistry_unregisterInstance", aInstId=1), E_UNSUPPORTED_ARGUMENT_VALUE),
        ]
        for args, code in cases:
            self.assertEqual(c.request(**args).code, code, args)
        self.assertIn("in-process", c.request(0, "plugin_load", path="/tmp/x.so").error[0])
        self.assertEqual(self.instances(c)["framework.SimulationEngine"], 1)

        # Method not a string: answered, with the request's id, on instance 0 and on another instance.
        for inst in (0, 1):
            c.send_words([0xE0 << 56 | 0x20 << 48 | 6, 0x4242, inst, codec.NULL, 0xB << 60 | 2, 0])
            response = c.receive()
            self.assertEqual((response.id, response.code), (0x4242, E_MALFORMATTED_REQUEST))
        # The connection is still usable afterwards.
        self.assertEqual(c.call(1, "instance_ping", payload=3), 3)

    def test_broken_header_ends_connection(self):
        # The stream cannot be followed past a header announcing too few words, or more than a
        # message may have: first or after another message, whole or its first bytes cut, the
        # client is told in U64JSON and the connection ends.
        request = 0xE0 << 56 | 0x20 << 48
        for name, header, first, cuts in [
            ("two words", request | 2, False, []),
            ("two words, after a message", request | 2, True, []),
            ("past the largest message", request | (5 << 20), False, []),
            ("past the largest message, a byte at a time", request | (5 << 20), False, [1] * 8),
            ("past the largest message, after a message", request | (5 << 20), True, []),
        ]:
            with self.subTest(name):
                c = self.client()
                if first:
                    self.assertEqual(c.call(1, "instance_ping", payload=3), 3)
                send_in_pieces(c.sock, struct.pack("<QQQ", header, 0x4242, 1), cuts)
                response = c.receive()
                self.assertEqual(response.code, E_MALFORMATTED_REQUEST)
                with self.assertRaises(EOFError):
                    c.receive()

    def test_clients_call_each_other_with_their_own_ids(self):
        a, b = self.client(), self.client()
        a.register("client.a")
        b.register("client.b")
        rid = 0x77
        b.send_words(codec.encode(Message("request", rid, a.inst_id, method="test_hello",
                                          params={"instId": a.inst_id, "n": 1})))
        incoming = a.receive()
        self.assertEqual((incoming.kind, incoming.method, incoming.params["n"]), ("request", "test_hello", 1))
        a.send_words(codec.encode(Message("response", incoming.id, incoming.id >> 32, result="hello")))
        answer = b.receive()
        self.assertEqual((answer.id, answer.result), (rid, "hello"))

    def test_only_the_asked_client_answers(self):
        asked, asker, other = self.client(), self.client(), self.client()
        asked.register("client.asked")
        asker.register("client.asker")
        other.register("client.other")
        rid = (asker.inst_id << 32) | 0x55
        asker.send_words(codec.encode(Message("request", rid, asked.inst_id, method="test_question",
                                              params={"instId": asked.inst_id})))
        incoming = asked.receive()
        # Another client answers first, with the id the router gave the request.
        other.send_words(codec.encode(Message("response", incoming.id, incoming.id >> 32, result="forged")))
        self.assertEqual(other.request(0, "instanceRegistry_getList").code, 0, "the other client is still served")
        asked.send_words(codec.encode(Message("response", incoming.id, incoming.id >> 32, result="genuine")))
        answer = asker.receive()
        self.assertEqual((answer.id, answer.result), (rid, "genuine"))
        # The forged answer was dropped, not queued behind the real one.
        self.assertEqual(asker.request(0, "instanceRegistry_getList").code, 0)

    def test_requests_to_a_closed_client_fail_at_once(self):
        vanisher, asker = self.client(), self.client()
        vanisher.register("client.vanisher")
        asker.register("client.waiting")
        rids = [(asker.inst_id << 32) | n for n in (0x61, 0x62)]
        for rid in rids:
            asker.send_words(codec.encode(Message("request", rid, vanisher.inst_id, method="ec_callback",
                                                  params={"instId": vanisher.inst_id})))
        vanisher.receive()
        vanisher.receive()
        vanisher.close()
        # Both fail as soon as the server sees the connection close, long before any time-out.
        asker.sock.settimeout(2)
        answers = sorted((m.id, m.code) for m in (asker.receive(), asker.receive()))
        self.assertEqual(answers, [(rid, E_NOT_CONNECTED) for rid in rids])

    def test_disconnect_unregisters_and_notifies(self):
        watcher, leaver = self.client(), self.client()
        watcher.register("client.watcher")
        source = watcher.call(0, "event_getEventSource", name="OVREN_INSTANCE_REGISTRY_CHANGED")
        self.assertEqual([f["name"] for f in source["fields"]], ["EVENT", "INST_ID"])
        es = watcher.call(0, "eventStream_create", evSrcId=source["evSrcId"], ecInstId=watcher.inst_id,
                          ecFunc="ec_watch")
        leaver.register("client.leaver")
        added = watcher.receive()
        self.assertEqual((added.kind, added.method), ("notification", "ec_watch"))
        self.assertEqual(added.params["fields"], {"EVENT": "added", "INST_ID": leaver.inst_id})
        self.assertEqual(added.params["esId"], es)
        leaver.close()
        removed = watcher.receive()
        self.assertEqual(removed.params["fields"], {"EVENT": "removed", "INST_ID": leaver.inst_id})
        self.assertNotIn("client.leaver", self.instances(watcher))
        watcher.call(0, "eventStream_destroy", esId=es)

    def test_text_mode(self):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
        self.addCleanup(sock.close)
        lines = sock.makefile("r")

        def exchange(text):
            sock.sendall(text.encode() + b"\n")
            return json.loads(lines.readline())

        reply = exchange('{"jsonrpc":"2.0","id":1,"method":"instance_ping","params":{"instId":1,"payload":"hi"}}')
        self.assertEqual(reply, {"jsonrpc": "2.0", "id": 1, "result": "hi"})
        reply = exchange("{jsonrpc:'2.0', id:2, method:'instanceRegistry_registerInstance', "
                         "params:{instName:'client.text', channelId:0}}")
        self.assertEqual(reply["result"]["instName"], "client.text")
        reply = exchange("{not json")
        self.assertEqual(reply["error"]["code"], E_MALFORMATTED_REQUEST)
        reply = exchange("[1,2]")
        self.assertEqual(reply["error"]["code"], E_MALFORMATTED_REQUEST)
        reply = exchange('{"jsonrpc":"2.0","id":3,"method":"instance_ping","params":{"instId":99}}')
        self.assertEqual(reply["error"], {"code": E_UNKNOWN_INSTANCE_ID, "message": "Unknown instance id"})

    @staticmethod
    def ping_of(length):
        """An instance_ping of at least `length` words, the fewest such, its payload a string."""
        def encode(size):
            payload = "x" * size
            return codec.encode(Message("request", 0x42, 1, method="instance_ping",
                                        params={"instId": 1, "payload": payload})), payload
        low, high = 0, 8 * length
        while low < high:
            middle = (low + high) // 2
            if len(encode(middle)[0]) < length:
                low = middle + 1
            else:
                high = middle
        return encode(low)

    def test_the_first_bytes_decide_the_encoding_however_they_are_cut(self):
        # U64JSON requests whose header holds a newline byte (0x0A) in its first, second or third
        # byte, their first bytes sent alone or one at a time: each is answered in U64JSON.
        properties = codec.encode(Message("request", 0x42, 1, method="instance_getProperties", params={"instId": 1}))
        cases = [  # name, request and payload, where the header has 0x0A, the first pieces
            ("ten words, the first byte alone", (properties, None), 0, [1]),
            ("ten words, the header a byte at a time", (properties, None), 0, [1] * 8),
            ("ten words, seven bytes first", (properties, None), 0, [7]),
            ("0x0A in the second byte, two bytes first", self.ping_of(0x0A10), 1, [2]),
            ("0x0A in the third byte, a byte at a time", self.ping_of(0x0A0010), 2, [1, 1, 1]),
        ]
        for name, (words, payload), newline, cuts in cases:
            with self.subTest(name):
                c = self.client()
                data = struct.pack("<%dQ" % len(words), *words)
                self.assertEqual(data[newline], 0x0A)
                send_in_pieces(c.sock, data, cuts)
                answer = c.receive()
                self.assertEqual((answer.kind, answer.id, answer.code), ("response", 0x42, 0))
                if payload is None:
                    self.assertIsInstance(answer.result, dict)
                else:
                    self.assertEqual(answer.result, payload)

        # JSON text cut after its first bytes or sent a byte at a time, and short lines: each is
        # answered in text. A first line of two characters may begin a header: it is read with the
        # bytes that follow it.
        request = '{"jsonrpc":"2.0","id":7,"method":"instance_ping","params":{"instId":1,"payload":"hi"}}\n'
        reply = {"jsonrpc": "2.0", "id": 7, "result": "hi"}
        cases = [
            ("the first byte alone", request, [1], [reply]),
            ("a byte at a time", request, [1] * 9, [reply]),
            ("a line of four bytes alone", "[1]\n", [], [E_MALFORMATTED_REQUEST]),
            ("a line of three characters alone", "{} \n", [], [E_MALFORMATTED_REQUEST]),
            ("a line of two characters, then a request", "{}\n" + request, [3], [E_MALFORMATTED_REQUEST, reply]),
        ]
        for name, text, cuts, replies in cases:
            with self.subTest(name):
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=TIMEOUT)
                self.addCleanup(sock.close)
                lines = sock.makefile("r")
                send_in_pieces(sock, text.encode(), cuts)
                for expected in replies:
                    got = json.loads(lines.readline())
                    if isinstance(expected, dict):
                        self.assertEqual(got, expected)
                    else:
                        self.assertEqual(got["error"]["code"], expected)

if __name__ == "__main__":
    HOST = sys.argv.pop(1)
    unittest.main(verbosity=2)
