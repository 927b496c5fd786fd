"""Device description, default documents and the endpoint behaviour of one
simulated device.

Every endpoint is a JSON document held in DeviceState.docs; GET returns it,
PUT changes it through the endpoint's handler. Handlers raise HttpError for
requests a real device would reject.
"""

import copy
import hashlib
import json
import ipaddress
import threading

POWER_STATES = ("ACTIVE", "STANDBY", "SLEEP", "ISS_SLEEP", "BOOT")
INPUT_MODES = ("ANALOG", "DIGITAL", "AOIP", "AUTO", "NO_INPUT", "MIX")
FILTER_TYPES = ("NOTCH", "LPS", "HPS", "LP", "HP", "COEFF")
FILTER_SLOTS = 20
DEVICE_TYPES = ("loudspeaker", "controller")


class HttpError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def parse_kv(text):
    """'a=1,b=2' -> {'a': '1', 'b': '2'}; the command-line form of a record."""
    out = {}
    for item in text.split(","):
        item = item.strip()
        if not item:
            continue
        key, sep, value = item.partition("=")
        if not sep:
            raise ValueError("expected key=value, got %r" % item)
        out[key.strip()] = value.strip()
    return out


def _as_bool(value):
    if isinstance(value, bool):
        return value
    return str(value).strip().lower() in ("1", "true", "yes", "on")


class DeviceConfig:
    """What a device is: address, identity and credentials."""

    FIELDS = ("ip", "type", "mac", "zone", "zonename", "name", "user",
              "password", "apiver", "port", "model", "fw", "serial",
              "upgradeid", "hwid", "power", "dante", "state")

    def __init__(self, fields, default_port=9000):
        unknown = set(fields) - set(self.FIELDS)
        if unknown:
            raise ValueError("unknown device field(s): %s" % ", ".join(sorted(unknown)))
        if "ip" not in fields:
            raise ValueError("device needs ip=")
        self.ip = str(ipaddress.IPv4Address(str(fields["ip"])))
        self.type = str(fields.get("type", "loudspeaker"))
        if self.type not in DEVICE_TYPES:
            raise ValueError("type must be one of %s" % ", ".join(DEVICE_TYPES))
        octets = [int(o) for o in self.ip.split(".")]
        # Locally administered MAC derived from the address keeps devices distinct.
        self.mac = str(fields.get("mac") or "02:00:%02x:%02x:%02x:%02x" % tuple(octets))
        self.zone = int(fields.get("zone", 0))
        self.zonename = str(fields.get("zonename") or ("Default" if self.zone == 0 else "Zone %d" % self.zone))
        self.name = str(fields.get("name") or "%s-%d-%d" % ("LS" if self.is_loudspeaker else "CTRL", octets[2], octets[3]))
        self.user = str(fields.get("user", "admin"))
        self.password = str(fields.get("password", "quilt"))
        self.apiver = str(fields.get("apiver", "v1"))
        self.port = int(fields.get("port", default_port))
        self.model = str(fields.get("model") or ("CL-8" if self.is_loudspeaker else "CC-2"))
        self.fw = str(fields.get("fw", "1.2.3"))
        self.serial = str(fields.get("serial") or "CV%03d%03d" % (octets[2], octets[3]))
        self.upgradeid = str(fields.get("upgradeid") or ("17" if self.is_loudspeaker else "33"))
        self.hwid = str(fields.get("hwid") or ("HW-8A" if self.is_loudspeaker else "HW-C2"))
        self.power = str(fields.get("power", "ACTIVE"))
        if self.power not in POWER_STATES:
            raise ValueError("power must be one of %s" % ", ".join(POWER_STATES))
        self.dante = _as_bool(fields.get("dante", self.is_loudspeaker))
        # Optional per-endpoint documents merged over the defaults (config file only).
        self.state = fields.get("state") or {}
        if not isinstance(self.state, dict):
            raise ValueError("state must be an object of endpoint documents")

    @property
    def is_loudspeaker(self):
        return self.type == "loudspeaker"

    def summary(self):
        return {"ip": self.ip, "type": self.type, "mac": self.mac, "name": self.name,
                "port": self.port, "apiver": self.apiver}


def _unity_filter(slot):
    return {"x": slot, "owner": "DEVICE", "type": "NOTCH", "fc": 1000.0,
            "g": 0.0, "q": 1.0, "c": [1.0, 0.0, 0.0, 0.0, 0.0]}


def default_documents(config):
    """The documents a freshly booted device serves."""
    docs = {
        "device/info": {
            "hwId": config.hwid, "model": config.model, "technology": "DSP",
            "fwId": config.fw, "baseId": "B1", "category": config.type,
            "upgradeId": config.upgradeid, "apiVer": config.apiver,
            "confirmFwUpdate": False, "serial": config.serial,
        },
        "device/id": {"mac": config.mac, "barcode": config.serial},
        "device/pwr": {"state": config.power, "poeAllocatedPwr": 25.5, "poePd15W": False},
        "network/ipv4": {
            "ip": config.ip, "mode": "static", "gw": "0.0.0.0", "mask": "255.0.0.0",
            "volIp": "239.255.0.1", "volPort": 49152, "hostname": config.name,
        },
        "network/zone": {"zone": config.zone, "name": config.zonename},
        "audio/volume": {"level": -20.0, "mute": False},
        "events": {
            "psuAmp": 48.0, "psuMains": 230.0, "pot": False, "mic": False, "locked": False,
            "cpuT": 45.0, "cpuLoad": 12.5, "inLevel": -40.0, "twLevel": -45.0,
            "mdLevel": -44.0, "bsLevel": -42.0, "lfeevel": -60.0, "twCoilT": 30.0,
            "mdCoilT": 31.0, "bsCoilT": 33.0, "fanSpeed": 0.0, "micLevel": -90.0,
            "potLevel": 0.0, "prot": 0.0, "clip": 0.0,
        },
        "events/setup": {"ip": "", "port": 0, "duration": 0},
        "devel/trace": {"source": {}, "ip": "", "port": 0, "duration": 0, "traces": []},
    }
    if config.is_loudspeaker:
        docs.update({
            "device/features": {"voviviv": config.dante, "rAVEzuze": False, "analog": True, "digital": True},
            "aoip/dante/identity": {"id": config.mac.replace(":", "").upper(), "fname": config.name},
            "device/iss": {"ledDisable": False, "ledIntensity": 20, "meas": -80.0,
                           "sleepDelay": 30, "threshold": -70, "supported": True},
            "device/led": {"color": "GREEN", "flashing": False, "intensity": 50,
                           "ledIntensity": 50, "takeControl": False},
            "audio/inputs": {"main": {"mode": "ANALOG", "input": ["SUM"]},
                             "lfe": {"mode": "ANALOG", "input": ["LFE"]}},
            "audio/delay": {"node": 0.0, "syst": 0, "axis": 0},
            "audio/sensitivity": {"node": 0.0},
            "audio/filters/roomUser": {"sr": 96000, "name": "roomUser",
                                       "sos": [_unity_filter(i) for i in range(FILTER_SLOTS)]},
            "audio/prepare": {"rec": False},
            "profile/list": {"list": [{"name": "Factory", "id": 0}], "selected": 0},
            "profile/state": {"active": False},
        })
    for path, doc in config.state.items():
        if path not in docs:
            raise ValueError("a %s has no document %s" % (config.type, path))
        if not isinstance(doc, dict):
            raise ValueError("state for %s must be an object" % path)
        docs[path].update(copy.deepcopy(doc))
    return docs


def _object_body(body):
    if not isinstance(body, dict):
        raise HttpError(400, "body must be a JSON object")
    return body


def _require(body, key, kinds, what):
    value = body.get(key)
    # bool is an int subclass; a number field must not accept true/false.
    if value is None or not isinstance(value, kinds) or (bool not in kinds and isinstance(value, bool)):
        raise HttpError(400, "%s must be %s" % (key, what))
    return value


NUMBER = (int, float)


class DeviceState:
    """Documents of one device plus the side effects of its PUT endpoints.

    Binary endpoints (firmware upload, throughput test, measurement) take and
    give bytes; everything else is JSON.
    """

    def __init__(self, config, hooks=None):
        self.config = config
        self.hooks = hooks            # feature extension points (features.Hooks), or None
        self.device = None            # the Device serving this state, set by it
        self.extras = {}              # per-feature bookkeeping, by feature name
        self.lock = threading.RLock()
        self.docs = default_documents(config)
        self.user = config.user
        self.password = config.password
        self.boots = 0
        # Network settings sent with network/ipv4 apply at the next boot, as on a device.
        self.pending_network = None
        # The audio settings each stored profile holds, by profile id.
        self.profile_settings = {}
        if config.is_loudspeaker:
            for p in self.docs["profile/list"]["list"]:
                self.profile_settings[p.get("id")] = self._audio_snapshot()
        self.last_upload = None        # {"length", "sha256"} of the last firmware image
        self.download_bytes = 1 << 20  # size of test/download
        self.measurement_bytes = 64 * 1024

    # -- endpoint table -------------------------------------------------------

    # endpoint -> (GET allowed, PUT handler name or None, loudspeaker only)
    ENDPOINTS = {
        "device/info": (True, "_put_info", False),
        "device/id": (True, None, False),
        "device/features": (True, None, True),
        "aoip/dante/identity": (True, None, True),
        "device/pwr": (True, "_put_power", False),
        "device/iss": (True, "_put_iss", True),
        "device/led": (True, "_put_led", True),
        "device/boot": (False, "_put_boot", False),
        "device/uploadFw": (False, "_put_upload_fw", False),
        "events": (True, None, False),
        "events/setup": (True, "_put_events_setup", False),
        "devel/trace": (True, "_put_trace", False),
        "test/upload": (False, "_put_test_upload", False),
        "test/download": (True, None, False),
        "audio/volume": (True, "_put_volume", False),
        "audio/inputs": (True, "_put_inputs", True),
        "audio/delay": (True, "_put_delay", True),
        "audio/sensitivity": (True, "_put_sensitivity", True),
        "audio/filters/roomUser": (True, "_put_filters", True),
        "audio/prepare": (False, "_put_prepare", True),
        "audio/meas": (True, None, True),
        "network/ipv4": (True, "_put_ipv4", False),
        "network/zone": (True, "_put_zone", False),
        "profile/list": (True, None, True),
        "profile/store": (False, "_put_profile_store", True),
        "profile/restore": (False, "_put_profile_restore", True),
        "profile/state": (True, "_put_profile_state", True),
    }
    BINARY_PUT = ("device/uploadFw", "test/upload")

    def endpoints(self):
        return [e for e, (_, _, ls_only) in self.ENDPOINTS.items()
                if self.config.is_loudspeaker or not ls_only]

    def api_version(self):
        """The version the device reports is the one its prefixed paths answer to."""
        with self.lock:
            return str(self.docs["device/info"].get("apiVer") or "")

    def check_credentials(self, user, password):
        with self.lock:
            return user == self.user and password == self.password

    def handle(self, method, endpoint, body_bytes):
        """Returns (status, payload) where payload is a JSON-able value or bytes."""
        extra = self.hooks.endpoint(endpoint) if self.hooks else None
        if extra is not None and (self.config.is_loudspeaker or not extra.loudspeaker_only):
            return extra.handle(self, method, endpoint, body_bytes)
        entry = self.ENDPOINTS.get(endpoint)
        if entry is None or (entry[2] and not self.config.is_loudspeaker):
            raise HttpError(404, "no such endpoint: %s" % endpoint)
        get_ok, put_name, _ = entry
        if method == "GET" and get_ok:
            return 200, self.get(endpoint)
        if method == "PUT" and put_name:
            if endpoint in self.BINARY_PUT:
                body = body_bytes
            else:
                body = self.parse_json(body_bytes)
            with self.lock:
                return 200, self.run_put(endpoint, body)
        raise HttpError(405, "%s not allowed on %s" % (method, endpoint))

    def run_put(self, endpoint, body):
        """Runs the endpoint's PUT handler, then the features' hooks for it (lock held)."""
        before = copy.deepcopy(self.docs.get(endpoint))
        result = getattr(self, self.ENDPOINTS[endpoint][1])(body)
        if self.hooks:
            self.hooks.run_after_put(self, endpoint, body, before, result)
        return result

    def feature_data(self, name, factory):
        """The bookkeeping of feature `name` on this device, made by factory() on first use."""
        with self.lock:
            if name not in self.extras:
                self.extras[name] = factory()
            return self.extras[name]

    @staticmethod
    def parse_json(body_bytes):
        try:
            return json.loads(body_bytes.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            raise HttpError(400, "body is not valid JSON")

    def get(self, endpoint):
        if endpoint == "test/download":
            return bytes(self.download_bytes)
        if endpoint == "audio/meas":
            # Deterministic pseudo-recording so downloads can be compared.
            seed = hashlib.sha256(self.config.ip.encode()).digest()
            return (seed * (self.measurement_bytes // len(seed) + 1))[:self.measurement_bytes]
        with self.lock:
            return copy.deepcopy(self.docs[endpoint])

    # -- control-side access --------------------------------------------------

    def snapshot(self):
        with self.lock:
            return copy.deepcopy(self.docs)

    def set_document(self, endpoint, doc, replace=False):
        if not isinstance(doc, dict):
            raise HttpError(400, "document must be a JSON object")
        with self.lock:
            if endpoint not in self.docs:
                raise HttpError(404, "device %s has no document %s" % (self.config.ip, endpoint))
            if replace:
                self.docs[endpoint] = copy.deepcopy(doc)
            else:
                self.docs[endpoint].update(copy.deepcopy(doc))
            return copy.deepcopy(self.docs[endpoint])

    def meta(self):
        with self.lock:
            return {"user": self.user, "password": self.password, "boots": self.boots,
                    "lastUpload": copy.deepcopy(self.last_upload),
                    "pendingNetwork": copy.deepcopy(self.pending_network)}

    # -- PUT handlers (called with self.lock held) -----------------------------

    def _put_info(self, body):
        body = _object_body(body)
        if body.get("confirmFwUpdate") is not True:
            raise HttpError(400, "only confirmFwUpdate: true is accepted")
        self.docs["device/info"]["confirmFwUpdate"] = False
        return {"confirmFwUpdate": False}

    def _put_power(self, body):
        state = _require(_object_body(body), "state", (str,), "a text")
        if state not in POWER_STATES:
            raise HttpError(400, "unknown power state %r" % state)
        if state == "BOOT":
            # A reboot by any route is a reboot to the features watching device/boot.
            return self.run_put("device/boot", {"boot": True})
        self.docs["device/pwr"]["state"] = state
        return self.docs["device/pwr"]

    def _put_boot(self, body):
        if _object_body(body).get("boot") is not True:
            raise HttpError(400, "boot must be true")
        # A reboot comes back active; the device keeps its settings and takes on the network
        # settings sent since the last boot.
        self.boots += 1
        if self.pending_network:
            self.docs["network/ipv4"].update(self.pending_network)
            self.pending_network = None
        self.docs["device/pwr"]["state"] = "ACTIVE"
        return {"boot": True}

    def _put_upload_fw(self, data):
        if not data:
            raise HttpError(400, "empty firmware image")
        self.last_upload = {"length": len(data), "sha256": hashlib.sha256(data).hexdigest()}
        return dict(self.last_upload)

    def _put_test_upload(self, data):
        return {"received": len(data)}

    def _put_iss(self, body):
        body = _object_body(body)
        doc = self.docs["device/iss"]
        for key in ("sleepDelay", "threshold", "ledIntensity"):
            if key in body:
                doc[key] = _require(body, key, (int,), "an integer")
        if "ledDisable" in body:
            doc["ledDisable"] = _require(body, "ledDisable", (bool,), "a boolean")
        return doc

    def _put_led(self, body):
        body = _object_body(body)
        doc = self.docs["device/led"]
        # The write form names two members differently from the read form.
        if "take" in body:
            doc["takeControl"] = _require(body, "take", (bool,), "a boolean")
        if "flash" in body:
            doc["flashing"] = _require(body, "flash", (bool,), "a boolean")
        if "color" in body:
            doc["color"] = _require(body, "color", (str,), "a text")
        for key in ("intensity", "ledIntensity"):
            if key in body:
                doc[key] = _require(body, key, (int,), "an integer")
        return doc

    def _put_events_setup(self, body):
        body = _object_body(body)
        doc = {"ip": _require(body, "ip", (str,), "a text"),
               "port": _require(body, "port", (int,), "an integer"),
               "duration": _require(body, "duration", (int,), "an integer")}
        self.docs["events/setup"] = doc
        return doc

    def _put_trace(self, body):
        body = _object_body(body)
        self.docs["devel/trace"].update({k: body[k] for k in ("source", "ip", "port", "duration") if k in body})
        return self.docs["devel/trace"]

    def _put_volume(self, body):
        body = _object_body(body)
        doc = self.docs["audio/volume"]
        if "level" in body:
            doc["level"] = float(_require(body, "level", NUMBER, "a number"))
        if "mute" in body:
            doc["mute"] = _require(body, "mute", (bool,), "a boolean")
        return doc

    def _put_inputs(self, body):
        body = _object_body(body)
        main = _require(body, "main", (dict,), "an object")
        mode = _require(main, "mode", (str,), "a text")
        inputs = _require(main, "input", (list,), "an array")
        doc = self.docs["audio/inputs"]
        doc["main"] = {"mode": mode, "input": [str(i) for i in inputs]}
        if isinstance(body.get("lfe"), dict):
            doc["lfe"] = copy.deepcopy(body["lfe"])
        return doc

    def _put_delay(self, body):
        body = _object_body(body)
        doc = self.docs["audio/delay"]
        doc["node"] = float(_require(body, "node", NUMBER, "a number"))
        for key in ("syst", "axis"):
            if key in body:
                doc[key] = _require(body, key, (int,), "an integer")
        return doc

    def _put_sensitivity(self, body):
        node = _require(_object_body(body), "node", NUMBER, "a number")
        self.docs["audio/sensitivity"]["node"] = float(node)
        return self.docs["audio/sensitivity"]

    def _put_filters(self, body):
        body = _object_body(body)
        sos = _require(body, "sos", (list,), "an array")
        updates = []
        for element in sos:
            element = _object_body(element)
            slot = _require(element, "x", (int,), "an integer")
            if not 0 <= slot < FILTER_SLOTS:
                raise HttpError(400, "x out of range: %d" % slot)
            ftype = _require(element, "type", (str,), "a text")
            if ftype not in FILTER_TYPES:
                raise HttpError(400, "unknown filter type %r" % ftype)
            record = {"x": slot, "owner": str(element.get("owner", "DEVICE")), "type": ftype}
            for key in ("fc", "g", "q"):
                record[key] = float(_require(element, key, NUMBER, "a number"))
            coeffs = element.get("c", [1.0, 0.0, 0.0, 0.0, 0.0])
            if not (isinstance(coeffs, list) and len(coeffs) == 5
                    and all(isinstance(v, NUMBER) and not isinstance(v, bool) for v in coeffs)):
                raise HttpError(400, "c must be five numbers")
            record["c"] = [float(v) for v in coeffs]
            updates.append(record)
        # Validate everything before touching a slot, so a bad request changes nothing. A record
        # replaces the one that stands for its slot, wherever the list holds it (a device may
        # list them in any order): where several name the slot, the one at the slot's own
        # position, else the last, as a reader of the list takes it. A slot the list does not
        # hold yet is added.
        held = self.docs["audio/filters/roomUser"]["sos"]
        for record in updates:
            naming = [i for i, e in enumerate(held) if isinstance(e, dict) and e.get("x") == record["x"]]
            if not naming:
                held.append(record)
            else:
                held[record["x"] if record["x"] in naming else naming[-1]] = record
        return {"updated": [r["x"] for r in updates]}

    def _put_prepare(self, body):
        self.docs["audio/prepare"]["rec"] = _require(_object_body(body), "rec", (bool,), "a boolean")
        return self.docs["audio/prepare"]

    def _put_ipv4(self, body):
        body = _object_body(body)
        doc = self.docs["network/ipv4"]
        new = {}
        for key in ("mode", "hostname", "mask", "gw", "volIp"):
            if key in body:
                new[key] = _require(body, key, (str,), "a text")
        if "mode" in new and new["mode"] not in ("auto", "static"):
            raise HttpError(400, "mode must be auto or static")
        if "volPort" in body:
            new["volPort"] = _require(body, "volPort", (int,), "an integer")
        auth = None
        if "auth" in body:
            user, sep, password = _require(body, "auth", (str,), "a text").partition(":")
            if not sep or not user:
                raise HttpError(400, "auth must be user:password")
            auth = (user, password)
        # The new settings wait for the next boot; the simulated device keeps serving on its
        # address whatever ip is sent. New credentials apply to the next request.
        if new:
            self.pending_network = dict(self.pending_network or {}, **new)
        if auth:
            self.user, self.password = auth
        return doc

    PROFILE_DOCUMENTS = ("audio/inputs", "audio/delay", "audio/sensitivity", "audio/filters/roomUser")

    def _audio_snapshot(self):
        return {path: copy.deepcopy(self.docs[path]) for path in self.PROFILE_DOCUMENTS}

    def _put_zone(self, body):
        body = _object_body(body)
        zone = _require(body, "zone", (int,), "an integer")
        name = _require(body, "name", (str,), "a text")
        self.docs["network/zone"] = {"zone": zone, "name": name}
        return self.docs["network/zone"]

    def _put_profile_store(self, body):
        body = _object_body(body)
        pid = _require(body, "id", (int,), "an integer")
        name = _require(body, "name", (str,), "a text")
        profiles = self.docs["profile/list"]["list"]
        matches = [p for p in profiles if p.get("id") == pid]
        for p in matches:
            p["name"] = name
        if not matches:
            profiles.append({"name": name, "id": pid})
        self.profile_settings[pid] = self._audio_snapshot()
        return self.docs["profile/list"]

    def _put_profile_restore(self, body):
        body = _object_body(body)
        pid = _require(body, "id", (int,), "an integer")
        if not any(p.get("id") == pid for p in self.docs["profile/list"]["list"]):
            raise HttpError(400, "no stored profile %d" % pid)
        self.docs["profile/list"]["selected"] = pid
        for path, doc in copy.deepcopy(self.profile_settings.get(pid, {})).items():
            self.docs[path] = doc
        return self.docs["profile/list"]

    def _put_profile_state(self, body):
        active = _require(_object_body(body), "active", (bool,), "a boolean")
        self.docs["profile/state"]["active"] = active
        return self.docs["profile/state"]
