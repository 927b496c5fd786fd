"""Event datagrams of the simulated devices.

A device that has been subscribed (PUT events/setup {ip, port, duration}) sends JSON event
datagrams by UDP from its own address to ip:port until `duration` seconds have passed since
the last subscription; each new events/setup renews (or, with duration 0, ends) it. An empty
`ip` means the event group 239.0.0.3 on that port.

What a subscribed device sends:
  - meters, `perSecond` times a second (default 1; 0 = none): the members of its "events"
    document that event datagrams carry (inLevel, twLevel, bsLevel, cpuT, cpuLoad, psuAmp,
    psuMains, potLevel, micLevel, nwInKbps) and "events": [];
  - at once, a datagram with the same meters and "events": [word] when its state changes:
    device/pwr STANDBY -> "standby", SLEEP or ISS_SLEEP -> "issSleep", ACTIVE after either ->
    "wakeup"; a boot -> "startup"; profile/restore -> "profile"; audio/inputs -> "input";
    network/zone -> "zone". Changes while unsubscribed send nothing.

Datagrams only go where they cannot leave the machine or the test network: to loopback
(127.0.0.0/8), to link-local addresses (169.254.0.0/16, the virtual test network), or to
the event group with TTL 1 from a device that is not on loopback. Any other destination is
counted as refused and nothing is sent.

Control routes:
  GET  /events/status[?ip=]            subscription, perSecond, sent, refused (all devices
                                       without ip)
  POST /events/rate {ip?, perSecond}   meter datagrams per second (all devices without ip)
  POST /events/send {ip, data | base64, to?, port?}
                                       one raw datagram from the device, to the subscriber
                                       (or to to:port); answers {"sent": bytes, "to": ...}
"""

import base64
import binascii
import ipaddress
import json
import socket
import threading
import time

from simulator import SimError

GROUP = "239.0.0.3"
DEFAULT_PER_SECOND = 1.0
MAX_PER_SECOND = 10000.0
METER_KEYS = ("inLevel", "twLevel", "bsLevel", "cpuT", "cpuLoad", "psuAmp", "psuMains",
              "potLevel", "micLevel", "nwInKbps")

_sender = None


def _info(state):
    """The event bookkeeping of one device state, made on first use."""
    return state.feature_data("events", lambda: {
        "ip": None, "port": 0, "duration": 0, "until": 0.0, "perSecond": DEFAULT_PER_SECOND,
        "sent": 0, "refused": 0, "pending": [], "next": 0.0, "socket": None})


def _subscribed(info, now):
    return info["ip"] is not None and info["port"] > 0 and now < info["until"]


def _destination_allowed(device_ip, to_ip):
    try:
        to = ipaddress.IPv4Address(to_ip)
        own = ipaddress.IPv4Address(device_ip)
    except ValueError:
        return False
    if to.is_loopback or to in ipaddress.IPv4Network("169.254.0.0/16"):
        return True
    return to == ipaddress.IPv4Address(GROUP) and not own.is_loopback


def _meters(state):
    doc = state.docs.get("events", {})
    return {k: doc[k] for k in METER_KEYS if k in doc}


def _send(state, data, to_ip, port):
    """Sends one datagram from the device's address (state lock held); bytes sent or None."""
    info = _info(state)
    if not _destination_allowed(state.config.ip, to_ip) or not 0 < port < 65536:
        info["refused"] += 1
        return None
    sock = info["socket"]
    if sock is None:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((state.config.ip, 0))
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(state.config.ip))
        except OSError:
            sock.close()
            info["refused"] += 1
            return None
        info["socket"] = sock
    try:
        n = sock.sendto(data, (to_ip, port))
    except OSError:
        info["refused"] += 1
        return None
    info["sent"] += 1
    return n


def _subscriber(info):
    return (info["ip"] or GROUP), info["port"]


def _queue_event(state, word):
    """A state change: sent at once by the sender thread when subscribed (state lock held)."""
    info = _info(state)
    if _subscribed(info, time.monotonic()):
        info["pending"].append(word)
        if _sender is not None:
            _sender.wake()


class _Sender:
    def __init__(self, sim):
        self.sim = sim
        self._wake = threading.Event()
        self._thread = threading.Thread(target=self._run, name="events", daemon=True)

    def start(self):
        self._thread.start()

    def wake(self):
        self._wake.set()

    def _run(self):
        stop = self.sim.stop_event
        while not stop.is_set():
            now = time.monotonic()
            earliest = now + 0.1
            for device in self.sim.devices():
                state = device.state
                with state.lock:
                    info = _info(state)
                    if not _subscribed(info, now):
                        info["pending"] = []
                        continue
                    to = _subscriber(info)
                    while info["pending"]:
                        word = info["pending"].pop(0)
                        message = dict(_meters(state), events=[word])
                        _send(state, json.dumps(message).encode("utf-8"), *to)
                    rate = info["perSecond"]
                    if rate <= 0:
                        continue
                    interval = 1.0 / rate
                    if info["next"] <= now:
                        message = dict(_meters(state), events=[])
                        _send(state, json.dumps(message).encode("utf-8"), *to)
                        # Keep the pace without bursts after a pause.
                        info["next"] = max(info["next"] + interval, now)
                    earliest = min(earliest, info["next"], info["until"])
            self._wake.wait(max(0.0, min(earliest - time.monotonic(), 0.1)))
            self._wake.clear()

    def stop(self):
        self.sim.stop_event.set()
        self._wake.set()
        if self._thread.is_alive():
            self._thread.join(2)
        for device in self.sim.devices():
            with device.state.lock:
                info = _info(device.state)
                if info["socket"] is not None:
                    info["socket"].close()
                    info["socket"] = None


# -- what a subscribed device reports (after-PUT hooks; the state's lock is held) -----------

_POWER_WORDS = {"STANDBY": "standby", "SLEEP": "issSleep", "ISS_SLEEP": "issSleep"}


def _subscribed_now(put):
    info = _info(put.state)
    doc = put.result
    info.update(ip=doc["ip"], port=doc["port"], duration=doc["duration"],
                until=time.monotonic() + max(0, doc["duration"]), next=0.0)
    if _sender is not None:
        _sender.wake()


def _power_changed(put):
    before = (put.before or {}).get("state")
    after = put.state.docs["device/pwr"]["state"]
    if after == before:
        return
    if after in _POWER_WORDS:
        _queue_event(put.state, _POWER_WORDS[after])
    elif after == "ACTIVE" and before in _POWER_WORDS:
        _queue_event(put.state, "wakeup")


def _event_word(word):
    return lambda put: _queue_event(put.state, word)


def install(sim, options):
    """Event datagrams from every subscribed device, sent by one thread of the feature."""
    global _sender
    _sender = _Sender(sim)
    hooks = sim.hooks
    hooks.after_put("events/setup", _subscribed_now)
    hooks.after_put("device/pwr", _power_changed)
    for endpoint, word in (("device/boot", "startup"), ("profile/restore", "profile"),
                           ("audio/inputs", "input"), ("network/zone", "zone")):
        hooks.after_put(endpoint, _event_word(word))
    hooks.add_route("GET", "/events/status", _status)
    hooks.add_route("POST", "/events/rate", _rate)
    hooks.add_route("POST", "/events/send", _send_raw)
    hooks.on_start("events", lambda sim: _sender.start())
    hooks.on_stop("events", lambda sim: _sender.stop())


def _describe(device):
    state = device.state
    now = time.monotonic()
    with state.lock:
        info = _info(state)
        subscription = None
        if _subscribed(info, now):
            subscription = {"ip": info["ip"], "port": info["port"], "duration": info["duration"],
                            "remaining": round(info["until"] - now, 3)}
        return {"subscription": subscription, "perSecond": info["perSecond"],
                "sent": info["sent"], "refused": info["refused"]}


def _status(sim, req):
    ip = req.param("ip")
    if ip:
        return 200, _describe(sim.device(ip))
    return 200, {d.config.ip: _describe(d) for d in sim.devices()}


def _rate(sim, req):
    try:
        rate = float(req.param("perSecond"))
    except (TypeError, ValueError):
        raise SimError(400, "perSecond must be a number")
    if not 0 <= rate <= MAX_PER_SECOND:
        raise SimError(400, "perSecond must be between 0 and %g" % MAX_PER_SECOND)
    ip = req.param("ip")
    targets = [sim.device(ip)] if ip else sim.devices()
    for device in targets:
        with device.state.lock:
            info = _info(device.state)
            info["perSecond"] = rate
            info["next"] = 0.0
    if _sender is not None:
        _sender.wake()
    return 200, {"perSecond": rate, "devices": [d.config.ip for d in targets]}


def _send_raw(sim, req):
    device = sim.device(req.param("ip"))
    text, encoded = req.param("data"), req.param("base64")
    if isinstance(text, str) and encoded is None:
        data = text.encode("latin-1", "replace")
    elif isinstance(encoded, str) and text is None:
        try:
            data = base64.b64decode(encoded, validate=True)
        except (binascii.Error, ValueError):
            raise SimError(400, "base64 is not valid Base64")
    else:
        raise SimError(400, "give either data (text) or base64")
    state = device.state
    with state.lock:
        info = _info(state)
        if req.param("to") is not None:
            try:
                to = (str(req.param("to")), int(req.param("port")))
            except (TypeError, ValueError):
                raise SimError(400, "to needs a port")
        elif _subscribed(info, time.monotonic()):
            to = _subscriber(info)
        else:
            raise SimError(409, "%s has no subscription; give to and port" % device.config.ip)
        n = _send(state, data, *to)
    if n is None:
        raise SimError(400, "not sent to %s:%d (destination refused or send failed)" % to)
    return 200, {"sent": n, "to": "%s:%d" % to}
