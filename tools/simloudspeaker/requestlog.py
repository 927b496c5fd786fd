"""Per-device record of every request, read by tests through the control API."""

import copy
import threading
import time

MAX_ENTRIES = 10000         # oldest entries go first; a long run must not grow without bound
MAX_BODY_BYTES = 1 << 20    # firmware images and upload tests can be large


class RequestLog:
    def __init__(self):
        self._lock = threading.Lock()
        self._entries = []

    def record(self, method, path, endpoint, query, headers, body_bytes):
        """Adds an entry whose status is filled in later with set_status."""
        text = body_bytes[:MAX_BODY_BYTES].decode("utf-8", errors="replace")
        entry = {
            "time": time.time(), "method": method, "path": path, "endpoint": endpoint,
            "query": query, "headers": headers, "body": text,
            "bodyLength": len(body_bytes), "status": None, "fault": None,
        }
        with self._lock:
            self._entries.append(entry)
            del self._entries[:-MAX_ENTRIES]
        return entry

    def set_status(self, entry, status, fault=None):
        with self._lock:
            entry["status"] = status
            entry["fault"] = fault

    def entries(self, endpoint=None):
        with self._lock:
            return [copy.deepcopy(e) for e in self._entries
                    if endpoint is None or e["endpoint"] == endpoint]

    def clear(self):
        with self._lock:
            n = len(self._entries)
            self._entries = []
            return n
