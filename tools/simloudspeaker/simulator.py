"""The set of simulated devices and the operations the control API and the
command line perform on it."""

import threading

from faults import Fault
from features import Hooks
from httpdevice import Device
from state import DeviceConfig


class SimError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


class Simulator:
    def __init__(self, default_port=9000):
        self.default_port = default_port
        self.stop_event = threading.Event()
        self.hooks = Hooks(self)
        self._lock = threading.Lock()
        self._devices = {}

    def add_device(self, fields):
        try:
            config = DeviceConfig(fields, self.default_port)
        except (TypeError, ValueError) as e:
            raise SimError(400, "bad device: %s" % e)
        with self._lock:
            if config.ip in self._devices:
                raise SimError(409, "device %s exists" % config.ip)
            try:
                device = Device(config, self.stop_event, self.hooks)
            except ValueError as e:
                raise SimError(400, "bad device: %s" % e)
            try:
                device.start()
            except OSError as e:
                raise SimError(500, "cannot listen on %s:%d: %s" % (config.ip, config.port, e.strerror or e))
            self._devices[config.ip] = device
            return device

    def remove_device(self, ip):
        with self._lock:
            device = self._devices.pop(ip, None)
        if device is None:
            raise SimError(404, "no device %s" % ip)
        device.stop()

    def device(self, ip):
        if not ip:
            raise SimError(400, "ip is required")
        with self._lock:
            device = self._devices.get(ip)
        if device is None:
            raise SimError(404, "no device %s" % ip)
        return device

    def devices(self):
        with self._lock:
            return list(self._devices.values())

    def add_fault(self, fields):
        fields = dict(fields)
        device = self.device(fields.pop("ip", None))
        try:
            fault = Fault(fields)
        except ValueError as e:
            raise SimError(400, "bad fault: %s" % e)
        try:
            device.add_fault(fault)
        except OSError as e:
            raise SimError(500, "listener change failed: %s" % e)
        return fault

    def clear_faults(self, ip=None, path=None, method=None, action=None):
        targets = [self.device(ip)] if ip else self.devices()
        try:
            return sum(d.clear_faults(path, method, action) for d in targets)
        except OSError as e:
            raise SimError(500, "cannot reopen listener: %s" % e)

    def start_features(self):
        """Starts the features' threads; raises FeatureError when one cannot start."""
        self.hooks.start()

    def stop(self):
        """Stops the devices, then the features (safe to call more than once)."""
        self.stop_event.set()
        for device in self.devices():
            device.stop()
        self.hooks.stop()
