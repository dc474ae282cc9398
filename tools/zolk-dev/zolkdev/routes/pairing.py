"""Pairing: GET /api/v1/pair/ca hands out the authority, POST /api/v1/pair/claim trades a one-time
pairing code for a device token of the code's user.

Two codes are made at start and printed: "koppelcode" for the first employee (the demo
employee) and, when there is an administrator, "koppelcode-beheerder" for the first one. For
each of them that belongs to a user, the pairing message a person pastes into the client's
wizard (this server's address, the code and the check number, in the form the employees screen
copies) is written to koppelbericht-medewerker.txt or koppelbericht-beheerder.txt in the state
folder, and the path printed as "koppelbericht" or "koppelbericht-beheerder". A code
made without a user (also the start-up code of a server without employees) pairs its device
for a new employee. Every code lives in the table `pairing_codes` of the state folder, so that a
code printed or handed out before a restart still pairs after it; each start makes new start-up
codes beside the earlier ones. Tests get more with
  POST /__zolk/pairing-codes  {"device_name": "...", "user_id": N}   (both optional: the code then
                              serves only that name, and pairs for that user)
which answers {"code": "123456"} (no time limit). The start-up codes and the codes an
administrator makes (POST /api/v1/pair/start, routes/admin_users.py) are valid for VALID_MINUTES
from the moment they were made, on the wall clock (a restart or a machine that slept does not
stop it), as their messages say. A claim is refused with 401 for a code the
server never made (or whose user is gone), 410 for a code that was already used or whose
validity ran out, and 403 for a code made for another device name (the code stays usable then).
A claim that pairs and one that is refused are written to the audit log (never the code).

  POST /__zolk/pairing-codes/expire  lets the validity of every unused code that has one run out now
                                     (a test's stand-in for ten minutes); answers {"codes": how many}

  POST /__zolk/devices/revoke   {"user_id": N} or {"device_name": "..."} (or both) revokes those
                                devices at once: their tokens get 401 from then on
  POST /__zolk/devices/restore  the same filters: takes a revocation back and clears the count of
                                wrong PINs
both answer {"devices": how many}.
"""
import os
import secrets
import time

from zolkdev import audit, certs, devices, users
from zolkdev.core import BadRequest, Response

VALID_MINUTES = 10

_TABLE = ("CREATE TABLE IF NOT EXISTS pairing_codes ("
          " code TEXT PRIMARY KEY,"
          " user_id INTEGER,"
          " device_name TEXT,"
          " until REAL,"  # end of its validity in seconds since the epoch, or NULL: none
          " used INTEGER NOT NULL DEFAULT 0)")


def refusal(entry, device_name, now):
    """Why a claim with a code is refused at `now` (seconds since the epoch): (detail, status), or
    None when it pairs. `entry` is the code's row ({used, until, device_name}), or None."""
    if entry is None:
        return ("onbekende koppelcode", 401)
    if entry["used"]:
        return ("koppelcode al gebruikt", 410)
    if entry["until"] is not None and now >= entry["until"]:
        return ("koppelcode verlopen", 410)
    if entry["device_name"] is not None and entry["device_name"] != device_name:
        return ("koppelcode hoort bij een ander apparaat", 403)
    return None


def _new_code(app, device_name=None, user_id=None, minutes=None):
    until = None if minutes is None else time.time() + minutes * 60
    with app.store.write() as db:
        while True:
            code = "%06d" % secrets.randbelow(10 ** 6)
            if not db.execute("SELECT 1 FROM pairing_codes WHERE code = ?", (code,)).fetchone():
                db.execute("INSERT INTO pairing_codes (code, user_id, device_name, until) VALUES (?, ?, ?, ?)",
                           (code, user_id, device_name, until))
                return code


def issue(app, user_id):
    """A one-time code that pairs a device for `user_id`, valid for VALID_MINUTES."""
    return _new_code(app, user_id=user_id, minutes=VALID_MINUTES)


def _ca(req):
    return Response.json({"ca_cert": req.app.ca_pem, "controlegetal_lengte": 20})


def _refused(req, entry, detail, status):
    with req.app.store.write() as db:
        audit.write(db, None, "pair_failed", entry["user_id"] if entry else None, {"reden": detail})
    return Response.json({"detail": detail}, status)


def _claim(req):
    body = req.json_object()
    if not isinstance(body.get("code"), str) or not isinstance(body.get("device_name"), str):
        raise BadRequest("code en device_name verwacht")
    with req.app.store.write() as db:
        row = db.execute("SELECT * FROM pairing_codes WHERE code = ?", (body["code"],)).fetchone()
        entry = dict(row) if row else None
        refused = refusal(entry, body["device_name"], time.time())
        if refused is None:
            db.execute("UPDATE pairing_codes SET used = 1 WHERE code = ?", (body["code"],))
    if refused:
        return _refused(req, entry, *refused)
    token = secrets.token_urlsafe(32)
    user_id = devices.add(req.app, token, body["device_name"], body.get("platform"), entry["user_id"])
    if user_id is None:
        return _refused(req, None, "onbekende koppelcode", 401)
    with req.app.store.write() as db:
        audit.write(db, user_id, "device_paired", None, {"naam": body["device_name"]})
    # The same authority, with other line breaks than the first answer.
    ca_crlf = req.app.ca_pem.replace("\r\n", "\n").replace("\n", "\r\n")
    return Response.json({"user_id": user_id, "token": token, "ca_cert": ca_crlf})


def _issue(req):
    wanted = req.json_object("een object verwacht", empty=True)
    name, user_id = wanted.get("device_name"), wanted.get("user_id")
    if name is not None and not isinstance(name, str):
        raise BadRequest("device_name moet een tekst zijn")
    if user_id is not None and not users.exists(req.app.store.read(), user_id):
        raise BadRequest("onbekende gebruiker: %s" % user_id)
    return Response.json({"code": _new_code(req.app, name, user_id)})


def _expire(req):
    with req.app.store.write() as db:
        count = db.execute("UPDATE pairing_codes SET until = ? WHERE until IS NOT NULL AND until > ? AND used = 0",
                           (time.time(), time.time())).rowcount
    return Response.json({"codes": count})


def _device_filter(req):
    wanted = req.json_object()
    if wanted.get("user_id") is None and wanted.get("device_name") is None:
        raise BadRequest("user_id of device_name verwacht")
    return wanted.get("user_id"), wanted.get("device_name")


def _revoke(req):
    user_id, name = _device_filter(req)
    return Response.json({"devices": devices.set_revoked(req.app, True, user_id, name)})


def _restore(req):
    user_id, name = _device_filter(req)
    return Response.json({"devices": devices.set_revoked(req.app, False, user_id, name)})


def message(name, address, code, check_number, minutes=VALID_MINUTES):
    """The pairing message of one user, line by line as the client's formatter writes it."""
    return "\n".join([
        "Koppel je apparaat aan Tolmare (%s):" % name,
        "1. Open de Tolmare-app, of ga naar %s in je browser" % address,
        "2. Adres van de Zolk: %s" % address,
        "3. Koppelcode: %s %s (nog %d minuten geldig)" % (code[:3], code[3:], minutes),
        "4. Controlegetal (vraagt de desktop-app om): %s" % check_number,
        "",
        "Plak dit hele bericht in de Tolmare-app op je nieuwe apparaat. Alleen de zes cijfers zijn niet genoeg.",
    ])


class _StartCodes:
    """The start-up code of the first user of a role, made once, and its pairing message."""

    def __init__(self, app):
        self.app = app
        self.codes = {}

    def user(self, role):
        return users.first(self.app, role)

    def code(self, role):
        if role not in self.codes:
            user = self.user(role)
            # Without any employee the start-up code still pairs, for a new one.
            self.codes[role] = (None if user is None and role != "medewerker"
                                else _new_code(self.app, user_id=user, minutes=VALID_MINUTES))
        return self.codes[role]

    def message_file(self, role):
        user, code = self.user(role), self.code(role)
        path = os.path.join(self.app.state_dir, "koppelbericht-%s.txt" % role)
        if user is None or code is None:
            # No message of an earlier start stays behind with a code that no longer works.
            if os.path.exists(path):
                os.remove(path)
            return None
        text = message(users.name_of(self.app, user), self.app.address, code, certs.check_number(self.app.ca_pem),
                       VALID_MINUTES)
        # It holds a valid code: readable by its owner only.
        tmp = path + ".tmp"
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
        return path


def register(app):
    devices.setup(app)
    app.store.create(_TABLE)
    start = _StartCodes(app)
    app.announce("koppelcode", lambda: start.code("medewerker"))
    app.announce("koppelcode-beheerder", lambda: start.code("beheerder"))
    app.announce("koppelbericht", lambda: start.message_file("medewerker"))
    app.announce("koppelbericht-beheerder", lambda: start.message_file("beheerder"))
    app.route("GET", "/api/v1/pair/ca", _ca)
    app.route("POST", "/api/v1/pair/claim", _claim)
    app.route("POST", "/__zolk/pairing-codes", _issue)
    app.route("POST", "/__zolk/pairing-codes/expire", _expire)
    app.route("POST", "/__zolk/devices/revoke", _revoke)
    app.route("POST", "/__zolk/devices/restore", _restore)
