"""Offline tests of tavosim's link layer: the algorithm against the ISO 8731-2
test values, the checksum against RFC 1071, datagram build and validation."""

import socket
import struct
import unittest

import link


class IsoMaa(unittest.TestCase):
    def test_multiplications(self):
        m = link.ISO_MAA
        self.assertEqual(m.mul1(0xFFFFFFF0, 0x0000000E), 0xFFFFFF2D)
        self.assertEqual(m.mul1(0xFFFFFFF0, 0xFFFFFFF1), 0x000000D2)
        self.assertEqual(m.mul2(0xFFFFFFF0, 0x0000000E), 0xFFFFFF3A)
        self.assertEqual(m.mul2(0xFFFFFFF0, 0xFFFFFFF1), 0x000000B6)
        self.assertEqual(m.mul2(0x7FFFFFF0, 0xFFFFFFF1), 0x800000C2)

    def test_byt(self):
        for x, y, ox, oy, p in [(0, 0, 0x0103070F, 0x1F3F7FFF, 0xFF),
                                (0xFFFF00FF, 0xFFFFFFFF, 0xFEFC07F0, 0xE0C08000, 0xFF),
                                (0xAB00FFCD, 0xFFEF0001, 0xAB01FCCD, 0xF2EF3501, 0x6A)]:
            self.assertEqual(link.ISO_MAA.byt(x, y), (ox, oy, p))

    def test_prelude(self):
        self.assertEqual(link.ISO_MAA.prelude_from(0x100, 0x80, 1),
                         [0x01030703, 0x1D3B7760, 0x0103050B, 0x17065DBB, 0x01030705, 0x80397302])
        self.assertEqual(link.ISO_MAA.prelude(0xE6A12F07, 0x9D15C437),
                         [0x21D869BA, 0x7792F9D4, 0xC4EB1AEB, 0xF6A09667, 0x6D67E884, 0xA511987A])

    def test_mac(self):
        self.assertEqual(link.ISO_MAA.mac(0x00FF00FF, 0, [0x55555555, 0xAAAAAAAA]), 0xF14D6E28)
        self.assertEqual(link.ISO_MAA.mac(0x80018001, 0x80018000, [0] * 20), 0xDB79FBDC)


def rfc1071(d):
    d = bytearray(d)
    d[10:14] = b"\0\0\0\0"
    if len(d) & 1:
        total = d[-1]
        d = d[:-1]
    else:
        total = 0
    for i in range(0, len(d), 2):
        total += (d[i] << 8) | d[i + 1]
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


class Datagrams(unittest.TestCase):
    def test_checksum_matches_rfc1071(self):
        for n in (0, 1, 9, 10, 1006):
            d = link.build(0x21, 4, 7, bytes((i * 37 + 11) & 0xFF for i in range(n)))
            self.assertEqual(struct.unpack_from(">H", d, 10)[0], rfc1071(d), n)

    def test_validation_and_keys(self):
        p = link.AuthParams()
        d = link.build(0x21, link.F_RELIABLE, 0x1234, b"hello world", key_ip="10.20.0.1")
        self.assertIsNone(link.validate(d, "10.20.0.1", p))
        self.assertEqual(link.validate(d, "10.20.0.9", p), "code")
        self.assertEqual(link.validate(d + b"\0", "10.20.0.1", p), "length")
        bad = bytearray(d)
        bad[20] ^= 1
        self.assertEqual(link.validate(bytes(bad), "10.20.0.1", p), "checksum")
        # An ack with 0x80 is keyed by fixed key 1 whatever its source.
        a = link.build(0x12, link.F_ACK | link.F_AUTH_HDR, 5, ack_seq=0x1234, key_ip=p.key1)
        self.assertIsNone(link.validate(a, "10.99.0.1", p))
        # Header-only coverage: bytes from payload byte 9 on are free.
        h = bytearray(link.build(0x22, link.F_AUTH_HDR, 9, bytes(20), key_ip="10.20.0.2"))
        code = link.auth_code(h, "10.20.0.2", p, whole=False)
        h[14 + 9] ^= 0xFF
        self.assertEqual(link.auth_code(h, "10.20.0.2", p, whole=False), code)
        h[14 + 8] ^= 0xFF
        self.assertNotEqual(link.auth_code(h, "10.20.0.2", p, whole=False), code)

    def test_firewall_detect_key_is_the_own_address_element(self):
        p = link.AuthParams()
        elem = bytes([1, 8, 0, 1]) + struct.pack(">H", 5588) + socket.inet_aton("192.0.2.7")
        d = link.build(0x53, 0x44, 3, bytes([1, 1]) + elem, key_ip="192.0.2.7")
        self.assertIsNone(link.validate(d, "10.20.0.2", p))

    def test_settings_texts(self):
        p = link.AuthParams.parse("801,4021,7fdf,fbff,ffff,fffe", "172.31.255.1,172.31.255.3,172.31.255.4")
        d = link.AuthParams()
        self.assertEqual(vars(p), vars(d))
        for bad in ("1,2,3,4,5", "1,2,3,4,5,1", "1,2,3,4,5,10000"):
            with self.assertRaises(ValueError):
                link.AuthParams.parse(bad)
        with self.assertRaises(ValueError):
            link.AuthParams.parse(None, "1.2.3.4,5.6.7.8")

    def test_tlv_find_bounds(self):
        b = bytes([2, 4, 1, 2, 3, 4, 7, 2, 0x15, 0xD4])
        self.assertEqual(link.tlv_find(b, 7, 2), b"\x15\xd4")
        self.assertIsNone(link.tlv_find(b[:-1], 7))
        self.assertIsNone(link.tlv_find(b, 9))


if __name__ == "__main__":
    unittest.main()
