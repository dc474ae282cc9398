"""The organisation's users, in the table `users` of the store: role ("beheerder" for an
administrator, "medewerker" for an employee), name, PIN hash and whether the account is active.
A PIN is kept only as a salted PBKDF2 hash.

Fixture area "gebruikers": [{"id": 1, "rol": "beheerder", "naam": "...", "pin": "2468",
"actief": true}, ...] ("pin" and "actief" optional). The users of the list replace the others;
the devices of a user that is not in the list go with it.
"""
import hashlib
import hmac
import re
import secrets

from zolkdev.core import BadRequest

_ROUNDS = 20000
PIN = re.compile(r"^[0-9]{4,6}$")


def setup(app):
    app.store.create(
        "CREATE TABLE IF NOT EXISTS users ("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " role TEXT NOT NULL,"
        " name TEXT NOT NULL,"
        " pin_hash TEXT,"
        " active INTEGER NOT NULL DEFAULT 1)")


def pin_hash(pin):
    salt = secrets.token_bytes(16)
    digest = hashlib.pbkdf2_hmac("sha256", pin.encode(), salt, _ROUNDS)
    return "pbkdf2$%d$%s$%s" % (_ROUNDS, salt.hex(), digest.hex())


def pin_matches(stored, pin):
    try:
        _, rounds, salt, digest = stored.split("$")
        got = hashlib.pbkdf2_hmac("sha256", pin.encode(), bytes.fromhex(salt), int(rounds))
    except (AttributeError, ValueError):
        return False
    return hmac.compare_digest(got.hex(), digest)


def create_employee(db, user_id=None):
    """A new employee for a device paired without a user; answers its id."""
    cur = db.execute("INSERT INTO users (id, role, name) VALUES (?, 'medewerker', '')", (user_id,))
    uid = cur.lastrowid
    db.execute("UPDATE users SET name = ? WHERE id = ?", ("Medewerker %d" % uid, uid))
    return uid


def exists(db, user_id):
    return db.execute("SELECT 1 FROM users WHERE id = ?", (user_id,)).fetchone() is not None


def first(app, role):
    """The id of the first active user with this role, or None."""
    row = app.store.read().execute(
        "SELECT id FROM users WHERE role = ? AND active = 1 ORDER BY id LIMIT 1", (role,)).fetchone()
    return row["id"] if row else None


def name_of(app, user_id):
    row = app.store.read().execute("SELECT name FROM users WHERE id = ?", (user_id,)).fetchone()
    return row["name"] if row else None


def load(db, data):
    if not isinstance(data, list):
        raise BadRequest("gebruikers: een lijst van gebruikers")
    seen = set()
    for u in data:
        if not isinstance(u, dict) or not isinstance(u.get("id"), int) or isinstance(u.get("id"), bool) or u["id"] < 1:
            raise BadRequest("gebruikers: elke gebruiker heeft een positief getal als id")
        if u["id"] in seen:
            raise BadRequest("gebruikers: id %d staat er twee keer in" % u["id"])
        seen.add(u["id"])
        if not isinstance(u.get("rol"), str) or not isinstance(u.get("naam"), str):
            raise BadRequest("gebruikers: rol en naam zijn teksten")
        if u.get("pin") is not None and not (isinstance(u["pin"], str) and PIN.match(u["pin"])):
            raise BadRequest("gebruikers: een pincode bestaat uit 4 tot 6 cijfers")
        if not isinstance(u.get("actief", True), bool):
            raise BadRequest("gebruikers: actief is waar of onwaar")
    marks = ",".join("?" * len(seen))
    db.execute("DELETE FROM users" + (" WHERE id NOT IN (%s)" % marks if seen else ""), tuple(seen))
    for u in data:
        hashed = pin_hash(u["pin"]) if u.get("pin") is not None else None
        # An upsert, so that the devices of a user who stays keep their pairing.
        db.execute("INSERT INTO users (id, role, name, pin_hash, active) VALUES (?, ?, ?, ?, ?)"
                   " ON CONFLICT(id) DO UPDATE SET role = excluded.role, name = excluded.name,"
                   " pin_hash = excluded.pin_hash, active = excluded.active",
                   (u["id"], u["rol"], u["naam"], hashed, 1 if u.get("actief", True) else 0))
