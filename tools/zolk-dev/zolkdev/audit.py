"""The audit log: one row per thing that happened on this server (table `audit_log`: id, ts, actor,
event, subject, detail_json). Rows are only ever added, by the routes where it happens, inside their
own write transaction (write(db, ...)), so an entry exists exactly when the change does. The log
holds metadata only: numbers, keys and codes, never a conversation's title or text.

Fixture area "activiteiten": [{"actor": 2 (or null: the server itself), "event": "report_approved",
"subject": 14, "details": {...} (or a text, kept as it is), "ts": "2026-03-03T09:15:00+01:00" (or
"dagen_terug": 1, "tijd": "14:30")}, ...], oldest first: the list replaces the whole log.
"""
import json

from zolkdev import moments
from zolkdev.core import BadRequest

_TABLE = ("CREATE TABLE IF NOT EXISTS audit_log ("
          " id INTEGER PRIMARY KEY AUTOINCREMENT,"
          " ts TEXT NOT NULL,"
          " actor INTEGER,"
          " event TEXT NOT NULL,"
          " subject TEXT,"
          " detail_json TEXT)")


def setup(app):
    if "activiteiten" not in app.fixture_areas:
        app.store.create(_TABLE)
        app.fixture_area("activiteiten", _load)


def write(db, actor, event, subject=None, details=None, ts=None):
    """Adds one entry inside the caller's write transaction."""
    db.execute("INSERT INTO audit_log (ts, actor, event, subject, detail_json) VALUES (?, ?, ?, ?, ?)",
               (ts or moments.now(), actor, event, None if subject is None else str(subject),
                None if details is None else (details if isinstance(details, str) else json.dumps(details, ensure_ascii=False))))


def subject_value(text):
    """A stored subject as the API gives it: a number when it is one."""
    return int(text) if isinstance(text, str) and text.isdigit() else text


def entry(row):
    """The API form of a row: {id, ts, actor, event, subject, detail_json}."""
    raw = row["detail_json"]
    try:
        details = None if raw is None else json.loads(raw)
    except ValueError:
        details = raw
    return {"id": row["id"], "ts": row["ts"], "actor": row["actor"], "event": row["event"],
            "subject": subject_value(row["subject"]), "detail_json": details}


def _load(db, data):
    if not isinstance(data, list) or not all(isinstance(e, dict) for e in data):
        raise BadRequest("activiteiten: een lijst van gebeurtenissen")
    rows = []
    for e in data:
        actor, event, subject, details = e.get("actor"), e.get("event"), e.get("subject"), e.get("details")
        if actor is not None and (not isinstance(actor, int) or isinstance(actor, bool)):
            raise BadRequest("activiteiten: actor is een gebruikers-id of null")
        if not isinstance(event, str) or not event:
            raise BadRequest("activiteiten: event is een tekst")
        if subject is not None and (not isinstance(subject, (str, int)) or isinstance(subject, bool)):
            raise BadRequest("activiteiten: subject is een tekst of een getal")
        rows.append((moments.of_entry(e, "ts", "activiteiten") or moments.now(), actor, event, subject, details))
    db.execute("DELETE FROM audit_log")
    db.execute("DELETE FROM sqlite_sequence WHERE name = 'audit_log'")
    for ts, actor, event, subject, details in rows:
        write(db, actor, event, subject, details, ts)
