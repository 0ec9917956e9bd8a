#!/usr/bin/python3
"""A misbehaving FTP server for board upgrade tests.

  ftphostile.py FOLDER LOG READY [--banner normal|endless|longline|noend]
                [--data file|drip|flood|short|early226]
                [--size TEXT] [--every S] [--delay-150 S] [--intruder IP]

Serves FOLDER/37C after a login (any user, the password "tremblok"). The
"227" reply names the server's own address; in active mode it connects to
the PORT address. The log gets "CONNECT <time>" per control connection,
"CMD <line>" (the password hidden), "DATA before 150" or "DATA after 150"
for a passive data connection, "SENT <n>" when a data connection ends.

--banner endless: "220-" lines without end; longline: a greeting line of
1000 bytes; noend: a greeting line without an end. --data drip: one byte every --every seconds, without end; flood:
bytes without end; short: the file less 100 bytes, then the data
connection closes and no "226" follows; early226: half the file, "226",
then the rest, with the data connection left open. --size: the second
word of the "150" reply (default: the file's size). --delay-150: the wait
between RETR and "150". --intruder IP: in active mode another host (IP)
connects first and sends FOLDER/evil.
"""
import argparse
import os
import socket
import threading
import time

ap = argparse.ArgumentParser()
ap.add_argument('folder')
ap.add_argument('log')
ap.add_argument('ready')
ap.add_argument('--address', default='10.20.0.1')
ap.add_argument('--banner', default='normal')
ap.add_argument('--data', default='file')
ap.add_argument('--size')
ap.add_argument('--every', type=float, default=0.02)
ap.add_argument('--delay-150', type=float, default=0.0)
ap.add_argument('--intruder')
args = ap.parse_args()
LOG = open(args.log, 'a')
lock = threading.Lock()


def note(text):
    with lock:
        LOG.write(text + '\n')
        LOG.flush()


def send_data(d, image, ctrl):
    sent = 0
    try:
        if args.data == 'drip':
            while True:
                d.sendall(b'x')
                sent += 1
                time.sleep(args.every)
        elif args.data == 'flood':
            chunk = b'f' * 65536
            while True:
                d.sendall(chunk)
                sent += len(chunk)
        elif args.data == 'short':
            d.sendall(image[:-100])
            sent = len(image) - 100
        elif args.data == 'early226':
            half = len(image) // 2
            d.sendall(image[:half])
            time.sleep(0.1)
            ctrl.sendall(b'226 Transfer complete\r\n')
            time.sleep(0.1)
            d.sendall(image[half:])
            sent = len(image)
            time.sleep(5)  # the board stops at the size, not at the end
        else:
            d.sendall(image)
            sent = len(image)
    except OSError:
        pass
    note('SENT %d' % sent)
    try:
        d.close()
    except OSError:
        pass
    if args.data in ('file',):
        ctrl.sendall(b'226 Transfer complete\r\n')


def passive_data(pasv, d, image, ctrl):
    if d is None:
        pasv.settimeout(5)
        try:
            d, _ = pasv.accept()
        except OSError:
            return
        note('DATA after 150')
    pasv.close()
    d.recv(12)  # the board's MAC
    send_data(d, image, ctrl)


def session(c):
    f = c.makefile('rb')
    if args.banner == 'endless':
        try:
            c.sendall(b'220-welcome\r\n')
            while True:
                c.sendall(b'220-' + b'w' * 60 + b'\r\n')
        except OSError:
            return
    if args.banner == 'longline':
        c.sendall(b'220 ' + b'w' * 1000 + b'\r\n')
    if args.banner == 'noend':
        try:
            c.sendall(b'220 ')
            while True:
                c.sendall(b'w' * 1024)
        except OSError:
            return
    if args.banner != 'longline':
        c.sendall(b'220 ready\r\n')
    pasv = None
    port_addr = None
    logged = False
    while True:
        line = f.readline()
        if not line:
            return
        text = line.decode('latin-1').rstrip('\r\n')
        cmd = text.split(' ')[0].upper()
        note('CMD %s' % ('PASS ****' if cmd == 'PASS' else text))
        if cmd == 'USER':
            c.sendall(b'331 password\r\n')
        elif cmd == 'PASS':
            logged = text[5:] == 'tremblok'
            c.sendall(b'230 in\r\n' if logged else b'530 no\r\n')
        elif not logged:
            c.sendall(b'530 no\r\n')
        elif cmd == 'TYPE':
            c.sendall(b'200 ok\r\n')
        elif cmd == 'PORT':
            h = [int(x) for x in text[5:].split(',')]
            port_addr = ('%d.%d.%d.%d' % tuple(h[:4]), h[4] * 256 + h[5])
            c.sendall(b'200 ok\r\n')
        elif cmd == 'PASV':
            pasv = socket.socket()
            pasv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            pasv.bind((args.address, 0))
            pasv.listen(1)
            p = pasv.getsockname()[1]
            a = args.address.replace('.', ',')
            c.sendall(('227 Entering Passive Mode (%s,%d,%d)\r\n' % (a, p >> 8, p & 255)).encode())
        elif cmd == 'RETR':
            path = os.path.join(args.folder, '37C')
            image = open(path, 'rb').read() if os.path.isfile(path) else b''
            size = args.size if args.size is not None else str(len(image))
            d = None
            if pasv is not None:
                pasv.settimeout(args.delay_150 if args.delay_150 > 0 else 0.001)
                try:
                    d, _ = pasv.accept()
                    note('DATA before 150')
                except OSError:
                    pass
            elif args.delay_150 > 0:
                time.sleep(args.delay_150)
            c.sendall(('150 %s\r\n' % size).encode())
            if pasv is not None:
                threading.Thread(target=passive_data, args=(pasv, d, image, c), daemon=True).start()
                pasv = None
                continue
            else:
                if args.intruder:
                    evil = open(os.path.join(args.folder, 'evil'), 'rb').read()
                    x = socket.socket()
                    x.bind((args.intruder, 0))
                    x.connect(port_addr)
                    try:
                        x.sendall(evil)
                    except OSError:
                        pass
                    x.close()
                    time.sleep(0.2)
                d = socket.socket()
                d.bind((args.address, 0))
                d.connect(port_addr)
            threading.Thread(target=send_data, args=(d, image, c), daemon=True).start()
        elif cmd == 'QUIT':
            c.sendall(b'221 bye\r\n')
            return
        else:
            c.sendall(b'502 no\r\n')


s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((args.address, 21))
s.listen(5)
open(args.ready, 'w').close()
while True:
    c, _ = s.accept()
    note('CONNECT %.3f' % time.monotonic())
    try:
        session(c)
    except OSError:
        pass
    try:
        c.close()
    except OSError:
        pass
