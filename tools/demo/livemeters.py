#!/usr/bin/env python3
"""Makes the demo's meters move: every loudspeaker's levels wander like music through the
simulated device's event document, which its event datagrams carry.

    livemeters.py CONTROL_PORT [--period S] [--rate N]

CONTROL_PORT is the simulated loudspeaker tool's control API on 127.0.0.1. Runs until the
tool goes away or SIGINT/SIGTERM. Python 3 standard library only.
"""

import argparse
import json
import math
import random
import signal
import sys
import time
import urllib.error
import urllib.request


def call(port, method, path, body=None):
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=data, method=method)
    with urllib.request.urlopen(request, timeout=5) as reply:
        return json.load(reply)


def main():
    parser = argparse.ArgumentParser(description="Moving meters for the demo's simulated loudspeakers.")
    parser.add_argument("port", type=int)
    parser.add_argument("--period", type=float, default=0.2, help="seconds between level changes")
    parser.add_argument("--rate", type=float, default=10, help="event datagrams per second per device")
    args = parser.parse_args()

    running = [True]
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: running.__setitem__(0, False))

    try:
        call(args.port, "POST", "/events/rate", {"perSecond": args.rate})
        speakers = [d["ip"] for d in call(args.port, "GET", "/devices") if d["type"] == "loudspeaker"]
    except (OSError, ValueError) as e:
        print("livemeters: the simulator does not answer: %s" % e, file=sys.stderr)
        return 1

    # Each loudspeaker its own tempo and loudness, so the rows do not move in step.
    rng = random.Random(7)
    voices = {ip: (rng.uniform(0.3, 0.9), rng.uniform(0, math.pi), rng.uniform(-24, -10)) for ip in speakers}
    start = time.monotonic()
    while running[0]:
        t = time.monotonic() - start
        for ip, (tempo, phase, loudness) in voices.items():
            swell = math.sin(t * tempo + phase)
            level = loudness + 8 * swell + rng.uniform(-3, 3)
            doc = {"inLevel": round(level, 1),
                   "twLevel": round(level - 4 + rng.uniform(-2, 2), 1),
                   "bsLevel": round(level - 2 + rng.uniform(-2, 2), 1),
                   "cpuLoad": round(20 + 10 * abs(swell), 1)}
            try:
                call(args.port, "POST", "/state?ip=%s&path=events" % ip, doc)
            except urllib.error.HTTPError:
                pass  # a device removed meanwhile
            except OSError:
                return 0  # the simulator has gone
        time.sleep(args.period)
    return 0


if __name__ == "__main__":
    sys.exit(main())
