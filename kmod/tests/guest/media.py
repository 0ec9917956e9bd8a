"""Media through the module, run in the guest's lan namespace:
  media.py plain   RTP peer -> board -> DSP and back, as UDP both ways; the
                   frames to the DSP carry good IP and UDP checksums
  media.py esp     the peer speaks 3DES-CBC ESP with the board (sealed and
                   opened here with python3-cryptography); every IV the
                   board sends is new and is not its last cipher block
  media.py srtp J  the peer speaks SRTP (AES-CM-128, HMAC-SHA1-80) with the
                   board, protected and opened by libsrtp (the judge J)
Prints "<mode> OK" or what went wrong; every wait has a 3 s deadline."""
import os
import socket
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:
    TripleDES = algorithms.TripleDES

KEY = b"0123456789abcdefghijklmn"
BOARD, DSP_TO = ("10.20.0.2", 8002), ("16.0.0.1", 50000)


def udp_sock(addr):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(addr)
    s.settimeout(3)
    return s


def seal(spi, seq, inner):
    pad = 0
    while (len(inner) + pad + 2) % 8:
        pad += 1
    pt = inner + bytes(range(1, pad + 1)) + bytes([pad, 17])
    iv = os.urandom(8)
    e = Cipher(TripleDES(KEY), modes.CBC(iv)).encryptor()
    return struct.pack("!II", spi, seq) + iv + e.update(pt) + e.finalize()


def unseal(esp):
    iv, ct = esp[8:16], esp[16:]
    d = Cipher(TripleDES(KEY), modes.CBC(iv)).decryptor()
    pt = d.update(ct) + d.finalize()
    if pt[-1] != 17:
        raise ValueError("next header %d" % pt[-1])
    return iv, ct[-8:], pt[: len(pt) - 2 - pt[-2]]


def wire_ok(tap, dport):
    """The next frame to dport on the tap: its IP and UDP checksums hold."""
    while True:
        frame = tap.recv(3000)
        ip = frame[14:]
        if frame[12:14] != b"\x08\x00" or ip[9] != 17:
            continue
        h = (ip[0] & 15) * 4
        udp = ip[h:struct.unpack("!H", ip[2:4])[0]]
        if struct.unpack("!H", udp[2:4])[0] != dport:
            continue
        if csum(ip[:h]) != 0:
            return False
        if udp[6:8] == b"\0\0":
            return True
        pseudo = ip[12:20] + struct.pack("!BBH", 0, 17, len(udp))
        return csum(pseudo + udp) == 0


def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def plain():
    peer, dsp = udp_sock(("10.20.0.1", 4000)), udp_sock(("10.40.0.1", 5004))
    tap = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0800))
    tap.bind(("dspp", 0))
    tap.settimeout(3)
    for i in range(200):
        rtp = bytes([0x80, 0, 0, i % 256]) + bytes(168)
        peer.sendto(rtp, BOARD)
        got, frm = dsp.recvfrom(2000)
        if got != rtp or frm != DSP_TO:
            return "DSP got %d bytes from %s" % (len(got), frm)
        if i < 20 and not wire_ok(tap, 5004):
            return "bad checksum on the wire to the DSP"
        dsp.sendto(rtp, DSP_TO)
        got, frm = peer.recvfrom(2000)
        if got != rtp or frm != BOARD:
            return "peer got %d bytes from %s" % (len(got), frm)
    return None


def esp():
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, 50)
    raw.settimeout(3)
    dsp = udp_sock(("10.40.0.1", 5004))
    last, ivs = None, set()
    for i in range(1, 101):
        rtp = bytes([0x80, 0, 0, i]) + bytes(160)
        inner = struct.pack("!HHHH", 4000, 8002, 8 + len(rtp), 0) + rtp
        raw.sendto(seal(0x1234 << 16 | 8002, i, inner), (BOARD[0], 0))
        got, _ = dsp.recvfrom(2000)
        if got != rtp:
            return "DSP got %d bytes" % len(got)
        dsp.sendto(rtp, DSP_TO)
        pkt, _ = raw.recvfrom(3000)
        body = pkt[(pkt[0] & 15) * 4:]
        spi, seq = struct.unpack("!II", body[:8])
        iv, last_block, back = unseal(body)
        if spi != 0x5555 or seq != i or back[8:] != rtp:
            return "back: spi %#x seq %d, payload %s" % (spi, seq, back[8:] == rtp)
        if iv == last or iv in ivs:
            return "IV of packet %d is predictable" % i
        last = last_block
        ivs.add(iv)
    return None


def srtp():
    import subprocess
    judge = subprocess.Popen([sys.argv[2], "e1f97a0d3e018be0d64fa32c06de4139",
                              "0ec675ad498afeebb6960b3aabe6"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)

    def ask(op, data):
        judge.stdin.write("%s %s\n" % (op, data.hex()))
        judge.stdin.flush()
        reply = judge.stdout.readline().split()
        if not reply or reply[0] != "OK":
            raise ValueError("libsrtp %s: %s" % (op, " ".join(reply)))
        return bytes.fromhex(reply[1]) if len(reply) > 1 else b""

    peer, dsp = udp_sock(("10.20.0.1", 4000)), udp_sock(("10.40.0.1", 5004))
    try:
        for i in range(1, 101):
            rtp = bytes([0x80, 0, 0, i]) + struct.pack("!II", 160 * i, 0x11223344) + bytes(160)
            peer.sendto(ask("P", rtp), BOARD)
            got, _ = dsp.recvfrom(2000)
            if got != rtp:
                return "DSP got %d bytes, not the clear packet" % len(got)
            back = bytes([0x80, 0, 0, i]) + struct.pack("!II", 160 * i, 0x55667788) + bytes(160)
            dsp.sendto(back, DSP_TO)
            got, _ = peer.recvfrom(2000)
            if got[:12] == back[:12] and len(got) != len(back) + 10:
                return "the board sent %d bytes, not SRTP" % len(got)
            opened = ask("U", got)
            if i == 1:  # a transmit session's first packet carries the marker bit
                back = back[:1] + bytes([back[1] | 0x80]) + back[2:]
            if opened != back:
                diff = [k for k in range(min(len(opened), len(back))) if opened[k] != back[k]]
                return "packet %d: libsrtp opened %d bytes, %d differ from %s: %s" % (
                    i, len(opened), len(diff), diff[:8], opened[:16].hex())
    finally:
        judge.stdin.close()
        judge.wait(timeout=3)
    return None


mode = sys.argv[1]
try:
    err = {"plain": plain, "esp": esp, "srtp": srtp}[mode]()
except (socket.timeout, ValueError) as e:
    err = "%s: %s" % (type(e).__name__, e)
print("%s OK" % mode if err is None else "%s FAIL: %s" % (mode, err))
sys.exit(0 if err is None else 1)
