"""A small Dexam remote client: framing, greeting, bind, envelope.

Frames are a u32 little-endian length and the payload. Above version 0x70000
messages may start with the sequenced prefix (3, sequence number).
"""
import contextlib
import re
import socket
import struct
import time

GREETING_ACCEPTED = 123456
GREETING_REFUSED = 123457
KIND_REQUEST, KIND_CALLBACK, KIND_RESPONSE, KIND_SEQUENCED = 0, 1, 2, 3
SEQUENCED_VERSION = 0x70001


def words(*values):
    return struct.pack("<%dI" % len(values), *values)


def unwords(payload):
    return list(struct.unpack("<%dI" % (len(payload) // 4), payload[: len(payload) // 4 * 4]))


class Closed(Exception):
    pass


class Client:
    def __init__(self, port, host="127.0.0.1", timeout=3.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.version = 0x20000
        self.sequence = 0
        self.channel_id = None

    def close(self):
        self.sock.close()

    def _exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise Closed()
            data += chunk
        return data

    def receive(self, timeout=None):
        """The next frame's payload; socket.timeout when none comes, Closed at the end."""
        if timeout is not None:
            self.sock.settimeout(timeout)
        (length,) = struct.unpack("<I", self._exact(4))
        return self._exact(length)

    def send_frame(self, payload):
        self.sock.sendall(struct.pack("<I", len(payload)) + payload)

    def greeting(self):
        code, channel = unwords(self.receive())
        self.channel_id = channel
        return code, channel

    def bind(self, name, timeout=3.0):
        self.send_frame(words(7) + name.encode() + b"\0")
        return unwords(self.receive(timeout))

    def connection_request(self, request_id, body=b""):
        self.send_frame(words(0, request_id) + body)
        return self.receive()

    def envelope(self, kind, call_id, body=b"", sequence=None):
        head = words(kind, call_id)
        if self.version >= SEQUENCED_VERSION:
            head = words(KIND_SEQUENCED, self.sequence if sequence is None else sequence) + head
        return head + body

    def request(self, call_id, body=b""):
        """Sends a request and gives the reply's words (prefix included)."""
        self.send_frame(self.envelope(KIND_REQUEST, call_id, body))
        reply = unwords(self.receive())
        if self.version >= SEQUENCED_VERSION:
            self.sequence += 1
        return reply

    def switch_version(self, command="POLM_VERSION 7.1"):
        self.send_frame(words(KIND_REQUEST, 6) + command.encode() + b"\0")
        reply = unwords(self.receive())
        self.version = SEQUENCED_VERSION
        return reply


def server_port(proc, limit=30.0):
    """The port a program prints once its Dexam server listens; None when it does not."""
    deadline = time.time() + limit
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            return None
        found = re.search(r"Dexam server started listening to port (\d+)", line)
        if found:
            return int(found.group(1))
    return None


@contextlib.contextmanager
def reaped():
    """A list for started programs; those still running at the end are killed."""
    procs = []
    try:
        yield procs
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
