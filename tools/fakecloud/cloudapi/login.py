"""Login API: one route that trades an e-mail address and a password for a login id.

  GET userlogin.php?emailAddress=E&password=P
      {"user": {"emailAddress", "loginId", "firstName", "lastName", "screenName"}} for a known
      user with the right password, else status 400

Users: --user E=P (repeatable); the login id of E is "login-" + the first 12 hex digits of
sha256(E), so tests can predict it.

Modes ("login"): normal | empty (200, no body) | nologinid ("user" without "loginId") |
garbage (200, not JSON) | reject (400 for everyone) | status (the common status code) |
hang (answers nothing until the fake cloud stops).

Control: POST /user {"emailAddress": E, "password": P} adds or changes a user.
"""

import hashlib
import json

PREFIX = "/SorvaneCloud/CloudServices/1.2/login/sorvanecommunity/"

MODES = {
    "login": ("normal", "empty", "nologinid", "garbage", "reject", "status", "hang"),
}


def add_arguments(parser):
    parser.add_argument("--user", action="append", default=[], metavar="E=P",
                        help="a cloud user and password, e.g. ana@example.test=secret")


class State:
    def __init__(self, args):
        self.users = {}
        for item in args.user:
            email, _, password = item.partition("=")
            self.users[email] = password


def create(args):
    return State(args)


def login_id(email):
    return "login-" + hashlib.sha256(email.encode("utf-8")).hexdigest()[:12]


def handle(state, call):
    if call.path != "userlogin.php":
        call.reply(404, b"not found")
        return
    mode = call.mode("login")
    email = call.params.get("emailAddress", "")
    password = call.params.get("password", "")
    with call.lock:
        known = email in state.users and state.users[email] == password
    if mode == "hang":
        call.handler.server.stopping.wait(600)
        call.handler.close_connection = True
        return
    if mode == "status":
        call.reply(call.status, b"failure")
    elif mode == "empty":
        call.reply(200, b"")
    elif mode == "garbage":
        call.reply(200, b"<html>not json</html>")
    elif mode == "reject" or not known:
        call.reply(400, b"wrong e-mail address or password")
    else:
        user = {"emailAddress": email, "firstName": "Ana", "lastName": "Test", "screenName": "ana"}
        if mode != "nologinid":
            user["loginId"] = login_id(email)
        call.reply(200, json.dumps({"user": user}).encode("utf-8"), "application/json")


def control(state, lock, method, path, params, body):
    if (method, path) == ("POST", "/user"):
        email, password = body["emailAddress"], body["password"]
        if not isinstance(email, str) or not isinstance(password, str):
            raise ValueError("emailAddress and password must be texts")
        with lock:
            state.users[email] = password
        return 200, {"emailAddress": email}
    return None
