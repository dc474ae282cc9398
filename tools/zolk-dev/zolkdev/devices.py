"""The paired devices, kept in devices.json in the state folder. Only a hash of each device
token is stored."""
import hashlib
import json
import os
import threading

_lock = threading.Lock()


def _path(app):
    return os.path.join(app.state_dir, "devices.json")


def _load(app):
    try:
        with open(_path(app)) as f:
            return json.load(f)
    except FileNotFoundError:
        return {"next_user_id": 1, "devices": []}


def _hash(token):
    return hashlib.sha256(token.encode()).hexdigest()


def add(app, token, device_name, platform):
    """Registers a device; answers its user id."""
    with _lock:
        data = _load(app)
        user_id = data["next_user_id"]
        data["next_user_id"] = user_id + 1
        data["devices"].append({"user_id": user_id, "device_name": device_name, "platform": platform,
                                "token_sha256": _hash(token)})
        tmp = _path(app) + ".tmp"
        with open(tmp, "w") as f:
            json.dump(data, f, indent=2)
        os.replace(tmp, _path(app))
    return user_id


def find(app, token):
    """The device record of a bearer token, or None."""
    digest = _hash(token)
    with _lock:
        for d in _load(app)["devices"]:
            if d["token_sha256"] == digest:
                return d
    return None
