"""GET /api/v1/capabilities: what this server can do beyond the base routes, for the device of
the bearer token (else 401), as one object. Each key comes from the route module that serves it
(app.capability(name, value) in its register); a function value is asked for every request.
"""
from zolkdev import devices
from zolkdev.core import Response


def _capabilities(req):
    if devices.of_request(req) is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    return Response.json({name: value() if callable(value) else value for name, value in req.app.capabilities.items()})


def register(app):
    app.route("GET", "/api/v1/capabilities", _capabilities)
