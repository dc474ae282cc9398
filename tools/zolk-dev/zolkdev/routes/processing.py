"""A stand-in for the Zolk's processing of a conversation, started by a completed upload and by a
request for a new processing (for the signed-in user's own conversations; else 404 with a Dutch
detail, 401 without a paired device's bearer token):
  POST /api/v1/conversations/{id}/reprocess   {} -> 202 {"status": "in_wachtrij"}; 409 with a
                                              Dutch detail while a processing runs, or when
                                              neither the recording nor a transcript is left
A processing is queued ("in_wachtrij") and then goes through these steps, each sent to every
open event stream as a "job" event ({"conversation_id", "state", "title"}) and a "progress"
event ({"conversation_id", "msg"}) whose texts say that zolk-dev plays it:
  1 "verwerken"            status "verwerken"
  2 "transcript_klaar"     the stand-in's transcript lines, unless the conversation has some
  3-5                      progress only: writing, checking, linking sources
  6 "klaar"                a new report version of fixed sentences per section of the
                           conversation's type (zolkdev/standin.py), status "te_reviewen"
With --processing-step-ms N (scripts/run-client: a few seconds) every step follows the one
before after N ms; without it (tests) a step waits for the control route. A running processing
is kept in the table processing_jobs, so a restart goes on where it stood.

For tests:
  POST /__zolk/processing/{id}/start  queues a processing, as an upload does (404: no such
                                      conversation)
  POST /__zolk/processing/{id}/step   the next step at once ({"mislukt": "text"}: the processing
                                      fails there, status "mislukt" with that error); answers
                                      {"stap": "verwerken" … "klaar" or "mislukt", "status"}
  GET  /__zolk/processing             the running processings: [{"conversation_id", "step"}]
"""
import math
import threading

from zolkdev import reports, standin
from zolkdev.core import BadRequest, Response
from zolkdev.routes import events

_TABLES = (
    "CREATE TABLE IF NOT EXISTS processing_jobs ("
    " conversation_id INTEGER PRIMARY KEY REFERENCES conversations (id) ON DELETE CASCADE,"
    " step INTEGER NOT NULL, token INTEGER NOT NULL)",
)

# (name, job state or None, progress text) per step after the queue; the last one finishes.
STEPS = (
    ("verwerken", "verwerken", "Opname uitwerken (zolk-dev speelt dit na; er luistert niemand)"),
    ("transcript_klaar", "transcript_klaar", "Transcript verwerken (zolk-dev speelt dit na)"),
    ("schrijven", None, "Verslag schrijven uit vaste zinnen (zolk-dev speelt dit na)"),
    ("controleren", None, "Verslag controleren (zolk-dev speelt dit na)"),
    ("koppelen", None, "Bronregels koppelen (zolk-dev speelt dit na)"),
    ("klaar", "klaar", None),
)

_lock = threading.Lock()


def _conversation(db, cid):
    row = db.execute("SELECT * FROM conversations WHERE id = ?", (cid,)).fetchone()
    return dict(row) if row else None


def _announce(cid, title, state, msg):
    if state:
        events.push("job", {"conversation_id": cid, "state": state, "title": title or ""})
    if msg:
        events.push("progress", {"conversation_id": cid, "msg": msg})


def _schedule(app, cid, token, step):
    delay = getattr(app, "processing_step_ms", 0)
    if delay <= 0:
        return
    timer = threading.Timer(delay / 1000, _advance, (app, cid, token, step))
    timer.daemon = True
    timer.start()


def start(app, cid, duration_sec=None):
    """Queues a processing of conversation `cid` (a new one replaces one that ran)."""
    with _lock:
        with app.store.write() as db:
            conv = _conversation(db, cid)
            if conv is None:
                return False
            last = db.execute("SELECT COALESCE(MAX(token), 0) FROM processing_jobs").fetchone()[0]
            token = last + 1
            db.execute("INSERT OR REPLACE INTO processing_jobs (conversation_id, step, token) VALUES (?, 0, ?)", (cid, token))
            if duration_sec is not None:
                db.execute("UPDATE conversations SET duration_sec = ? WHERE id = ?", (duration_sec, cid))
            db.execute("UPDATE conversations SET status = 'in_wachtrij' WHERE id = ?", (cid,))
            details = reports.details(db, cid)
            if details["error"] is not None:
                details["error"] = None
                reports.put_details(db, cid, details)
    _announce(cid, conv["title"], "in_wachtrij", None)
    _schedule(app, cid, token, 0)
    return True


def _advance(app, cid, token=None, expected=None, failure=None):
    """One step of the processing of `cid`; with `token` and `expected` only when it still
    stands there (a timer of an earlier processing, or one overtaken by the control route, does
    nothing). Answers (step name, status) or None."""
    with _lock:
        with app.store.write() as db:
            job = db.execute("SELECT step, token FROM processing_jobs WHERE conversation_id = ?", (cid,)).fetchone()
            conv = _conversation(db, cid)
            if job is None or conv is None or (token is not None and (job["token"] != token or job["step"] != expected)):
                return None
            step = job["step"]
            if failure is not None:
                details = reports.details(db, cid)
                details["error"] = failure
                reports.put_details(db, cid, details)
                db.execute("UPDATE conversations SET status = 'mislukt' WHERE id = ?", (cid,))
                db.execute("DELETE FROM processing_jobs WHERE conversation_id = ?", (cid,))
                name, state, msg, status = "mislukt", "mislukt", None, "mislukt"
            else:
                name, state, msg = STEPS[step]
                status = conv["status"]
                if state == "verwerken":
                    status = "verwerken"
                elif state == "transcript_klaar":
                    details = reports.details(db, cid)
                    if not details["transcript_lines"]:
                        details["transcript_lines"] = [dict(line) for line in standin.TRANSCRIPT]
                        reports.put_details(db, cid, details)
                elif state == "klaar":
                    details = reports.details(db, cid)
                    newest = reports.latest(db, cid)
                    version = (newest["version"] if newest else 0) + 1
                    db.execute("INSERT INTO conversation_reports (conversation_id, version, markdown, created_at)"
                               " VALUES (?, ?, ?, ?)", (cid, version, standin.report(conv["ctype"], conv["title"]), reports.now()))
                    details["annotations"] = standin.annotations(details["transcript_lines"])
                    reports.put_details(db, cid, details)
                    status = "te_reviewen"
                db.execute("UPDATE conversations SET status = ? WHERE id = ?", (status, cid))
                if state == "klaar":
                    db.execute("DELETE FROM processing_jobs WHERE conversation_id = ?", (cid,))
                else:
                    db.execute("UPDATE processing_jobs SET step = ? WHERE conversation_id = ?", (step + 1, cid))
    _announce(cid, conv["title"], state, msg)
    if name not in ("klaar", "mislukt"):
        _schedule(app, cid, job["token"], step + 1)
    return name, status


def _reprocess(req):
    _, conv, refused = reports.own_conversation(req)
    if refused:
        return refused
    cid = conv["id"]
    db = req.app.store.read()
    if db.execute("SELECT 1 FROM processing_jobs WHERE conversation_id = ?", (cid,)).fetchone():
        return Response.json({"detail": "Dit gesprek wordt al verwerkt."}, 409)
    details = reports.details(db, cid)
    if details["audio_deleted_at"] and not details["transcript_lines"]:
        return Response.json({"detail": "Er is geen opname en geen transcript meer op de Zolk; opnieuw verwerken kan niet."}, 409)
    start(req.app, cid)
    return Response.json({"status": "in_wachtrij"}, 202)


def after_upload(app, cid, query):
    """A completed upload starts the processing of its just recorded conversation (the
    completion itself stores the duration it told); a completion sent again later starts
    nothing."""
    conv = _conversation(app.store.read(), cid)
    if conv is None or conv["status"] != "opgenomen":
        return
    start(app, cid)


def _number(req):
    raw = req.params["id"]
    if not raw.isdigit():
        raise BadRequest("id moet een getal zijn")
    return int(raw)


def _start(req):
    if not start(req.app, _number(req)):
        return Response.json({"detail": "onbekend gesprek"}, 404)
    return Response.json({"status": "in_wachtrij"})


def _step(req):
    cid = _number(req)
    failure = req.json_object(empty=True).get("mislukt")
    if failure is not None and not isinstance(failure, str):
        raise BadRequest("mislukt is een tekst")
    done = _advance(req.app, cid, failure=failure)
    if done is None:
        return Response.json({"detail": "voor dit gesprek loopt geen verwerking"}, 404)
    return Response.json({"stap": done[0], "status": done[1]})


def _list(req):
    rows = req.app.store.read().execute("SELECT conversation_id, step FROM processing_jobs ORDER BY conversation_id")
    return Response.json({"processing": [dict(r) for r in rows]})


def _resume(app):
    for row in app.store.read().execute("SELECT conversation_id, step, token FROM processing_jobs"):
        _schedule(app, row["conversation_id"], row["token"], row["step"])


def register(app):
    reports.setup(app)
    app.store.create(*_TABLES)
    app.route("POST", "/api/v1/conversations/{id}/reprocess", _reprocess)
    app.route("POST", "/__zolk/processing/{id}/start", _start)
    app.route("POST", "/__zolk/processing/{id}/step", _step)
    app.route("GET", "/__zolk/processing", _list)
    app.on_ready(lambda: _resume(app))
