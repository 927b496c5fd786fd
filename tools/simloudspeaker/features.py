"""Extension points of the simulator and the table of its feature modules.

A feature is one module with

    install(sim, options)          registers its hooks on sim.hooks (options: the parsed
                                   command line; a feature that is off may still register
                                   control routes that say so)
    add_arguments(parser)          optional: command-line flags of its own

and one line in FEATURES below. Features never patch each other or the device classes;
everything they add goes through Hooks, so the order of the table only decides the order
in which hooks for the same thing run.
"""

import importlib
import threading

from state import HttpError

# (name, module). Installed in this order; their hooks for one endpoint run in this order.
FEATURES = (
    ("faults", "faults"),
    ("firmware", "firmware"),
    ("events", "events"),
    ("mdns", "mdns"),
    ("sap", "sap"),
    ("measurement", "measurement"),
)


class FeatureError(Exception):
    """A feature could not start; the tool reports it and exits with 2."""


class Put:
    """What an after-PUT hook sees: the device state (its lock held), the endpoint, the
    request body, a copy of the endpoint's document before the PUT (None for endpoints
    without one) and the handler's result."""

    __slots__ = ("state", "endpoint", "body", "before", "result")

    def __init__(self, state, endpoint, body, before, result):
        self.state, self.endpoint, self.body, self.before, self.result = state, endpoint, body, before, result

    @property
    def device(self):
        return self.state.device


class Endpoint:
    """A device endpoint a feature adds. get(state) -> JSON-able value or bytes;
    put(state, body) -> JSON-able value or bytes, called with the state's lock held; either
    may raise state.HttpError."""

    def __init__(self, get=None, put=None, binary=False, loudspeaker_only=False):
        self.get, self.put, self.binary, self.loudspeaker_only = get, put, binary, loudspeaker_only

    def handle(self, state, method, endpoint, body_bytes):
        if method == "GET" and self.get is not None:
            return 200, self.get(state)
        if method == "PUT" and self.put is not None:
            body = body_bytes if self.binary else state.parse_json(body_bytes)
            with state.lock:
                result = self.put(state, body)
                if state.hooks:
                    state.hooks.run_after_put(state, endpoint, body, None, result)
                return 200, result
        raise HttpError(405, "%s not allowed on %s" % (method, endpoint))


class Hooks:
    """The extension points one simulator offers its features."""

    def __init__(self, sim):
        self._sim = sim
        self._lock = threading.Lock()
        self._after_put = {}    # endpoint -> [callback(Put)]
        self._endpoints = {}    # endpoint -> Endpoint
        self._listeners = {}    # event name -> [callback(device)]
        self._starts = []       # (name, start(sim))
        self._stops = []        # (name, stop(sim))

    # -- device requests ---------------------------------------------------------------

    def after_put(self, endpoint, callback):
        """callback(put) runs after every successful PUT of endpoint (also for a reboot by
        device/pwr BOOT, which counts as a PUT of device/boot), with the state's lock held."""
        with self._lock:
            self._after_put.setdefault(endpoint, []).append(callback)

    def run_after_put(self, state, endpoint, body, before, result):
        with self._lock:
            callbacks = list(self._after_put.get(endpoint, ()))
        if callbacks:
            put = Put(state, endpoint, body, before, result)
            for callback in callbacks:
                callback(put)

    def add_endpoint(self, endpoint, get=None, put=None, binary=False, loudspeaker_only=False):
        """A GET and/or PUT route on every device; it wins over a built-in one of that name."""
        with self._lock:
            self._endpoints[endpoint.strip("/")] = Endpoint(get, put, binary, loudspeaker_only)

    def endpoint(self, endpoint):
        with self._lock:
            return self._endpoints.get(endpoint)

    # -- device events -------------------------------------------------------------------

    def on(self, event, callback):
        """callback(device) runs whenever a feature calls emit(event, device). Events so far:
        "restarted" (a device answers again after an install cycle)."""
        with self._lock:
            self._listeners.setdefault(event, []).append(callback)

    def emit(self, event, device):
        with self._lock:
            callbacks = list(self._listeners.get(event, ()))
        for callback in callbacks:
            try:
                callback(device)
            except Exception:  # a listener failing must not stop the device
                pass

    # -- control API ---------------------------------------------------------------------

    @staticmethod
    def add_route(method, path, func):
        """A control API route: func(sim, request) -> (status, JSON-able document)."""
        import control  # control imports the simulator, which imports this module
        control.add_route(method, path, func)

    # -- threads -------------------------------------------------------------------------

    def on_start(self, name, start):
        """start(sim) runs once the devices of the command line exist, before READY; it may
        raise FeatureError."""
        self._starts.append((name, start))

    def on_stop(self, name, stop):
        """stop(sim) runs at shutdown, after the devices stopped, in reverse order of
        installation."""
        self._stops.append((name, stop))

    def every(self, name, seconds, tick):
        """A thread of its own calling tick(sim) every `seconds` from start until stop; an
        exception in tick is counted and the thread goes on."""
        stopping = threading.Event()
        failures = []

        def run():
            while not (stopping.is_set() or self._sim.stop_event.is_set()):
                try:
                    tick(self._sim)
                except Exception as e:  # one bad tick must not end the sender
                    failures.append(repr(e))
                    del failures[:-10]
                stopping.wait(seconds)

        thread = threading.Thread(target=run, name=name, daemon=True)
        self.on_start(name, lambda sim: thread.start())

        def stop(sim):
            stopping.set()
            if thread.is_alive():
                thread.join(2)

        self.on_stop(name, stop)
        return failures

    def start(self):
        for name, start in self._starts:
            try:
                start(self._sim)
            except FeatureError:
                raise
            except (OSError, ValueError) as e:
                raise FeatureError("%s: %s" % (name, e))

    def stop(self):
        stops, self._stops = self._stops, []
        for _, stop in reversed(stops):
            try:
                stop(self._sim)
            except Exception:  # every feature gets its chance to stop
                pass


def modules():
    return [importlib.import_module(module) for _, module in FEATURES]


def add_arguments(parser):
    for module in modules():
        if hasattr(module, "add_arguments"):
            module.add_arguments(parser)


def install_all(sim, options):
    for module in modules():
        module.install(sim, options)
