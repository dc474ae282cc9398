"""The organisation's conversations, in the table `conversations` of the store: id, owner (a
user; a user's conversations go with the user), ctype, title, status ("opgenomen",
"in_wachtrij", "verwerken", "te_reviewen", "goedgekeurd", "mislukt", or any other text a test
wants), started_at (ISO 8601 text, or null) and duration_sec (seconds, or null).

  GET /api/v1/conversations   the signed-in user's own, newest first (those without a start
                              last): [{"id", "ctype", "title", "status", "started_at",
                              "duration_sec"}]; started_at and duration_sec are left out when
                              null; 401 without a paired device's bearer token; with ?q=
                              only those in which every word of q occurs (textsearch.py)

add(db, owner, ctype, title, after) creates one inside the caller's write transaction; the
recording upload creates its conversations with it, under the id of its own record.

Fixture area "conversations": [{"id": 1, "owner": 2, "ctype": "intake", "title": "...",
"status": "te_reviewen", "started_at": "2026-03-03T09:15:00+01:00", "duration_sec": 1520}, ...]
(every key but owner optional; "id" a positive number, else the next free one). In place of
started_at a start relative to the day the set is loaded: "dagen_terug": 1, "tijd": "14:30"
(local time of the server). The list replaces every conversation.
"""
import re
from datetime import datetime, timedelta

from zolkdev import devices, textsearch, users
from zolkdev.core import BadRequest, Response

_TABLE = ("CREATE TABLE IF NOT EXISTS conversations ("
          " id INTEGER PRIMARY KEY AUTOINCREMENT,"
          " owner INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
          " ctype TEXT NOT NULL,"
          " title TEXT NOT NULL,"
          " status TEXT NOT NULL,"
          " started_at TEXT,"
          " duration_sec REAL)")

_TIME = re.compile(r"^([01][0-9]|2[0-3]):([0-5][0-9])$")


def add(db, owner, ctype, title, after=0):
    """A conversation of user `owner` that was just recorded (status "opgenomen", started now,
    no duration yet), with an id above every conversation's and above `after`; answers the id.
    Runs inside the caller's `with app.store.write() as db:`."""
    last = db.execute("SELECT COALESCE(MAX(id), 0) FROM conversations").fetchone()[0]
    cur = db.execute("INSERT INTO conversations (id, owner, ctype, title, status, started_at) VALUES (?, ?, ?, ?, 'opgenomen', ?)",
                     (max(last, after) + 1, owner, ctype, title or "", datetime.now().astimezone().isoformat(timespec="seconds")))
    return cur.lastrowid


def _moment(text):
    """The start as an aware moment; None for none or an unreadable one."""
    try:
        return datetime.fromisoformat(text).astimezone()
    except (TypeError, ValueError):
        return None


def _newest_first(row):
    start = _moment(row["started_at"])
    return (start is not None, start.timestamp() if start else 0, row["id"])


def _list(req):
    device = devices.of_request(req)
    if device is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    rows = [dict(r) for r in req.app.store.read().execute(
        "SELECT id, ctype, title, status, started_at, duration_sec FROM conversations WHERE owner = ?",
        (device["user_id"],))]
    terms = textsearch.words(req.args.get("q", [""])[0])
    if terms:
        texts = textsearch.texts_of(req.app.store.read(), (r["id"] for r in rows))
        rows = [r for r in rows if textsearch.matches(r["title"], texts.get(r["id"]), terms)]
    rows.sort(key=_newest_first, reverse=True)
    for r in rows:
        for key in ("started_at", "duration_sec"):
            if r[key] is None:
                del r[key]
        if isinstance(r.get("duration_sec"), float) and r["duration_sec"].is_integer():
            r["duration_sec"] = int(r["duration_sec"])
    return Response.json(rows)


def _start_of(c):
    if "dagen_terug" not in c and "tijd" not in c:
        start = c.get("started_at")
        if start is not None and (not isinstance(start, str) or _moment(start) is None):
            raise BadRequest("conversations: started_at is een ISO 8601-tijdstip of null")
        return start
    days, time = c.get("dagen_terug"), c.get("tijd")
    hour_minute = _TIME.match(time) if isinstance(time, str) else None
    if not isinstance(days, int) or isinstance(days, bool) or days < 0 or hour_minute is None or "started_at" in c:
        raise BadRequest("conversations: dagen_terug is een getal vanaf 0 en tijd is UU:MM, zonder started_at")
    day = datetime.now() - timedelta(days=days)
    moment = day.replace(hour=int(hour_minute.group(1)), minute=int(hour_minute.group(2)), second=0, microsecond=0)
    # The offset of that day and hour (summer or winter time), not of now.
    return moment.astimezone().isoformat(timespec="seconds")


def _load(db, data):
    if not isinstance(data, list):
        raise BadRequest("conversations: een lijst van gesprekken")
    rows, seen = [], set()
    for c in data:
        if not isinstance(c, dict):
            raise BadRequest("conversations: elk gesprek is een object")
        cid = c.get("id")
        if cid is not None and (not isinstance(cid, int) or isinstance(cid, bool) or cid < 1 or cid in seen):
            raise BadRequest("conversations: id is een positief getal, elk maar één keer")
        seen.add(cid)
        owner = c.get("owner")
        if not isinstance(owner, int) or isinstance(owner, bool) or not users.exists(db, owner):
            raise BadRequest("conversations: owner is het id van een bestaande gebruiker")
        texts = {k: c.get(k, d) for k, d in (("ctype", "vrij"), ("title", ""), ("status", "opgenomen"))}
        if any(not isinstance(v, str) for v in texts.values()):
            raise BadRequest("conversations: ctype, title en status zijn teksten")
        duration = c.get("duration_sec")
        if duration is not None and (not isinstance(duration, (int, float)) or isinstance(duration, bool) or duration < 0):
            raise BadRequest("conversations: duration_sec is een getal vanaf 0 of null")
        rows.append((cid, owner, texts["ctype"], texts["title"], texts["status"], _start_of(c), duration))
    db.execute("DELETE FROM conversations")
    db.executemany("INSERT INTO conversations (id, owner, ctype, title, status, started_at, duration_sec)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?)", rows)


def register(app):
    users.setup(app)
    app.store.create(_TABLE)
    app.fixture_area("conversations", _load)
    app.route("GET", "/api/v1/conversations", _list)
