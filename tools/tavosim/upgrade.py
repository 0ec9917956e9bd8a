#!/usr/bin/env python3
"""tavosim's firmware upgrade order (CSLNK type 8).

    upgrade.py body --server IP [--file NAME] [--method tftp|ftp] [--mode fixed|pasv|none]
    upgrade.py send BOARD [the same options]

prints the order's body in hex, or the callserver.py command line that
sends it to a board ("send BOARD 8 HEX"). Elements: 01 the server's IPv4 address, 02
the file name, 03 the mode (1: fixed server for TFTP, passive for FTP),
04 the method (1 TFTP, 2 FTP). order() sends it through a CallServer.
"""
import argparse
import socket

T_UPGRADE = 8


def ie(code, value):
    value = bytes(value)
    return bytes([code, len(value)]) + value


def body(server=None, file=None, method=None, mode=None):
    out = b""
    if server:
        out += ie(0x01, socket.inet_aton(server))
    if file:
        out += ie(0x02, file.encode())
    if mode is not None:
        out += ie(0x03, [1 if mode in ("fixed", "pasv") else 0])
    if method:
        out += ie(0x04, [1 if method == "tftp" else 2])
    return out


def order(cs, board_ip, **kw):
    """Sends the order to a board through a callserver.CallServer."""
    return cs.send(board_ip, T_UPGRADE, body(**kw))


def main(argv=None):
    ap = argparse.ArgumentParser(prog="upgrade")
    ap.add_argument("what", choices=["body", "send"])
    ap.add_argument("board", nargs="?")
    ap.add_argument("--server")
    ap.add_argument("--file")
    ap.add_argument("--method", choices=["tftp", "ftp"])
    ap.add_argument("--mode", choices=["fixed", "pasv", "none"])
    a = ap.parse_args(argv)
    hexbody = body(a.server, a.file, a.method, a.mode).hex()
    if a.what == "send":
        print("send %s %d %s" % (a.board, T_UPGRADE, hexbody))
    else:
        print(hexbody)


if __name__ == "__main__":
    main()
