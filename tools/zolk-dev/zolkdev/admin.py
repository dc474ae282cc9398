"""The routes an administrator uses: every route under /api/v1/admin/, and the others that change
what only an administrator may change (pairing codes, templates, the dictionary), answer only a
device whose user is an active administrator. An unknown or revoked device gets 401, as on every
route; a device of anyone else gets 403 with a Dutch detail.

A module registers such a route with admin.route(app, method, pattern, handler); the handler is
called as handler(req, device), with the device of devices.find. check_routes(app), run once all
modules registered theirs, refuses to start a server with a route under /api/v1/admin/ that was
registered another way, so no later route can forget the check.
"""
from zolkdev import devices
from zolkdev.core import Response

PREFIX = "/api/v1/admin/"
REFUSED = "Alleen een beheerder mag dit doen."


def route(app, method, pattern, handler):
    def guarded(req):
        device = devices.of_request(req)
        if device is None:
            return Response.json({"detail": "onbekend apparaat"}, 401)
        if device["role"] != "beheerder":
            return Response.json({"detail": REFUSED}, 403)
        return handler(req, device)

    guarded.admin_only = True
    app.route(method, pattern, guarded)


def check_routes(app):
    open_routes = sorted({"%s %s" % (r.method, r.pattern) for r in app.routes
                          if r.pattern.startswith(PREFIX) and not getattr(r.handler, "admin_only", False)})
    if open_routes:
        raise RuntimeError("beheerroutes zonder controle op de beheerder: " + ", ".join(open_routes))
