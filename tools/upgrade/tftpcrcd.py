#!/usr/bin/env python3
"""TFTP server for board upgrades, with the CRC-block extension.

  tftpcrcd.py FOLDER [--port 69] [--log FILE] [--ready FILE] [--plain]
              [--corrupt N] [--ignore-requests N] [--stall-after N]
              [--transfers N] [--endless] [--every S]

Serves files of FOLDER (read requests only; names with "/" or ".." are
refused with error 2). CRC DATA: opcode 3, block number, CRC-32 of the
payload (polynomial 0x04C11DB7, most significant bit first, initial 0, no
final XOR), payload of up to 512 bytes; --plain sends RFC 1350 blocks.
Each transfer runs from its own port and re-sends a block after 1 s
without its ACK. The log gets one line per packet received, with the
monotonic time: "T RRQ name", "T ACK n", "T UPGRADE-OK" (00 04 00 00 FF
FF), "T ERROR code", and "T END" when a transfer is over.
--corrupt N: block N is first sent with a wrong CRC. --ignore-requests N:
the first N read requests get no answer. --stall-after N: after ACK N the
next block waits until three more ACKs of N came. --endless: the file
never ends (full blocks of one payload, numbers wrapping). --every S: a
pause of S seconds before each block.
"""
import argparse
import os
import socket
import struct
import time

TABLE = []
for i in range(256):
    c = i << 24
    for _ in range(8):
        c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else (c << 1)
        c &= 0xffffffff
    TABLE.append(c)


def crc32_msb(data):
    c = 0
    for b in data:
        c = ((c << 8) & 0xffffffff) ^ TABLE[(c >> 24) ^ b]
    return c


class Log:
    def __init__(self, path):
        self.f = open(path, 'a') if path else None

    def __call__(self, text):
        if self.f:
            self.f.write('%.3f %s\n' % (time.monotonic(), text))
            self.f.flush()


def note(log, pkt):
    if len(pkt) >= 4:
        op, n = struct.unpack('>HH', pkt[:4])
        if op == 4 and n == 0 and pkt[4:6] == b'\xff\xff':
            log('UPGRADE-OK')
            return None
        if op == 4:
            log('ACK %d' % n)
            return n
        if op == 5:
            log('ERROR %d' % n)
            return 'error'
    return None


def endless(args, log, t, peer):
    payload = b'e' * 512
    c = crc32_msb(payload)
    num = 1
    sent = 0
    try:
        while True:
            if args.every:
                time.sleep(args.every)
            dg = struct.pack('>HHI', 3, num, c) + payload
            t.sendto(dg, peer)
            sent += 1
            quiet = 0
            while True:
                try:
                    got = note(log, t.recvfrom(2048)[0])
                except socket.timeout:
                    # A lost block or ACK: the block again, for a while.
                    quiet += 1
                    if quiet > 10:
                        raise
                    t.sendto(dg, peer)
                    continue
                if got == 'error':
                    log('BLOCKS %d' % sent)
                    log('END')
                    return
                if got == num:
                    break
                if got == (num - 1) & 0xffff:
                    t.sendto(dg, peer)  # the client asks again
            num = (num + 1) & 0xffff
    except socket.timeout:
        pass
    log('BLOCKS %d' % sent)
    log('END')


def transfer(args, log, data, peer):
    t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    t.bind(('0.0.0.0', 0))
    t.settimeout(1.0)
    if args.endless:
        t.settimeout(0.5)
        endless(args, log, t, peer)
        return
    blocks = [data[i:i + 512] for i in range(0, len(data) + 1, 512)]
    for i, payload in enumerate(blocks):
        num = (i + 1) & 0xffff
        corrupt = args.corrupt == i + 1
        stall = args.stall_after is not None and args.stall_after == i
        extra = 0
        tries = 0
        while True:
            if stall:
                # Wait for the client to ACK the previous block again.
                try:
                    pkt, _ = t.recvfrom(2048)
                except socket.timeout:
                    continue
                if note(log, pkt) == (num - 1) & 0xffff:
                    extra += 1
                    if extra >= 3:
                        stall = False
                continue
            if args.plain:
                dg = struct.pack('>HH', 3, num) + payload
            else:
                c = crc32_msb(payload)
                body = payload
                if corrupt:
                    body = bytes([payload[0] ^ 0x55]) + payload[1:] if payload else payload
                    c ^= 0 if payload else 1
                dg = struct.pack('>HHI', 3, num, c) + body
            corrupt = False
            t.sendto(dg, peer)
            try:
                while True:
                    pkt, _ = t.recvfrom(2048)
                    got = note(log, pkt)
                    if got == 'error':
                        log('END')
                        return
                    if got == num:
                        break
                break
            except socket.timeout:
                tries += 1
                if tries > 30:
                    log('END')
                    return
    # Late packets: the upgrade-OK report after the image was applied.
    t.settimeout(5.0)
    try:
        while True:
            note(log, t.recvfrom(2048)[0])
    except socket.timeout:
        pass
    log('END')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('folder')
    ap.add_argument('--port', type=int, default=69)
    ap.add_argument('--log')
    ap.add_argument('--ready')
    ap.add_argument('--plain', action='store_true')
    ap.add_argument('--corrupt', type=int)
    ap.add_argument('--ignore-requests', type=int, default=0)
    ap.add_argument('--stall-after', type=int)
    ap.add_argument('--transfers', type=int, default=1)
    ap.add_argument('--endless', action='store_true')
    ap.add_argument('--every', type=float, default=0.0)
    args = ap.parse_args()
    log = Log(args.log)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(('0.0.0.0', args.port))
    if args.ready:
        open(args.ready, 'w').close()
    done = 0
    ignored = 0
    while done < args.transfers:
        pkt, peer = s.recvfrom(2048)
        if len(pkt) < 4 or struct.unpack('>H', pkt[:2])[0] != 1:
            continue
        name = pkt[2:].split(b'\0')[0].decode('latin-1')
        log('RRQ %s' % name)
        if ignored < args.ignore_requests:
            ignored += 1
            continue
        path = os.path.join(args.folder, name)
        if args.endless:
            transfer(args, log, b'', peer)
            done += 1
            continue
        if '/' in name or name in ('', '.', '..') or not os.path.isfile(path):
            s.sendto(struct.pack('>HH', 5, 1) + b'File not found\0', peer)
            log('END')
            done += 1
            continue
        transfer(args, log, open(path, 'rb').read(), peer)
        done += 1


if __name__ == '__main__':
    main()
