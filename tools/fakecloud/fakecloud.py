#!/usr/bin/env python3
"""A fake firmware cloud for tests: firmware versions, bundles and release notes over HTTPS.

At start it makes a private test CA and a server certificate with openssl in --certdir
(ca.pem is what the client under test is told to trust) and serves

  GET /SorvaneCloud/Firmware/v1/fwversions.php?upgrade_id=N&versions_limit=1
      {"fwId": [...]} for a known upgrade id, "Nofirmware" otherwise
  GET /SorvaneCloud/Firmware/v1/bundle.php?bundle_name=V      the bundle bytes of V
  GET /SorvaneCloud/Firmware/v1/releasenote.php?bundle_name=V "Release note for V"

A bundle is "CORVALI-FW <version>\\n" followed by deterministic printable filler up to
--bundle-size bytes; the simulated loudspeaker reads the version from that first line.

A control API on plain HTTP (--control, loopback) steers it:

  POST /release {"upgradeId": "17", "versions": ["1.3.0", ...]}  what fwId lists
  POST /mode {"versions": M, "bundle": B, "note": N}             any subset
      versions: normal | nofirmware | empty | garbage | status
      bundle:   normal | cut (announces more than it sends) | slow (--slow-ms per 4 KiB) | status
      note:     normal | empty | status
      "status" answers --status (default 500); "statusCode" in the body changes it
  GET  /bundle?version=V     {"length", "sha256"} of V's bundle
  GET  /log                  requests: method, path, query, time, status
  POST /log/clear

Prints "READY https://HOST:PORT control=HOST:PORT ca=PATH" once listening; exits on
SIGINT/SIGTERM or after --lifetime seconds. Loopback addresses only. Python 3 stdlib only.
"""

import argparse
import hashlib
import ipaddress
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

BASE = "/SorvaneCloud/Firmware/v1/"
VERSIONS_MODES = ("normal", "nofirmware", "empty", "garbage", "status")
BUNDLE_MODES = ("normal", "cut", "slow", "status")
NOTE_MODES = ("normal", "empty", "status")


class Cloud:
    def __init__(self, bundle_size, slow_ms):
        self.lock = threading.Lock()
        self.releases = {}  # upgrade id (text) -> list of version texts
        self.modes = {"versions": "normal", "bundle": "normal", "note": "normal"}
        self.status = 500
        self.bundle_size = bundle_size
        self.slow_ms = slow_ms
        self.log = []

    def bundle(self, version):
        head = ("CORVALI-FW %s\n" % version).encode("utf-8")
        seed = hashlib.sha256(head).hexdigest().encode("ascii")  # printable, so request logs stay readable
        filler = (seed * (self.bundle_size // len(seed) + 1))
        return (head + filler)[:max(self.bundle_size, len(head))]

    def record(self, method, path, query):
        entry = {"time": time.time(), "method": method, "path": path, "query": query, "status": None}
        with self.lock:
            self.log.append(entry)
            del self.log[:-10000]
        return entry


class Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that reject the certificate or hang up mid-bundle: expected here


class CloudHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fakecloud/1"
    sys_version = ""

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        cloud = self.server.cloud
        path, _, query = self.path.partition("?")
        entry = cloud.record("GET", path, query)
        params = {k: v[0] for k, v in parse_qs(query, keep_blank_values=True).items()}
        with cloud.lock:
            modes = dict(cloud.modes)
            status = cloud.status
            releases = {k: list(v) for k, v in cloud.releases.items()}

        if path == BASE + "fwversions.php":
            mode = modes["versions"]
            upgrade_id = params.get("upgrade_id", "")
            if mode == "status":
                self.reply(entry, status, b"failure")
            elif mode == "empty":
                self.reply(entry, 200, b"")
            elif mode == "garbage":
                self.reply(entry, 200, b"\x00\xff<html>not json")
            elif mode == "nofirmware" or upgrade_id not in releases:
                self.reply(entry, 200, b"Nofirmware")
            else:
                self.reply(entry, 200, json.dumps({"fwId": releases[upgrade_id]}).encode("utf-8"),
                           "application/json")
        elif path == BASE + "bundle.php":
            mode = modes["bundle"]
            data = cloud.bundle(params.get("bundle_name", ""))
            if mode == "status":
                self.reply(entry, status, b"failure")
            elif mode == "cut":
                self.reply(entry, 200, data[:len(data) // 2], "application/octet-stream", announced=len(data))
                self.close_connection = True
            elif mode == "slow":
                self.reply(entry, 200, data, "application/octet-stream", slow=True)
            else:
                self.reply(entry, 200, data, "application/octet-stream")
        elif path == BASE + "releasenote.php":
            mode = modes["note"]
            if mode == "status":
                self.reply(entry, status, b"failure")
            elif mode == "empty":
                self.reply(entry, 200, b"")
            else:
                self.reply(entry, 200, ("Release note for %s" % params.get("bundle_name", "")).encode("utf-8"))
        else:
            self.reply(entry, 404, b"not found")

    def reply(self, entry, status, data, ctype="text/plain", announced=None, slow=False):
        entry["status"] = status
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(announced if announced is not None else len(data)))
        self.end_headers()
        try:
            if not slow:
                self.wfile.write(data)
                self.wfile.flush()
                return
            cloud = self.server.cloud
            for i in range(0, len(data), 4096):
                self.wfile.write(data[i:i + 4096])
                self.wfile.flush()
                if self.server.stopping.wait(cloud.slow_ms / 1000.0):
                    break
        except OSError:
            self.close_connection = True  # the client gave up


class ControlHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def dispatch(self, method):
        cloud = self.server.cloud
        path, _, query = self.path.partition("?")
        params = {k: v[0] for k, v in parse_qs(query).items()}
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        try:
            body = json.loads(raw.decode("utf-8")) if raw.strip() else {}
            status, doc = self.route(cloud, method, path, params, body)
        except (ValueError, TypeError, KeyError) as e:
            status, doc = 400, {"error": str(e)}
        data = json.dumps(doc).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    @staticmethod
    def route(cloud, method, path, params, body):
        if (method, path) == ("POST", "/release"):
            versions = body["versions"]
            if not isinstance(versions, list) or not all(isinstance(v, str) for v in versions):
                raise ValueError("versions must be a list of texts")
            with cloud.lock:
                cloud.releases[str(body["upgradeId"])] = list(versions)
            return 200, {"upgradeId": str(body["upgradeId"]), "versions": versions}
        if (method, path) == ("POST", "/mode"):
            with cloud.lock:
                for key, allowed in (("versions", VERSIONS_MODES), ("bundle", BUNDLE_MODES), ("note", NOTE_MODES)):
                    if key in body:
                        if body[key] not in allowed:
                            raise ValueError("%s must be one of %s" % (key, ", ".join(allowed)))
                        cloud.modes[key] = body[key]
                if "statusCode" in body:
                    cloud.status = int(body["statusCode"])
                return 200, dict(cloud.modes, statusCode=cloud.status)
        if (method, path) == ("GET", "/bundle"):
            data = cloud.bundle(params.get("version", ""))
            return 200, {"length": len(data), "sha256": hashlib.sha256(data).hexdigest()}
        if (method, path) == ("GET", "/log"):
            with cloud.lock:
                return 200, [dict(e) for e in cloud.log]
        if (method, path) == ("POST", "/log/clear"):
            with cloud.lock:
                n, cloud.log = len(cloud.log), []
            return 200, {"cleared": n}
        return 404, {"error": "no route %s %s" % (method, path)}


def make_certificates(folder, host):
    """A private CA and a server certificate for host (an IP address) signed by it."""
    os.makedirs(folder, exist_ok=True)
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    with open(path("server.ext"), "w") as f:
        f.write("subjectAltName=IP:%s\nbasicConstraints=CA:FALSE\n" % host)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for command in (
            ["openssl", "req", "-x509"] + ec + ["-keyout", path("ca.key"), "-out", path("ca.pem"),
                                               "-days", "2", "-subj", "/CN=Fake Cloud Test CA"],
            ["openssl", "req"] + ec + ["-keyout", path("server.key"), "-out", path("server.csr"),
                                       "-subj", "/CN=%s" % host],
            ["openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"),
             "-CAkey", path("ca.key"), "-CAcreateserial", "-out", path("server.pem"), "-days", "2",
             "-extfile", path("server.ext")]):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return path("ca.pem"), path("server.pem"), path("server.key")


def loopback_address(text):
    host, sep, port = text.rpartition(":")
    if not sep or not ipaddress.ip_address(host).is_loopback:
        raise ValueError("expected a loopback HOST:PORT, got %r" % text)
    return host, int(port)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--bind", required=True, help="HTTPS HOST:PORT on loopback; port 0 picks a free one")
    p.add_argument("--control", help="control HOST:PORT on loopback (default: the bind host, any port)")
    p.add_argument("--certdir", required=True, help="folder for the generated CA and server certificate")
    p.add_argument("--cert-host", help="address the certificate names (default: the bind host)")
    p.add_argument("--release", action="append", default=[], metavar="ID=V[,V...]",
                   help="versions listed for an upgrade id, e.g. 17=1.3.0")
    p.add_argument("--bundle-size", type=int, default=1536 * 1024)
    p.add_argument("--slow-ms", type=int, default=200, help="pause per 4 KiB in the slow bundle mode")
    p.add_argument("--lifetime", type=float, default=300.0)
    args = p.parse_args()

    try:
        host, port = loopback_address(args.bind)
        control_host, control_port = loopback_address(args.control or "%s:0" % host)
        ca, cert, key = make_certificates(args.certdir, args.cert_host or host)
    except (ValueError, OSError, subprocess.CalledProcessError) as e:
        print("fakecloud: error: %s" % e, file=sys.stderr)
        return 2

    cloud = Cloud(args.bundle_size, args.slow_ms)
    for item in args.release:
        upgrade_id, _, versions = item.partition("=")
        cloud.releases[upgrade_id] = [v for v in versions.split(",") if v]

    stop = threading.Event()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server((host, port), CloudHandler)
    # Handshake in the handler thread, so a stalled client cannot block accept().
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.cloud = cloud
    server.stopping = stop
    control = Server((control_host, control_port), ControlHandler)
    control.cloud = cloud

    signal.signal(signal.SIGINT, lambda *_: stop.set())
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    for s in (server, control):
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()

    print("READY https://%s:%d control=%s:%d ca=%s" % (server.server_address[:2] + control.server_address[:2] + (ca,)),
          flush=True)
    deadline = time.monotonic() + args.lifetime
    while not stop.is_set() and time.monotonic() < deadline:
        stop.wait(0.5)  # short slices so the signal handler gets to run
    stop.set()
    for s in (server, control):
        s.shutdown()
        s.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
