#!/usr/bin/env python3
"""Event datagrams of many devices at a fixed rate, for bench/scale.sh.

Sends, from each device address, meter datagrams of the form the loudspeakers send to their
subscriber, `rate` per second per device, spread evenly over time, for `seconds`; then prints
"SENT <count>". Only to link-local or loopback destinations.

  scale_events.py --to 169.254.78.1:65001 --first 169.254.79.1 --count 250 --rate 10 --seconds 10
"""

import argparse
import ipaddress
import socket
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--to", required=True)
    p.add_argument("--first", required=True, help="first device address; the others follow it")
    p.add_argument("--count", type=int, required=True)
    p.add_argument("--rate", type=float, default=10.0)
    p.add_argument("--seconds", type=float, default=10.0)
    a = p.parse_args()

    host, port = a.to.rsplit(":", 1)
    target = ipaddress.ip_address(host)
    if not (target.is_link_local or target.is_loopback):
        print("scale_events: only link-local or loopback destinations", file=sys.stderr)
        return 2

    first = ipaddress.ip_address(a.first)
    sockets = []
    for i in range(a.count):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((str(first + i), 0))
        sockets.append(s)

    total = int(a.rate * a.seconds * a.count)
    interval = 1.0 / (a.rate * a.count)
    destination = (host, int(port))
    sent = 0
    start = time.monotonic()
    for k in range(total):
        due = start + k * interval
        delay = due - time.monotonic()
        if delay > 0.0005:
            time.sleep(delay)
        text = ('{"inLevel": %.1f, "twLevel": -45.5, "bsLevel": -42.0, "cpuT": 45.0, "cpuLoad": 12.5, '
                '"psuAmp": 48.0, "psuMains": 230.0, "potLevel": 0.0, "micLevel": -90.0, "nwInKbps": %d, '
                '"events": []}' % (-40.0 - (k % 20), k))
        try:
            if sockets[k % a.count].sendto(text.encode(), destination) > 0:
                sent += 1
        except OSError:
            pass

    elapsed = time.monotonic() - start
    print("SENT %d" % sent)
    print("OFFERED %.0f per second over %.2f s" % (sent / elapsed, elapsed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
