#!/usr/bin/env python3
"""Simulated loudspeakers and controllers for tests.

Each device answers its HTTP/JSON interface on its own IPv4 address; a
control API on loopback lets tests read request logs, change device state
and inject faults. See README.md.
"""

import argparse
import json
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from control import ControlServer  # noqa: E402
import features  # noqa: E402
from simulator import SimError, Simulator  # noqa: E402
from state import parse_kv  # noqa: E402


def parse_address(text):
    host, sep, port = text.rpartition(":")
    if not sep or not host:
        raise ValueError("expected HOST:PORT, got %r" % text)
    return host, int(port)


def build_arg_parser():
    p = argparse.ArgumentParser(description="Simulated networked loudspeakers for tests.")
    p.add_argument("--control", help="control API address HOST:PORT (loopback; port 0 = any)")
    p.add_argument("--device", action="append", default=[], metavar="K=V,...",
                   help="add a device, e.g. ip=127.0.0.2,type=loudspeaker,zone=1,name=LS-1")
    p.add_argument("--fault", action="append", default=[], metavar="K=V,...",
                   help="inject a fault, e.g. ip=127.0.0.2,path=device/info,action=status,status=503")
    p.add_argument("--config", help="JSON file with control, port, lifetime, devices and faults")
    p.add_argument("--port", type=int, help="device HTTP port (default 9000)")
    p.add_argument("--lifetime", type=float, help="stop by itself after this many seconds (default 3600)")
    features.add_arguments(p)
    return p


def load_settings(args):
    settings = {"control": "127.0.0.1:0", "port": 9000, "lifetime": 3600.0,
                "devices": [], "faults": []}
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            config = json.load(f)
        if not isinstance(config, dict):
            raise ValueError("config must be a JSON object")
        unknown = set(config) - set(settings)
        if unknown:
            raise ValueError("unknown config key(s): %s" % ", ".join(sorted(unknown)))
        settings.update(config)
    for key in ("control", "port", "lifetime"):
        if getattr(args, key) is not None:
            settings[key] = getattr(args, key)
    settings["devices"] = list(settings["devices"]) + [parse_kv(d) for d in args.device]
    settings["faults"] = list(settings["faults"]) + [parse_kv(f) for f in args.fault]
    return settings


def main(argv=None):
    args = build_arg_parser().parse_args(argv)
    try:
        settings = load_settings(args)
        control_address = parse_address(settings["control"])
    except (OSError, ValueError) as e:
        print("simloudspeaker: error: %s" % e, file=sys.stderr)
        return 2

    sim = Simulator(default_port=int(settings["port"]))
    features.install_all(sim, args)
    stop = sim.stop_event
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())

    control = None
    try:
        for fields in settings["devices"]:
            sim.add_device(fields)
        for fields in settings["faults"]:
            sim.add_fault(fields)
        control = ControlServer(control_address, sim)
    except SimError as e:
        print("simloudspeaker: error: %s" % e.message, file=sys.stderr)
        sim.stop()
        return 2
    except (OSError, ValueError) as e:
        print("simloudspeaker: error: control %s: %s" % (settings["control"], e), file=sys.stderr)
        sim.stop()
        return 2

    try:
        sim.start_features()
    except features.FeatureError as e:
        for line in str(e).splitlines():
            print("simloudspeaker: error: %s" % line, file=sys.stderr)
        sim.stop()
        control.server_close()
        return 2

    control.start()
    print("READY control=%s" % control.address_text, flush=True)

    deadline = time.monotonic() + float(settings["lifetime"])
    parent = os.getppid()
    while not stop.is_set():
        remaining = deadline - time.monotonic()
        # A test that crashed never stops us: go when our parent is gone.
        if remaining <= 0 or os.getppid() != parent:
            break
        stop.wait(min(remaining, 0.5))

    sim.stop()
    control.shutdown()
    control.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
