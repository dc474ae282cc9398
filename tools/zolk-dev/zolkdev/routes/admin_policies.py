"""The retention policy and the training material, as the administrators' retention screen manages
them (an administrator's device only, see admin.py):
  GET  /api/v1/admin/policies                  {key: value} for every key that has one (policies.py)
  POST /api/v1/admin/policies                  {"key", "value"}: one key, checked on its own; a bad
                                               key or value answers 400 with a Dutch detail and
                                               changes nothing; a change is written to the audit
                                               log as policy_changed
  GET  /api/v1/admin/flywheel                  {"paren": [{"id", "conversation_id", "gebruiker",
                                               "created_at", "verslag_tekens"}], "totaal"}, newest
                                               first; metadata only, never the report's text
  POST /api/v1/admin/flywheel/{id}/delete      one pair (404 when it is gone)
  POST /api/v1/admin/flywheel/delete_all       every pair: {"verwijderd"}

Training pairs are a stand-in: nothing here makes them, they come from the fixture area
"trainingsparen": [{"gesprek": 3, "gebruiker": 2, "verslag_tekens": 4210, "created_at": "..." (or
"dagen_terug", "tijd")}, ...], which replaces every pair.
"""
from zolkdev import admin, audit, moments, policies, users
from zolkdev.core import BadRequest, Response

_TABLE = ("CREATE TABLE IF NOT EXISTS training_pairs ("
          " id INTEGER PRIMARY KEY AUTOINCREMENT,"
          " conversation_id INTEGER NOT NULL,"
          " user_id INTEGER,"
          " created_at TEXT NOT NULL,"
          " report_chars INTEGER NOT NULL)")


def _get(req, device):
    return Response.json(policies.all_of(req.app.store.read()))


def _post(req, device):
    body = req.json_object()
    if not isinstance(body.get("key"), str) or "value" not in body:
        raise BadRequest("Verwacht een object met key en value.")
    key = body["key"]
    value = policies.checked(key, body["value"])
    with req.app.store.write() as db:
        before = policies.all_of(db).get(key)
        policies.put(db, key, value)
        if before != value:
            audit.write(db, device["user_id"], "policy_changed", key, {"value": value})
    return Response.json({"key": key, "value": value})


def _pairs(req, device):
    rows = req.app.store.read().execute(
        "SELECT p.id, p.conversation_id, u.name, p.created_at, p.report_chars FROM training_pairs p"
        " LEFT JOIN users u ON u.id = p.user_id ORDER BY p.created_at DESC, p.id DESC").fetchall()
    pairs = [{"id": r["id"], "conversation_id": r["conversation_id"], "gebruiker": r["name"], "created_at": r["created_at"],
              "verslag_tekens": r["report_chars"]} for r in rows]
    return Response.json({"paren": pairs, "totaal": len(pairs)})


def _delete_pair(req, device):
    pid = req.params["id"]
    with req.app.store.write() as db:
        row = db.execute("SELECT id, conversation_id FROM training_pairs WHERE id = ?",
                         (int(pid) if pid.isdigit() else None,)).fetchone()
        if row is None:
            return Response.json({"detail": "Dit trainingspaar bestaat niet (meer)."}, 404)
        db.execute("DELETE FROM training_pairs WHERE id = ?", (row["id"],))
        audit.write(db, device["user_id"], "flywheel_pair_deleted", row["id"], {"conversation_id": row["conversation_id"]})
    return Response.json({"ok": True})


def _delete_all(req, device):
    with req.app.store.write() as db:
        count = db.execute("DELETE FROM training_pairs").rowcount
        audit.write(db, device["user_id"], "flywheel_cleared", None, {"aantal": count})
    return Response.json({"verwijderd": count})


def _load_pairs(db, data):
    if not isinstance(data, list) or not all(isinstance(p, dict) for p in data):
        raise BadRequest("trainingsparen: een lijst van paren")
    rows = []
    for p in data:
        cid, uid, chars = p.get("gesprek"), p.get("gebruiker"), p.get("verslag_tekens", 0)
        if not isinstance(cid, int) or isinstance(cid, bool) or cid < 1:
            raise BadRequest("trainingsparen: gesprek is een gespreknummer")
        if uid is not None and (not isinstance(uid, int) or isinstance(uid, bool) or not users.exists(db, uid)):
            raise BadRequest("trainingsparen: gebruiker is het id van een bestaande gebruiker")
        if not isinstance(chars, int) or isinstance(chars, bool) or chars < 0:
            raise BadRequest("trainingsparen: verslag_tekens is een getal vanaf 0")
        rows.append((cid, uid, moments.of_entry(p, "created_at", "trainingsparen") or moments.now(), chars))
    db.execute("DELETE FROM training_pairs")
    db.executemany("INSERT INTO training_pairs (conversation_id, user_id, created_at, report_chars) VALUES (?, ?, ?, ?)", rows)


def register(app):
    users.setup(app)
    audit.setup(app)
    policies.setup(app)
    app.store.create(_TABLE)
    app.fixture_area("trainingsparen", _load_pairs)
    admin.route(app, "GET", "/api/v1/admin/policies", _get)
    admin.route(app, "POST", "/api/v1/admin/policies", _post)
    admin.route(app, "GET", "/api/v1/admin/flywheel", _pairs)
    admin.route(app, "POST", "/api/v1/admin/flywheel/{id}/delete", _delete_pair)
    admin.route(app, "POST", "/api/v1/admin/flywheel/delete_all", _delete_all)
