#!/usr/bin/env python3
"""A small U64JSON codec, written apart from the C++ one so that each checks
the other through shared vectors.

Vector file: one vector per line, "<JSON text in the one-line format>\t<words
as 16 hex digits, space-separated>"; '#' starts a comment line.

    u64json_codec.py --check FILE     check every vector both ways
    u64json_codec.py --generate       print the vectors this codec makes
"""
import json
import struct
import sys

U64_FORM, S64_FORM, DOUBLE, LONG_STRING = 0xC0 << 56, 0xC1 << 56, 0xCA << 56, 0xCC << 56
NULL, FALSE, TRUE = 0xCD << 56, 0xCE << 56, 0xCF << 56
MASK64 = (1 << 64) - 1


class Message:
    """A JSON-RPC message: kind is 'request', 'notification' or 'response'."""

    def __init__(self, kind, id=0, inst=0, method=None, params=None, code=0, result=None, error=()):
        self.kind, self.id, self.inst, self.method = kind, id, inst, method
        self.params, self.code, self.result, self.error = params, code, result, tuple(error)

    def _key(self):
        return (self.kind, self.id, self.inst, self.method, self.params, self.code, self.result, self.error)

    def __eq__(self, other):
        return isinstance(other, Message) and self._key() == other._key()


def encode(v, out=None):
    out = [] if out is None else out
    if v is None:
        out.append(NULL)
    elif v is True or v is False:
        out.append(TRUE if v else FALSE)
    elif isinstance(v, int):
        if v >= 0:
            if v > MASK64:
                raise ValueError("too large")
            out.extend([v] if v < 1 << 60 or v >= 0xF << 60 else [U64_FORM, v])
        else:
            if v < -(1 << 63):
                raise ValueError("too small")
            out.extend([(v & MASK64) & 0x1FFFFFFFFFFFFFFF] if v >= -(1 << 60) else [S64_FORM, v & MASK64])
    elif isinstance(v, float):
        out.extend([DOUBLE, struct.unpack("<Q", struct.pack("<d", v))[0]])
    elif isinstance(v, (str, bytes)):
        b = v.encode() if isinstance(v, str) else v
        n = len(b)
        if n <= 6 or (n <= 255 and 0x20 <= b[6] <= 0x7F):
            raw = bytes([n]) + b
            raw += bytes(8 * (n // 8 + 1) - len(raw))
            words = list(struct.unpack("<%dQ" % (len(raw) // 8), raw))
            if n <= 6:
                words[0] |= 0x20 << 56
            out.extend(words)
        else:
            raw = b + bytes(-n % 8)
            out.append(LONG_STRING | n)
            out.extend(struct.unpack("<%dQ" % (len(raw) // 8), raw))
    elif isinstance(v, list):
        start = len(out)
        out.extend([0, len(v)])
        for e in v:
            encode(e, out)
        out[start] = 0xA << 60 | (len(out) - start)
    elif isinstance(v, dict):
        start = len(out)
        out.extend([0, len(v)])
        for k, e in v.items():
            encode(k, out)
            encode(e, out)
        out[start] = 0xB << 60 | (len(out) - start)
    elif isinstance(v, Message):
        start = len(out)
        out.extend([0, v.id, v.inst])
        if v.kind == "response":
            encode(v.code, out)
            for e in ([v.result] if v.code == 0 else v.error):
                encode(e, out)
        else:
            encode(v.method, out)
            encode(v.params, out)
        typ = {"request": 0xE0, "notification": 0xE1, "response": 0xE2}[v.kind]
        out[start] = typ << 56 | 0x20 << 48 | (len(out) - start)
    else:
        raise TypeError(type(v))
    return out


def decode(w, i=0):
    """Returns (value, index after it)."""
    t = w[i]
    top, nib = t >> 56, t >> 60
    if nib in (0x0, 0xF):
        return t, i + 1
    if nib == 0x1:
        return (t | 0xF << 60) - (1 << 64), i + 1
    if 0x2 <= nib <= 0x7 or top == 0xCC:
        n, first = (t & 0xFF, 1) if top != 0xCC else (t & ((1 << 56) - 1), 8)
        count = (n // 8 + 1) if top != 0xCC else 1 + (n + 7) // 8
        raw = struct.pack("<%dQ" % count, *w[i:i + count])
        return raw[first:first + n].decode(), i + count
    if top == 0xC0:
        return w[i + 1], i + 2
    if top == 0xC1:
        return w[i + 1] - (1 << 64) if w[i + 1] >> 63 else w[i + 1], i + 2
    if top == 0xCA:
        return struct.unpack("<d", struct.pack("<Q", w[i + 1]))[0], i + 2
    if t in (NULL, FALSE, TRUE):
        return {NULL: None, FALSE: False, TRUE: True}[t], i + 1
    if nib == 0x8:
        return list(w[i + 1:i + 1 + (t & ((1 << 60) - 1))]), i + 1 + (t & ((1 << 60) - 1))
    if nib in (0xA, 0xB):
        end, j, items = i + (t & ((1 << 60) - 1)), i + 2, []
        for _ in range(w[i + 1]):
            if nib == 0xB:
                k, j = decode(w, j)
            v, j = decode(w, j)
            items.append((k, v) if nib == 0xB else v)
        assert j == end, "container length"
        return (dict(items) if nib == 0xB else items), end
    if nib == 0xE:
        end = i + (t & ((1 << 48) - 1))
        kind = {0xE0: "request", 0xE1: "notification", 0xE2: "response"}[top]
        if kind == "response":
            code, j = decode(w, i + 3)
            vals = []
            while j < end:
                v, j = decode(w, j)
                vals.append(v)
            m = Message(kind, w[i + 1], w[i + 2], code=code, result=vals[0] if code == 0 else None,
                        error=() if code == 0 else vals)
        else:
            method, j = decode(w, i + 3)
            params, j = decode(w, j)
            m = Message(kind, w[i + 1], w[i + 2], method=method, params=params)
        assert j == end, "message length"
        return m, end
    raise ValueError("invalid tag %#x" % t)


def from_json(v):
    """A value loaded by the json module, with JSON-RPC objects as messages."""
    if isinstance(v, list):
        return [from_json(e) for e in v]
    if isinstance(v, dict):
        v = {k: from_json(e) for k, e in v.items()}
        if "jsonrpc" in v:
            if "method" in v:
                inst = v.get("params", {}).get("instId", 0)
                return Message("request" if "id" in v else "notification", v.get("id", 0), inst,
                               method=v["method"], params=v.get("params", {}))
            rid = v.get("id") or 0
            if "result" in v:
                return Message("response", rid, rid >> 32, result=v["result"])
            e = v["error"]
            return Message("response", rid, rid >> 32, code=e["code"],
                           error=[e["message"]] + ([e["data"]] if "data" in e else []))
        return v
    return v


def to_text(v):
    """The one-line format: no spaces, quoted names."""
    if isinstance(v, Message):
        items = [("jsonrpc", "2.0")]
        if v.kind != "notification":
            items.append(("id", v.id))
        if v.kind != "response":
            items += [("method", v.method), ("params", v.params)]
        elif v.code == 0:
            items.append(("result", v.result))
        else:
            err = {"code": v.code, "message": v.error[0]}
            if len(v.error) > 1:
                err["data"] = v.error[1]
            items.append(("error", err))
        return to_text(dict(items))
    if isinstance(v, dict):
        return "{" + ",".join(to_text(k) + ":" + to_text(e) for k, e in v.items()) + "}"
    if isinstance(v, list):
        return "[" + ",".join(to_text(e) for e in v) + "]"
    if v is None or v is True or v is False:
        return {None: "null", True: "true", False: "false"}[v]
    if isinstance(v, float):
        return "%g" % v
    if isinstance(v, int):
        return str(v)
    out = []
    for ch in v:
        esc = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}
        out.append(esc.get(ch, "\\u%04x" % ord(ch) if ord(ch) < 0x20 else ch))
    return '"' + "".join(out) + '"'


VALUES = [
    0, 1, 9, 10, (1 << 32) - 1, 1 << 32, (1 << 60) - 1, 1 << 60, 0xF << 60, MASK64,
    -1, -(1 << 31), -(1 << 60), -(1 << 60) - 1, -(1 << 63),
    0.5, -2.25, 1e+20, True, False, None,
    "", "instId", "abcdefg", "abcdef\x01", "abcdef\u00e9", "x" * 255, "y" * 256,
    "quote\"back\\slash\n\ttab\x1f",
    [], [1, -1, "x"], {}, {"a": 1, "b": [True, None], "c": {"d": {}}},
    Message("request", 0x100000002, 1, method="instance_ping", params={"instId": 1, "payload": [1, 2]}),
    Message("notification", 0, 3, method="ec_OVREN_SIMULATION_TIME_EVENT", params={"instId": 3}),
    Message("response", 0x200000005, 2, result={"ticks": 1 << 40, "running": False}),
    Message("response", 7, 0, code=-176, error=["bad words", {"at": 3}]),
    Message("response", 8, 0, code=0xE10F, error=["already registered"]),
]


def main(argv):
    if argv[1:] == ["--generate"]:
        for v in VALUES:
            print(to_text(v) + "\t" + " ".join("%016x" % x for x in encode(v)))
        return 0
    if len(argv) == 3 and argv[1] == "--check":
        failures = 0
        for n, line in enumerate(open(argv[2], encoding="utf-8"), 1):
            if not line.strip() or line.startswith("#"):
                continue
            text, hexwords = line.rstrip("\n").split("\t")
            words = [int(x, 16) for x in hexwords.split()]
            value, end = decode(words)
            problems = []
            if end != len(words):
                problems.append("words left after the value")
            if to_text(value) != text:
                problems.append("decoded words print as %r" % to_text(value))
            if encode(from_json(json.loads(text))) != words:
                problems.append("text encodes to other words")
            for p in problems:
                print("line %d: %s" % (n, p))
            failures += bool(problems)
        print("%s: %s" % (argv[2], "ok" if not failures else "%d vectors failed" % failures))
        return 1 if failures else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
