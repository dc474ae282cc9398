"""What an administrator may do with another employee's conversation, from the activity log (an
administrator's device only, see admin.py). Only metadata goes out, never a title or a text:
  GET  /api/v1/admin/bewaarblokkades                     {"aantal"}: conversations under a
                                                         retention block
  GET  /api/v1/admin/conversations/{id}/meta             {"id", "started_at", "medewerker", "ctype",
                                                         "status", "audio_deleted_at",
                                                         "bewaarblokkade_at"}
  POST /api/v1/conversations/{id}/bewaarblokkade/opheffen   lifts the block (409 when there is none)
  POST /api/v1/conversations/{id}/delete                 {"reden": a code of REASONS}: deletes the
                                                         conversation for good, with its reports,
                                                         transcript, notes and uploaded audio;
                                                         409 while it is under a retention block,
                                                         422 for a reason outside the list
An unknown conversation answers 404. Lifting and deleting are written to the audit log.

A retention block is a stand-in: nothing here sets one, they come from the fixture area
"bewaarblokkades": [{"gesprek": 3, "gezet_at": "..." (or "dagen_terug", "tijd")}, ...], which
replaces every block.
"""
from zolkdev import admin, audit, moments, reports
from zolkdev.core import BadRequest, Response

REASONS = ("verzoek_betrokkene", "ten_onrechte_opgenomen", "toestemming_ingetrokken", "dubbele_opname")
GONE = "Dit gesprek bestaat niet (meer) op de Zolk."

_TABLE = ("CREATE TABLE IF NOT EXISTS retention_blocks ("
          " conversation_id INTEGER PRIMARY KEY REFERENCES conversations (id) ON DELETE CASCADE,"
          " set_at TEXT NOT NULL)")


def _conversation(db, text):
    if not text.isdigit():
        return None
    row = db.execute("SELECT c.id, c.ctype, c.status, c.started_at, u.name, b.set_at FROM conversations c"
                     " JOIN users u ON u.id = c.owner LEFT JOIN retention_blocks b ON b.conversation_id = c.id"
                     " WHERE c.id = ?", (int(text),)).fetchone()
    return dict(row) if row else None


def _count(req, device):
    return Response.json({"aantal": req.app.store.read().execute(
        "SELECT COUNT(*) FROM retention_blocks b JOIN conversations c ON c.id = b.conversation_id").fetchone()[0]})


def _meta(req, device):
    db = req.app.store.read()
    c = _conversation(db, req.params["id"])
    if c is None:
        return Response.json({"detail": GONE}, 404)
    return Response.json({"id": c["id"], "started_at": c["started_at"], "medewerker": c["name"], "ctype": c["ctype"],
                          "status": c["status"], "audio_deleted_at": reports.details(db, c["id"])["audio_deleted_at"],
                          "bewaarblokkade_at": c["set_at"]})


def _lift(req, device):
    with req.app.store.write() as db:
        c = _conversation(db, req.params["id"])
        if c is None:
            return Response.json({"detail": GONE}, 404)
        if c["set_at"] is None:
            return Response.json({"detail": "Dit gesprek heeft geen bewaarblokkade."}, 409)
        db.execute("DELETE FROM retention_blocks WHERE conversation_id = ?", (c["id"],))
        audit.write(db, device["user_id"], "bewaarblokkade_opgeheven", c["id"])
    return Response.json({"ok": True})


def _delete(req, device):
    reason = req.json_object(empty=True).get("reden")
    if reason not in REASONS:
        return Response.json({"detail": "Kies een reden uit de lijst.", "toegestaan": list(REASONS)}, 422)
    with req.app.store.write() as db:
        c = _conversation(db, req.params["id"])
        if c is None:
            return Response.json({"detail": GONE}, 404)
        if c["set_at"] is not None:
            return Response.json({"detail": "Dit gesprek heeft een bewaarblokkade; hef die eerst op."}, 409)
        db.execute("DELETE FROM conversations WHERE id = ?", (c["id"],))
        # The upload's record carries the same id; its tracks and notes go with it.
        db.execute("DELETE FROM recordings WHERE id = ?", (c["id"],))
        audit.write(db, device["user_id"], "conversation_deleted", c["id"],
                    {"reden": reason, "status_bij_wissen": c["status"], "handmatig": True, "door_beheerder": True})
    return Response.json({"ok": True})


def _load_blocks(db, data):
    if not isinstance(data, list) or not all(isinstance(b, dict) for b in data):
        raise BadRequest("bewaarblokkades: een lijst van blokkades")
    rows = []
    for b in data:
        cid = b.get("gesprek")
        if not isinstance(cid, int) or isinstance(cid, bool) \
                or db.execute("SELECT 1 FROM conversations WHERE id = ?", (cid,)).fetchone() is None:
            raise BadRequest("bewaarblokkades: gesprek is het nummer van een bestaand gesprek")
        rows.append((cid, moments.of_entry(b, "gezet_at", "bewaarblokkades") or moments.now()))
    db.execute("DELETE FROM retention_blocks")
    db.executemany("INSERT OR REPLACE INTO retention_blocks (conversation_id, set_at) VALUES (?, ?)", rows)


def register(app):
    audit.setup(app)
    reports.setup(app)
    app.store.create(_TABLE)
    app.fixture_area("bewaarblokkades", _load_blocks)
    admin.route(app, "GET", "/api/v1/admin/bewaarblokkades", _count)
    admin.route(app, "GET", "/api/v1/admin/conversations/{id}/meta", _meta)
    admin.route(app, "POST", "/api/v1/conversations/{id}/bewaarblokkade/opheffen", _lift)
    admin.route(app, "POST", "/api/v1/conversations/{id}/delete", _delete)
