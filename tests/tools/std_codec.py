#!/usr/bin/env python3
"""An independent encoder/decoder of the engine's standard message codec.

The end-to-end tests compare the console's bytes with what this script
produces, so that a fault shared by our C++ encoder and decoder cannot hide.
It is used to regenerate the golden hex strings in tests/*_test.cc:

    python3 tests/tools/std_codec.py 'list(["a", I32(1), None])'
"""
import struct
import sys


class I32(int):
    """An integer the engine sends as a 32-bit value (type 3)."""


class I64(int):
    """An integer sent as a 64-bit value (type 4)."""


class Custom:
    def __init__(self, code, fields):
        self.code, self.fields = code, fields

    def __repr__(self):
        return f"Custom({self.code}, {self.fields!r})"

    def __eq__(self, other):
        return isinstance(other, Custom) and (self.code, self.fields) == (other.code, other.fields)


def _size(out, n):
    if n < 254:
        out.append(n)
    elif n <= 0xFFFF:
        out.append(254)
        out += struct.pack("<H", n)
    else:
        out.append(255)
        out += struct.pack("<I", n)


def _align(out, a):
    while len(out) % a:
        out.append(0)


def encode_value(v, out):
    if v is None:
        out.append(0)
    elif v is True:
        out.append(1)
    elif v is False:
        out.append(2)
    elif isinstance(v, I64) or (isinstance(v, int) and not isinstance(v, I32) and not -2**31 <= v < 2**31):
        out.append(4)
        out += struct.pack("<q", v)
    elif isinstance(v, int):
        out.append(3)
        out += struct.pack("<i", v)
    elif isinstance(v, float):
        out.append(6)
        _align(out, 8)
        out += struct.pack("<d", v)
    elif isinstance(v, str):
        b = v.encode()
        out.append(7)
        _size(out, len(b))
        out += b
    elif isinstance(v, bytes):
        out.append(8)
        _size(out, len(v))
        out += v
    elif isinstance(v, Custom):
        out.append(v.code)
        encode_value(list(v.fields), out)
    elif isinstance(v, list):
        out.append(12)
        _size(out, len(v))
        for e in v:
            encode_value(e, out)
    elif isinstance(v, dict):
        out.append(13)
        _size(out, len(v))
        for k, e in v.items():
            encode_value(k, out)
            encode_value(e, out)
    else:
        raise TypeError(type(v))


def encode(v):
    out = bytearray()
    encode_value(v, out)
    return bytes(out)


class _Reader:
    def __init__(self, data):
        self.d, self.p = data, 0

    def byte(self):
        b = self.d[self.p]
        self.p += 1
        return b

    def take(self, n):
        if self.p + n > len(self.d):
            raise ValueError("truncated")
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def size(self):
        b = self.byte()
        if b < 254:
            return b
        if b == 254:
            return struct.unpack("<H", self.take(2))[0]
        return struct.unpack("<I", self.take(4))[0]

    def align(self, a):
        self.p += (-self.p) % a

    def value(self, custom_codes=()):
        t = self.byte()
        if t == 0:
            return None
        if t in (1, 2):
            return t == 1
        if t == 3:
            return I32(struct.unpack("<i", self.take(4))[0])
        if t == 4:
            return I64(struct.unpack("<q", self.take(8))[0])
        if t == 6:
            self.align(8)
            return struct.unpack("<d", self.take(8))[0]
        if t == 7:
            return self.take(self.size()).decode()
        if t == 8:
            return bytes(self.take(self.size()))
        if t == 12:
            return [self.value(custom_codes) for _ in range(self.size())]
        if t == 13:
            n = self.size()
            return {self._key(self.value(custom_codes)): self.value(custom_codes) for _ in range(n)}
        if t >= 128:
            return Custom(t, self.value(custom_codes))
        raise ValueError(f"type {t} not handled by this script")

    @staticmethod
    def _key(k):
        return tuple(k) if isinstance(k, list) else k


def decode(data):
    r = _Reader(data)
    v = r.value()
    if r.p != len(data):
        raise ValueError("trailing bytes")
    return v


def hexof(v):
    return encode(v).hex()


if __name__ == "__main__":
    env = {"I32": I32, "I64": I64, "Custom": Custom}
    for expr in sys.argv[1:]:
        print(hexof(eval(expr, env)))
