"""Pairing: GET /api/v1/pair/ca hands out the authority, POST /api/v1/pair/claim trades the
one-time pairing code (printed at start) for a device token."""
import secrets
import threading

from zolkdev import devices
from zolkdev.core import BadRequest, Response

_lock = threading.Lock()
_code = {"value": None, "used": False}


def _ca(req):
    return Response.json({"ca_cert": req.app.ca_pem, "controlegetal_lengte": 20})


def _claim(req):
    body = req.json()
    if not isinstance(body, dict) or not isinstance(body.get("code"), str) \
            or not isinstance(body.get("device_name"), str):
        raise BadRequest("code en device_name verwacht")
    with _lock:
        if not secrets.compare_digest(body["code"].encode(), _code["value"].encode()):
            return Response.json({"detail": "onbekende koppelcode"}, 401)
        if _code["used"]:
            return Response.json({"detail": "koppelcode al gebruikt"}, 410)
        _code["used"] = True
    token = secrets.token_urlsafe(32)
    user_id = devices.add(req.app, token, body["device_name"], body.get("platform"))
    # The same authority, with other line breaks than the first answer.
    ca_crlf = req.app.ca_pem.replace("\r\n", "\n").replace("\n", "\r\n")
    return Response.json({"user_id": user_id, "token": token, "ca_cert": ca_crlf})


def register(app):
    _code["value"] = "%06d" % secrets.randbelow(10 ** 6)
    _code["used"] = False
    app.announce("koppelcode", _code["value"])
    app.route("GET", "/api/v1/pair/ca", _ca)
    app.route("POST", "/api/v1/pair/claim", _claim)
