"""One simulated device: its HTTP listener, request handling and the wire
behaviour of injected faults."""

import base64
import binascii
import json
import select
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

from faults import FaultTable
from requestlog import RequestLog
from state import DeviceState, HttpError

MAX_REQUEST_BODY = 256 * 1024 * 1024
CHUNK = 64 * 1024


class Device:
    def __init__(self, config, stop_event, hooks=None):
        self.config = config
        self.state = DeviceState(config, hooks)
        self.state.device = self
        self.faults = FaultTable()
        self.log = RequestLog()
        self._stop = stop_event          # whole tool stopping
        self._removed = threading.Event()
        self._lock = threading.Lock()
        self._server = None

    # -- lifecycle ------------------------------------------------------------

    def start(self):
        self._sync_listener()

    def stop(self):
        self._removed.set()
        self._sync_listener()

    def halted(self):
        return self._stop.is_set() or self._removed.is_set()

    def sleep(self, seconds):
        """Waits, returning False early when the device or the tool stops."""
        deadline = time.monotonic() + seconds
        while not self.halted():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return True
            self._stop.wait(min(remaining, 0.05))
        return False

    @property
    def listening(self):
        with self._lock:
            return self._server is not None

    def _sync_listener(self):
        """Opens or closes the listener to match the refuse fault and removal."""
        with self._lock:
            want = not self.halted() and not self.faults.refused()
            if want and self._server is None:
                server = _DeviceServer((self.config.ip, self.config.port), _DeviceHandler)
                server.device = self
                threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                 name="device-%s" % self.config.ip, daemon=True).start()
                self._server = server
            elif not want and self._server is not None:
                server, self._server = self._server, None
                server.shutdown()
                server.server_close()
                # A closed device drops idle keep-alive connections too; requests
                # in flight finish on their own (or end with halted()).
                server.drop_connections(idle_only=not self.halted())

    # -- faults ---------------------------------------------------------------

    def add_fault(self, fault):
        self.faults.add(fault)
        self._sync_listener()

    def clear_faults(self, path=None, method=None, action=None):
        removed = self.faults.clear(path, method, action)
        self._sync_listener()
        return removed

    def describe(self):
        out = self.config.summary()
        out.update({"apiver": self.state.api_version(), "listening": self.listening, "faults": self.faults.list()})
        out.update(self.state.meta())
        return out


class _DeviceServer(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, *args, **kwargs):
        self.handlers = set()
        self.handlers_lock = threading.Lock()
        super().__init__(*args, **kwargs)

    def drop_connections(self, idle_only):
        with self.handlers_lock:
            handlers = list(self.handlers)
        for handler in handlers:
            if not (idle_only and handler.busy):
                try:
                    handler.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class _DeviceHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "simloudspeaker/1"
    sys_version = ""

    def version_string(self):
        return self.server_version
    timeout = 300  # idle keep-alive connections go away eventually

    def setup(self):
        super().setup()
        self.busy = False
        with self.server.handlers_lock:
            self.server.handlers.add(self)

    def finish(self):
        with self.server.handlers_lock:
            self.server.handlers.discard(self)
        try:
            super().finish()
        except OSError:
            pass

    def log_message(self, fmt, *args):
        pass  # requests go to the request log, never to the console

    def do_GET(self):
        self._serve("GET")

    def do_PUT(self):
        self._serve("PUT")

    def do_POST(self):
        self._serve("POST")

    def do_DELETE(self):
        self._serve("DELETE")

    def do_PATCH(self):
        self._serve("PATCH")

    # -- request --------------------------------------------------------------

    def _serve(self, method):
        self.busy = True
        device = self.server.device
        try:
            path, _, query = self.path.partition("?")
            try:
                body = self._read_body()
            except HttpError as e:
                entry = device.log.record(method, path, "", query, self._headers_dict(), b"")
                self.close_connection = True
                device.log.set_status(entry, e.status)
                self._send(e.status, {"error": e.message})
                return
            endpoint, version_ok = self._split_endpoint(path, device.state.api_version())
            entry = device.log.record(method, path, endpoint, query, self._headers_dict(), body)
            fault = device.faults.take(method, endpoint)
            action = fault.action if fault else None
            if action:
                device.log.set_status(entry, None, action)  # visible even while it hangs
            status = None
            if action == "delay" and not device.sleep(fault.ms / 1000.0):
                self.close_connection = True
            elif action == "hang":
                self._hang(device)
            elif action == "status":
                status = fault.status
                payload = fault.payload() if fault.body is not None else \
                    {"error": self.responses.get(status, ("fault",))[0]}
                device.log.set_status(entry, status, action)
                self._send(status, payload, ctype="application/json")
            elif action == "garbage":
                status = fault.status or 200
                garbage = fault.payload() if fault.body is not None else b"\x00\xff<html>not json"
                device.log.set_status(entry, status, action)
                self._send(status, garbage, ctype="application/json")
            elif action == "oversize":
                status = fault.status or 200
                device.log.set_status(entry, status, action)
                self._send_oversize(status, fault.bytes)
            else:
                status, payload = self._answer(method, endpoint, version_ok, body)
                # Recorded before the answer goes out: a client that has its answer must find
                # the status in the log.
                device.log.set_status(entry, status, action)
                if action == "cut":
                    self._send(status, payload, extra_length=fault.bytes)
                    self.close_connection = True
                elif action == "trickle":
                    self._send(status, payload, trickle_ms=fault.ms, device=device)
                else:
                    self._send(status, payload)
            device.log.set_status(entry, status, action)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            self.busy = False

    def _headers_dict(self):
        out = {}
        for key, value in self.headers.items():
            out[key] = out[key] + ", " + value if key in out else value
        return out

    def _read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            parts, total = [], 0
            while True:
                line = self.rfile.readline(1024)
                try:
                    size = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    raise HttpError(400, "bad chunk size")
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(parts)
                total += size
                if total > MAX_REQUEST_BODY:
                    raise HttpError(413, "body too large")
                parts.append(self.rfile.read(size))
                self.rfile.readline(16)
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            length = int(length)
        except ValueError:
            raise HttpError(400, "bad Content-Length")
        if length < 0 or length > MAX_REQUEST_BODY:
            raise HttpError(413, "body too large")
        return self.rfile.read(length)

    @staticmethod
    def _split_endpoint(path, apiver):
        """'/api/v1/audio/volume' -> ('audio/volume', True); unprefixed paths are
        always accepted, a prefixed one only with the device's current version."""
        parts = [p for p in unquote(path).split("/") if p]
        if len(parts) >= 2 and parts[0] == "api":
            return "/".join(parts[2:]), bool(apiver) and parts[1] == apiver
        return "/".join(parts), True

    def _authorised(self, device):
        scheme, _, token = self.headers.get("Authorization", "").strip().partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            decoded = base64.b64decode(token.strip(), validate=True).decode("utf-8")
        except (binascii.Error, UnicodeDecodeError):
            return False
        user, sep, password = decoded.partition(":")
        return bool(sep) and device.state.check_credentials(user, password)

    def _answer(self, method, endpoint, version_ok, body):
        device = self.server.device
        if not self._authorised(device):
            return 401, {"error": "Unauthorized"}
        if not version_ok:
            return 404, {"error": "unsupported api version"}
        try:
            return device.state.handle(method, endpoint, body)
        except HttpError as e:
            return e.status, {"error": e.message}

    # -- response -------------------------------------------------------------

    def _send(self, status, payload, extra_length=0, trickle_ms=None, device=None, ctype=None):
        if isinstance(payload, bytes):
            data = payload
            ctype = ctype or "application/octet-stream"
        else:
            data = json.dumps(payload, ensure_ascii=False).encode("utf-8")
            ctype = "application/json"
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data) + extra_length))
        if status == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="device"')
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if trickle_ms is None:
            self.wfile.write(data)
            self.wfile.flush()
            return
        self.wfile.flush()
        for i in range(len(data)):
            self.wfile.write(data[i:i + 1])
            self.wfile.flush()
            if i + 1 < len(data) and not device.sleep(trickle_ms / 1000.0):
                self.close_connection = True
                return

    def _send_oversize(self, status, size):
        # A well-formed start that only ends after `size` bytes.
        head, tail = b'{"pad":"', b'"}'
        fill = max(size - len(head) - len(tail), 0)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(head) + fill + len(tail)))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(head)
        block = b"x" * CHUNK
        while fill > 0:
            n = min(fill, CHUNK)
            self.wfile.write(block[:n])
            fill -= n
        self.wfile.write(tail)
        self.wfile.flush()

    def _hang(self, device):
        """Answers nothing until the client gives up or the device stops."""
        self.close_connection = True
        sock = self.connection
        while not device.halted():
            readable, _, _ = select.select([sock], [], [], 0.05)
            if readable:
                try:
                    if not sock.recv(4096):
                        return
                except OSError:
                    return
