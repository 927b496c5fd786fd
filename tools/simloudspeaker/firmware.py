"""Firmware install and reboot cycle of the simulated devices.

A device that has received a firmware image (device/uploadFw) installs it at its next boot
(device/boot, or device/pwr BOOT): it answers the boot request, goes silent (its listener
refuses connections) for silentMs, and comes back running the image's version with the
confirmation pending (device/info "confirmFwUpdate": true) until the application confirms it.
A boot without a new image behaves as before: the device stays reachable.

An image names its version in its first line, "CORVALI-FW <version>" (the fake cloud's
bundles do); an image without that line keeps the version the device reports.

When it is back, the device announces itself by multicast DNS (when the simulator runs its
responder, --mdns), and every callback registered with on_restart(callback) is called with
the Device.

Control routes:
  GET  /firmware?ip=            {"silentMs", "pendingVersion", "installing"}
  POST /firmware {ip?, silentMs} silence of the next install cycles (all devices without ip)
"""

import hashlib
import threading

from control import add_route
from faults import Fault
from simulator import SimError
from state import DeviceState

DEFAULT_SILENT_MS = 3000
IMAGE_MAGIC = b"CORVALI-FW "

_lock = threading.Lock()
_restart_callbacks = []
_installed = False


def on_restart(callback):
    """callback(device) runs after each install cycle, once the device answers again."""
    with _lock:
        _restart_callbacks.append(callback)


def image_version(data):
    """The version the image's first line names, or None."""
    if not data.startswith(IMAGE_MAGIC):
        return None
    line = data[len(IMAGE_MAGIC):data.find(b"\n") if b"\n" in data else len(data)]
    try:
        version = line.decode("ascii").strip()
    except UnicodeDecodeError:
        return None
    return version or None


def _firmware(state):
    """The install bookkeeping of one device state, made on first use."""
    info = getattr(state, "firmware", None)
    if info is None:
        info = {"silentMs": DEFAULT_SILENT_MS, "pendingVersion": None, "pendingImage": False,
                "installing": False}
        state.firmware = info
    return info


def install(sim):
    """Adds the install cycle to every device of sim (once per process)."""
    global _installed
    with _lock:
        if _installed:
            return
        _installed = True

    # The device's own handlers stay as they are; these run around them, with the state's
    # lock held as every PUT handler is.
    original_upload = DeviceState._put_upload_fw
    original_boot = DeviceState._put_boot

    def put_upload_fw(self, data):
        result = original_upload(self, data)
        info = _firmware(self)
        info["pendingImage"] = True
        info["pendingVersion"] = image_version(data)
        info["sha256"] = hashlib.sha256(data).hexdigest()
        return result

    def put_boot(self, body):
        result = original_boot(self, body)
        info = _firmware(self)
        if info["pendingImage"] and not info["installing"]:
            info["installing"] = True
            device = next((d for d in sim.devices() if d.state is self), None)
            if device is not None:
                threading.Thread(target=_install_cycle, args=(device,), daemon=True,
                                 name="install-%s" % device.config.ip).start()
        return result

    DeviceState._put_upload_fw = put_upload_fw
    DeviceState._put_boot = put_boot

    add_route("GET", "/firmware", _get)
    add_route("POST", "/firmware", _post)


def _install_cycle(device):
    state = device.state
    # Let the answer to the boot request leave before the listener closes.
    if not device.sleep(0.1):
        return
    with state.lock:
        info = _firmware(state)
        silent = info["silentMs"] / 1000.0
    device.add_fault(Fault({"action": "refuse"}))
    running = device.sleep(silent)
    with state.lock:
        info = _firmware(state)
        if info["pendingVersion"]:
            state.docs["device/info"]["fwId"] = info["pendingVersion"]
        state.docs["device/info"]["confirmFwUpdate"] = True
        state.docs["device/pwr"]["state"] = "ACTIVE"
        info.update(pendingImage=False, pendingVersion=None, installing=False)
    if not running:
        return
    device.clear_faults(action="refuse")
    _announce(device)


def _announce(device):
    with _lock:
        callbacks = list(_restart_callbacks)
    try:
        import mdns  # the multicast DNS responder: running only with --mdns
        responder = getattr(mdns, "_responder", None)
        if responder is not None:
            callbacks.append(lambda d: responder.announce(d.config.ip))
    except ImportError:
        pass
    for callback in callbacks:
        try:
            callback(device)
        except Exception:  # an announcement failing must not stop the device
            pass


def _get(sim, req):
    device = sim.device(req.param("ip"))
    with device.state.lock:
        info = dict(_firmware(device.state))
    return 200, {k: info.get(k) for k in ("silentMs", "pendingVersion", "installing")}


def _post(sim, req):
    try:
        silent = int(req.param("silentMs"))
    except (TypeError, ValueError):
        raise SimError(400, "silentMs must be an integer")
    if silent < 0:
        raise SimError(400, "silentMs must be >= 0")
    ip = req.param("ip")
    targets = [sim.device(ip)] if ip else sim.devices()
    for device in targets:
        with device.state.lock:
            _firmware(device.state)["silentMs"] = silent
    return 200, {"silentMs": silent, "devices": [d.config.ip for d in targets]}
