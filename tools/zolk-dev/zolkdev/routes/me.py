"""GET /api/v1/me: the paired device that the bearer token belongs to; 401 for any other request."""
from zolkdev import devices
from zolkdev.core import Response


def _me(req):
    auth = req.headers.get("Authorization", "")
    device = devices.find(req.app, auth[len("Bearer "):]) if auth.startswith("Bearer ") else None
    if device is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    return Response.json({"user_id": device["user_id"], "device_name": device["device_name"],
                          "platform": device["platform"]})


def register(app):
    app.route("GET", "/api/v1/me", _me)
