#!/usr/bin/python3
"""A stand-in for the map-extract server, for the download tests and the download benchmark.

Listens on 127.0.0.1 (on a free port unless --port is given), prints "PORT <number>" once it
accepts connections, and serves until it is terminated. With --tls PEM it speaks HTTPS with the
certificate and key in PEM (tests/acquire/self_signed.pem: a certificate no client trusts).

Routes:
  .../index.html          200 with a small page; under /status500/ the status is 500; under
                          /silent/ the header comes and then nothing for a minute; under
                          /trickle/ the page comes one byte a second for a minute.
  /files/<name>           with --root DIR: the file DIR/<name>, sent with sendfile.
  <path>.md5?...          the checksum of the extract <path>?... : md5=good (an md5sum line),
                          md5=upper (the same in upper case), md5=bad (a wrong digest);
                          otherwise 404.
  any other path          an extract whose bytes are i % 251 for i = 0, 1, ...; the query
                          shapes the answer:
    size=N                bytes of the body (default 1000)
    head=N|none           Content-Length announced to HEAD (default: size)
    length=N|none         Content-Length announced to GET (default: size)
    lower=1               the header name written "content-length"
    status=N              the status of the answer (default 200)
    redirect=1            first a 302 with "Content-Length: 0" to the same URL without it
    redirect=file         a 302 to file:///etc/hostname
    cut=N                 only the first N bytes are sent, then the connection is closed
    chunk=N&pause=S       the body in pieces of N bytes with S seconds between them
    stall=N               N bytes, then nothing for a minute
    reset=N               N bytes, then the connection is reset (TCP RST)
"""

import argparse
import hashlib
import http.server
import os
import socket
import ssl
import struct
import sys
import time
import urllib.parse

PATTERN = bytes(range(251)) * 64


def extract_bytes(offset, count):
    """count bytes of the extract pattern from offset on."""
    out = bytearray()
    while count > 0:
        start = offset % 251
        piece = PATTERN[start:start + min(count, len(PATTERN) - start)]
        out += piece
        offset += len(piece)
        count -= len(piece)
    return bytes(out)


def extract_md5(size):
    digest = hashlib.md5()
    offset = 0
    while offset < size:
        piece = extract_bytes(offset, min(1 << 20, size - offset))
        digest.update(piece)
        offset += len(piece)
    return digest.hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    root = None

    def log_message(self, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading: a Cancel or a time limit

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        if url.path.endswith("/index.html"):
            self.index_page(url.path, send_body)
        elif self.root is not None and url.path.startswith("/files/"):
            self.stored_file(url.path[len("/files/"):], send_body)
        elif url.path.endswith(".md5"):
            self.checksum(url.path[:-4], query, send_body)
        else:
            self.extract(url, query, send_body)

    def simple(self, status, body, send_body):
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def index_page(self, path, send_body):
        if path.startswith("/silent/"):
            self.send_response(200)
            self.end_headers()
            time.sleep(60)
            return
        if path.startswith("/trickle/"):
            self.send_response(200)
            self.end_headers()
            for _ in range(60):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(1)
            return
        status = 500 if path.startswith("/status500/") else 200
        self.simple(status, b"<html><body>extracts %d</body></html>\n" % status, send_body)

    def stored_file(self, name, send_body):
        path = os.path.join(self.root, os.path.basename(name))
        if not os.path.isfile(path):
            self.simple(404, b"not found\n", send_body)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(os.path.getsize(path)))
        self.end_headers()
        if send_body:
            with open(path, "rb") as f:
                self.connection.sendfile(f)

    def checksum(self, path, query, send_body):
        size = int(query.get("size", "1000"))
        kind = query.get("md5")
        if kind not in ("good", "upper", "bad"):
            self.simple(404, b"<html>no such file</html>\n", send_body)
            return
        digest = "0" * 32 if kind == "bad" else extract_md5(size)
        if kind == "upper":
            digest = digest.upper()
        line = "%s  %s\n" % (digest, os.path.basename(path))
        self.simple(200, line.encode(), send_body)

    def extract(self, url, query, send_body):
        redirect = query.get("redirect")
        if redirect == "file":
            self.send_response(302)
            self.send_header("Location", "file:///etc/hostname")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if redirect == "1":
            rest = [(k, v) for k, v in urllib.parse.parse_qsl(url.query) if k != "redirect"]
            self.send_response(302)
            self.send_header("Content-Length", "0")
            self.send_header("Location", url.path + "?" + urllib.parse.urlencode(rest))
            self.end_headers()
            return

        size = int(query.get("size", "1000"))
        announced = query.get("head" if not send_body else "length", str(size))
        self.send_response(int(query.get("status", "200")))
        self.send_header("Content-Type", "application/octet-stream")
        if announced != "none":
            name = "content-length" if query.get("lower") == "1" else "Content-Length"
            self.send_header(name, announced)
        self.end_headers()
        if not send_body:
            return

        sent = min(size, int(query.get("cut", size)))
        stall = query.get("stall")
        if stall is not None:
            sent = min(sent, int(stall))
        reset = query.get("reset")
        if reset is not None:
            sent = min(sent, int(reset))
        chunk = int(query.get("chunk", 1 << 16))
        pause = float(query.get("pause", "0"))
        offset = 0
        while offset < sent:
            piece = extract_bytes(offset, min(chunk, sent - offset))
            self.wfile.write(piece)
            offset += len(piece)
            if pause > 0:
                time.sleep(pause)
        if stall is not None:
            time.sleep(60)
        if reset is not None:
            time.sleep(0.1)  # the bytes reach the client before the reset does
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", help="folder of the files served under /files/")
    parser.add_argument("--tls", help="PEM file with the certificate and its key")
    args = parser.parse_args()
    Handler.root = args.root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
