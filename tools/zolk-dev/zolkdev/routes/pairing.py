"""Pairing: GET /api/v1/pair/ca hands out the authority, POST /api/v1/pair/claim trades a one-time
pairing code for a device token.

One code is made at start and printed; tests get more with
  POST /__zolk/pairing-codes  {"device_name": "..."}   (optional: the code then serves only that name)
which answers {"code": "123456"}. A claim is refused with 401 for a code the server never made,
410 for a code that was already used, and 403 for a code made for another device name (the code
stays usable then).
"""
import secrets
import threading

from zolkdev import devices
from zolkdev.core import BadRequest, Response

_lock = threading.Lock()
# code -> {"used": bool, "device_name": str or None}
_codes = {}


def _new_code(device_name=None):
    with _lock:
        while True:
            code = "%06d" % secrets.randbelow(10 ** 6)
            if code not in _codes:
                _codes[code] = {"used": False, "device_name": device_name}
                return code


def _ca(req):
    return Response.json({"ca_cert": req.app.ca_pem, "controlegetal_lengte": 20})


def _claim(req):
    body = req.json()
    if not isinstance(body, dict) or not isinstance(body.get("code"), str) \
            or not isinstance(body.get("device_name"), str):
        raise BadRequest("code en device_name verwacht")
    with _lock:
        entry = _codes.get(body["code"])
        if entry is None:
            return Response.json({"detail": "onbekende koppelcode"}, 401)
        if entry["used"]:
            return Response.json({"detail": "koppelcode al gebruikt"}, 410)
        if entry["device_name"] is not None and entry["device_name"] != body["device_name"]:
            return Response.json({"detail": "koppelcode hoort bij een ander apparaat"}, 403)
        entry["used"] = True
    token = secrets.token_urlsafe(32)
    user_id = devices.add(req.app, token, body["device_name"], body.get("platform"))
    # The same authority, with other line breaks than the first answer.
    ca_crlf = req.app.ca_pem.replace("\r\n", "\n").replace("\n", "\r\n")
    return Response.json({"user_id": user_id, "token": token, "ca_cert": ca_crlf})


def _issue(req):
    wanted = req.json() if req.body() else {}
    name = wanted.get("device_name") if isinstance(wanted, dict) else None
    if name is not None and not isinstance(name, str):
        raise BadRequest("device_name moet een tekst zijn")
    return Response.json({"code": _new_code(name)})


def register(app):
    devices.setup(app)
    _codes.clear()
    app.announce("koppelcode", _new_code())
    app.route("GET", "/api/v1/pair/ca", _ca)
    app.route("POST", "/api/v1/pair/claim", _claim)
    app.route("POST", "/__zolk/pairing-codes", _issue)
