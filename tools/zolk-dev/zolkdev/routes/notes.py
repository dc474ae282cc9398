"""The notes of a conversation, as the client's sync pass sends them (a paired device's bearer
token, else 401; a conversation the server does not know: 404 {"code": "gesprek_onbekend"}):
  GET /api/v1/conversations/{id}/notes   -> {"revision": R, "text": T} (0 and "" before any, and
                                         for a conversation of the user's own that no upload
                                         made); another user's answers 404 as an unknown one
  PUT /api/v1/conversations/{id}/notes   {"text", "expected_revision"}: stored as revision R + 1
                                         when expected_revision is the stored R, answering
                                         {"revision": R + 1, "text": T}; otherwise 409
The text and revision per conversation are kept in the table conversation_notes. Other replies
(a 404 without the code, odd bodies) come from faults.

For tests:
  GET /__zolk/notes        every conversation's notes: [{"conversation_id", "revision", "text"}]
  PUT /__zolk/notes/{id}   {"revision": R, "text": T} sets them, as a browser editing them would
"""
from zolkdev.core import BadRequest, Response
from zolkdev.routes import recordings

_TABLES = (
    "CREATE TABLE IF NOT EXISTS conversation_notes ("
    " conversation_id INTEGER PRIMARY KEY REFERENCES recordings (id) ON DELETE CASCADE,"
    " revision INTEGER NOT NULL, text TEXT NOT NULL)",
)


def _stored(db, cid):
    row = db.execute("SELECT revision, text FROM conversation_notes WHERE conversation_id = ?", (cid,)).fetchone()
    return (row["revision"], row["text"]) if row else (0, "")


def _put_stored(db, cid, revision, text):
    db.execute("INSERT OR REPLACE INTO conversation_notes (conversation_id, revision, text) VALUES (?, ?, ?)",
               (cid, revision, text))


def _get(req):
    device, cid, refused = recordings._conversation(req)
    db = req.app.store.read()
    own = device is not None and cid is not None and db.execute(
        "SELECT 1 FROM conversations WHERE id = ? AND owner = ?", (cid, device["user_id"])).fetchone() is not None
    if refused:
        # A conversation of the user's own that no upload made (a data set's) has no notes yet.
        return Response.json({"revision": 0, "text": ""}) if own else refused
    upload = db.execute("SELECT user_id FROM recordings WHERE id = ?", (cid,)).fetchone()
    if upload["user_id"] != device["user_id"] and not own:
        return recordings._unknown()
    revision, text = _stored(db, cid)
    return Response.json({"revision": revision, "text": text})


def _put(req):
    _, cid, refused = recordings._conversation(req)
    if refused:
        return refused
    body = req.json_object()
    if list(body) != ["text", "expected_revision"]:
        raise BadRequest("verwacht de velden text, expected_revision")
    text, expected = body["text"], body["expected_revision"]
    if not isinstance(text, str) or not isinstance(expected, int) or isinstance(expected, bool) or expected < 0:
        raise BadRequest("velden met het verkeerde type")
    with req.app.store.write() as db:
        revision, _ = _stored(db, cid)
        if expected != revision:
            return Response.json({"detail": "de notities zijn intussen gewijzigd", "revision": revision}, 409)
        _put_stored(db, cid, revision + 1, text)
    return Response.json({"revision": revision + 1, "text": text})


def _list(req):
    rows = req.app.store.read().execute(
        "SELECT conversation_id, revision, text FROM conversation_notes ORDER BY conversation_id")
    return Response.json({"notes": [dict(r) for r in rows]})


def _set(req):
    body = req.json_object()
    if not isinstance(body.get("revision"), int) or not isinstance(body.get("text"), str):
        raise BadRequest("verwacht revision en text")
    with req.app.store.write() as db:
        _put_stored(db, recordings._number(req.params["id"], "id"), body["revision"], body["text"])
    return Response.json({"set": True})


def register(app):
    # The reference to recordings is checked on writing, once that table exists too.
    app.store.create(*_TABLES)
    app.route("GET", "/api/v1/conversations/{id}/notes", _get)
    app.route("PUT", "/api/v1/conversations/{id}/notes", _put)
    app.route("GET", "/__zolk/notes", _list)
    app.route("PUT", "/__zolk/notes/{id}", _set)
