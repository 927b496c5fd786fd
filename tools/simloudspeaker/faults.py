"""Fault records and the per-device table that decides which request gets one.

The wire behaviour of each action lives in httpdevice.py; this module
validates faults, picks the one that applies to a request and offers the
control routes:
  GET  /faults[?ip=]                             active faults
  POST /fault {ip, path, method, action, ...}    add one; answers it with its id
  POST /fault/clear {ip?, path?, method?, action?}  remove matching ones
"""

import itertools
import threading

ACTIONS = ("status", "delay", "hang", "refuse", "cut", "garbage", "oversize", "trickle")

# Defaults for the numeric parameters, per action.
DEFAULT_MS = {"delay": 1000, "trickle": 100}
DEFAULT_BYTES = {"oversize": 8 * 1024 * 1024, "cut": 100}

_ids = itertools.count(1)


def _int(fields, key, default=None, minimum=0):
    if key not in fields or fields[key] in (None, ""):
        return default
    try:
        value = int(fields[key])
    except (TypeError, ValueError):
        raise ValueError("%s must be an integer" % key)
    if value < minimum:
        raise ValueError("%s must be >= %d" % (key, minimum))
    return value


class Fault:
    KNOWN = ("ip", "path", "method", "action", "status", "body", "encoding", "ms", "bytes", "count")

    def __init__(self, fields):
        unknown = set(fields) - set(self.KNOWN)
        if unknown:
            raise ValueError("unknown fault field(s): %s" % ", ".join(sorted(unknown)))
        self.action = fields.get("action")
        if self.action not in ACTIONS:
            raise ValueError("action must be one of %s" % ", ".join(ACTIONS))
        path = fields.get("path") or None
        self.path = path.strip("/") if path and path != "*" else None
        method = fields.get("method") or None
        self.method = method.upper() if method else None
        self.status = _int(fields, "status", 503 if self.action == "status" else None, minimum=100)
        if self.status is not None and self.status > 999:
            raise ValueError("status must be a three-digit code")
        self.body = fields.get("body")
        if self.body is not None and not isinstance(self.body, str):
            raise ValueError("body must be a text")
        # "latin-1" sends the body's characters as single bytes: replies that are not UTF-8.
        self.encoding = fields.get("encoding") or "utf-8"
        if self.encoding not in ("utf-8", "latin-1"):
            raise ValueError("encoding must be utf-8 or latin-1")
        self.ms = _int(fields, "ms", DEFAULT_MS.get(self.action))
        self.bytes = _int(fields, "bytes", DEFAULT_BYTES.get(self.action))
        self.count = _int(fields, "count", None, minimum=1)
        if self.action == "refuse":
            # A closed listener refuses every connection; there is no request to match.
            self.path = self.method = self.count = None
        self.id = next(_ids)

    def payload(self):
        """The body as the bytes to send."""
        return self.body.encode(self.encoding)

    def matches(self, method, endpoint):
        return ((self.path is None or self.path == endpoint)
                and (self.method is None or self.method == method))

    def to_dict(self):
        out = {"id": self.id, "action": self.action, "path": self.path, "method": self.method,
               "count": self.count}
        for key in ("status", "body", "ms", "bytes"):
            value = getattr(self, key)
            if value is not None:
                out[key] = value
        return out


class FaultTable:
    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []

    def add(self, fault):
        with self._lock:
            # A new fault for the same target replaces the old one, so tests can
            # change behaviour without clearing first.
            self._faults = [f for f in self._faults
                            if not (f.path == fault.path and f.method == fault.method
                                    and (f.action == "refuse") == (fault.action == "refuse"))]
            self._faults.append(fault)

    def take(self, method, endpoint):
        """The fault for this request, consuming one use of a counted fault."""
        with self._lock:
            for fault in self._faults:
                if fault.action != "refuse" and fault.matches(method, endpoint):
                    if fault.count is not None:
                        fault.count -= 1
                        if fault.count <= 0:
                            self._faults.remove(fault)
                    return fault
            return None

    def clear(self, path=None, method=None, action=None):
        """Removes faults matching path/method/action (None matches all); returns how many."""
        path = path.strip("/") if path and path != "*" else None
        method = method.upper() if method else None
        with self._lock:
            keep = [f for f in self._faults
                    if not ((path is None or f.path == path) and (method is None or f.method == method)
                            and (action is None or f.action == action))]
            removed = len(self._faults) - len(keep)
            self._faults = keep
            return removed

    def refused(self):
        with self._lock:
            return any(f.action == "refuse" for f in self._faults)

    def list(self):
        with self._lock:
            return [f.to_dict() for f in self._faults]


# -- control routes --------------------------------------------------------------

def _faults_get(sim, req):
    ip = req.param("ip")
    if ip:
        return 200, sim.device(ip).faults.list()
    return 200, {d.config.ip: d.faults.list() for d in sim.devices()}


def _fault_add(sim, req):
    if not isinstance(req.body, dict):
        from simulator import SimError  # the simulator imports this module
        raise SimError(400, "body must be a JSON object")
    return 200, sim.add_fault(req.body).to_dict()


def _fault_clear(sim, req):
    removed = sim.clear_faults(req.param("ip"), req.param("path"), req.param("method"),
                               req.param("action"))
    return 200, {"cleared": removed}


def install(sim, options):
    """Faults come with every device (httpdevice.py acts them out); this adds their routes."""
    sim.hooks.add_route("GET", "/faults", _faults_get)
    sim.hooks.add_route("POST", "/fault", _fault_add)
    sim.hooks.add_route("POST", "/fault/clear", _fault_clear)
