"""Control API: a small JSON-over-HTTP server through which tests inspect and
steer the simulated devices.

Routes live in a table; feature modules (features.py) register their own through
sim.hooks.add_route() without touching the server.
"""

import ipaddress
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

from simulator import SimError
from state import HttpError

_routes = {}


def add_route(method, path, func):
    """func(sim, request) -> (status, JSON-able document)."""
    _routes[(method, path)] = func


class Request:
    def __init__(self, query, body):
        self.query = query
        self.body = body

    def param(self, name, default=None):
        """A parameter from the query string or, for POSTs, the JSON body."""
        if name in self.query:
            return self.query[name]
        if isinstance(self.body, dict) and name in self.body:
            return self.body[name]
        return default


# -- routes ---------------------------------------------------------------------

def _devices(sim, req):
    return 200, [dict(d.config.summary(), apiver=d.state.api_version(), listening=d.listening)
                 for d in sim.devices()]


def _device_get(sim, req):
    return 200, sim.device(req.param("ip")).describe()


def _device_add(sim, req):
    if not isinstance(req.body, dict):
        raise SimError(400, "body must be a JSON object of device fields")
    return 200, sim.add_device(req.body).describe()


def _device_remove(sim, req):
    sim.remove_device(req.param("ip"))
    return 200, {"removed": req.param("ip")}


def _log_get(sim, req):
    path = req.param("path")
    ip = req.param("ip")
    if ip:
        return 200, sim.device(ip).log.entries(path)
    return 200, {d.config.ip: d.log.entries(path) for d in sim.devices()}


def _log_clear(sim, req):
    ip = req.param("ip")
    targets = [sim.device(ip)] if ip else sim.devices()
    return 200, {"cleared": sum(d.log.clear() for d in targets)}


def _state_get(sim, req):
    device = sim.device(req.param("ip"))
    path = req.param("path")
    docs = device.state.snapshot()
    if path is None:
        return 200, docs
    if path not in docs:
        raise SimError(404, "no document %s" % path)
    return 200, docs[path]


def _state_set(sim, req):
    device = sim.device(req.query.get("ip"))
    path = req.query.get("path")
    if not path:
        raise SimError(400, "path is required")
    if not isinstance(req.body, dict):
        raise SimError(400, "body must be a JSON object")
    replace = req.query.get("mode") == "replace"
    return 200, device.state.set_document(path.strip("/"), req.body, replace)


def _shutdown(sim, req):
    # Answer first; the main loop notices the event and exits.
    threading.Timer(0.05, sim.stop_event.set).start()
    return 200, {"stopping": True}


for _method, _path, _func in (
        ("GET", "/devices", _devices),
        ("GET", "/device", _device_get),
        ("POST", "/device", _device_add),
        ("POST", "/device/remove", _device_remove),
        ("GET", "/log", _log_get),
        ("POST", "/log/clear", _log_clear),
        ("GET", "/state", _state_get),
        ("POST", "/state", _state_set),
        ("POST", "/shutdown", _shutdown)):
    add_route(_method, _path, _func)


# -- server ---------------------------------------------------------------------

class _ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "simloudspeaker-control/1"
    sys_version = ""

    def version_string(self):
        return self.server_version
    timeout = 60

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def _dispatch(self, method):
        path, _, query = self.path.partition("?")
        query = {k: v[0] for k, v in parse_qs(query).items()}
        try:
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length > 0 else b""
            try:
                body = json.loads(raw.decode("utf-8")) if raw.strip() else None
            except ValueError:
                raise SimError(400, "body is not valid JSON")
            func = _routes.get((method, path.rstrip("/") or "/"))
            if func is None:
                known = {p for (_, p) in _routes}
                raise SimError(405 if path in known else 404, "no route %s %s" % (method, path))
            status, doc = func(self.server.sim, Request(query, body))
        except (SimError, HttpError) as e:
            status, doc = e.status, {"error": e.message}
        except Exception as e:  # a bug in a route must not take the tool down
            status, doc = 500, {"error": "%s: %s" % (type(e).__name__, e)}
        data = json.dumps(doc, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class ControlServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def __init__(self, address, sim):
        host, port = address
        if not ipaddress.ip_address(host).is_loopback:
            raise ValueError("the control API listens on loopback only")
        self.sim = sim
        super().__init__((host, port), _ControlHandler)

    def start(self):
        threading.Thread(target=self.serve_forever, kwargs={"poll_interval": 0.1},
                         name="control", daemon=True).start()

    @property
    def address_text(self):
        host, port = self.server_address[:2]
        return "%s:%d" % (host, port)
