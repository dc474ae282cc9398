"""The organisation's employees and their devices, as the administrators' employees screen manages
them (an administrator's device only, see admin.py):
  GET  /api/v1/admin/users                  [{"id", "name", "role", "active", "conversations",
                                            "devices": [{"id", "name", "platform", "last_seen",
                                            "revoked_at"}]}], by name
  POST /api/v1/admin/users                  {"name", "role"} -> 201 {"user_id"}
  POST /api/v1/admin/users/{id}/delete      refused while the user has conversations
  POST /api/v1/admin/users/{id}/deactivate  archives the user and revokes the user's devices
  POST /api/v1/admin/users/{id}/reactivate  active again (the devices stay revoked)
  POST /api/v1/admin/users/pin              {"user_id", "pin": "1234" or null}: sets or clears the
                                            PIN (kept as a hash only; heeft_pin in /me follows)
  POST /api/v1/admin/devices/{id}/revoke    the device's token gets 401 from then on
  POST /api/v1/pair/start                   {"user_id"} -> {"code", "controlegetal", "expires_min"}:
                                            a one-time code that pairs a device for that user
Neither the signed-in administrator nor the last active administrator can be deleted or archived.
Refusals answer 409, unknown users and devices 404, bad bodies 400, each with a Dutch detail.
Every change, and every pairing code made, is written to the audit log (audit.py).

Fixture area "apparaten": [{"gebruiker": 4, "naam": "Laptop van Sanne", "platform": "windows",
"laatst_gezien": "2026-03-03T09:15:00+01:00" (or "dagen_terug": 1, "tijd": "14:30"; absent: never
seen), "ingetrokken": false}, ...]: devices to show, without a token that works. The list replaces
the devices of this area, never a paired one.
"""
import secrets

from zolkdev import admin, audit, certs, devices, moments, users
from zolkdev.core import BadRequest, Response
from zolkdev.routes import pairing

ROLES = ("medewerker", "beheerder")
NAME_MAX = 80
_FIXTURE_TOKEN = "fixture:"


def _refused(detail, status=409):
    return Response.json({"detail": detail}, status)


def _body(req):
    return req.json_object("Verwacht een object.", empty=True)


def _number(text):
    return int(text) if text.isdigit() else None


def _user(db, user_id):
    row = None if user_id is None else db.execute("SELECT id, name, role, active FROM users WHERE id = ?", (user_id,)).fetchone()
    return dict(row) if row else None


def _conversations(db, user_id):
    return db.execute("SELECT COUNT(*) FROM conversations WHERE owner = ?", (user_id,)).fetchone()[0]


def _last_active_admin(db, user):
    if user["role"] != "beheerder" or not user["active"]:
        return False
    return db.execute("SELECT COUNT(*) FROM users WHERE role = 'beheerder' AND active = 1").fetchone()[0] <= 1


def _protected(db, user, device):
    """Why `user` may not leave the active list, or None."""
    if user["id"] == device["user_id"]:
        return "Je kunt jezelf niet verwijderen of archiveren."
    if _last_active_admin(db, user):
        return "Dit is de laatste actieve beheerder; maak eerst iemand anders beheerder."
    return None


def _list(req, device):
    db = req.app.store.read()
    by_user = {}
    for d in db.execute("SELECT id, user_id, device_name, platform, last_seen, revoked, revoked_at FROM devices ORDER BY id"):
        by_user.setdefault(d["user_id"], []).append({
            "id": d["id"], "name": d["device_name"], "platform": d["platform"], "last_seen": d["last_seen"],
            # A device revoked without its moment still counts as revoked.
            "revoked_at": (d["revoked_at"] or "onbekend") if d["revoked"] else None})
    counts = dict(db.execute("SELECT owner, COUNT(*) FROM conversations GROUP BY owner").fetchall())
    answer = [{"id": u["id"], "name": u["name"], "role": u["role"], "active": bool(u["active"]),
               "conversations": counts.get(u["id"], 0), "devices": by_user.get(u["id"], [])}
              for u in db.execute("SELECT id, name, role, active FROM users ORDER BY name COLLATE NOCASE, id")]
    return Response.json(answer)


def _add(req, device):
    body = _body(req)
    name, role = body.get("name"), body.get("role")
    if not isinstance(name, str) or not name.strip():
        raise BadRequest("Vul een naam in.")
    if len(name.strip()) > NAME_MAX:
        raise BadRequest("Een naam heeft hooguit %d tekens." % NAME_MAX)
    if role not in ROLES:
        raise BadRequest("De rol is medewerker of beheerder.")
    with req.app.store.write() as db:
        cur = db.execute("INSERT INTO users (role, name) VALUES (?, ?)", (role, name.strip()))
        audit.write(db, device["user_id"], "user_added", cur.lastrowid, {"rol": role})
        return Response.json({"user_id": cur.lastrowid}, 201)


def _change(action):
    def handler(req, device):
        with req.app.store.write() as db:
            user = _user(db, _number(req.params["id"]))
            if user is None:
                return _refused("Onbekende medewerker.", 404)
            if action in ("delete", "deactivate"):
                why = _protected(db, user, device)
                if why:
                    return _refused(why)
            if action == "delete":
                if _conversations(db, user["id"]):
                    return _refused("Deze medewerker heeft gesprekken op de Zolk; archiveer de medewerker in plaats daarvan.")
                db.execute("DELETE FROM users WHERE id = ?", (user["id"],))
            elif action == "deactivate":
                db.execute("UPDATE users SET active = 0 WHERE id = ?", (user["id"],))
                devices.revoke(db, user_id=user["id"])
            else:
                db.execute("UPDATE users SET active = 1 WHERE id = ?", (user["id"],))
            event = {"delete": "user_deleted", "deactivate": "user_archived", "reactivate": "user_reactivated"}[action]
            audit.write(db, device["user_id"], event, user["id"])
        return Response.json({"ok": True})
    return handler


def _pin(req, device):
    body = _body(req)
    uid, pin = body.get("user_id"), body.get("pin")
    if not isinstance(uid, int) or isinstance(uid, bool):
        raise BadRequest("user_id is het nummer van een medewerker.")
    if pin is not None and not (isinstance(pin, str) and users.PIN.match(pin)):
        raise BadRequest("Een pincode bestaat uit 4 tot 6 cijfers.")
    with req.app.store.write() as db:
        if _user(db, uid) is None:
            return _refused("Onbekende medewerker.", 404)
        db.execute("UPDATE users SET pin_hash = ? WHERE id = ?", (None if pin is None else users.pin_hash(pin), uid))
        audit.write(db, device["user_id"], "pin_set" if pin is not None else "pin_changed", uid,
                    {"door_beheerder": True} if pin is not None else {"pincode": "gewist", "door_beheerder": True})
    return Response.json({"ok": True})


def _revoke(req, device):
    did = _number(req.params["id"])
    with req.app.store.write() as db:
        row = None if did is None else db.execute("SELECT device_name FROM devices WHERE id = ?", (did,)).fetchone()
        if row is None:
            return _refused("Onbekend apparaat.", 404)
        if devices.revoke(db, device_id=did):
            audit.write(db, device["user_id"], "device_revoked", did, {"naam": row["device_name"]})
    return Response.json({"ok": True})


def _pair_start(req, device):
    uid = _body(req).get("user_id")
    if not isinstance(uid, int) or isinstance(uid, bool):
        raise BadRequest("user_id is het nummer van een medewerker.")
    user = _user(req.app.store.read(), uid)
    if user is None:
        return _refused("Onbekende medewerker.", 404)
    if not user["active"]:
        return _refused("Deze medewerker is gearchiveerd; heractiveer de medewerker eerst.")
    with req.app.store.write() as db:
        audit.write(db, device["user_id"], "pair_code_created", uid)
    return Response.json({"code": pairing.issue(req.app, uid), "controlegetal": certs.check_number(req.app.ca_pem),
                          "expires_min": pairing.VALID_MINUTES})


def _load_devices(db, data):
    if not isinstance(data, list) or not all(isinstance(d, dict) for d in data):
        raise BadRequest("apparaten: een lijst van apparaten")
    rows = []
    for d in data:
        uid = d.get("gebruiker")
        if not isinstance(uid, int) or isinstance(uid, bool) or not users.exists(db, uid):
            raise BadRequest("apparaten: gebruiker is het id van een bestaande gebruiker")
        if not isinstance(d.get("naam"), str) or not isinstance(d.get("platform", ""), (str, type(None))):
            raise BadRequest("apparaten: naam en platform zijn teksten")
        if not isinstance(d.get("ingetrokken", False), bool):
            raise BadRequest("apparaten: ingetrokken is waar of onwaar")
        revoked = d.get("ingetrokken", False)
        rows.append((uid, d["naam"], d.get("platform"), _FIXTURE_TOKEN + secrets.token_hex(16), 1 if revoked else 0,
                     moments.of_entry(d, "laatst_gezien", "apparaten"), moments.now() if revoked else None))
    db.execute("DELETE FROM devices WHERE token_sha256 LIKE ?", (_FIXTURE_TOKEN + "%",))
    db.executemany("INSERT INTO devices (user_id, device_name, platform, token_sha256, revoked, last_seen, revoked_at)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?)", rows)


def register(app):
    app.fixture_area("apparaten", _load_devices)
    admin.route(app, "GET", "/api/v1/admin/users", _list)
    admin.route(app, "POST", "/api/v1/admin/users", _add)
    admin.route(app, "POST", "/api/v1/admin/users/pin", _pin)
    for action in ("delete", "deactivate", "reactivate"):
        admin.route(app, "POST", "/api/v1/admin/users/{id}/" + action, _change(action))
    admin.route(app, "POST", "/api/v1/admin/devices/{id}/revoke", _revoke)
    admin.route(app, "POST", "/api/v1/pair/start", _pair_start)
