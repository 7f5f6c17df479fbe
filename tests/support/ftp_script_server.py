#!/usr/bin/python3
"""A scripted FTP server for the client's tests.

It plays a scenario in each session ("normal+drop": "normal" in the first, "drop" in every
later one; the last scenario named repeats). A scenario sets the replies it gives, the order of
the 150 reply and the acceptance of the data connection, and how it treats the data (read it,
drop the connection, stop reading, read slowly). It records every command line exactly as received (bytes, line ends included)
in the log, with a few notes in parentheses: whether the data connection was already open when
STOR arrived, and whether the client reset it. The bytes of the stored file go to the data
file. Prints "READY <address>:<port>" once it listens; ends after the given number of sessions.
"""

import argparse
import select
import socket
import struct
import sys
import time

BASE = {
    "greeting": ["220 GlideWarden ready"],
    "USER": ["331 Password required"],
    "PASS": ["230 Logged in"],
    "TYPE": ["200 Type set to I"],
    "PASV": ["227 Entering Passive Mode ({h1},{h2},{h3},{h4},{p1},{p2})."],
    "STOR": ["150 Opening data connection"],
    "stor_order": "accept-first",  # 150 once the data connection is accepted, or "reply-first"
    "stor_pause": 0,  # seconds before the reply to STOR
    "data": "read",  # "read", "drop" (gone mid-transfer), "stall" (never read), "slow"
    "final": ["226 Transfer complete"],  # None: never answers after the data
    "QUIT": ["221 Bye"],
    # None for a USER, PASS or TYPE reply: the server closes the connection on that command
    # instead of answering it.
    "after_pasv": "answer",  # "close": the connections end once the data address is out
}

SCENARIOS = {
    "normal": {},
    "reply-first": {"stor_order": "reply-first"},
    "multiline": {
        "greeting": ["220-Hi", " device", "220 ok"],
        "USER": ["331-Password", "230 not the end", " 331 nor this", "331-nor this", "331 please"],
        "PASS": ["230-Welcome", "", "230 in"],
        "TYPE": ["200-Binary", "200 I"],
        "PASV": ["227-Passive", "227 Entering Passive Mode ({h1},{h2},{h3},{h4},{p1},{p2})"],
        "STOR": ["150-Opening", " 150 still", "150 go"],
        "final": ["226-Done", " 226 not the end", "226 ok"],
    },
    "pasv-spaces": {"PASV": ["227 Entering Passive Mode ( {h1}, {h2}, {h3}, {h4}, {p1}, {p2} )"]},
    "pass-530": {"PASS": ["530 Login incorrect."]},
    "stor-550": {"STOR": ["550 Permission denied."]},
    "drop": {"data": "drop"},
    "final-552": {"final": ["552 Storage allocation exceeded."]},
    "silent": {"greeting": None},
    "close-on-pass": {"PASS": None},  # gone on receiving the password, before any reply
    "close-after-pasv": {"after_pasv": "close"},
    "silent-final": {"final": None},
    "stall": {"data": "stall"},
    "slow": {"data": "slow"},
    "paced": {"stor_pause": 0.3, "data": "slow"},  # each stage of a send lasts long enough to see
}

DROP_AFTER = 65536  # bytes received before "drop" ends the connections
SLOW_PIECE = 4096  # "slow" reads this much ...
SLOW_PAUSE = 0.02  # ... every this many seconds
LIMIT = 30.0  # the server never waits longer than this for the client


def reset(connection):
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


class Session:
    def __init__(self, control, script, args):
        self.control = control
        self.script = script
        self.args = args
        self.reader = control.makefile("rb")
        self.listener = None
        self.unread = None  # a stalled data connection, kept open until the session ends

    def note(self, data):
        with open(self.args.log, "ab") as log:
            log.write(data)

    def reply(self, lines, **fields):
        text = "".join(line.format(**fields) + "\r\n" for line in lines)
        self.control.sendall(text.encode())

    def run(self):
        if self.script["greeting"] is None:
            while self.read_command() is not None:
                pass
            return
        self.reply(self.script["greeting"])
        while True:
            line = self.read_command()
            if line is None:
                return
            verb = line.split(b" ", 1)[0].strip().upper().decode(errors="replace")
            if verb == "QUIT":
                self.reply(self.script["QUIT"])
                return
            if verb == "PASV":
                if not self.passive():
                    return
            elif verb == "STOR":
                if not self.store():
                    return
            elif verb in ("USER", "PASS", "TYPE"):
                if self.script[verb] is None:
                    self.note(b"(closed without a reply)\n")
                    return
                self.reply(self.script[verb])
            else:
                self.reply(["502 Command not implemented."])

    def read_command(self):
        line = self.reader.readline()
        if not line:
            return None
        self.note(line)
        return line

    def passive(self):
        """Returns False when the session ends after the reply."""
        address = self.control.getsockname()[0]
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if self.script["data"] in ("drop", "stall", "slow"):
            # A small window, so that the client's sends soon find the connection full.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind((address, 0))
        self.listener.listen(1)
        port = self.listener.getsockname()[1]
        h1, h2, h3, h4 = address.split(".")
        closing = self.script["after_pasv"] == "close"
        if closing:
            self.listener.close()  # before the reply, so that the client always finds it gone
        self.reply(self.script["PASV"], h1=h1, h2=h2, h3=h3, h4=h4, p1=port // 256, p2=port % 256)
        if closing:
            self.note(b"(closed after PASV)\n")
        return not closing

    def store(self):
        """Returns False when the session ends with the transfer."""
        if not self.script["STOR"][-1].startswith("1"):
            self.reply(self.script["STOR"])
            return True
        ready, _, _ = select.select([self.listener], [], [], 0)
        self.note(b"(data connection open)\n" if ready else b"(data connection late)\n")
        self.listener.settimeout(LIMIT)
        time.sleep(self.script["stor_pause"])
        if self.script["stor_order"] == "reply-first":
            self.reply(self.script["STOR"])
            data, _ = self.listener.accept()
        else:
            data, _ = self.listener.accept()
            self.reply(self.script["STOR"])
        self.listener.close()
        mode = self.script["data"]
        if mode == "stall":
            self.unread = data  # the client gives up and sends QUIT; the data stays unread
            return True
        received = bytearray()
        try:
            while True:
                if mode == "slow":
                    time.sleep(SLOW_PAUSE)
                piece = data.recv(SLOW_PIECE if mode == "slow" else 65536)
                if not piece:
                    break
                received += piece
                if mode == "drop" and len(received) >= DROP_AFTER:
                    self.save(received)
                    self.drop(data)
                    return False
        except ConnectionResetError:
            self.save(received)
            self.note(b"(data connection reset)\n")
            data.close()
            self.reply(["426 Connection closed; transfer aborted."])
            return True
        data.close()
        self.save(received)
        if self.script["final"] is not None:
            self.reply(self.script["final"])
        return True

    def drop(self, data):
        """Goes away as a crashing device does: both connections end, and what the client
        still sends is answered with a reset. A client that sends on after that gets EPIPE
        (and, without MSG_NOSIGNAL, SIGPIPE)."""
        data.shutdown(socket.SHUT_WR)
        self.control.shutdown(socket.SHUT_WR)
        time.sleep(0.1)
        reset(data)
        self.reader.close()
        reset(self.control)

    def save(self, received):
        with open(self.args.data, "wb") as stored:
            stored.write(received)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", required=True, help="+".join(sorted(SCENARIOS)))
    parser.add_argument("--log", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--sessions", type=int, default=1)
    args = parser.parse_args()
    names = args.scenario.split("+")
    unknown = [name for name in names if name not in SCENARIOS]
    if unknown:
        parser.error("unknown scenario " + ", ".join(unknown))
    scripts = [dict(BASE, **SCENARIOS[name]) for name in names]

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.address, args.port))
    listener.listen(4)
    open(args.log, "wb").close()
    open(args.data, "wb").close()
    print("READY %s:%d" % listener.getsockname(), flush=True)
    for number in range(args.sessions):
        control, _ = listener.accept()
        session = Session(control, scripts[min(number, len(scripts) - 1)], args)
        try:
            session.run()
        except (ConnectionError, socket.timeout) as failure:
            print("session ended:", failure, file=sys.stderr)
        finally:
            session.reader.close()
            control.close()
            if session.unread is not None:
                session.unread.close()


if __name__ == "__main__":
    main()
