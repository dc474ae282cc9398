"""The organisation's dictionary: spoken terms and the written form to use for each (an
administrator's device only, see admin.py). An entry is keyed by its spoken term trimmed and in
lower case: case does not count, accents do ("cafe" and "café" are two entries).
  GET    /api/v1/dictionary              [{"spoken", "written"}], by key
  POST   /api/v1/dictionary              {"spoken", "written"}: adds the entry, or replaces the
                                         one with the same key (its spoken form too)
  POST   /api/v1/dictionary/verwijderen  {"spoken"} -> {"verwijderd": false when it was gone}
  DELETE /api/v1/dictionary/{spoken}     the same, the term percent-encoded in the path (the
                                         form of older servers)
Both texts are trimmed and hold 1 to 200 characters; anything else is refused with 400 and a
Dutch detail. An entry added or replaced, and one removed, are written to the audit log as
dictionary_changed ({"actie": "toegevoegd" or "verwijderd"}, never the terms).

Fixture area "woordenboek": [{"spoken": "mdo", "written": "MDO"}, ...] replaces the dictionary.
"""
from urllib.parse import unquote

from zolkdev import admin, audit
from zolkdev.core import BadRequest, Response

MAX = 200

_TABLE = ("CREATE TABLE IF NOT EXISTS dictionary ("
          " key TEXT PRIMARY KEY,"
          " spoken TEXT NOT NULL,"
          " written TEXT NOT NULL)")


def _text(value, what):
    if not isinstance(value, str) or not value.strip():
        raise BadRequest("Vul %s in." % what)
    if len(value.strip()) > MAX:
        raise BadRequest("Hooguit %d tekens." % MAX)
    return value.strip()


def _key(spoken):
    return spoken.strip().lower()


def _put(db, spoken, written):
    db.execute("INSERT INTO dictionary (key, spoken, written) VALUES (?, ?, ?)"
               " ON CONFLICT(key) DO UPDATE SET spoken = excluded.spoken, written = excluded.written",
               (_key(spoken), spoken, written))


def _list(req, device):
    rows = req.app.store.read().execute("SELECT spoken, written FROM dictionary ORDER BY key")
    return Response.json([dict(r) for r in rows])


def _add(req, device):
    body = req.json_object("Verwacht een object met spoken en written.")
    spoken, written = _text(body.get("spoken"), "de gesproken term"), _text(body.get("written"), "de schrijfwijze")
    with req.app.store.write() as db:
        _put(db, spoken, written)
        audit.write(db, device["user_id"], "dictionary_changed", None, {"actie": "toegevoegd"})
    return Response.json({"ok": True})


def _remove(req, device, spoken):
    if not isinstance(spoken, str) or not spoken.strip():
        raise BadRequest("Vul de gesproken term in.")
    with req.app.store.write() as db:
        gone = db.execute("DELETE FROM dictionary WHERE key = ?", (_key(spoken),)).rowcount
        if gone:
            audit.write(db, device["user_id"], "dictionary_changed", None, {"actie": "verwijderd"})
    return Response.json({"verwijderd": gone > 0})


def _remove_body(req, device):
    return _remove(req, device, req.json_object().get("spoken"))


def _remove_path(req, device):
    return _remove(req, device, unquote(req.params["spoken"]))


def _load(db, data):
    if not isinstance(data, list) or not all(isinstance(e, dict) for e in data):
        raise BadRequest("woordenboek: een lijst van {spoken, written}")
    db.execute("DELETE FROM dictionary")
    for e in data:
        _put(db, _text(e.get("spoken"), "de gesproken term"), _text(e.get("written"), "de schrijfwijze"))


def register(app):
    audit.setup(app)
    app.store.create(_TABLE)
    app.fixture_area("woordenboek", _load)
    admin.route(app, "GET", "/api/v1/dictionary", _list)
    admin.route(app, "POST", "/api/v1/dictionary", _add)
    admin.route(app, "POST", "/api/v1/dictionary/verwijderen", _remove_body)
    admin.route(app, "DELETE", "/api/v1/dictionary/{spoken}", _remove_path)
