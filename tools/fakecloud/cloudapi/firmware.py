"""Firmware API: versions, bundles and release notes.

  GET fwversions.php?upgrade_id=N&versions_limit=1  {"fwId": [...]} for a known upgrade id, else "Nofirmware"
  GET bundle.php?bundle_name=V                      the bundle bytes of V
  GET releasenote.php?bundle_name=V                 "Release note for V"

A bundle is "CORVALI-FW <version>\\n" followed by deterministic printable filler up to
--bundle-size bytes; the simulated loudspeaker reads the version from that first line.

Control: POST /release {"upgradeId": "17", "versions": [...]}; GET /bundle?version=V gives
{"length", "sha256"} of V's bundle. POST /firmware/answer {"route": "releasenote.php",
"status": 200, "body": "..."} answers every request of the route with that status and body
until the same call without "body" ends it; in the body \\udc80-\\udcff stand for the raw
bytes 0x80-0xff (Python's "surrogateescape"), so a test can send bytes that are not UTF-8.
"""

import hashlib
import json

PREFIX = "/SorvaneCloud/Firmware/v1/"

# Mode names and their values; the first value is the default.
MODES = {
    "versions": ("normal", "nofirmware", "empty", "garbage", "status"),
    "bundle": ("normal", "cut", "slow", "status"),
    "note": ("normal", "empty", "status"),
}


def add_arguments(parser):
    parser.add_argument("--release", action="append", default=[], metavar="ID=V[,V...]",
                        help="versions listed for an upgrade id, e.g. 17=1.3.0")
    parser.add_argument("--bundle-size", type=int, default=1536 * 1024)


class State:
    def __init__(self, args):
        self.releases = {}  # upgrade id (text) -> list of version texts
        self.bundle_size = args.bundle_size
        self.answers = {}  # route -> (status, body bytes) that replaces its normal answer
        for item in args.release:
            upgrade_id, _, versions = item.partition("=")
            self.releases[upgrade_id] = [v for v in versions.split(",") if v]

    def bundle(self, version):
        head = ("CORVALI-FW %s\n" % version).encode("utf-8")
        seed = hashlib.sha256(head).hexdigest().encode("ascii")  # printable, so request logs stay readable
        filler = seed * (self.bundle_size // len(seed) + 1)
        return (head + filler)[:max(self.bundle_size, len(head))]


def create(args):
    return State(args)


def handle(state, call):
    """Answers one GET below PREFIX; call.lock guards state."""
    with call.lock:
        releases = {k: list(v) for k, v in state.releases.items()}
        answer = state.answers.get(call.path)

    if answer is not None:
        call.reply(answer[0], answer[1])
        return

    if call.path == "fwversions.php":
        mode = call.mode("versions")
        upgrade_id = call.params.get("upgrade_id", "")
        if mode == "status":
            call.reply(call.status, b"failure")
        elif mode == "empty":
            call.reply(200, b"")
        elif mode == "garbage":
            call.reply(200, b"\x00\xff<html>not json")
        elif mode == "nofirmware" or upgrade_id not in releases:
            call.reply(200, b"Nofirmware")
        else:
            call.reply(200, json.dumps({"fwId": releases[upgrade_id]}).encode("utf-8"), "application/json")
    elif call.path == "bundle.php":
        mode = call.mode("bundle")
        data = state.bundle(call.params.get("bundle_name", ""))
        if mode == "status":
            call.reply(call.status, b"failure")
        elif mode == "cut":
            call.reply(200, data[:len(data) // 2], "application/octet-stream", announced=len(data))
        elif mode == "slow":
            call.reply(200, data, "application/octet-stream", slow=True)
        else:
            call.reply(200, data, "application/octet-stream")
    elif call.path == "releasenote.php":
        mode = call.mode("note")
        if mode == "status":
            call.reply(call.status, b"failure")
        elif mode == "empty":
            call.reply(200, b"")
        else:
            call.reply(200, ("Release note for %s" % call.params.get("bundle_name", "")).encode("utf-8"))
    else:
        call.reply(404, b"not found")


def control(state, lock, method, path, params, body):
    """A control route of this API as (status, document), or None when it is not one."""
    if (method, path) == ("POST", "/release"):
        versions = body["versions"]
        if not isinstance(versions, list) or not all(isinstance(v, str) for v in versions):
            raise ValueError("versions must be a list of texts")
        with lock:
            state.releases[str(body["upgradeId"])] = list(versions)
        return 200, {"upgradeId": str(body["upgradeId"]), "versions": versions}
    if (method, path) == ("POST", "/firmware/answer"):
        route = str(body["route"])
        with lock:
            if "body" in body:
                state.answers[route] = (int(body.get("status", 200)), str(body["body"]).encode("utf-8", "surrogateescape"))
            else:
                state.answers.pop(route, None)
        return 200, {"route": route}
    if (method, path) == ("GET", "/bundle"):
        data = state.bundle(params.get("version", ""))
        return 200, {"length": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    return None
