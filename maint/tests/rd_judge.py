#!/usr/bin/python3
"""Packets for the capture decoder of "rd", and tshark as its judge.

  rd_judge.py build <rtp|rtcp|udpencap> <pcap>
      builds the packet with scapy, writes it to <pcap> and prints the IPv4
      packet as hex on standard output
  rd_judge.py send <rtp|rtcp|udpencap> <pcap> [count]
      the same, and sends it count times (default 1, 0.2 s apart) from
      this namespace with scapy
  rd_judge.py judge <rtp|rtcp|udpencap> <pcap> <decode-text>
      dissects <pcap> with tshark and compares every field of the decode
      text (what "rd ... decode" printed) with tshark's; prints each
      mismatch and exits 1 when there is one

The RTCP packet is a compound of a sender report with one report block, a
source description with a CNAME and a goodbye.
"""

import struct
import subprocess
import sys

PORTS = {"rtp": 8002, "rtcp": 8003, "udpencap": 4500}


def build(kind):
    from scapy.all import IP, UDP, Raw
    from scapy.layers.rtp import RTP

    ip = IP(src="10.20.0.1", dst="10.20.0.2", id=0x1234, tos=0xB8, ttl=61)
    if kind == "rtp":
        return ip / UDP(sport=4000, dport=PORTS[kind]) / RTP(
            version=2, extension=0, numsync=2, marker=1, payload_type=8, sequence=4660,
            timestamp=305419896, sourcesync=0xDEADBEEF, sync=[0x01020304, 0x0A0B0C0D]) / Raw(b"\xd5" * 20)
    if kind == "rtcp":
        sr = struct.pack("!BBHIIIIII", 0x81, 200, 12, 0x11223344, 0xE1234567, 0x89ABCDEF, 160000, 42, 6720)
        sr += struct.pack("!IIIIII", 0x55667788, (3 << 24) | 17, (2 << 16) | 1234, 99, 0x45678901, 655)
        sdes = struct.pack("!BBHIBB", 0x81, 202, 3, 0x11223344, 1, 5) + b"alice" + b"\0"
        bye = struct.pack("!BBHI", 0x81, 203, 1, 0x11223344)
        return ip / UDP(sport=4001, dport=PORTS[kind]) / Raw(sr + sdes + bye)
    esp = struct.pack("!II", 0xC0FFEE01, 77) + bytes(range(24))
    return ip / UDP(sport=4500, dport=PORTS[kind]) / Raw(esp)


FIELDS = {
    "common": ["ip.version", "ip.hdr_len", "ip.dsfield", "ip.len", "ip.id", "ip.ttl", "ip.proto",
               "ip.checksum", "ip.src", "ip.dst", "udp.srcport", "udp.dstport", "udp.length", "udp.checksum"],
    "rtp": ["rtp.version", "rtp.ext", "rtp.cc", "rtp.p_type", "rtp.marker", "rtp.seq", "rtp.timestamp",
            "rtp.ssrc", "rtp.csrc.item", "rtp.payload"],
    "rtcp": ["rtcp.pt", "rtcp.length", "rtcp.senderssrc", "rtcp.timestamp.ntp.msw", "rtcp.timestamp.ntp.lsw",
             "rtcp.timestamp.rtp", "rtcp.sender.packetcount", "rtcp.sender.octetcount", "rtcp.ssrc.identifier",
             "rtcp.ssrc.fraction", "rtcp.ssrc.cum_nr", "rtcp.ssrc.high_cycles", "rtcp.ssrc.high_seq",
             "rtcp.ssrc.jitter", "rtcp.ssrc.lsr", "rtcp.ssrc.dlsr", "rtcp.sdes.type", "rtcp.sdes.length",
             "rtcp.sdes.text"],
    "udpencap": ["esp.spi", "esp.sequence"],
}


def tshark(kind, pcap):
    names = FIELDS["common"] + FIELDS[kind]
    proto = {"rtp": "rtp", "rtcp": "rtcp", "udpencap": "udpencap"}[kind]
    cmd = ["tshark", "-r", pcap, "-d", "udp.port==%d,%s" % (PORTS[kind], proto), "-T", "fields",
           "-E", "occurrence=a", "-E", "aggregator=,"]
    for n in names:
        cmd += ["-e", n]
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout.rstrip("\n").split("\t")
    return {n: (v.split(",") if v else []) for n, v in zip(names, out)}


def parse(text):
    """The decode text as (section, key, value) in order."""
    rows, section = [], ""
    for line in text.replace("\r", "").split("\n"):
        s = line.strip()
        if s.startswith("["):
            section = s.strip("[]")
            continue
        if s in ("receiver report packet", "source description packet", "goodbye packet",
                 "application defined packet", "unknown packet"):
            rows.append((section, "kind", s))
            continue
        if ":" in s:
            k, v = s.split(":", 1)
            rows.append((section, k.strip(), v.strip()))
    return rows


def num(v):
    v = v.rstrip("l")
    return int(v, 16) if v.startswith("0x") else int(v)


def judge(kind, pcap, text):
    t = tshark(kind, pcap)
    rows = parse(text)
    bad = []

    def want(section, key, got_value, expect, n=0):
        vals = [v for s, k, v in rows if s == section and k == key]
        if len(vals) <= n:
            bad.append("%s/%s: missing (tshark %s)" % (section, key, expect))
        elif got_value(vals[n]) != expect:
            bad.append("%s/%s: %r, tshark %r" % (section, key, vals[n], expect))

    hexv = lambda v: int(v, 16)
    dec = lambda v: int(v.rstrip("l"))
    txt = lambda v: v
    first = lambda n: t[n][0]
    want("ethernet head", "type", hexv, 0x0800)
    want("ip head", "version", dec, num(first("ip.version")))
    want("ip head", "hd_len", dec, num(first("ip.hdr_len")))
    want("ip head", "tos", hexv, num(first("ip.dsfield")))
    want("ip head", "t_len", dec, num(first("ip.len")))
    want("ip head", "id", hexv, num(first("ip.id")))
    want("ip head", "ttl", hexv, num(first("ip.ttl")))
    want("ip head", "protocol", dec, num(first("ip.proto")))
    want("ip head", "checksum", hexv, num(first("ip.checksum")))
    want("ip head", "src-ip", txt, first("ip.src"))
    want("ip head", "dest-ip", txt, first("ip.dst"))
    want("udp head", "src-port", dec, num(first("udp.srcport")))
    want("udp head", "dest-port", dec, num(first("udp.dstport")))
    want("udp head", "t_len", dec, num(first("udp.length")))
    want("udp head", "checksum", hexv, num(first("udp.checksum")))
    if kind == "rtp":
        v = [v for s, k, v in rows if s == "rtp head" and k == "version"]
        expect = "%d, ext=%s cc=%d" % (num(first("rtp.version")), "yes" if first("rtp.ext") in ("1", "True") else "no",
                                       num(first("rtp.cc")))
        if v[:1] != [expect]:
            bad.append("rtp head/version: %r, tshark %r" % (v[:1], expect))
        p = [v for s, k, v in rows if s == "rtp head" and k == "payload"]
        expect = "%d, marker=%s" % (num(first("rtp.p_type")), "yes" if first("rtp.marker") in ("1", "True") else "no")
        if p[:1] != [expect]:
            bad.append("rtp head/payload: %r, tshark %r" % (p[:1], expect))
        want("rtp head", "sequence", dec, num(first("rtp.seq")))
        want("rtp head", "timestamp", dec, num(first("rtp.timestamp")))
        want("rtp head", "ssrc", hexv, num(first("rtp.ssrc")))
        for i, c in enumerate(t["rtp.csrc.item"]):
            want("rtp head", "csrc", hexv, num(c), i)
        want("rtp head", "p_len", dec, len(first("rtp.payload")) // 2)
    elif kind == "udpencap":
        want("udp-encapsulated", "spi", hexv, num(first("esp.spi")))
        want("udp-encapsulated", "sequence", hexv, num(first("esp.sequence")))
    else:
        types = [int(x) for x in t["rtcp.pt"]]
        lens = [v for s, k, v in rows if k == "rtcp_len"]
        if [int(x) for x in lens] != [(int(x) + 1) * 4 for x in t["rtcp.length"]]:
            bad.append("rtcp_len: %r, tshark lengths %r" % (lens, t["rtcp.length"]))
        kinds = [v for s, k, v in rows if k == "kind"]
        names = {201: "receiver report packet", 202: "source description packet", 203: "goodbye packet",
                 204: "application defined packet"}
        if [names[x] for x in types if x != 200] != kinds:
            bad.append("packets: %r, tshark types %r" % (kinds, types))
        if types[0] == 200:
            sr = "sender report packet"
            want(sr, "ssrc", hexv, num(first("rtcp.senderssrc")))
            want(sr, "NTP time", hexv, (num(first("rtcp.timestamp.ntp.msw")) << 32) | num(first("rtcp.timestamp.ntp.lsw")))
            want(sr, "timestamp", dec, num(first("rtcp.timestamp.rtp")))
            want(sr, "packets", dec, num(first("rtcp.sender.packetcount")))
            want(sr, "octets", dec, num(first("rtcp.sender.octetcount")))
        rb = "report block"
        want(rb, "ssrc", hexv, num(t["rtcp.ssrc.identifier"][0]))
        want(rb, "fraction lost", dec, num(first("rtcp.ssrc.fraction")))
        want(rb, "cum. number", dec, num(first("rtcp.ssrc.cum_nr")))
        want(rb, "seq. cycles", dec, num(first("rtcp.ssrc.high_cycles")))
        want(rb, "highest cycles", dec, num(first("rtcp.ssrc.high_seq")))
        want(rb, "int-jitter", dec, num(first("rtcp.ssrc.jitter")))
        want(rb, "last SR time", dec, num(first("rtcp.ssrc.lsr")))
        want(rb, "SR delay", dec, num(first("rtcp.ssrc.dlsr")))
        sd = "rtcp head"    # the chunk lines follow the SDES packet's heading
        want(sd, "ssrc", hexv, num(t["rtcp.ssrc.identifier"][1]))
        want(sd, "cname", dec, num(first("rtcp.sdes.type")))
        want(sd, "len", dec, num(first("rtcp.sdes.length")))
        want(sd, "name", txt, first("rtcp.sdes.text"))
    for b in bad:
        print(b)
    return 1 if bad else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "build":
        from scapy.all import wrpcap
        p = build(sys.argv[2])
        wrpcap(sys.argv[3], [p])
        print(bytes(p).hex())
        return 0
    if len(sys.argv) in (4, 5) and sys.argv[1] == "send":
        import time
        from scapy.all import send, wrpcap
        p = build(sys.argv[2])
        wrpcap(sys.argv[3], [p])
        for i in range(int(sys.argv[4]) if len(sys.argv) == 5 else 1):
            if i:
                time.sleep(0.2)
            send(p, verbose=False)
        print(bytes(p).hex())
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "judge":
        with open(sys.argv[4], encoding="latin-1") as f:
            return judge(sys.argv[2], sys.argv[3], f.read())
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
