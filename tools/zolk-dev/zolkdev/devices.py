"""The paired devices, in the table `devices` of the store. Every device belongs to a user
(users.py); only a hash of each device token is kept. A device can be revoked (its token is
refused from then on, and the moment is kept in revoked_at), counts the wrong PINs entered on
it, and remembers when its token was last used (last_seen, to the minute).

The devices of an older state folder (devices.json, or a `devices` table from before devices
belonged to users) are taken over once at start, after the demo set: each keeps its token and
gets a user of its own, with its old user id when that is still free.
"""
import hashlib
import json
import os
from datetime import datetime

from zolkdev import users
from zolkdev.moments import now


# How stale last_seen may be before a request writes it again (one write a minute per device).
_SEEN_SECONDS = 60


def _hash(token):
    return hashlib.sha256(token.encode()).hexdigest()


def setup(app):
    users.setup(app)
    with app.store.write() as db:
        columns = [r["name"] for r in db.execute("PRAGMA table_info(devices)")]
        if columns and "revoked" not in columns:
            db.execute("ALTER TABLE devices RENAME TO devices_oud")
        db.execute(
            "CREATE TABLE IF NOT EXISTS devices ("
            " id INTEGER PRIMARY KEY AUTOINCREMENT,"
            " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
            " device_name TEXT NOT NULL,"
            " platform TEXT,"
            " token_sha256 TEXT NOT NULL UNIQUE,"
            " revoked INTEGER NOT NULL DEFAULT 0,"
            " wrong_pins INTEGER NOT NULL DEFAULT 0,"
            " last_seen TEXT,"
            " revoked_at TEXT)")
        # A table of an earlier zolk-dev gets the columns it lacks.
        have = {r["name"] for r in db.execute("PRAGMA table_info(devices)")}
        for name in ("last_seen", "revoked_at"):
            if name not in have:
                db.execute("ALTER TABLE devices ADD COLUMN %s TEXT" % name)
    app.on_ready(lambda: _take_over(app))


def _take_over(app):
    old_file = os.path.join(app.state_dir, "devices.json")
    with app.store.write() as db:
        # Inside the transaction, so that a second instance on the same folder waits and then
        # finds the old devices gone.
        old, highest = [], 0
        if db.execute("SELECT 1 FROM sqlite_master WHERE name = 'devices_oud'").fetchone():
            old = [dict(r) for r in db.execute("SELECT * FROM devices_oud ORDER BY user_id")]
            row = db.execute("SELECT seq FROM sqlite_sequence WHERE name = 'devices_oud'").fetchone()
            highest = row["seq"] if row else 0
            db.execute("DROP TABLE devices_oud")
        elif os.path.exists(old_file):
            with open(old_file) as f:
                data = json.load(f)
            old = data.get("devices", [])
            highest = int(data.get("next_user_id", 1)) - 1
        for d in old:
            uid = users.create_employee(db, None if users.exists(db, d["user_id"]) else d["user_id"])
            db.execute("INSERT INTO devices (user_id, device_name, platform, token_sha256) VALUES (?, ?, ?, ?)",
                       (uid, d["device_name"], d.get("platform"), d["token_sha256"]))
        # User ids go on where the old devices stopped, also when their last ones were removed.
        db.execute("INSERT OR IGNORE INTO sqlite_sequence (name, seq) VALUES ('users', 0)")
        db.execute("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = 'users'", (highest,))
        if os.path.exists(old_file):
            os.remove(old_file)


def add(app, token, device_name, platform, user_id=None):
    """Registers a device of `user_id`, or of a new employee when None; answers the user id,
    or None when that user no longer exists."""
    with app.store.write() as db:
        if user_id is None:
            user_id = users.create_employee(db)
        elif not users.exists(db, user_id):
            return None
        db.execute("INSERT INTO devices (user_id, device_name, platform, token_sha256) VALUES (?, ?, ?, ?)",
                   (user_id, device_name, platform, _hash(token)))
        return user_id


def find(app, token):
    """The device of a bearer token with its user ({id, user_id, device_name, platform, role,
    name, pin_hash}), or None for an unknown or revoked device or an inactive user."""
    row = app.store.read().execute(
        "SELECT d.id, d.user_id, d.device_name, d.platform, u.role, u.name, u.pin_hash, d.last_seen"
        " FROM devices d JOIN users u ON u.id = d.user_id"
        " WHERE d.token_sha256 = ? AND d.revoked = 0 AND u.active = 1", (_hash(token),)).fetchone()
    return dict(row) if row else None


def _seen(app, device):
    try:
        stale = (datetime.now().astimezone() - datetime.fromisoformat(device["last_seen"])).total_seconds() > _SEEN_SECONDS
    except (TypeError, ValueError):
        stale = True
    if stale:
        with app.store.write() as db:
            db.execute("UPDATE devices SET last_seen = ? WHERE id = ?", (now(), device["id"]))


def of_request(req):
    """The device of the request's bearer token, or None; a device found counts as seen now."""
    auth = req.headers.get("Authorization", "")
    device = find(req.app, auth[len("Bearer "):]) if auth.startswith("Bearer ") else None
    if device is not None:
        _seen(req.app, device)
    return device


def set_revoked(app, revoked, user_id=None, device_name=None):
    """Revokes (or restores, with its wrong-PIN count cleared) the devices of a user or of a
    name; answers how many."""
    where, args = [], []
    if user_id is not None:
        where.append("user_id = ?")
        args.append(user_id)
    if device_name is not None:
        where.append("device_name = ?")
        args.append(device_name)
    with app.store.write() as db:
        # A device revoked before keeps the moment it was revoked.
        cur = db.execute("UPDATE devices SET revoked = ?, wrong_pins = 0,"
                         " revoked_at = CASE WHEN ? THEN COALESCE(revoked_at, ?) END WHERE " + " AND ".join(where),
                         (1 if revoked else 0, 1 if revoked else 0, now(), *args))
        return cur.rowcount


def revoke(db, device_id=None, user_id=None):
    """Revokes one device, or every device of a user that is not revoked yet, inside the caller's
    write transaction; answers how many."""
    column, value = ("id", device_id) if device_id is not None else ("user_id", user_id)
    return db.execute("UPDATE devices SET revoked = 1, revoked_at = ? WHERE %s = ? AND revoked = 0" % column,
                      (now(), value)).rowcount


def wrong_pin(app, device_id, limit):
    """Counts a wrong PIN on the device; at `limit` the device is revoked. Answers how many
    attempts are left (0: revoked)."""
    with app.store.write() as db:
        db.execute("UPDATE devices SET wrong_pins = wrong_pins + 1 WHERE id = ?", (device_id,))
        count = db.execute("SELECT wrong_pins FROM devices WHERE id = ?", (device_id,)).fetchone()["wrong_pins"]
        if count >= limit:
            db.execute("UPDATE devices SET revoked = 1, revoked_at = ? WHERE id = ?", (now(), device_id))
        return max(limit - count, 0)


def right_pin(app, device_id):
    with app.store.write() as db:
        db.execute("UPDATE devices SET wrong_pins = 0 WHERE id = ?", (device_id,))
