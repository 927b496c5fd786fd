"""Calibration API: the sixteen calls of a cloud calibration session.

Every route answers what a working service would (ping "success", the session id echoed,
"AutocalDone", ...); the result archive is built on the fly from the last uploaded archive:
for every "DSP_Cloud/<name>.wav" in it, "<name>.txt" (calibration result) and "<name>.tt"
(frequency response).

Control:
  POST /calibration/script {"route": "ping.php", "answer": "busy", "status": 200,
                            "action": "answer" | "drop" | "delay" | "stall", "ms": 1500, "count": N}
        the next N requests of the route (default: all until cleared) get that answer;
        "drop" closes the connection without an answer, "delay" waits ms before answering,
        "stall" announces the whole answer, sends its first half, then sends nothing for ms
        and closes.
  POST /calibration/script/clear {"route"?}   removes scripts (all without a route)
  POST /calibration/results {"notches": [[fc, gain, q], ...], "timeOfFlight": s, "level": dB,
                             "files": {"error.txt": "text", ...}, "omit": ["X.tt"],
                             "entries": [{"name", "text", "symlink"?}] }
        what the result archive holds: "files" are added, "omit" names left out; "entries"
        replaces the whole archive with exactly these entries (hostile names allowed). Names
        and texts are stored as UTF-8, except that \\udc80-\\udcff stand for the raw bytes
        0x80-0xff (Python's "surrogateescape"), so a test can send bytes that are not UTF-8.
  POST /calibration/session {"id": "abc"}      the session id the next upsert hands out
  GET  /calibration/requests    every request: path, method, query, form (url-encoded POST),
                                multipart (fields, files with filename, contentType, length,
                                names of the zip entries inside)
  GET  /calibration/archive     {"names": [...]} of the archive the last download sent
"""

import email.parser
import email.policy
import io
import json
import zipfile
from urllib.parse import parse_qs

PREFIX = "/SorvaneCloud/CloudServices/1.2/CloudAutocal/"

MODES = {}

DEFAULT_ANSWERS = {
    "ping.php": "success",
    "checkmicfile.php": "success",
    "qserverstatus.php": "FREE",
    "qnumberofrequests.php": "0",
    "createfolder.php": "1",
    "DbUpdateStatus.php": "",
    "uploaduserdata.php": "success",
    "autocaltxt.php": "Autocal progress: done\n",
    "autocalrun.php": "Result: AutocalDone",
    "keepalive_sess.php": "alive",
    "DbUpdateAutocalDuration.php": "1",
    "sessiondestroy.php": "",
    "DbUpdateInuseField.php": "",
}


def add_arguments(parser):
    pass


class State:
    def __init__(self):
        self.scripts = {}          # route -> script dict (with "left" count or None)
        self.session = "sess0001"
        self.upload = None         # bytes of the last uploaded archive
        self.requests = []
        self.notches = [[250.0 * n, -1.5 * n, 2.0 + n] for n in range(1, 7)]
        self.time_of_flight = 0.0125
        self.level = -3.5
        self.files = {}
        self.omit = []
        self.entries = None
        self.last_archive = []


def create(args):
    return State()


def raw(text):
    """The bytes of a text from the control API, \\udc80-\\udcff standing for raw bytes."""
    return text.encode("utf-8", "surrogateescape")


class RawNameInfo(zipfile.ZipInfo):
    """An archive entry whose name may hold raw bytes (see raw)."""

    def _encodeFilenameFlags(self):
        name = raw(self.filename)
        return name, self.flag_bits | (0 if name.isascii() else 0x800)


def result_text(state):
    lines = []
    for n, (fc, gain, q) in enumerate(state.notches, start=1):
        lines += ["[Notch_%d_Frequency_Hz] %s" % (n, fc), "[Notch_%d_Gain_dB] %s" % (n, gain),
                  "[Notch_%d_Q] %s" % (n, q)]
    lines += ["[Time_of_Flight_s] %s" % state.time_of_flight, "[Level_dB] %s" % state.level]
    return "\r\n".join(lines) + "\r\n"


def response_text():
    rows = ["Freq Measured Filter Corrected"]
    for f in (20, 50, 100, 1000, 10000):
        rows.append("%d %.1f %.1f %.1f" % (f, -3.0, 1.0, -2.0))
    return "\n".join(rows) + "\n"


def uploaded_names(state):
    if not state.upload:
        return []
    try:
        with zipfile.ZipFile(io.BytesIO(state.upload)) as z:
            return z.namelist()
    except zipfile.BadZipFile:
        return []


def build_archive(state):
    out = io.BytesIO()
    names = []
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        if state.entries is not None:
            for e in state.entries:
                info = RawNameInfo(e["name"])
                if e.get("symlink"):
                    info.create_system = 3
                    info.external_attr = (0o120777 << 16)
                z.writestr(info, raw(e.get("text", "")))
                names.append(e["name"])
        else:
            files = {}
            for name in uploaded_names(state):
                base = name.rsplit("/", 1)[-1]
                if base.endswith(".wav"):
                    stem = base[:-4]
                    files[stem + ".txt"] = result_text(state)
                    files[stem + ".tt"] = response_text()
            files.update(state.files)
            for name, text in files.items():
                if name not in state.omit:
                    z.writestr(name, raw(text))
                    names.append(name)
    state.last_archive = names
    return out.getvalue()


def parse_multipart(content_type, body):
    message = email.parser.BytesParser(policy=email.policy.default).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    fields, files = {}, {}
    if not message.is_multipart():
        return None
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_filename()
        data = part.get_payload(decode=True) or b""
        if filename is None:
            fields[name] = data.decode("utf-8", "replace")
        else:
            try:
                with zipfile.ZipFile(io.BytesIO(data)) as z:
                    entries = z.namelist()
            except zipfile.BadZipFile:
                entries = None
            files[name] = {"filename": filename, "contentType": part.get_content_type(),
                           "length": len(data), "names": entries, "data": data}
    return {"fields": fields, "files": files}


def handle(state, call):
    content_type = call.handler.headers.get("Content-Type", "")
    record = {"path": call.path, "method": call.method, "query": call.params}
    if call.method == "POST" and content_type.startswith("application/x-www-form-urlencoded"):
        record["form"] = {k: v[0] for k, v in parse_qs(call.body.decode("utf-8", "replace"),
                                                       keep_blank_values=True).items()}
    elif call.method == "POST" and content_type.startswith("multipart/form-data"):
        record["multipart"] = parse_multipart(content_type, call.body)

    with call.lock:
        script = state.scripts.get(call.path)
        if script is not None and script["left"] is not None:
            script["left"] -= 1
            if script["left"] <= 0:
                del state.scripts[call.path]
        if record.get("multipart"):
            upload = record["multipart"]["files"].get("file")
            if upload is not None:
                state.upload = upload.pop("data")
            for f in record["multipart"]["files"].values():
                f.pop("data", None)
        state.requests.append(record)
        del state.requests[:-2000]

    if script is not None:
        if script["action"] == "stall":
            answer = script.get("answer")
            data = (answer if answer is not None else DEFAULT_ANSWERS.get(call.path, "")).encode("utf-8")
            call.reply(script.get("status", 200), data[:len(data) // 2], announced=len(data))
            call.handler.server.stopping.wait(script["ms"] / 1000.0)
            return
        if script["action"] == "drop":
            call.entry["status"] = None
            call.handler.close_connection = True
            return
        if script["action"] == "delay":
            call.handler.server.stopping.wait(script["ms"] / 1000.0)
        if script.get("answer") is not None:
            call.reply(script.get("status", 200), script["answer"].encode("utf-8"))
            return

    if call.path == "DbUpsertMachineAndCloudSession.php":
        with call.lock:
            call.reply(200, ("sessionid:" + state.session).encode("utf-8"))
    elif call.path == "sessionstart.php":
        call.reply(200, record.get("form", {}).get("session_id", "").encode("utf-8"))
    elif call.path == "autocalDownload.php":
        with call.lock:
            data = build_archive(state)
        call.reply(200, data, "application/zip")
    elif call.path in DEFAULT_ANSWERS:
        call.reply(200, DEFAULT_ANSWERS[call.path].encode("utf-8"))
    else:
        call.reply(404, b"not found")


def control(state, lock, method, path, params, body):
    if (method, path) == ("POST", "/calibration/script"):
        action = body.get("action", "answer")
        if action not in ("answer", "drop", "delay", "stall"):
            raise ValueError("action must be answer, drop, delay or stall")
        script = {"action": action, "answer": body.get("answer"), "status": int(body.get("status", 200)),
                  "ms": int(body.get("ms", 1000)), "left": int(body["count"]) if "count" in body else None}
        with lock:
            state.scripts[str(body["route"])] = script
        return 200, {"route": body["route"]}
    if (method, path) == ("POST", "/calibration/script/clear"):
        with lock:
            if "route" in body:
                state.scripts.pop(body["route"], None)
            else:
                state.scripts.clear()
        return 200, {"cleared": True}
    if (method, path) == ("POST", "/calibration/results"):
        with lock:
            if "notches" in body:
                state.notches = [list(map(float, n)) for n in body["notches"]]
            state.time_of_flight = float(body.get("timeOfFlight", state.time_of_flight))
            state.level = float(body.get("level", state.level))
            state.files = dict(body.get("files", {}))
            state.omit = list(body.get("omit", []))
            state.entries = body.get("entries")
        return 200, {"ok": True}
    if (method, path) == ("POST", "/calibration/session"):
        with lock:
            state.session = str(body["id"])
        return 200, {"id": state.session}
    if (method, path) == ("GET", "/calibration/requests"):
        with lock:
            return 200, json.loads(json.dumps(state.requests))
    if (method, path) == ("GET", "/calibration/archive"):
        with lock:
            return 200, {"names": list(state.last_archive)}
    return None
