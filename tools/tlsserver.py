#!/usr/bin/env python3
"""A minimal HTTPS server for tests of the client's certificate checks.

Serves a fixed text on GET with the given certificate and key; GET /hop/N
redirects (302) to /hop/N-1 down to /hop/0, which serves the text, so that
redirect limits can be checked. Prints "READY https://HOST:PORT" once listening, and exits on SIGINT/SIGTERM
or after --lifetime seconds. Loopback addresses only. Python 3 stdlib only.
"""

import argparse
import ipaddress
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BODY = b"hello over tls\n"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        if self.path.startswith("/hop/"):
            hops = int(self.path[5:] or 0)
            if hops > 0:
                self.send_response(302)
                self.send_header("Location", "/hop/%d" % (hops - 1))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that rejects our certificate aborts the handshake: expected here


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--bind", required=True, help="HOST:PORT on loopback; port 0 picks a free one")
    p.add_argument("--cert", required=True, help="PEM certificate chain")
    p.add_argument("--key", required=True, help="PEM private key")
    p.add_argument("--lifetime", type=float, default=300.0)
    args = p.parse_args()

    host, _, port = args.bind.rpartition(":")
    if not ipaddress.ip_address(host).is_loopback:
        print("tlsserver: error: loopback addresses only", file=sys.stderr)
        return 2

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    server = Server((host, int(port)), Handler)
    # Handshake in the handler thread, so a stalled client cannot block accept().
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()

    print("READY https://%s:%d" % server.server_address[:2], flush=True)
    deadline = time.monotonic() + args.lifetime
    while not stop.is_set() and time.monotonic() < deadline:
        stop.wait(0.5)  # short slices so the signal handler gets to run
    server.shutdown()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
