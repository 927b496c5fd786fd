"""Measurement endpoints of the simulated loudspeakers: audio/prepare arms a recording,
audio/meas hands out the recording as raw 16-bit little-endian samples.

By default the recording is the device's deterministic pseudo-recording (64 KiB); a test
can give it exact samples or a length. Every prepare and download is counted.

Control routes:
  GET  /measurement?ip=   {"prepares", "downloads", "armed", "length"}
  POST /measurement {ip, samples: [int, ...]} | {ip, bytes: N}   the recording from now on
"""

import hashlib
import struct

from simulator import SimError

MAX_BYTES = 64 * 1024 * 1024


def _data(state):
    return state.feature_data("measurement", lambda: {"prepares": 0, "downloads": 0, "armed": False,
                                                       "recording": None})


def _default_recording(state):
    seed = hashlib.sha256(state.config.ip.encode()).digest()
    return (seed * (state.measurement_bytes // len(seed) + 1))[:state.measurement_bytes]


def _prepared(put):
    data = _data(put.state)
    data["prepares"] += 1
    data["armed"] = bool(put.body.get("rec")) if isinstance(put.body, dict) else False


def _get_measurement(state):
    data = _data(state)
    with state.lock:
        data["downloads"] += 1
        data["armed"] = False
        recording = data["recording"]
    return recording if recording is not None else _default_recording(state)


def install(sim, options):
    sim.hooks.after_put("audio/prepare", _prepared)
    sim.hooks.add_endpoint("audio/meas", get=_get_measurement, loudspeaker_only=True)
    sim.hooks.add_route("GET", "/measurement", _get)
    sim.hooks.add_route("POST", "/measurement", _post)


def _get(sim, req):
    state = sim.device(req.param("ip")).state
    data = _data(state)
    with state.lock:
        recording = data["recording"]
        length = len(recording) if recording is not None else state.measurement_bytes
        return 200, {"prepares": data["prepares"], "downloads": data["downloads"],
                     "armed": data["armed"], "length": length}


def _post(sim, req):
    state = sim.device(req.param("ip")).state
    samples, size = req.param("samples"), req.param("bytes")
    if samples is not None:
        if not isinstance(samples, list) or not all(isinstance(s, int) and -32768 <= s <= 32767 for s in samples):
            raise SimError(400, "samples must be a list of 16-bit integers")
        recording = struct.pack("<%dh" % len(samples), *samples)
    elif size is not None:
        try:
            size = int(size)
        except (TypeError, ValueError):
            raise SimError(400, "bytes must be an integer")
        if not 0 <= size <= MAX_BYTES:
            raise SimError(400, "bytes must be 0 to %d" % MAX_BYTES)
        recording = bytes((i * 7) & 0xFF for i in range(size))
    else:
        raise SimError(400, "samples or bytes is required")
    data = _data(state)
    with state.lock:
        data["recording"] = recording
    return 200, {"length": len(recording)}
