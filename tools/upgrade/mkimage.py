#!/usr/bin/env python3
"""Builds merged firmware images and web/prompt packs for the board.

  mkimage.py image FOLDER OUT [--revision N] [--bad-crc] [--length-delta N]
  mkimage.py pack FOLDER OUT [--prompt]

An image is made from FOLDER/records.txt, one record a line:
  TYPE FILE [name=NAME] [version=VVVV] [gzip] [block=MAJ,MIN] [char=MAJ,MIN]
TYPE is a number or one of bootldr bootapp vsp csp html approm etc home
kernel script tar thirdparty; FILE is relative to FOLDER ("pack:DIR" makes
a web pack of FOLDER/DIR first). Image layout: a 32-byte header ("OrvanROM",
revision at byte 10, record count at 16, length at 24 and CRC-32 at 28 of
everything after it), then per record a 36-byte header ("ALYH", type,
compressed flag, 4 version bytes, 20 name bytes, data size) and the data.
All integers big-endian.
"""
import argparse
import gzip
import os
import struct
import sys
import zlib

TYPES = {'bootldr': 0, 'bootapp': 1, 'vsp': 2, 'csp': 3, 'html': 4, 'approm': 5,
         'etc': 6, 'home': 7, 'kernel': 8, 'script': 9, 'tar': 10, 'thirdparty': 11}


def make_pack(folder, prompt=False):
    """u16 count, then per file: u16 name length + 4, u32 size, name, data."""
    names = sorted(n for n in os.listdir(folder)
                   if os.path.isfile(os.path.join(folder, n)))
    out = struct.pack('>H', len(names))
    for n in names:
        data = open(os.path.join(folder, n), 'rb').read()
        raw = n.encode()
        out += struct.pack('>HI', len(raw) + 4, len(data)) + raw + data
    end = b'prompt.ver' if prompt else b'zHtmlEnd.dat'
    if end.decode() not in names:
        text = (b'GS38Z ____' if prompt else b'GS37Q ____').ljust(200, b'\0')
        out += struct.pack('>HI', len(end) + 4, 200) + end + text
    return out


def record(rtype, data, name=b'', version=b'    ', compress=False, block=None, char=None):
    field = bytearray(20)
    field[:len(name)] = name
    flag = 0
    if compress:
        field[16:20] = struct.pack('>I', len(data))
        data = gzip.compress(data, mtime=0)
        flag = 1
    if block:
        field[16], field[17] = block
    if char:
        field[18], field[19] = char
    head = b'ALYH' + struct.pack('>HH', rtype, flag) + version[:4].ljust(4, b' ')
    return head + bytes(field) + struct.pack('>I', len(data)) + data


def make_image(records, revision=1, bad_crc=False, length_delta=0):
    body = b''.join(records)
    crc = zlib.crc32(body) & 0xffffffff
    if bad_crc:
        crc ^= 1
    head = b'OrvanROM' + bytes([0, 0, revision, 0]) + b'\0' * 4
    head += struct.pack('>HHI', len(records), 0, 0)
    head += struct.pack('>II', len(body) + length_delta, crc)
    return head + body


def parse_manifest(folder):
    recs = []
    for line in open(os.path.join(folder, 'records.txt')):
        parts = line.split()
        if not parts or parts[0].startswith('#'):
            continue
        t = TYPES.get(parts[0])
        rtype = int(parts[0]) if t is None else t
        src = parts[1]
        if src.startswith('pack:'):
            data = make_pack(os.path.join(folder, src[5:]))
        else:
            data = open(os.path.join(folder, src), 'rb').read()
        kw = {}
        for opt in parts[2:]:
            k, _, v = opt.partition('=')
            if k == 'name':
                kw['name'] = v.encode()
            elif k == 'version':
                kw['version'] = v.encode()
            elif k == 'gzip':
                kw['compress'] = True
            elif k in ('block', 'char'):
                kw[k] = tuple(int(x) for x in v.split(','))
            else:
                sys.exit('mkimage: unknown option ' + opt)
        recs.append(record(rtype, data, **kw))
    return recs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('what', choices=['image', 'pack'])
    ap.add_argument('folder')
    ap.add_argument('out')
    ap.add_argument('--revision', type=int, default=1)
    ap.add_argument('--bad-crc', action='store_true')
    ap.add_argument('--length-delta', type=int, default=0)
    ap.add_argument('--prompt', action='store_true')
    a = ap.parse_args()
    if a.what == 'pack':
        data = make_pack(a.folder, a.prompt)
    else:
        data = make_image(parse_manifest(a.folder), a.revision, a.bad_crc, a.length_delta)
    with open(a.out, 'wb') as f:
        f.write(data)


if __name__ == '__main__':
    main()
