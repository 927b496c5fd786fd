"""Multicast DNS responder of the simulated devices.

Each device answers a query for "_corvali._tcp.local" (PTR, class IN or ANY) with one
datagram sent by multicast to 224.0.0.251:5353 from the device's own address: a PTR answer
naming the device's instance, and SRV (the HTTP port), TXT ("mac=...", "model=...",
"type=...") and A (its address) as additional records, with name compression as devices
use it. A controller's instance name ends in "-ctrl", which is how the application tells
controllers from loudspeakers. A device announces the same datagram unsolicited on request
(POST /mdns/announce {ip}), as a device does after a reboot.

Runs with simloudspeaker.py --mdns. Every device gets a socket bound to 0.0.0.0:5353 that
joins the group on the interface of its own address; multicast TTL 1 and no loopback of its
own datagrams. Meant for a network namespace (tools/netns/testnet.sh) or loopback: it
binds nothing else.

Control routes:
  GET  /mdns/log[?ip=]      queries each device has received: time, from, questions
  POST /mdns/log/clear      forget them
  POST /mdns/announce {ip}  send the device's answer now, unsolicited
"""

import select
import socket
import struct
import threading
import time

from features import FeatureError
from simulator import SimError

GROUP = "224.0.0.251"
PORT = 5353
SERVICE = "_corvali._tcp.local"
TYPE_A, TYPE_PTR, TYPE_TXT, TYPE_SRV, TYPE_ANY = 1, 12, 16, 33, 255
IP_MULTICAST_ALL = getattr(socket, "IP_MULTICAST_ALL", 49)

_responder = None


# -- wire format -----------------------------------------------------------------

class _Writer:
    """Builds a datagram; names are compressed against every name written before."""

    def __init__(self):
        self.data = bytearray()
        self._names = {}

    def u16(self, v):
        self.data += struct.pack("!H", v)

    def u32(self, v):
        self.data += struct.pack("!I", v)

    def name(self, dotted):
        labels = [l for l in dotted.split(".") if l]
        for i in range(len(labels)):
            suffix = ".".join(labels[i:]).lower()
            if suffix in self._names:
                self.u16(0xC000 | self._names[suffix])
                return
            if len(self.data) < 0x3FFF:
                self._names[suffix] = len(self.data)
            raw = labels[i].encode("utf-8")[:63]
            self.data.append(len(raw))
            self.data += raw
        self.data.append(0)

    def record(self, owner, rtype, ttl, write_data, cache_flush=True):
        self.name(owner)
        self.u16(rtype)
        self.u16(0x8001 if cache_flush else 0x0001)
        self.u32(ttl)
        at = len(self.data)
        self.u16(0)
        write_data()
        struct.pack_into("!H", self.data, at, len(self.data) - at - 2)


def read_name(data, pos, depth=0):
    """(name, position after it); raises ValueError on a malformed name."""
    labels = []
    while True:
        if pos >= len(data) or depth > 10:
            raise ValueError("bad name")
        n = data[pos]
        if n >= 0xC0:
            if pos + 1 >= len(data):
                raise ValueError("bad pointer")
            rest, _ = read_name(data, ((n & 0x3F) << 8) | data[pos + 1], depth + 1)
            labels.append(rest)
            return ".".join(l for l in labels if l), pos + 2
        if n == 0:
            return ".".join(labels), pos + 1
        if pos + 1 + n > len(data):
            raise ValueError("label past the end")
        labels.append(data[pos + 1:pos + 1 + n].decode("utf-8", "replace"))
        pos += 1 + n


def parse_query(data):
    """The questions [(name, type)] of a query; None for a response or malformed data."""
    if len(data) < 12:
        return None
    _, flags, qd = struct.unpack("!HHH", data[:6])
    if flags & 0x8000:
        return None
    questions, pos = [], 12
    try:
        for _ in range(qd):
            name, pos = read_name(data, pos)
            if pos + 4 > len(data):
                return None
            qtype, _ = struct.unpack("!HH", data[pos:pos + 4])
            pos += 4
            questions.append((name, qtype))
    except ValueError:
        return None
    return questions


def instance_name(config):
    label = config.name
    if config.type == "controller" and "ctrl" not in label:
        label += "-ctrl"
    return label


def host_name(config):
    return "".join(c if c.isalnum() or c == "-" else "-" for c in config.name) or "device"


def answer_for(config):
    """The device's answer datagram."""
    instance = "%s.%s" % (instance_name(config), SERVICE)
    host = "%s.local" % host_name(config)
    w = _Writer()
    for v in (0, 0x8400, 0, 1, 0, 3):
        w.u16(v)
    w.record(SERVICE, TYPE_PTR, 4500, lambda: w.name(instance), cache_flush=False)

    def srv():
        for v in (0, 0, config.port):
            w.u16(v)
        w.name(host)

    def txt():
        for s in ("mac=%s" % config.mac, "model=%s" % config.model, "type=%s" % config.type):
            raw = s.encode("utf-8")[:255]
            w.data.append(len(raw))
            w.data += raw

    w.record(instance, TYPE_SRV, 120, srv)
    w.record(instance, TYPE_TXT, 4500, txt)
    w.record(host, TYPE_A, 120, lambda: w.data.extend(socket.inet_aton(config.ip)))
    return bytes(w.data)


def asks_for_us(questions):
    return any(n.lower() == SERVICE and t in (TYPE_PTR, TYPE_ANY) for n, t in questions)


# -- responder -------------------------------------------------------------------

class _DeviceSocket:
    def __init__(self, ip):
        self.ip = ip
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.setsockopt(socket.IPPROTO_IP, IP_MULTICAST_ALL, 0)
            s.bind(("0.0.0.0", PORT))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                         socket.inet_aton(GROUP) + socket.inet_aton(ip))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ip))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
            s.setblocking(False)
        except OSError:
            s.close()
            raise
        self.sock = s

    def send(self, data):
        self.sock.sendto(data, (GROUP, PORT))


class Responder:
    def __init__(self, sim):
        self.sim = sim
        self._lock = threading.Lock()
        self._sockets = {}   # ip -> _DeviceSocket
        self._log = {}       # ip -> [query entries]
        self._errors = {}    # ip -> why its socket could not be made
        self._thread = threading.Thread(target=self._run, name="mdns", daemon=True)

    def start(self):
        self._sync()
        self._thread.start()

    def stop(self):
        self.sim.stop_event.set()
        if self._thread.is_alive():
            self._thread.join(2)
        with self._lock:
            for s in self._sockets.values():
                s.sock.close()
            self._sockets.clear()

    def _sync(self):
        """Sockets for devices added since, none for devices removed."""
        configs = {d.config.ip: d.config for d in self.sim.devices()}
        with self._lock:
            for ip in list(self._sockets):
                if ip not in configs:
                    self._sockets.pop(ip).sock.close()
            for ip in configs:
                if ip not in self._sockets and ip not in self._errors:
                    try:
                        self._sockets[ip] = _DeviceSocket(ip)
                    except OSError as e:
                        self._errors[ip] = str(e)
            return dict(self._sockets), configs

    def _run(self):
        last_sync = 0.0
        while not self.sim.stop_event.is_set():
            now = time.monotonic()
            if now - last_sync > 0.2:
                sockets, configs = self._sync()
                last_sync = now
            if not sockets:
                self.sim.stop_event.wait(0.1)
                continue
            try:
                readable, _, _ = select.select([s.sock for s in sockets.values()], [], [], 0.1)
            except (OSError, ValueError):
                continue
            for ds in sockets.values():
                if ds.sock not in readable:
                    continue
                try:
                    data, sender = ds.sock.recvfrom(9000)
                except OSError:
                    continue
                questions = parse_query(data)
                if questions is None:
                    continue
                with self._lock:
                    self._log.setdefault(ds.ip, []).append(
                        {"time": time.time(), "from": sender[0],
                         "questions": [{"name": n, "type": t} for n, t in questions]})
                config = configs.get(ds.ip)
                if config is not None and asks_for_us(questions):
                    try:
                        ds.send(answer_for(config))
                    except OSError:
                        pass

    def log(self, ip=None):
        with self._lock:
            if ip:
                return list(self._log.get(ip, []))
            return {k: list(v) for k, v in self._log.items()}

    def clear_log(self):
        with self._lock:
            n = sum(len(v) for v in self._log.values())
            self._log.clear()
            return n

    def announce(self, ip):
        device = self.sim.device(ip)
        self._sync()
        with self._lock:
            ds = self._sockets.get(ip)
            error = self._errors.get(ip)
        if ds is None:
            raise SimError(500, "no mDNS socket for %s: %s" % (ip, error or "unknown"))
        try:
            ds.send(answer_for(device.config))
        except OSError as e:
            raise SimError(500, "announce failed: %s" % e)
        return {"announced": ip}

    def errors(self):
        with self._lock:
            return dict(self._errors)


def start(sim):
    """Starts the responder for every device of the simulator (present and future)."""
    global _responder
    _responder = Responder(sim)
    _responder.start()
    return _responder


def _need():
    if _responder is None:
        raise SimError(404, "mDNS is off (start with --mdns)")
    return _responder


def add_arguments(parser):
    parser.add_argument("--mdns", action="store_true",
                        help="answer multicast DNS queries on 224.0.0.251:5353 (see mdns.py)")


def install(sim, options):
    """The responder runs with --mdns; its control routes say so when it does not."""
    hooks = sim.hooks
    hooks.add_route("GET", "/mdns/log", lambda sim, req: (200, _need().log(req.param("ip"))))
    hooks.add_route("POST", "/mdns/log/clear", lambda sim, req: (200, {"cleared": _need().clear_log()}))
    hooks.add_route("POST", "/mdns/announce", lambda sim, req: (200, _need().announce(req.param("ip"))))
    if not getattr(options, "mdns", False):
        return

    def start_responder(sim):
        responder = start(sim)
        errors = responder.errors()
        if errors:
            responder.stop()
            raise FeatureError("\n".join("mdns %s: %s" % item for item in sorted(errors.items())))

    hooks.on_start("mdns", start_responder)
    hooks.on_stop("mdns", lambda sim: _responder is not None and _responder.stop())
    # A device back from an install cycle announces itself, as a real one does.
    hooks.on("restarted", lambda device: _need().announce(device.config.ip))
