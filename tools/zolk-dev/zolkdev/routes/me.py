"""GET /api/v1/me: the signed-in user, from the device that the bearer token belongs to; 401 for
an unknown or revoked device or an inactive user. The answer: user_id, device_name, platform,
role, name, device (the device's name), organisatie (when it has a name), pin_required (the
organisation asks for a PIN lock), heeft_pin, relay_url, zolk_versie (when set).

Fixture area "organisatie": {"naam": "...", "zolk_versie": "...", "pin_vereist": false,
"relay_url": "https://..."} (all optional). Fixture area "gebruikers": see users.py.
"""
from zolkdev import devices, users
from zolkdev.core import BadRequest, Response

_ORG_COLUMNS = (("naam", "TEXT"), ("zolk_versie", "TEXT"), ("pin_vereist", "INTEGER NOT NULL DEFAULT 0"),
                ("relay_url", "TEXT"))


def _organisation(app):
    row = app.store.read().execute("SELECT * FROM organisatie").fetchone()
    return dict(row) if row else {"naam": None, "zolk_versie": None, "pin_vereist": 0, "relay_url": None}


def _me(req):
    device = devices.of_request(req)
    if device is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    org = _organisation(req.app)
    answer = {"user_id": device["user_id"], "device_name": device["device_name"], "platform": device["platform"],
              "role": device["role"], "name": device["name"], "device": device["device_name"]}
    if org["naam"] is not None:
        answer["organisatie"] = org["naam"]
    answer.update({"pin_required": bool(org["pin_vereist"]), "heeft_pin": device["pin_hash"] is not None,
                   "relay_url": org["relay_url"]})
    if org["zolk_versie"] is not None:
        answer["zolk_versie"] = org["zolk_versie"]
    return Response.json(answer)


def _load_organisatie(db, data):
    if not isinstance(data, dict) \
            or any(not isinstance(data.get(k), (str, type(None))) for k in ("naam", "zolk_versie", "relay_url")) \
            or not isinstance(data.get("pin_vereist", False), bool):
        raise BadRequest("organisatie: naam, zolk_versie en relay_url zijn teksten, pin_vereist is waar of onwaar")
    db.execute("DELETE FROM organisatie")
    db.execute("INSERT INTO organisatie (id, naam, zolk_versie, pin_vereist, relay_url) VALUES (1, ?, ?, ?, ?)",
               (data.get("naam"), data.get("zolk_versie"), 1 if data.get("pin_vereist") else 0, data.get("relay_url")))


def register(app):
    app.store.create("CREATE TABLE IF NOT EXISTS organisatie (id INTEGER PRIMARY KEY CHECK (id = 1))")
    with app.store.write() as db:
        # A state folder of an earlier zolk-dev gets the columns it lacks.
        have = {r["name"] for r in db.execute("PRAGMA table_info(organisatie)")}
        for name, kind in _ORG_COLUMNS:
            if name not in have:
                db.execute("ALTER TABLE organisatie ADD COLUMN %s %s" % (name, kind))
    app.fixture_area("organisatie", _load_organisatie)
    app.fixture_area("gebruikers", users.load)
    app.route("GET", "/api/v1/me", _me)
