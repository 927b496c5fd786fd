"""Firmware install and reboot cycle of the simulated devices.

A device that has received a firmware image (device/uploadFw) installs it at its next boot
(device/boot, or device/pwr BOOT): it answers the boot request, goes silent (its listener
refuses connections) for silentMs, and comes back running the image's version with the
confirmation pending (device/info "confirmFwUpdate": true) until the application confirms it.
A boot without a new image behaves as before: the device stays reachable.

An image names its version in its first line, "CORVALI-FW <version>" (the fake cloud's
bundles do); an image without that line keeps the version the device reports.

When it is back, the simulator's "restarted" event goes out (sim.hooks.on("restarted", ...));
the multicast DNS responder announces the device on it.

Control routes:
  GET  /firmware?ip=            {"silentMs", "pendingVersion", "installing"}
  POST /firmware {ip?, silentMs} silence of the next install cycles (all devices without ip)
"""

import hashlib
import threading

from faults import Fault
from simulator import SimError

DEFAULT_SILENT_MS = 3000
IMAGE_MAGIC = b"CORVALI-FW "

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
    return state.feature_data("firmware", lambda: {
        "silentMs": DEFAULT_SILENT_MS, "pendingVersion": None, "pendingImage": False,
        "installing": False})


def _uploaded(put):
    info = _firmware(put.state)
    info["pendingImage"] = True
    info["pendingVersion"] = image_version(put.body)
    info["sha256"] = hashlib.sha256(put.body).hexdigest()


def _booted(put):
    info = _firmware(put.state)
    if info["pendingImage"] and not info["installing"] and put.device is not None:
        info["installing"] = True
        threading.Thread(target=_install_cycle, args=(put.device,), daemon=True,
                         name="install-%s" % put.device.config.ip).start()


def install(sim, options):
    """A device that was sent an image installs it at its next boot."""
    sim.hooks.after_put("device/uploadFw", _uploaded)
    sim.hooks.after_put("device/boot", _booted)
    sim.hooks.add_route("GET", "/firmware", _get)
    sim.hooks.add_route("POST", "/firmware", _post)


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
        info.update(pendingImage=False, pendingVersion=None)
    # "installing" ends only once the device answers again: a test that waits for it may
    # talk to the device at once.
    if running:
        device.clear_faults(action="refuse")
    with state.lock:
        _firmware(state)["installing"] = False
    if running and device.state.hooks:
        device.state.hooks.emit("restarted", device)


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
