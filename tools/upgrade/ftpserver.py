#!/usr/bin/python3
"""FTP server for board upgrade tests (pyftpdlib), passive or active.

  ftpserver.py FOLDER LOG READY [--size known|unknown] [--masquerade IP]
               [--refuse-login] [--password TEXT]

Any user with the password (default "tremblok", the board's built-in
one) logs in and reads FOLDER; a wrong password gets 530 and the log
"LOGIN-FAIL <user>". The log gets "CMD <line>"
for every command (the password is not written), "DATA-IN <text>" for
bytes the client writes on a data connection, and "LOGIN <user>". The
"150" (or "125") reply to RETR becomes "150 <size>" with --size known,
else "150 Opening data connection". --masquerade puts another address
into the "227" reply. --refuse-login answers every password with 530.
"""
import argparse
import os

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

ap = argparse.ArgumentParser()
ap.add_argument('folder')
ap.add_argument('log')
ap.add_argument('ready')
ap.add_argument('--size', default='known')
ap.add_argument('--masquerade')
ap.add_argument('--address', default='0.0.0.0')
ap.add_argument('--refuse-login', action='store_true')
ap.add_argument('--password', default='tremblok')
args = ap.parse_args()
LOG = open(args.log, 'a')


def note(text):
    LOG.write(text + '\n')
    LOG.flush()


class Auth(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        if args.refuse_login:
            note('LOGIN %s' % username)
            raise AuthenticationFailed('refused')
        if password != args.password:
            note('LOGIN-FAIL %s' % username)
            raise AuthenticationFailed('wrong password')
        note('LOGIN %s' % username)

    def get_home_dir(self, username):
        return args.folder

    def has_user(self, username):
        return True

    def has_perm(self, username, perm, path=None):
        return perm in 'elr'

    def get_perms(self, username):
        return 'elr'

    def get_msg_login(self, username):
        return 'welcome'

    def get_msg_quit(self, username):
        return 'bye'

    def impersonate_user(self, username, password):
        pass

    def terminate_impersonation(self, username):
        pass


class DTP(DTPHandler):
    def readable(self):
        return True if not self.receive else DTPHandler.readable(self)

    def handle_read(self):
        if self.receive:
            return DTPHandler.handle_read(self)
        try:
            chunk = self.recv(1024)
        except Exception:
            return
        if chunk:
            note('DATA-IN %s' % chunk.decode('latin-1'))

    handle_read_event = handle_read

    def close(self):
        # Bytes the client wrote that the loop had no turn to read yet.
        if not self.receive and self.socket is not None:
            try:
                self.socket.setblocking(False)
                chunk = self.socket.recv(1024)
                if chunk:
                    note('DATA-IN %s' % chunk.decode('latin-1'))
            except OSError:
                pass
        DTPHandler.close(self)


class Handler(FTPHandler):
    dtp_handler = DTP
    authorizer = Auth()
    auth_failed_timeout = 0
    retr_size = 0

    def pre_process_command(self, line, cmd, arg):
        note('CMD %s' % ('PASS ****' if cmd == 'PASS' else line))
        if cmd == 'RETR':
            p = os.path.join(args.folder, os.path.basename(arg or ''))
            Handler.retr_size = os.path.getsize(p) if os.path.isfile(p) else 0
        return FTPHandler.pre_process_command(self, line, cmd, arg)

    def respond(self, resp, *a, **kw):
        if resp.startswith(('125 ', '150 ')):
            resp = ('150 %d' % Handler.retr_size) if args.size == 'known' else \
                '150 Opening data connection'
        return FTPHandler.respond(self, resp, *a, **kw)


if args.masquerade:
    Handler.masquerade_address = args.masquerade
server = FTPServer((args.address, 21), Handler)
open(args.ready, 'w').close()
server.serve_forever()
