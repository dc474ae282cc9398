"""The paired devices, in the table `devices` of the store. Only a hash of each device token is
kept. A devices.json of an older state folder is taken over once and then removed."""
import hashlib
import json
import os


def _hash(token):
    return hashlib.sha256(token.encode()).hexdigest()


def setup(app):
    app.store.create(
        "CREATE TABLE IF NOT EXISTS devices ("
        " user_id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " device_name TEXT NOT NULL,"
        " platform TEXT,"
        " token_sha256 TEXT NOT NULL UNIQUE)")
    old = os.path.join(app.state_dir, "devices.json")
    with app.store.write() as db:
        # Inside the transaction, so that a second instance on the same folder waits and then
        # finds the file gone.
        if not os.path.exists(old):
            return
        with open(old) as f:
            data = json.load(f)
        for d in data.get("devices", []):
            db.execute("INSERT INTO devices (user_id, device_name, platform, token_sha256) VALUES (?, ?, ?, ?)",
                       (d["user_id"], d["device_name"], d.get("platform"), d["token_sha256"]))
        # User ids go on where the old file stopped, also when its last devices were removed.
        highest = int(data.get("next_user_id", 1)) - 1
        db.execute("INSERT OR IGNORE INTO sqlite_sequence (name, seq) VALUES ('devices', 0)")
        db.execute("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = 'devices'", (highest,))
        os.remove(old)


def add(app, token, device_name, platform):
    """Registers a device; answers its user id."""
    with app.store.write() as db:
        cur = db.execute("INSERT INTO devices (device_name, platform, token_sha256) VALUES (?, ?, ?)",
                         (device_name, platform, _hash(token)))
        return cur.lastrowid


def find(app, token):
    """The device record of a bearer token, or None."""
    row = app.store.read().execute(
        "SELECT user_id, device_name, platform FROM devices WHERE token_sha256 = ?", (_hash(token),)).fetchone()
    return dict(row) if row else None
