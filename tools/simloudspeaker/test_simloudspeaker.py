#!/usr/bin/env python3
"""Self-test: starts the tool as a subprocess and talks to it over HTTP, as
the application's tests do. Uses 127.0.0.200-209 only."""

import base64
import http.client
import json
import os
import signal
import socket
import subprocess
import sys
import time
import unittest

TOOL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "simloudspeaker.py")
LS = "127.0.0.200"
CTRL = "127.0.0.201"
TECH = "127.0.0.202"    # loudspeaker with its own credentials
EXTRA = "127.0.0.203"   # added and removed at run time
HOOKED = "127.0.0.204"  # in-process simulator with a probe feature

sys.path.insert(0, os.path.dirname(TOOL))


def basic(user="admin", password="quilt"):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def start_tool(*args):
    proc = subprocess.Popen([sys.executable, TOOL, "--control", "127.0.0.1:0", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    if not line.startswith("READY control="):
        proc.kill()
        raise RuntimeError("tool did not start: %r %s" % (line, proc.stderr.read()))
    return proc, line.strip().split("=", 1)[1]


def device_request(ip, method, path, body=None, headers=None, auth=True, timeout=5.0):
    conn = http.client.HTTPConnection(ip, 9000, timeout=timeout)
    try:
        hdrs = {"Connection": "close"}
        if auth:
            hdrs["Authorization"] = auth if isinstance(auth, str) else basic()
        if body is not None:
            hdrs["Content-Type"] = "application/json"
            if not isinstance(body, (bytes, str)):
                body = json.dumps(body)
        hdrs.update(headers or {})
        conn.request(method, path, body=body, headers=hdrs)
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


class SimLoudspeakerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.proc, cls.control = start_tool(
            "--lifetime", "120",
            "--device", "ip=%s,type=loudspeaker,mac=00:11:22:33:44:55,zone=1,name=LS-1" % LS,
            "--device", "ip=%s,type=controller,zone=1" % CTRL,
            "--device", "ip=%s,user=tech,password=s3cret" % TECH)

    @classmethod
    def tearDownClass(cls):
        cls.proc.send_signal(signal.SIGTERM)
        cls.proc.wait(timeout=10)
        cls.proc.stdout.close()
        cls.proc.stderr.close()

    def setUp(self):
        self.ctl("POST", "/fault/clear", {})
        self.ctl("POST", "/log/clear", {})

    def ctl(self, method, path, body=None, expect=200):
        host, port = self.control.rsplit(":", 1)
        conn = http.client.HTTPConnection(host, int(port), timeout=10)
        try:
            conn.request(method, path, body=None if body is None else json.dumps(body))
            resp = conn.getresponse()
            data = json.loads(resp.read())
            self.assertEqual(resp.status, expect, data)
            return data
        finally:
            conn.close()

    def test_authorisation(self):
        cases = [
            # (device, Authorization header or None, path, expected status)
            (LS, None, "/device/info", 401),
            (LS, basic("admin", "wrong"), "/device/info", 401),
            (LS, "Basic !!notbase64", "/device/info", 401),
            (LS, "Bearer " + basic()[6:], "/device/info", 401),
            (LS, None, "/no/such/endpoint", 401),   # credentials are checked first
            (LS, basic(), "/device/info", 200),
            (TECH, basic(), "/device/info", 401),
            (TECH, basic("tech", "s3cret"), "/api/v1/device/id", 200),
        ]
        for ip, auth, path, expected in cases:
            with self.subTest(ip=ip, auth=auth, path=path):
                status, _ = device_request(ip, "GET", path, auth=auth or False)
                self.assertEqual(status, expected)

    def test_get_put_round_trip(self):
        status, body = device_request(LS, "GET", "/device/info")
        info = json.loads(body)
        self.assertEqual((status, info["apiVer"], info["category"]), (200, "v1", "loudspeaker"))
        self.assertEqual(json.loads(device_request(LS, "GET", "/api/v1/device/id")[1])["mac"],
                         "00:11:22:33:44:55")

        status, _ = device_request(LS, "PUT", "/api/v1/audio/volume", {"level": -6.5, "mute": True})
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(device_request(LS, "GET", "/audio/volume")[1]),
                         {"level": -6.5, "mute": True})
        self.assertEqual(self.ctl("GET", "/state?ip=%s&path=audio/volume" % LS)["level"], -6.5)

        # A control-side change is what the device serves next.
        self.ctl("POST", "/state?ip=%s&path=network/zone" % LS, {"zone": 7, "name": "Hall"})
        self.assertEqual(json.loads(device_request(LS, "GET", "/api/v1/network/zone")[1]),
                         {"zone": 7, "name": "Hall"})

        # One filter write changes only its slot; a bad one changes nothing.
        notch = {"x": 4, "owner": "DEVICE", "type": "NOTCH", "fc": 250.0, "g": -3.0, "q": 2.0,
                 "c": [1.0, -1.9, 0.9, 1.9, -0.9]}
        self.assertEqual(device_request(LS, "PUT", "/api/v1/audio/filters/roomUser",
                                        {"sr": 96000, "name": "roomUser", "sos": [notch]})[0], 200)
        bad = dict(notch, x=20)
        self.assertEqual(device_request(LS, "PUT", "/api/v1/audio/filters/roomUser",
                                        {"sr": 96000, "name": "roomUser", "sos": [notch, bad]})[0], 400)
        sos = json.loads(device_request(LS, "GET", "/api/v1/audio/filters/roomUser")[1])["sos"]
        self.assertEqual((len(sos), sos[4]["fc"], sos[3]["fc"], sos[5]["fc"]), (20, 250.0, 1000.0, 1000.0))

        # A write goes to the record that names its slot, wherever the list holds it; a slot the
        # list lacks is added.
        listed = [dict(notch, x=5, fc=500.0), dict(notch, x=2, fc=200.0)]
        self.ctl("POST", "/state?ip=%s&path=audio/filters/roomUser" % LS, {"sos": listed})
        for written in (dict(notch, x=2, fc=222.0), dict(notch, x=9, fc=900.0)):
            self.assertEqual(device_request(LS, "PUT", "/api/v1/audio/filters/roomUser",
                                            {"sr": 96000, "name": "roomUser", "sos": [written]})[0], 200)
        sos = json.loads(device_request(LS, "GET", "/api/v1/audio/filters/roomUser")[1])["sos"]
        self.assertEqual([(e["x"], e["fc"]) for e in sos], [(5, 500.0), (2, 222.0), (9, 900.0)])

        # Where several records name a slot, the write replaces the one a reader takes: the one
        # at the slot's own position, else the last.
        listed = [dict(notch, x=0, fc=50.0), dict(notch, x=0, fc=60.0), dict(notch, x=7, fc=700.0),
                  dict(notch, x=7, fc=770.0)]
        self.ctl("POST", "/state?ip=%s&path=audio/filters/roomUser" % LS, {"sos": listed})
        for written in (dict(notch, x=0, fc=55.0), dict(notch, x=7, fc=777.0)):
            self.assertEqual(device_request(LS, "PUT", "/api/v1/audio/filters/roomUser",
                                            {"sr": 96000, "name": "roomUser", "sos": [written]})[0], 200)
        sos = json.loads(device_request(LS, "GET", "/api/v1/audio/filters/roomUser")[1])["sos"]
        self.assertEqual([(e["x"], e["fc"]) for e in sos], [(0, 55.0), (0, 60.0), (7, 700.0), (7, 777.0)])

        rejected = [
            (LS, "PUT", "/api/v1/audio/volume", b"{not json", 400),
            (LS, "PUT", "/api/v1/audio/volume", {"level": "loud"}, 400),
            (LS, "PUT", "/api/v1/device/pwr", {"state": "NAP"}, 400),
            (LS, "PUT", "/api/v1/profile/restore", {"id": 99, "startup": True}, 400),
            (LS, "GET", "/api/v2/audio/volume", None, 404),
            (LS, "POST", "/api/v1/audio/volume", {"level": 0.0}, 405),
            (CTRL, "GET", "/api/v1/audio/inputs", None, 404),
            (CTRL, "GET", "/api/v1/audio/volume", None, 200),
        ]
        for ip, method, path, body, expected in rejected:
            with self.subTest(ip=ip, method=method, path=path):
                self.assertEqual(device_request(ip, method, path, body)[0], expected)
        self.assertEqual(self.ctl("GET", "/state?ip=%s&path=audio/volume" % LS)["level"], -6.5)

        # Prefixed paths follow the API version that device/info reports.
        self.ctl("POST", "/state?ip=%s&path=device/info" % CTRL, {"apiVer": "v2"})
        self.assertEqual([device_request(CTRL, "GET", p)[0] for p in
                          ("/api/v2/audio/volume", "/api/v1/audio/volume", "/audio/volume")], [200, 404, 200])

        # New credentials sent with the network settings apply to the next request.
        status, _ = device_request(TECH, "PUT", "/api/v1/network/ipv4",
                                   {"mode": "static", "hostname": "LS-T", "auth": "tech2:pw2"},
                                   auth=basic("tech", "s3cret"))
        self.assertEqual(status, 200)
        self.assertEqual(device_request(TECH, "GET", "/device/info", auth=basic("tech", "s3cret"))[0], 401)
        self.assertEqual(device_request(TECH, "GET", "/device/info", auth=basic("tech2", "pw2"))[0], 200)

    def test_profiles_and_network_settings_persist(self):
        def get(path):
            return json.loads(device_request(LS, "GET", "/api/v1/" + path)[1])

        def put(path, body):
            return device_request(LS, "PUT", "/api/v1/" + path, body)[0]

        # A stored profile keeps the audio settings it was stored with.
        self.assertEqual(put("audio/delay", {"node": 96.0, "syst": 0, "axis": 0}), 200)
        self.assertEqual(put("profile/store", {"id": 3, "name": "Evening"}), 200)
        self.assertEqual(put("audio/delay", {"node": 480.0, "syst": 0, "axis": 0}), 200)
        self.assertEqual(put("audio/sensitivity", {"node": 4.0}), 200)
        self.assertEqual(put("profile/restore", {"id": 3, "startup": True}), 200)
        self.assertEqual((get("audio/delay")["node"], get("profile/list")["selected"]), (96.0, 3))
        self.assertNotEqual(get("audio/sensitivity")["node"], 4.0)
        self.assertIn({"name": "Evening", "id": 3}, get("profile/list")["list"])

        # Network settings wait for a reboot.
        before = get("network/ipv4")
        self.assertEqual(put("network/ipv4", {"mode": "auto", "hostname": "LS-new", "volPort": 5000}), 200)
        self.assertEqual(get("network/ipv4"), before)
        self.assertEqual(self.ctl("GET", "/device?ip=%s" % LS)["pendingNetwork"],
                         {"mode": "auto", "hostname": "LS-new", "volPort": 5000})
        self.assertEqual(put("device/boot", {"boot": True}), 200)
        after = get("network/ipv4")
        self.assertEqual((after["mode"], after["hostname"], after["volPort"], after["ip"]),
                         ("auto", "LS-new", 5000, LS))
        self.assertIsNone(self.ctl("GET", "/device?ip=%s" % LS)["pendingNetwork"])

    def test_faults(self):
        def fault(**fields):
            return self.ctl("POST", "/fault", dict({"ip": LS, "path": "device/info"}, **fields))

        fault(action="status", status=503, count=2)
        self.assertEqual([device_request(LS, "GET", "/device/info")[0] for _ in range(3)], [503, 503, 200])

        # Faults match the endpoint whatever the version prefix, and optionally the method.
        fault(path="audio/volume", method="PUT", action="status", status=500)
        self.assertEqual(device_request(LS, "PUT", "/api/v1/audio/volume", {"mute": False})[0], 500)
        self.assertEqual(device_request(LS, "GET", "/api/v1/audio/volume")[0], 200)

        fault(action="garbage")
        status, body = device_request(LS, "GET", "/device/info")
        self.assertEqual(status, 200)
        with self.assertRaises(ValueError):
            json.loads(body)

        fault(action="cut")
        with self.assertRaises(http.client.IncompleteRead):
            device_request(LS, "GET", "/device/info")

        fault(action="delay", ms=300)
        started = time.monotonic()
        self.assertEqual(device_request(LS, "GET", "/device/info")[0], 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)

        fault(action="hang")
        with self.assertRaises(socket.timeout):
            device_request(LS, "GET", "/device/info", timeout=0.3)

        fault(action="refuse")
        with self.assertRaises(ConnectionRefusedError):
            device_request(LS, "GET", "/device/id")
        self.assertFalse(self.ctl("GET", "/device?ip=%s" % LS)["listening"])
        # Cleared: the refuse, the hang and the PUT-only fault on audio/volume.
        self.assertEqual(self.ctl("POST", "/fault/clear", {"ip": LS})["cleared"], 3)
        self.assertEqual(device_request(LS, "GET", "/device/info")[0], 200)

        # Other devices never see the faults.
        self.assertEqual(device_request(CTRL, "GET", "/device/info")[0], 200)

        outcomes = [(e["fault"], e["status"]) for e in self.ctl("GET", "/log?ip=%s&path=device/info" % LS)]
        self.assertEqual(outcomes, [("status", 503), ("status", 503), (None, 200), ("garbage", 200),
                                    ("cut", 200), ("delay", 200), ("hang", None), (None, 200)])

    def test_request_log(self):
        device_request(LS, "PUT", "/api/v1/network/zone?dry=1", {"zone": 3, "name": "Lobby"},
                       headers={"X-Trace-Id": "abc"})
        device_request(LS, "GET", "/device/info", auth=False)
        log = self.ctl("GET", "/log?ip=%s" % LS)
        self.assertEqual(len(log), 2)
        put, get = log
        self.assertEqual((put["method"], put["path"], put["endpoint"], put["query"], put["status"]),
                         ("PUT", "/api/v1/network/zone", "network/zone", "dry=1", 200))
        self.assertEqual(json.loads(put["body"]), {"zone": 3, "name": "Lobby"})
        self.assertEqual(put["headers"]["Authorization"], basic())
        self.assertEqual(put["headers"]["X-Trace-Id"], "abc")
        self.assertEqual(put["headers"]["Connection"], "close")
        self.assertEqual((get["status"], "Authorization" in get["headers"]), (401, False))
        self.assertEqual(self.ctl("GET", "/log?ip=%s&path=device/info" % LS), [get])
        self.assertEqual(self.ctl("GET", "/log?ip=%s" % CTRL), [])
        self.ctl("POST", "/log/clear?ip=%s" % LS)
        self.assertEqual(self.ctl("GET", "/log?ip=%s" % LS), [])

    def test_measurement_recording_and_counts(self):
        before = self.ctl("GET", "/measurement?ip=%s" % LS)
        self.assertEqual(device_request(LS, "PUT", "/api/v1/audio/prepare", {"rec": True})[0], 200)
        self.assertTrue(self.ctl("GET", "/measurement?ip=%s" % LS)["armed"])
        self.ctl("POST", "/measurement", {"ip": LS, "samples": [1, -2, 32767, -32768]})
        status, data = device_request(LS, "GET", "/api/v1/audio/meas")
        self.assertEqual((status, data), (200, b"\x01\x00\xfe\xff\xff\x7f\x00\x80"))
        after = self.ctl("GET", "/measurement?ip=%s" % LS)
        self.assertEqual((after["prepares"] - before["prepares"], after["downloads"] - before["downloads"],
                          after["armed"], after["length"]), (1, 1, False, 8))
        self.ctl("POST", "/measurement", {"ip": LS, "samples": [40000]}, expect=400)
        self.ctl("POST", "/measurement", {"ip": LS, "bytes": 3})
        self.assertEqual(len(device_request(LS, "GET", "/api/v1/audio/meas")[1]), 3)
        self.assertEqual(device_request(CTRL, "GET", "/api/v1/audio/meas")[0], 404)

    def test_event_datagrams_follow_the_subscription(self):
        rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rx.bind(("127.0.0.1", 0))
        rx.settimeout(3)
        port = rx.getsockname()[1]
        try:
            self.ctl("POST", "/events/rate", {"ip": CTRL, "perSecond": 20})
            self.assertEqual(device_request(CTRL, "PUT", "/events/setup",
                                            {"ip": "127.0.0.1", "port": port, "duration": 3})[0], 200)
            data, sender = rx.recvfrom(2000)
            self.assertEqual(sender[0], CTRL)
            message = json.loads(data)
            self.assertEqual((message["events"], message["cpuT"]), ([], 45.0))

            # A state change goes out at once; a raw datagram goes out as given.
            device_request(CTRL, "PUT", "/device/pwr", {"state": "STANDBY"})
            device_request(CTRL, "PUT", "/device/pwr", {"state": "ACTIVE"})
            self.ctl("POST", "/events/send", {"ip": CTRL, "base64": base64.b64encode(b"\x00ab\xff").decode()})
            # The sender thread sends the state changes, the control API the raw datagram, so
            # they may arrive in either order.
            def words():
                return [w for d in seen if d.startswith(b"{") for w in json.loads(d)["events"]]
            seen = []
            while b"\x00ab\xff" not in seen or "wakeup" not in words():
                seen.append(rx.recvfrom(2000)[0])
            self.assertEqual(words(), ["standby", "wakeup"])

            # Off the machine: refused, nothing sent.
            self.ctl("POST", "/events/send", {"ip": CTRL, "data": "{}", "to": "192.0.2.1", "port": 9},
                     expect=400)

            # The subscription runs out after its duration.
            deadline = time.monotonic() + 10
            while (self.ctl("GET", "/events/status?ip=%s" % CTRL)["subscription"] is not None
                   and time.monotonic() < deadline):
                time.sleep(0.1)
            self.assertIsNone(self.ctl("GET", "/events/status?ip=%s" % CTRL)["subscription"])
            rx.settimeout(0.3)
            while True:
                try:
                    rx.recvfrom(2000)
                except socket.timeout:
                    break
            with self.assertRaises(socket.timeout):
                rx.recvfrom(2000)
            self.ctl("POST", "/events/send", {"ip": CTRL, "data": "{}"}, expect=409)
        finally:
            rx.close()
            self.ctl("POST", "/events/rate", {"perSecond": 1})

    def test_stream_announcements(self):
        rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        rx.bind(("127.0.0.1", 0))
        rx.settimeout(3)
        port = rx.getsockname()[1]
        try:
            def one(kind, count=1):
                answer = self.ctl("POST", "/sap/announce", {"ip": LS, "kind": kind, "count": count,
                                                              "to": "127.0.0.1", "port": port})
                self.assertEqual(answer["sent"], count)
                return [rx.recvfrom(2000)[0] for _ in range(count)]

            plain = one("announce")[0]
            self.assertEqual(plain[:8], bytes([0x20, 0, plain[2], plain[3], 127, 0, 0, 200]))
            self.assertTrue(plain[8:].startswith(b"application/sdp\0v=0\r\no=- 1 1 IN IP4 127.0.0.200\r\ns=LS-1 stream 1"))
            self.assertEqual(one("deletion")[0][0] & 0x04, 0x04)
            ipv6 = one("ipv6")[0]
            self.assertEqual((ipv6[0] & 0x10, ipv6[20:36]), (0x10, b"application/sdp\0"))
            auth = one("auth")[0]
            self.assertEqual((auth[1], auth[16:32]), (2, b"application/sdp\0"))
            self.assertTrue(one("notype")[0][8:].startswith(b"v=0\r\n"))
            self.assertEqual(len(one("cut")[0]), 5)
            sessions = {d.split(b"\r\n")[1] for d in one("many", 3)}
            self.assertEqual(len(sessions), 3)
            self.ctl("POST", "/sap/announce", {"ip": LS, "to": "192.0.2.1"}, expect=400)
            self.ctl("POST", "/sap/announce", {"ip": LS, "kind": "nonsense"}, expect=400)
        finally:
            rx.close()

    def test_devices_added_and_removed_at_run_time(self):
        self.ctl("POST", "/device", {"ip": EXTRA, "type": "controller", "password": "pw"})
        self.ctl("POST", "/device", {"ip": EXTRA}, expect=409)
        self.ctl("POST", "/device", {"ip": "127.0.0.204", "type": "amplifier"}, expect=400)
        self.assertIn(EXTRA, [d["ip"] for d in self.ctl("GET", "/devices")])
        self.assertEqual(device_request(EXTRA, "GET", "/device/info", auth=basic("admin", "pw"))[0], 200)
        self.ctl("POST", "/device/remove", {"ip": EXTRA})
        with self.assertRaises(ConnectionRefusedError):
            device_request(EXTRA, "GET", "/device/info")
        self.ctl("GET", "/log?ip=%s" % EXTRA, expect=404)


class FeatureHooksTest(unittest.TestCase):
    """A feature plugs in through sim.hooks alone, beside the built-in ones."""

    def test_probe_feature_beside_the_built_in_ones(self):
        import argparse
        import features
        from simulator import Simulator
        from state import HttpError

        sim = Simulator()
        options = argparse.Namespace(mdns=False)
        features.install_all(sim, options)
        seen, order = [], []
        hooks = sim.hooks
        hooks.after_put("device/boot", lambda put: seen.append(("boot", put.device.config.ip)))
        hooks.after_put("device/pwr", lambda put: seen.append(("pwr", put.before["state"])))
        hooks.on("restarted", lambda device: seen.append(("restarted", device.state.docs["device/info"]["fwId"])))

        def put_probe(state, body):
            if not isinstance(body, dict) or "n" not in body:
                raise HttpError(400, "n is required")
            state.feature_data("probe", dict)["n"] = body["n"]
            return {"n": body["n"]}

        hooks.add_endpoint("test/probe", get=lambda state: state.feature_data("probe", dict),
                           put=put_probe, loudspeaker_only=True)
        hooks.after_put("test/probe", lambda put: seen.append(("probe", put.result["n"])))
        ticks = hooks.every("probe-ticks", 0.01, lambda sim: order.append("tick"))
        hooks.on_start("probe", lambda sim: order.append("start"))
        hooks.on_stop("probe", lambda sim: order.append("stop"))

        sim.add_device({"ip": HOOKED})
        try:
            sim.start_features()
            import firmware
            with sim.device(HOOKED).state.lock:
                firmware._firmware(sim.device(HOOKED).state)["silentMs"] = 0

            # An added endpoint: GET, PUT with its after-PUT hook, its errors.
            cases = [("PUT", "/test/probe", {"n": 7}, 200), ("GET", "/test/probe", None, 200),
                     ("PUT", "/test/probe", {}, 400), ("DELETE", "/test/probe", None, 405)]
            for method, path, body, status in cases:
                self.assertEqual(device_request(HOOKED, method, path, body)[0], status, (method, body))
            self.assertEqual(json.loads(device_request(HOOKED, "GET", "/test/probe")[1]), {"n": 7})

            # A reboot by device/pwr BOOT is a device/boot to every feature: the firmware
            # feature installs the uploaded image and the device comes back with its version.
            image = b"CORVALI-FW 9.9.9\nrest of the image"
            self.assertEqual(device_request(HOOKED, "PUT", "/device/uploadFw", image,
                                            headers={"Content-Type": "application/octet-stream"})[0], 200)
            self.assertEqual(device_request(HOOKED, "PUT", "/device/pwr", {"state": "BOOT"})[0], 200)
            deadline = time.monotonic() + 5
            while ("restarted", "9.9.9") not in seen and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(seen, [("probe", 7), ("boot", HOOKED), ("pwr", "ACTIVE"), ("restarted", "9.9.9")])
            self.assertTrue(sim.device(HOOKED).state.docs["device/info"]["confirmFwUpdate"])
        finally:
            sim.stop()
        self.assertEqual((order.count("start"), order.count("stop")), (1, 1))
        self.assertIn("tick", order)
        self.assertEqual(ticks, [])
        count = len(order)
        time.sleep(0.05)
        self.assertEqual(len(order), count, "the ticker stopped with the simulator")


class ProcessLifetimeTest(unittest.TestCase):
    def test_stops_on_lifetime_and_signal_and_rejects_bad_setup(self):
        proc, _ = start_tool("--lifetime", "0.5", "--device", "ip=127.0.0.205")
        self.assertEqual(proc.wait(timeout=5), 0)
        proc.stdout.close()
        proc.stderr.close()

        proc, _ = start_tool("--device", "ip=127.0.0.206")
        proc.send_signal(signal.SIGINT)
        self.assertEqual(proc.wait(timeout=5), 0)
        proc.stdout.close()
        proc.stderr.close()

        bad = subprocess.run([sys.executable, TOOL, "--device", "ip=127.0.0.207",
                              "--device", "ip=127.0.0.207"],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(bad.returncode, 2)
        self.assertIn("127.0.0.207 exists", bad.stderr)


if __name__ == "__main__":
    unittest.main()
