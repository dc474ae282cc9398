"""GET /api/v1/me: the paired device that the bearer token belongs to, with the organisation's
name and the server's version; 401 for any other request.

Fixture area "organisatie": {"naam": "...", "zolk_versie": "..."} (both optional).
"""
from zolkdev import devices
from zolkdev.core import BadRequest, Response


def _me(req):
    auth = req.headers.get("Authorization", "")
    device = devices.find(req.app, auth[len("Bearer "):]) if auth.startswith("Bearer ") else None
    if device is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    answer = {"user_id": device["user_id"], "device_name": device["device_name"], "platform": device["platform"]}
    org = req.app.store.read().execute("SELECT naam, zolk_versie FROM organisatie").fetchone()
    if org is not None:
        for key in ("naam", "zolk_versie"):
            if org[key] is not None:
                answer["organisatie" if key == "naam" else key] = org[key]
    return Response.json(answer)


def _load_organisatie(db, data):
    if not isinstance(data, dict) or any(not isinstance(data.get(k), (str, type(None))) for k in ("naam", "zolk_versie")):
        raise BadRequest("organisatie: naam en zolk_versie zijn teksten")
    db.execute("DELETE FROM organisatie")
    db.execute("INSERT INTO organisatie (id, naam, zolk_versie) VALUES (1, ?, ?)", (data.get("naam"), data.get("zolk_versie")))


def register(app):
    app.store.create("CREATE TABLE IF NOT EXISTS organisatie (id INTEGER PRIMARY KEY CHECK (id = 1), naam TEXT, zolk_versie TEXT)")
    app.fixture_area("organisatie", _load_organisatie)
    app.route("GET", "/api/v1/me", _me)
