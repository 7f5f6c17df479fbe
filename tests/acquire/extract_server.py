#!/usr/bin/python3
"""A stand-in for the map-extract server, for the download tests and the download benchmark.

Listens on 127.0.0.1 (on a free port unless --port is given), prints "PORT <number>" once it
accepts connections, and serves until it is terminated. With --tls PEM it speaks HTTPS with the
certificate and key in PEM (tests/acquire/self_signed.pem: a certificate no client trusts).
With --log FILE it appends one line per request to FILE once the answer is sent, tab-separated:
method, path with query, status, Range, If-Range, User-Agent, body bytes sent ("-" for a header
that was not sent).

Every route answers "Range: bytes=N-" (with If-Range, when it matches the ETag or the
Last-Modified of the answer) with 206 and the rest, and with 416 when N is not below the size.

Per-path state, which a test sets with a request to /_state<path>?key=value&... (answered 204,
not logged; each request replaces the path's whole state): the path is then an extract of the
given size whose bytes are (i + version) % 251, served with
    size=N                bytes of the body (default 1000)
    version=V             another version of the extract: other bytes, ETag and Last-Modified
    etag=strong|weak|none the ETag: "v<V>-<size>", W/"v<V>-<size>", or none (default strong)
    modified=yes|no       Last-Modified of the version, in the past (default yes)
    md5=good|bad          the checksum published at <path>.md5 (default none: 404)
    status=N              the status of every answer, HEAD included (e.g. 404, 410, 429, 503)
    retry=TEXT            Retry-After with that text
    range=ignore|416|wrong  how a Range request is answered: 200 with the whole body, 416, or
                          206 with a Content-Range that starts one byte early
    once=reset:N|stall:N|cut:N|status:S  a fault of the next GET of the body only
State set on a path under /files/ gives its etag, modified, range and once to the stored file.
/_state/index-v1-nogeom.json?status=N makes the catalogue answer N.

Routes:
  /index-v1-nogeom.json   a small catalogue of regions in the extract server's form, whose
                          .pbf addresses point at this server
  .../index.html          200 with a small page; under /status500/ the status is 500; under
                          /silent/ the header comes and then nothing for a minute; under
                          /trickle/ the page comes one byte a second for a minute.
  /files/<name>           with --root DIR: the file DIR/<name>, sent with sendfile.
  /updates/<path>         with --root DIR: an update folder, the file DIR/updates/<path> (in
                          subfolders, as servers publish change files: state.txt,
                          AAA/BBB/CCC.osc.gz, AAA/BBB/CCC.state.txt); 404 when missing.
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
import email.utils
import hashlib
import json
import threading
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


CATALOGUE = [
    # id, name, parent, path of the .pbf (None: the entry has no urls.pbf)
    ("europe", "Europe", None, "/europe-latest.osm.pbf"),
    ("liechtenstein", "Liechtenstein", "europe", "/europe/liechtenstein-latest.osm.pbf"),
    ("monaco", "Monaco", "europe", "/europe/monaco-latest.osm.pbf"),
    ("alps", "Alps", "europe", "/europe/alps-latest.osm.pbf"),
    ("us/hawaii", "Hawaii", "north-america", "/north-america/us/hawaii-latest.osm.pbf"),
    ("antarctica-shapes", "Antarctica shapes", None, None),
]

LOCK = threading.Lock()
STATE = {}  # path -> dict of the keys above
BASE_TIME = 1700000000  # Last-Modified of version 0, far in the past


class Handler(http.server.BaseHTTPRequestHandler):
    root = None
    log_path = None

    def log_message(self, *args):
        pass

    def send_response(self, code, message=None):
        self.logged_status = code
        super().send_response(code, message)

    # The log line is written before the last byte of the answer goes out, so that a client
    # that has its whole answer finds the line in the log.
    def send_header(self, keyword, value):
        if keyword.lower() == "content-length":
            self.body_length = int(value)
        super().send_header(keyword, value)

    def end_headers(self):
        if self.command == "HEAD" or getattr(self, "body_length", None) == 0:
            self.record()
        super().end_headers()

    def write_body(self, data):
        self.sent = getattr(self, "sent", 0) + len(data)
        if self.sent >= getattr(self, "body_length", -1) >= 0:
            self.record()
        self.wfile.write(data)

    def record(self):
        if self.log_path is None or self.path.startswith("/_state") or \
                getattr(self, "recorded", False):
            return
        self.recorded = True
        fields = [self.command, self.path, str(getattr(self, "logged_status", 0)),
                  self.headers.get("Range", "-"), self.headers.get("If-Range", "-"),
                  self.headers.get("User-Agent", "-"), str(getattr(self, "sent", 0))]
        with LOCK, open(self.log_path, "a") as log:
            log.write("\t".join(fields) + "\n")

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading: a Cancel or a time limit

    def do_HEAD(self):
        self.sent = 0
        try:
            self.answer(send_body=False)
        finally:
            self.record()

    def do_GET(self):
        self.sent = 0
        try:
            self.answer(send_body=True)
        finally:
            self.record()

    def answer(self, send_body):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        with LOCK:
            state = STATE.get(url.path)
            if state is not None and send_body and not url.path.endswith(".md5"):
                once = state.pop("once", None)
            else:
                once = None
        if url.path.startswith("/_state/"):
            with LOCK:
                STATE[url.path[len("/_state"):]] = query
            self.send_response(204)
            self.end_headers()
        elif url.path == "/index-v1-nogeom.json":
            self.catalogue(state, send_body)
        elif url.path.endswith("/index.html"):
            self.index_page(url.path, send_body)
        elif self.root is not None and url.path.startswith("/updates/"):
            self.update_file(url.path[len("/updates/"):], state or {}, once, send_body)
        elif self.root is not None and url.path.startswith("/files/"):
            self.stored_file(url.path[len("/files/"):], state or {}, once, send_body)
        elif url.path.endswith(".md5") and url.path[:-4] in STATE:
            self.state_checksum(url.path[:-4], STATE[url.path[:-4]], send_body)
        elif url.path.endswith(".md5"):
            self.checksum(url.path[:-4], query, send_body)
        elif state is not None:
            self.state_extract(state, once, send_body)
        else:
            self.extract(url, query, send_body)

    # ---- ranges and validators ----

    def validators(self, state, version, size, modified_time):
        """The ETag and Last-Modified that the state asks for (None: not sent)."""
        kind = state.get("etag", "strong")
        tag = '"v%s-%d"' % (version, size)
        etag = {"strong": tag, "weak": "W/" + tag}.get(kind)
        modified = None
        if state.get("modified", "yes") == "yes":
            modified = email.utils.formatdate(modified_time, usegmt=True)
        return etag, modified

    def range_start(self, state, etag, modified, size):
        """The first byte asked for when a range is to be answered with 206; None for the
        whole body; -1 for a 416."""
        asked = self.headers.get("Range")
        if asked is None or not asked.startswith("bytes=") or not asked.endswith("-"):
            return None
        if_range = self.headers.get("If-Range")
        if if_range is not None and if_range not in (etag, modified):
            return None
        if etag is not None and etag.startswith("W/") and if_range == etag:
            return None  # a weak tag never validates a range
        answer = state.get("range")
        if answer == "ignore":
            return None
        start = int(asked[len("bytes="):-1])
        if answer == "416" or start >= size:
            return -1
        return start

    def start_answer(self, state, size, etag, modified, send_body):
        """Sends the status line and headers; returns (first byte, bytes to send) or None."""
        status = int(state.get("status", "200"))
        start = self.range_start(state, etag, modified, size) if status == 200 else None
        if start == -1:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        self.send_response(206 if start is not None else status)
        if "retry" in state:
            self.send_header("Retry-After", state["retry"])
        if etag is not None:
            self.send_header("ETag", etag)
        if modified is not None:
            self.send_header("Last-Modified", modified)
        if status != 200:
            self.send_header("Content-Length", "0")
            self.end_headers()
            return None
        if start is None:
            start = 0
        else:
            shown = start - 1 if state.get("range") == "wrong" else start
            self.send_header("Content-Range", "bytes %d-%d/%d" % (shown, size - 1, size))
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        return start, size - start

    def send_faulty(self, pieces, once):
        """Sends the pieces (an iterator of bytes) until the fault of `once` strikes."""
        kind, _, value = (once or "").partition(":")
        limit = int(value) if kind in ("reset", "stall", "cut") else None
        for piece in pieces:
            if limit is not None and self.sent + len(piece) > limit:
                piece = piece[:limit - self.sent]
            if piece:
                self.write_body(piece)
            if limit is not None and self.sent >= limit:
                break
        if kind == "stall":
            self.record()
            time.sleep(60)
        elif kind == "reset":
            self.reset_connection()
        elif kind == "cut":
            self.close_connection = True

    def reset_connection(self):
        self.record()
        time.sleep(0.1)  # the bytes reach the client before the reset does
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def state_extract(self, state, once, send_body):
        size = int(state.get("size", "1000"))
        version = int(state.get("version", "0"))
        if once is not None and once.startswith("status:"):
            state = dict(state, status=once.split(":")[1])
            once = None
        etag, modified = self.validators(state, version, size, BASE_TIME + 3600 * version)
        answer = self.start_answer(state, size, etag, modified, send_body)
        if answer is None or not send_body:
            return
        start, count = answer

        def pieces():
            offset = start
            while offset < start + count:
                n = min(1 << 16, start + count - offset)
                yield extract_bytes(offset + version, n)
                offset += n
        self.send_faulty(pieces(), once)

    def state_checksum(self, path, state, send_body):
        kind = state.get("md5")
        if kind not in ("good", "bad"):
            self.simple(404, b"<html>no such file</html>\n", send_body)
            return
        size = int(state.get("size", "1000"))
        version = int(state.get("version", "0"))
        digest = hashlib.md5(extract_bytes(version, size)).hexdigest() if kind == "good" else "0" * 32
        line = "%s  %s\n" % (digest, os.path.basename(path))
        self.simple(200, line.encode(), send_body)

    def catalogue(self, state, send_body):
        status = int((state or {}).get("status", "200"))
        if status != 200:
            self.simple(status, b"<html>unavailable</html>\n", send_body)
            return
        host = self.headers.get("Host", "127.0.0.1")
        features = []
        for region_id, name, parent, path in CATALOGUE:
            properties = {"id": region_id, "name": name}
            if parent is not None:
                properties["parent"] = parent
            urls = {"shp": "http://%s/shapes/%s.zip" % (host, region_id)}
            if path is not None:
                urls["pbf"] = "http://%s%s" % (host, path)
            properties["urls"] = urls
            features.append({"type": "Feature", "properties": properties, "geometry": None})
        body = json.dumps({"type": "FeatureCollection", "features": features}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.write_body(body)

    def simple(self, status, body, send_body):
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.write_body(body)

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

    def update_file(self, relative, state, once, send_body):
        parts = [part for part in relative.split("/") if part not in ("", ".")]
        if ".." in parts or not parts:
            self.simple(404, b"not found\n", send_body)
            return
        self.stored_file(os.path.join("updates", *parts), state, once, send_body, nested=True)

    def stored_file(self, name, state, once, send_body, nested=False):
        path = os.path.join(self.root, name if nested else os.path.basename(name))
        if not os.path.isfile(path):
            self.simple(404, b"not found\n", send_body)
            return
        info = os.stat(path)
        etag, modified = self.validators(dict({"etag": "none", "modified": "no"}, **state),
                                         "%x-%x" % (info.st_ino, info.st_mtime_ns), info.st_size,
                                         info.st_mtime)
        answer = self.start_answer(state, info.st_size, etag, modified, send_body)
        if answer is None or not send_body:
            return
        start, count = answer
        kind, _, value = (once or "").partition(":")
        if kind in ("reset", "cut"):
            count = min(count, int(value))
        if nested:
            # An update file is small: its log line goes out before its bytes, so that a client
            # that has the whole answer finds the line in the log.
            self.sent += count
            self.record()
            with open(path, "rb") as f:
                self.connection.sendfile(f, start, count)
            return
        with open(path, "rb") as f:
            self.sent += self.connection.sendfile(f, start, count)
        if kind == "reset":
            self.reset_connection()
        elif kind == "cut":
            self.close_connection = True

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
        status = int(query.get("status", "200"))
        # A range without validators: honoured when no If-Range asks for one.
        first = self.range_start({}, None, None, size) if status == 200 else None
        if first == -1:
            self.start_answer({}, size, None, None, send_body)
            return
        announced = query.get("head" if not send_body else "length", str(size))
        if first is not None:
            status = 206
            announced = str(size - first) if announced != "none" else announced
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        if first is not None:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (first, size - 1, size))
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
        offset = first or 0
        while offset < sent:
            piece = extract_bytes(offset, min(chunk, sent - offset))
            self.write_body(piece)
            offset += len(piece)
            if pause > 0:
                time.sleep(pause)
        if stall is not None:
            time.sleep(60)
        if reset is not None:
            self.reset_connection()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--root", help="folder of the files served under /files/")
    parser.add_argument("--tls", help="PEM file with the certificate and its key")
    parser.add_argument("--log", help="file that receives one line per request")
    args = parser.parse_args()
    Handler.root = args.root
    Handler.log_path = args.log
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
