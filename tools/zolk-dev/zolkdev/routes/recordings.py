"""Recordings as the client's sync pass uploads them (every route needs a paired device's bearer
token, else 401):
  POST /api/v1/recordings                            {"ctype", "title", "goal", "participants",
                                                     "consent"} -> 201 {"conversation_id": N}
  GET  /api/v1/recordings/{id}/tracks/{track}/chunks -> {"received": [indices held]}
  PUT  /api/v1/recordings/{id}/tracks/{track}/chunks/{index}   one chunk; its X-Chunk-SHA256
                                                     must be the SHA-256 of the body (else 400)
  PUT  /api/v1/recordings/{id}/tracks/{track}        the whole track in one body
  POST /api/v1/recordings/{id}/complete?duration_sec=S         the raw query is kept, and a
                                                     finite S of 0 or more is the conversation's
                                                     duration_sec (its start is the moment of the
                                                     create request); a first completion starts
                                                     the processing stand-in (routes/processing.py)
A create request with an Idempotency-Key header that this device has sent before answers the
conversation that key made (201, the same body), as long as the server still knows it; the key
is kept per device in the table recording_keys. A conversation the server does not know answers
404 {"code": "gesprek_onbekend"}. The track name
is the path segment percent-decoded. Of chunks and tracks only their length and SHA-256 are kept,
per conversation and track, in the tables recordings, recording_chunks and recording_tracks (a
relay instance on the same state folder sees them too).

For tests:
  GET    /__zolk/recordings       every conversation: id, user_id, body (the create request's
                                  body as text), tracks {name: {"chunks": {index: {"size",
                                  "sha256"}}, "whole": {"size", "sha256"} or null}}, complete_query
  DELETE /__zolk/recordings/{id}  forgets one conversation (the server lost it)
"""
import hashlib
import math
from urllib.parse import unquote

from zolkdev import devices
from zolkdev.routes import conversations, processing
from zolkdev.core import BadRequest, Response

_START_FIELDS = (("ctype", (str,)), ("title", (str, type(None))), ("goal", (str, type(None))),
                 ("participants", (str, type(None))), ("consent", (bool,)))

_TABLES = (
    "CREATE TABLE IF NOT EXISTS recordings ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " user_id INTEGER NOT NULL,"
    " body TEXT NOT NULL,"
    " complete_query TEXT)",
    "CREATE TABLE IF NOT EXISTS recording_chunks ("
    " recording_id INTEGER NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,"
    " track TEXT NOT NULL, chunk INTEGER NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL,"
    " PRIMARY KEY (recording_id, track, chunk))",
    "CREATE TABLE IF NOT EXISTS recording_tracks ("
    " recording_id INTEGER NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,"
    " track TEXT NOT NULL, size INTEGER NOT NULL, sha256 TEXT NOT NULL,"
    " PRIMARY KEY (recording_id, track))",
    "CREATE TABLE IF NOT EXISTS recording_keys ("
    " device_id INTEGER NOT NULL, key TEXT NOT NULL,"
    " recording_id INTEGER NOT NULL REFERENCES recordings (id) ON DELETE CASCADE,"
    " PRIMARY KEY (device_id, key))",
)


def _create_conversation(app, device, body, body_text, key=None):
    """The one place where a recording becomes a conversation (in the user's list too, under the
    same id); answers its id. With a key the device sent before, the conversation it made."""
    with app.store.write() as db:
        if key is not None:
            known = db.execute("SELECT recording_id FROM recording_keys WHERE device_id = ? AND key = ?",
                               (device["id"], key)).fetchone()
            if known:
                return known["recording_id"]
        user_id = device["user_id"]
        last = db.execute("SELECT COALESCE(MAX(id), 0) FROM recordings").fetchone()[0]
        cid = conversations.add(db, user_id, body["ctype"], body["title"], after=last)
        db.execute("INSERT INTO recordings (id, user_id, body) VALUES (?, ?, ?)", (cid, user_id, body_text))
        if key is not None:
            db.execute("INSERT INTO recording_keys (device_id, key, recording_id) VALUES (?, ?, ?)",
                       (device["id"], key, cid))
        return cid


def _known(app, cid):
    return app.store.read().execute("SELECT 1 FROM recordings WHERE id = ?", (cid,)).fetchone() is not None


def _received(app, cid, track):
    rows = app.store.read().execute(
        "SELECT chunk FROM recording_chunks WHERE recording_id = ? AND track = ? ORDER BY chunk", (cid, track))
    return [row["chunk"] for row in rows]


def _snapshot(app):
    db = app.store.read()
    out = []
    for r in db.execute("SELECT id, user_id, body, complete_query FROM recordings ORDER BY id"):
        tracks = {}
        for c in db.execute("SELECT track, chunk, size, sha256 FROM recording_chunks WHERE recording_id = ?"
                            " ORDER BY track, chunk", (r["id"],)):
            entry = tracks.setdefault(c["track"], {"chunks": {}, "whole": None})
            entry["chunks"][str(c["chunk"])] = {"size": c["size"], "sha256": c["sha256"]}
        for t in db.execute("SELECT track, size, sha256 FROM recording_tracks WHERE recording_id = ?", (r["id"],)):
            tracks.setdefault(t["track"], {"chunks": {}, "whole": None})["whole"] = {"size": t["size"],
                                                                                    "sha256": t["sha256"]}
        out.append({"id": r["id"], "user_id": r["user_id"], "body": r["body"], "tracks": tracks,
                    "complete_query": r["complete_query"]})
    return out


def _device(req):
    auth = req.headers.get("Authorization", "")
    return devices.find(req.app, auth[len("Bearer "):]) if auth.startswith("Bearer ") else None


def _unauthorized():
    return Response.json({"detail": "onbekend apparaat"}, 401)


def _unknown():
    return Response.json({"detail": "gesprek onbekend", "code": "gesprek_onbekend"}, 404)


def _number(text, what):
    if not text.isdigit():
        raise BadRequest("%s moet een getal zijn" % what)
    return int(text)


def _conversation(req):
    """(device, conversation id, error response): the response is set when the request fails."""
    device = _device(req)
    if device is None:
        return None, None, _unauthorized()
    cid = _number(req.params["id"], "id")
    if not _known(req.app, cid):
        return device, cid, _unknown()
    return device, cid, None


def _create(req):
    device = _device(req)
    if device is None:
        return _unauthorized()
    body = req.json_object()
    if list(body) != [name for name, _ in _START_FIELDS]:
        raise BadRequest("verwacht de velden %s" % ", ".join(name for name, _ in _START_FIELDS))
    for name, types in _START_FIELDS:
        if not isinstance(body[name], types):
            raise BadRequest("veld %s heeft het verkeerde type" % name)
    cid = _create_conversation(req.app, device, body, req.body().decode(),
                               req.headers.get("Idempotency-Key") or None)
    return Response.json({"conversation_id": cid}, 201)


def _chunks(req):
    _, cid, refused = _conversation(req)
    if refused:
        return refused
    return Response.json({"received": _received(req.app, cid, unquote(req.params["track"]))})


def _put_chunk(req):
    _, cid, refused = _conversation(req)
    if refused:
        return refused
    index = _number(req.params["index"], "index")
    body = req.body()
    digest = hashlib.sha256(body).hexdigest()
    if req.headers.get("X-Chunk-SHA256") != digest:
        return Response.json({"detail": "X-Chunk-SHA256 past niet bij de chunk"}, 400)
    with req.app.store.write() as db:
        db.execute("INSERT OR REPLACE INTO recording_chunks (recording_id, track, chunk, size, sha256)"
                   " VALUES (?, ?, ?, ?, ?)", (cid, unquote(req.params["track"]), index, len(body), digest))
    return Response.json({"index": index, "size": len(body)})


def _put_track(req):
    _, cid, refused = _conversation(req)
    if refused:
        return refused
    body = req.body()
    with req.app.store.write() as db:
        db.execute("INSERT OR REPLACE INTO recording_tracks (recording_id, track, size, sha256) VALUES (?, ?, ?, ?)",
                   (cid, unquote(req.params["track"]), len(body), hashlib.sha256(body).hexdigest()))
    return Response.json({"size": len(body)})


def _duration(args):
    """The completion's duration_sec as seconds; None when absent, unreadable, negative or not finite."""
    try:
        seconds = float(args.get("duration_sec", [""])[0])
    except ValueError:
        return None
    return seconds if math.isfinite(seconds) and seconds >= 0 else None


def _complete(req):
    _, cid, refused = _conversation(req)
    if refused:
        return refused
    duration = _duration(req.args)
    with req.app.store.write() as db:
        db.execute("UPDATE recordings SET complete_query = ? WHERE id = ?", (req.query, cid))
        if duration is not None:
            db.execute("UPDATE conversations SET duration_sec = ? WHERE id = ?", (duration, cid))
    processing.after_upload(req.app, cid, req.query)
    return Response.json({"conversation_id": cid})


def _list(req):
    return Response.json({"recordings": _snapshot(req.app)})


def _forget(req):
    with req.app.store.write() as db:
        gone = db.execute("DELETE FROM recordings WHERE id = ?", (_number(req.params["id"], "id"),)).rowcount
    return Response.json({"forgotten": gone > 0})


def register(app):
    app.store.create(*_TABLES)
    app.route("POST", "/api/v1/recordings", _create)
    app.route("GET", "/api/v1/recordings/{id}/tracks/{track}/chunks", _chunks)
    app.route("PUT", "/api/v1/recordings/{id}/tracks/{track}/chunks/{index}", _put_chunk)
    app.route("PUT", "/api/v1/recordings/{id}/tracks/{track}", _put_track)
    app.route("POST", "/api/v1/recordings/{id}/complete", _complete)
    app.route("GET", "/__zolk/recordings", _list)
    app.route("DELETE", "/__zolk/recordings/{id}", _forget)
