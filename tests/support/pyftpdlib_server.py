"""Debian's pyftpdlib as the tests' real FTP server: user "glide", password "pebble", writing
allowed, serving one folder. Prints "READY <address>:<port>" once it listens, so that a test
never connects before the server can take it; pyftpdlib's log goes to standard error.

  pyftpdlib_server.py --address ADDRESS [--port 2121] --folder DIR
"""

import argparse

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=2121)
    parser.add_argument("--folder", required=True)
    args = parser.parse_args()
    authorizer = DummyAuthorizer()
    authorizer.add_user("glide", "pebble", args.folder, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    server = FTPServer((args.address, args.port), handler)
    address, port = server.socket.getsockname()[:2]
    print("READY %s:%d" % (address, port), flush=True)
    try:
        server.serve_forever()
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
