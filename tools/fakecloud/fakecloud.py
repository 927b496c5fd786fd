#!/usr/bin/env python3
"""A fake cloud for tests: the cloud APIs of tools/fakecloud/cloudapi over HTTPS.

At start it makes a private test CA and a server certificate with openssl in --certdir
(ca.pem is what the client under test is told to trust) and serves every API in
cloudapi.APIS on one HTTPS address; see README.md and each API module for the routes.

A control API on plain HTTP (--control, loopback) steers it:

  POST /mode {"versions": M, "bundle": B, "note": N, "redirect": R, "statusCode": S}  any subset
      versions: normal | nofirmware | empty | garbage | status
      bundle:   normal | cut (announces more than it sends) | slow (--slow-ms per 4 KiB) | status
      note:     normal | empty | status
      redirect: none | https | http (every cloud request answered by a 302 to itself under
                "/moved", over https or over a plain-HTTP twin of the server)
      "status" answers --status (default 500); "statusCode" changes it
  POST /release {"upgradeId": "17", "versions": ["1.3.0", ...]}  what fwId lists
  GET  /bundle?version=V     {"length", "sha256"} of V's bundle
  POST /throttle {"readBytesPerSecond": N, "writeBytesPerSecond": N}  a slow, steady link for
      every cloud request: bodies read and answers written at that rate (0: unlimited)
  GET  /log                  requests: scheme, method, path, query, time, status
  POST /log/clear

Prints "READY https://HOST:PORT control=HOST:PORT ca=PATH" once listening; exits on
SIGINT/SIGTERM or after --lifetime seconds. Loopback addresses only. Python 3 stdlib only.
"""

import argparse
import ipaddress
import os
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from cloudapi import APIS  # noqa: E402
from cloudapi.certs import make_certificates  # noqa: E402
from cloudapi.server import serve  # noqa: E402


def loopback_address(text):
    host, sep, port = text.rpartition(":")
    if not sep or not ipaddress.ip_address(host).is_loopback:
        raise ValueError("expected a loopback HOST:PORT, got %r" % text)
    return host, int(port)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bind", required=True, help="HTTPS HOST:PORT on loopback; port 0 picks a free one")
    p.add_argument("--control", help="control HOST:PORT on loopback (default: the bind host, any port)")
    p.add_argument("--certdir", required=True, help="folder for the generated CA and server certificate")
    p.add_argument("--cert-host", help="address the certificate names (default: the bind host)")
    p.add_argument("--slow-ms", type=int, default=200, help="pause per 4 KiB in slow modes")
    p.add_argument("--lifetime", type=float, default=300.0)
    for api in APIS:
        api.add_arguments(p)
    args = p.parse_args()

    try:
        host, port = loopback_address(args.bind)
        control_address = loopback_address(args.control or "%s:0" % host)
        ca, cert, key = make_certificates(args.certdir, args.cert_host or host)
    except (ValueError, OSError, subprocess.CalledProcessError) as e:
        print("fakecloud: error: %s" % e, file=sys.stderr)
        return 2

    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    secure, control, close = serve(args, host, port, control_address, cert, key, stop)

    print("READY https://%s:%d control=%s:%d ca=%s" % (secure + control + (ca,)), flush=True)
    deadline = time.monotonic() + args.lifetime
    while not stop.is_set() and time.monotonic() < deadline:
        stop.wait(0.5)  # short slices so the signal handler gets to run
    stop.set()
    close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
