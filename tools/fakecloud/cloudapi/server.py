"""One HTTPS server for every API in APIS, a plain-HTTP twin used only as a redirect target,
and the control API on plain HTTP.

Shared conventions: every API names its modes in MODES (first value the default), all set
through POST /mode; "status" modes answer the common status code (POST /mode {"statusCode"});
every request lands in one log (GET /log, POST /log/clear); the common "redirect" mode
answers every cloud request with a 302 to the same request under "/moved" over https (the
server itself) or http (the plain twin), which never redirects again. POST /throttle
{"readBytesPerSecond": N, "writeBytesPerSecond": N} (0: unlimited, the default) makes every
cloud request a slow but steady link: bodies are read and answers written at that rate.
"""

import json
import socket
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

from . import APIS

COMMON_MODES = {"redirect": ("none", "https", "http")}
MOVED = "/moved"


class Cloud:
    """What all APIs share: modes, the status code of "status" modes, the request log."""

    def __init__(self, args):
        self.lock = threading.Lock()
        self.allowed = dict(COMMON_MODES)
        for api in APIS:
            clash = set(api.MODES) & set(self.allowed)
            if clash:
                raise ValueError("mode names used twice: %s" % ", ".join(sorted(clash)))
            self.allowed.update(api.MODES)
        self.modes = {key: values[0] for key, values in self.allowed.items()}
        self.status = 500
        self.read_rate = self.write_rate = 0  # bytes per second, 0: unlimited
        self.slow_ms = args.slow_ms
        self.states = {api: api.create(args) for api in APIS}
        self.log = []
        self.https_address = self.http_address = None

    def record(self, scheme, method, path, query):
        entry = {"time": time.time(), "scheme": scheme, "method": method, "path": path, "query": query, "status": None}
        with self.lock:
            self.log.append(entry)
            del self.log[:-10000]
        return entry


def paced(rate, size, step, stop):
    """Moves size bytes at rate bytes per second in pieces of 1/20 s through step(n), which
    returns how many it moved (0: the peer is gone). False when stopped early."""
    piece = max(1, rate // 20)
    done = 0
    while done < size:
        n = step(min(piece, size - done))
        if n <= 0:
            return False
        done += n
        if stop.wait(n / float(rate)):
            return False
    return True


class Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True

    def server_bind(self):
        # A small receive buffer (inherited by every connection): a throttled read then holds
        # the client back as a slow link would, instead of the kernel taking a whole upload at once.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        super().server_bind()

    def handle_error(self, request, client_address):
        pass  # clients that reject the certificate or hang up mid-transfer: expected here


class Call:
    """One cloud request as an API module sees it."""

    def __init__(self, handler, entry, path, params, modes, status, write_rate=0):
        self.handler, self.entry, self.path, self.params = handler, entry, path, params
        self.modes, self.status, self.write_rate = modes, status, write_rate
        self.lock = handler.server.cloud.lock

    def mode(self, key):
        return self.modes[key]

    def reply(self, status, data, ctype="text/plain", announced=None, slow=False, headers=()):
        h = self.handler
        self.entry["status"] = status
        h.send_response(status)
        h.send_header("Content-Type", ctype)
        h.send_header("Content-Length", str(announced if announced is not None else len(data)))
        for name, value in headers:
            h.send_header(name, value)
        h.end_headers()
        if announced is not None and announced != len(data):
            h.close_connection = True
        try:
            rate = self.write_rate
            if rate > 0 and not slow:
                view, offset = memoryview(data), 0

                def write(n):
                    nonlocal offset
                    h.wfile.write(view[offset:offset + n])
                    h.wfile.flush()
                    offset += n
                    return n
                paced(rate, len(data), write, h.server.stopping)
                return
            if not slow:
                h.wfile.write(data)
                h.wfile.flush()
                return
            for i in range(0, len(data), 4096):
                h.wfile.write(data[i:i + 4096])
                h.wfile.flush()
                if h.server.stopping.wait(h.server.cloud.slow_ms / 1000.0):
                    break
        except OSError:
            h.close_connection = True  # the client gave up


class _Handler(BaseHTTPRequestHandler):
    """Both servers' requests: GET and POST go to dispatch(method), nothing is logged."""
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def dispatch(self, method):
        raise NotImplementedError


class CloudHandler(_Handler):
    server_version = "fakecloud/1"
    sys_version = ""

    def dispatch(self, method):
        cloud = self.server.cloud
        path, _, query = self.path.partition("?")
        entry = cloud.record(self.server.scheme, method, path, query)
        with cloud.lock:
            modes = dict(cloud.modes)
            status = cloud.status
            read_rate, write_rate = cloud.read_rate, cloud.write_rate

        moved = path.startswith(MOVED + "/")
        if moved:
            path = path[len(MOVED):]
        elif modes["redirect"] != "none":
            host, port = cloud.https_address if modes["redirect"] == "https" else cloud.http_address
            location = "%s://%s:%d%s%s" % (modes["redirect"], host, port, MOVED + path, "?" + query if query else "")
            Call(self, entry, path, {}, modes, status).reply(302, b"", headers=(("Location", location),))
            return

        length = int(self.headers.get("Content-Length") or 0)
        if length > 0 and read_rate > 0:
            pieces = []

            def read(n):
                data = self.rfile.read(n)
                pieces.append(data)
                return len(data)
            paced(read_rate, length, read, self.server.stopping)
            body = b"".join(pieces)
        else:
            body = self.rfile.read(length) if length > 0 else b""
        params = {k: v[0] for k, v in parse_qs(query, keep_blank_values=True).items()}
        for api in APIS:
            if path.startswith(api.PREFIX):
                call = Call(self, entry, path[len(api.PREFIX):], params, modes, status, write_rate)
                call.method, call.body = method, body
                api.handle(cloud.states[api], call)
                return
        Call(self, entry, path, params, modes, status).reply(404, b"not found")


class ControlHandler(_Handler):
    def dispatch(self, method):
        cloud = self.server.cloud
        path, _, query = self.path.partition("?")
        params = {k: v[0] for k, v in parse_qs(query).items()}
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length > 0 else b""
        try:
            body = json.loads(raw.decode("utf-8")) if raw.strip() else {}
            status, doc = route(cloud, method, path, params, body)
        except (ValueError, TypeError, KeyError) as e:
            status, doc = 400, {"error": str(e)}
        data = json.dumps(doc).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


def route(cloud, method, path, params, body):
    if (method, path) == ("POST", "/mode"):
        with cloud.lock:
            for key, value in body.items():
                if key == "statusCode":
                    continue
                if key not in cloud.allowed:
                    raise ValueError("no mode %r" % key)
                if value not in cloud.allowed[key]:
                    raise ValueError("%s must be one of %s" % (key, ", ".join(cloud.allowed[key])))
            cloud.modes.update({k: v for k, v in body.items() if k != "statusCode"})
            if "statusCode" in body:
                cloud.status = int(body["statusCode"])
            return 200, dict(cloud.modes, statusCode=cloud.status)
    if (method, path) == ("POST", "/throttle"):
        read_rate, write_rate = int(body.get("readBytesPerSecond", 0)), int(body.get("writeBytesPerSecond", 0))
        if read_rate < 0 or write_rate < 0:
            raise ValueError("rates must not be negative")
        with cloud.lock:
            cloud.read_rate, cloud.write_rate = read_rate, write_rate
        return 200, {"readBytesPerSecond": read_rate, "writeBytesPerSecond": write_rate}
    if (method, path) == ("GET", "/log"):
        with cloud.lock:
            return 200, [dict(e) for e in cloud.log]
    if (method, path) == ("POST", "/log/clear"):
        with cloud.lock:
            n, cloud.log = len(cloud.log), []
        return 200, {"cleared": n}
    for api in APIS:
        answer = api.control(cloud.states[api], cloud.lock, method, path, params, body)
        if answer is not None:
            return answer
    return 404, {"error": "no route %s %s" % (method, path)}


def serve(args, host, port, control_address, cert, key, stop):
    """Starts the servers; returns (https address, control address, close function)."""
    cloud = Cloud(args)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure = Server((host, port), CloudHandler)
    # Handshake in the handler thread, so a stalled client cannot block accept().
    secure.socket = context.wrap_socket(secure.socket, server_side=True, do_handshake_on_connect=False)
    secure.scheme = "https"
    plain = Server((host, 0), CloudHandler)
    plain.scheme = "http"
    control = Server(control_address, ControlHandler)
    cloud.https_address, cloud.http_address = secure.server_address[:2], plain.server_address[:2]

    servers = (secure, plain, control)
    for s in servers:
        s.cloud, s.stopping = cloud, stop
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True).start()

    def close():
        for s in servers:
            s.shutdown()
            s.server_close()

    return secure.server_address[:2], control.server_address[:2], close
