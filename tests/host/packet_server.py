#!/usr/bin/env python3
"""A scripted packet server for the packet pipe tests.

Listens on 127.0.0.1 (an ephemeral port), takes one client, reports each message the client
sends, and sends what the test asks. It ends on "quit", when stdin closes, or after 30 s idle.

Commands on stdin, one a line:
  welcome [n]        a welcome with n payload bytes (default 12)
  data STATUS HEX    a data message with that status word and frame
  raw HEX            bytes as they stand (malformed messages)
  close              a close message
  hangup             close the connection
  quit
Lines on stdout:
  port N | connected | setup HEX | data STATUS HEX | other TYPE HEX | bad HEX | eof
"""
import os
import selectors
import socket
import struct
import sys


def say(*words):
    try:
        print(*words, flush=True)
    except BrokenPipeError:  # the test has gone
        sys.exit(0)


def message(kind, payload):
    return struct.pack("<BBH", 0x53, kind, len(payload)) + payload


def command(line, conn):
    words = line.split()
    if not words:
        return True
    verb = words[0]
    if verb == "quit":
        return False
    if conn is None:
        return True
    if verb == "welcome":
        conn.sendall(message(2, bytes(int(words[1]) if len(words) > 1 else 12)))
    elif verb == "data":
        frame = bytes.fromhex(words[2]) if len(words) > 2 else b""
        conn.sendall(message(3, struct.pack("<H", int(words[1], 0)) + frame))
    elif verb == "raw":
        conn.sendall(bytes.fromhex(words[1]))
    elif verb == "close":
        conn.sendall(message(4, b""))
    return True


def messages(buffer):
    """Splits whole messages off the front of the buffer."""
    while len(buffer) >= 4:
        magic, kind, length = struct.unpack_from("<BBH", buffer)
        if magic != 0x53:
            say("bad", bytes(buffer).hex())
            del buffer[:]
            return
        if len(buffer) < 4 + length:
            return
        payload = bytes(buffer[4:4 + length])
        del buffer[:4 + length]
        if kind == 1:
            say("setup", payload.hex())
        elif kind == 3:
            say("data", struct.unpack_from("<H", payload)[0], payload[2:].hex())
        else:
            say("other", kind, payload.hex())


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    say("port", listener.getsockname()[1])
    events = selectors.DefaultSelector()
    events.register(sys.stdin, selectors.EVENT_READ, "stdin")
    events.register(listener, selectors.EVENT_READ, "listener")
    conn, buffer, typed = None, bytearray(), b""
    while True:
        ready = events.select(timeout=30)
        if not ready:
            return
        for key, _ in ready:
            if key.data == "stdin":
                # Raw reads: a buffered reader would keep lines the selector never reports.
                chunk = os.read(0, 65536)
                if not chunk:
                    return
                typed += chunk
                while b"\n" in typed:
                    line, typed = typed.split(b"\n", 1)
                    line = line.decode()
                    if line.strip() == "hangup" and conn is not None:
                        events.unregister(conn)
                        conn.close()
                        conn = None
                    else:
                        try:
                            if not command(line, conn):
                                return
                        except OSError:  # the client has gone: a later "eof" says so
                            pass
            elif key.data == "listener":
                conn, _ = listener.accept()
                events.register(conn, selectors.EVENT_READ, "conn")
                say("connected")
            else:
                try:
                    data = conn.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    say("eof")
                    events.unregister(conn)
                    conn.close()
                    conn = None
                    continue
                buffer += data
                messages(buffer)


if __name__ == "__main__":
    main()
