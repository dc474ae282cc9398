"""The state of the server itself, for the administrators' overview (an administrator's device
only, see admin.py). zolk-dev makes no back-ups, installs no updates and takes no remote commands:
what it answers about them are stand-ins, and every answer says so in "standin".

  GET  /api/v1/admin/status   {"version" (the organisation's zolk_versie, else "dev"),
                              "storage_free" (free space of the state folder, "12,3 GB"),
                              "storage_warn" (under 1 GB free, or the stand-in says the disk is
                              full), "backup" ({"ok", "tijdstip"}; null or absent as the stand-in
                              says), "queue" (the processing stand-in's jobs: [{"id" (the
                              conversation), "owner" (its employee's name), "state" ("verwerken" or
                              "in_wachtrij")}], those being processed first, then the waiting ones
                              in their order), "update" ({"versie", "automatisch", "laatste_update",
                              "laatste_poging", "handmatig": {"bezig"}}), "opdracht_op_afstand"
                              ({"toegestaan", "laatste"}), "standin"}
  POST /api/v1/admin/update/nu  {"uitkomst": "gestart" (a manual run starts and is busy for
                              RUN_SECONDS), "al_bezig" (one runs), "te_snel" (one started less than
                              ten minutes ago) or "geen_update" (the stand-in knows no target
                              version)}. A run ends as a refused update ("geweigerd", its reason
                              saying that zolk-dev only plays it). A run that starts is written to
                              the audit log as update_handmatig_gestart ({"versie": its target}).
  POST /api/v1/admin/jobs/{id}/prioritize  moves a waiting job before the other waiting ones;
                              404 with a Dutch detail for no such job, 409 for one being processed

Remote commands are allowed unless the policy opdrachten_op_afstand says false (remote_allowed).

Fixture area "serverstatus" (replaces the stand-ins and ends a manual run; null: the defaults): {"backup": {"ok": true,
"tijdstip": "…"} or {"ok": false, "dagen_terug": 0, "tijd": "03:00"} or null (absent: no backup
key in the answer), "opslag_vol": true, "update": {"automatisch", "laatste_update",
"laatste_poging", "handmatig": false (an older server without the manual run)}, "opdracht":
{"actie", "uitkomst", "reden", "moment"} or null}. Without it: last night's back-up succeeded, the
last check at 04:15 found the server current, automatic updates on, no remote command yet.

For tests: POST /__zolk/update/klaar ends a manual run at once; {"vergeet": true} also forgets
when it started, so that the next one is not too soon.
"""
import json
import shutil
import threading
import time
from datetime import datetime, timedelta

from zolkdev import admin, audit, moments, policies
from zolkdev.core import BadRequest, Response

STANDIN = ("zolk-dev speelt de back-up, de updates en de opdrachten op afstand na; er gebeurt niets echt. "
           "De wachtrij is die van de verwerking die zolk-dev naspeelt.")
RUN_SECONDS = 20
TOO_SOON_SECONDS = 600
LOW_SPACE = 1 << 30
RUN_REFUSED = "zolk-dev installeert geen updates en speelt dit alleen na"

_TABLES = (
    "CREATE TABLE IF NOT EXISTS server_standin (id INTEGER PRIMARY KEY CHECK (id = 1), data TEXT NOT NULL)",
    # The order of waiting jobs moved forward: a lower rank goes first; a row counts only while the
    # job's token is the one it was given for (a new processing of the conversation starts afresh).
    "CREATE TABLE IF NOT EXISTS job_priority (conversation_id INTEGER PRIMARY KEY, token INTEGER NOT NULL,"
    " rank INTEGER NOT NULL)",
)

# The manual run in this process: {"started": epoch s, "ended": bool}.
_run = {}
_lock = threading.Lock()


def _last(hour, minute):
    """The last moment before now at that local time, as ISO text."""
    now = datetime.now().astimezone()
    at = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
    if at > now:
        at -= timedelta(days=1)
    return at.isoformat(timespec="seconds")


def _defaults():
    return {"backup": {"ok": True, "tijdstip": _last(3, 0)}, "opslag_vol": False,
            "update": {"automatisch": True, "laatste_poging": {"moment": _last(4, 15), "uitkomst": "actueel"}},
            "opdracht": None}


def _standin(db):
    row = db.execute("SELECT data FROM server_standin WHERE id = 1").fetchone()
    return json.loads(row["data"]) if row else _defaults()


def _put(db, data):
    db.execute("INSERT OR REPLACE INTO server_standin (id, data) VALUES (1, ?)", (json.dumps(data),))


def _moment(entry, key, area):
    if not isinstance(entry, dict):
        raise BadRequest("%s is een object" % area)
    out = dict(entry)
    if "dagen_terug" in entry or "tijd" in entry:
        out.pop("dagen_terug", None)
        out.pop("tijd", None)
    out[key] = moments.of_entry(entry, key, area)
    return out


def _load(db, data):
    with _lock:
        _run.clear()
    if data is None:
        db.execute("DELETE FROM server_standin")
        return
    if not isinstance(data, dict):
        raise BadRequest("serverstatus is een object")
    out = {"opslag_vol": bool(data.get("opslag_vol", False))}
    if "backup" in data:
        out["backup"] = None if data["backup"] is None else _moment(data["backup"], "tijdstip", "serverstatus.backup")
    update = data.get("update", {})
    if not isinstance(update, dict):
        raise BadRequest("serverstatus.update is een object")
    update = dict(update)
    for key in ("laatste_update", "laatste_poging"):
        if update.get(key) is not None:
            update[key] = _moment(update[key], "moment", "serverstatus.update." + key)
    out["update"] = update
    opdracht = data.get("opdracht")
    out["opdracht"] = None if opdracht is None else _moment(opdracht, "moment", "serverstatus.opdracht")
    _put(db, out)


def version(db):
    org = db.execute("SELECT zolk_versie FROM organisatie").fetchone()
    return org["zolk_versie"] if org and org["zolk_versie"] else "dev"


def remote_allowed(db):
    """Whether remote commands are allowed: the policy opdrachten_op_afstand, unless it is false."""
    return policies.get(db, "opdrachten_op_afstand") is not False


def _finish_run(app):
    """Ends a manual run whose time is over (or every one, when forced): it is written down as a
    refused update of the stand-in's target."""
    with app.store.write() as db:
        data = _standin(db)
        update = data.setdefault("update", {})
        previous = update.get("laatste_poging") or {}
        attempt = {"moment": moments.now(), "uitkomst": "geweigerd", "reden": RUN_REFUSED}
        if previous.get("doel"):
            attempt["doel"] = previous["doel"]
        update["laatste_poging"] = attempt
        _put(db, data)


def _busy(app, force_end=False):
    with _lock:
        if not _run or _run.get("ended"):
            return False
        if not force_end and time.time() < _run["started"] + RUN_SECONDS:
            return True
        _run["ended"] = True
    _finish_run(app)
    return False


def update_block(app, db):
    bezig = _busy(app)
    update = _standin(db).get("update") or {}
    block = {"versie": version(db), "automatisch": update.get("automatisch", True)}
    for key in ("laatste_update", "laatste_poging"):
        if update.get(key) is not None:
            block[key] = update[key]
    if update.get("handmatig", True) is not False:
        block["handmatig"] = {"bezig": bezig}
    return block


def update_check(app):
    """The last update check for the connection answer: {"tijd", "status", "naar", "reden"}, or None."""
    _busy(app)
    db = app.store.read()
    attempt = (_standin(db).get("update") or {}).get("laatste_poging")
    if not attempt or not attempt.get("moment"):
        return None
    check = {"tijd": attempt["moment"], "status": attempt.get("uitkomst") or "actueel"}
    if attempt.get("doel"):
        check["naar"] = attempt["doel"]
    if attempt.get("reden"):
        check["reden"] = attempt["reden"]
    return check


def _free_text(n):
    gb = n / 1e9
    if gb >= 1:
        return ("%.1f GB" % gb).replace(".", ",")
    return "%d MB" % (n // 1_000_000)


def _queue(db):
    rows = db.execute(
        "SELECT j.conversation_id, j.step, j.token, u.name, p.rank FROM processing_jobs j"
        " JOIN conversations c ON c.id = j.conversation_id LEFT JOIN users u ON u.id = c.owner"
        " LEFT JOIN job_priority p ON p.conversation_id = j.conversation_id AND p.token = j.token").fetchall()
    running = [r for r in rows if r["step"] > 0]
    waiting = [r for r in rows if r["step"] == 0]
    running.sort(key=lambda r: r["token"])
    waiting.sort(key=lambda r: (r["rank"] is None, r["rank"] if r["rank"] is not None else 0, r["token"]))
    return [{"id": r["conversation_id"], "owner": r["name"] or "", "state": "verwerken" if r["step"] > 0 else "in_wachtrij"}
            for r in running + waiting]


def _status(req, device):
    app = req.app
    db = app.store.read()
    update = update_block(app, db)
    data = _standin(db)
    free = shutil.disk_usage(app.state_dir).free
    answer = {"version": version(db), "storage_warn": bool(data.get("opslag_vol")) or free < LOW_SPACE,
              "storage_free": _free_text(free)}
    if "backup" in data:
        answer["backup"] = data["backup"]
    answer["queue"] = _queue(db)
    answer["update"] = update
    answer["opdracht_op_afstand"] = {"toegestaan": remote_allowed(db)}
    if data.get("opdracht"):
        answer["opdracht_op_afstand"]["laatste"] = data["opdracht"]
    answer["standin"] = STANDIN
    return Response.json(answer)


def _update_now(req, device):
    app = req.app
    if _busy(app):
        return Response.json({"uitkomst": "al_bezig"})
    with _lock:
        if _run and time.time() < _run["started"] + TOO_SOON_SECONDS:
            return Response.json({"uitkomst": "te_snel"})
    attempt = (_standin(app.store.read()).get("update") or {}).get("laatste_poging") or {}
    if not attempt.get("doel"):
        return Response.json({"uitkomst": "geen_update"})
    with _lock:
        _run.clear()
        _run.update({"started": time.time(), "ended": False})
    with app.store.write() as db:
        audit.write(db, device["user_id"], "update_handmatig_gestart", None, {"versie": attempt["doel"]})
    return Response.json({"uitkomst": "gestart"})


def _prioritize(req, device):
    raw = req.params["id"]
    if not raw.isdigit():
        return Response.json({"detail": "Deze verwerking bestaat niet (meer)."}, 404)
    cid = int(raw)
    with req.app.store.write() as db:
        job = db.execute("SELECT step, token FROM processing_jobs WHERE conversation_id = ?", (cid,)).fetchone()
        if job is None:
            return Response.json({"detail": "Deze verwerking bestaat niet (meer)."}, 404)
        if job["step"] > 0:
            return Response.json({"detail": "Deze verwerking loopt al."}, 409)
        first = db.execute("SELECT MIN(rank) FROM job_priority").fetchone()[0]
        db.execute("DELETE FROM job_priority WHERE conversation_id NOT IN (SELECT conversation_id FROM processing_jobs)")
        db.execute("INSERT OR REPLACE INTO job_priority (conversation_id, token, rank) VALUES (?, ?, ?)",
                   (cid, job["token"], (first or 0) - 1))
    return Response.json({"ok": True})


def _end_run(req):
    body = req.json_object(empty=True)
    _busy(req.app, force_end=True)
    if body.get("vergeet"):
        with _lock:
            _run.clear()
    return Response.json({"bezig": False})


def register(app):
    policies.setup(app)
    audit.setup(app)
    app.store.create(*_TABLES)
    app.fixture_area("serverstatus", _load)
    admin.route(app, "GET", "/api/v1/admin/status", _status)
    admin.route(app, "POST", "/api/v1/admin/update/nu", _update_now)
    admin.route(app, "POST", "/api/v1/admin/jobs/{id}/prioritize", _prioritize)
    app.route("POST", "/__zolk/update/klaar", _end_run)
