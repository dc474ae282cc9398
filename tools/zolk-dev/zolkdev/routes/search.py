"""Searching the signed-in user's own conversations (a paired device's bearer token, else 401):

  GET /api/v1/conversations/zoeken?q=&ctype=&status=&van=&tot=&before_id=&limit=
      every key optional: q the words that must all occur in the title or the text (the newest
      report, the transcript and the stand-in text; case and accents ignored, textsearch.py), ctype and status as stored, van and tot inclusive local
      dates "YYYY-MM-DD" of the start (as its own offset writes it; a conversation without a start
      has none), before_id the id of the row after which the page begins (a conversation of the
      user's), limit 1 to 200 (50). Answers {"items": [...], "total": N, "has_more": bool,
      "next_before_id": id or null}, newest first as GET /api/v1/conversations; an item is a row
      of that list with a `snippet` (plain text around the first hit in the text) when the text
      holds one. A malformed key answers 400 with a Dutch detail.

It adds `search` to GET /api/v1/capabilities.

Fixture area "zoekteksten": [{"id": 7, "tekst": "..."}]: texts the search looks in besides the
reports, by conversation id; the list replaces the texts it gave before. Load it after
"conversations", which removes every conversation with its text.

Fixture area "archief": {"owner": 2, "aantal": 130, "vanaf_dagen_terug": 12}: that many approved
conversations of `owner`, one every day and a half from `vanaf_dagen_terug` days back, with
made-up titles and example texts; it replaces the conversations it made before. The demo set
gives Anna de Vries such an archive, so that her history has several pages.
"""
import re
from datetime import date, datetime, timedelta

from zolkdev import devices, textsearch, users
from zolkdev.core import BadRequest, Response
from zolkdev.routes import conversations

PAGE = 50
MOST = 200
_DATE = re.compile(r"^\d{4}-\d{2}-\d{2}$")
_ARCHIVE, _FIXTURE = "archief", "zoekteksten"


def _one(req, key):
    values = req.args.get(key)
    return values[0] if values else ""


def _day(req, key):
    text = _one(req, key)
    if not text:
        return None
    try:
        if not _DATE.match(text):
            raise ValueError(text)
        return date.fromisoformat(text)
    except ValueError:
        raise BadRequest("%s is een datum als JJJJ-MM-DD" % key)


def _number(req, key, low, high=None):
    text = _one(req, key)
    if not text:
        return None
    if not text.isdigit() or int(text) < low or (high is not None and int(text) > high):
        raise BadRequest("%s is een geheel getal van %d tot %s" % (key, low, high if high is not None else "meer"))
    return int(text)


def _start_day(row):
    try:
        return datetime.fromisoformat(row["started_at"]).date()
    except (TypeError, ValueError):
        return None


def _shaped(row, snippet):
    out = {k: row[k] for k in ("id", "ctype", "title", "status", "started_at", "duration_sec") if row[k] is not None}
    if isinstance(out.get("duration_sec"), float) and out["duration_sec"].is_integer():
        out["duration_sec"] = int(out["duration_sec"])
    if snippet is not None:
        out["snippet"] = snippet
    return out


def _search(req):
    device = devices.of_request(req)
    if device is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    terms = textsearch.words(_one(req, "q"))
    ctype, status = _one(req, "ctype"), _one(req, "status")
    first, last = _day(req, "van"), _day(req, "tot")
    before = _number(req, "before_id", 0)
    limit = _number(req, "limit", 1, MOST) or PAGE

    db = req.app.store.read()
    rows = [dict(r) for r in db.execute(
        "SELECT id, ctype, title, status, started_at, duration_sec FROM conversations WHERE owner = ?",
        (device["user_id"],))]
    texts = textsearch.texts_of(db, (r["id"] for r in rows))
    cursor = None
    if before is not None:
        cursor = next((r for r in rows if r["id"] == before), None)
        if cursor is None:
            raise BadRequest("before_id is geen gesprek van jou")

    def wanted(r):
        if (ctype and r["ctype"] != ctype) or (status and r["status"] != status):
            return False
        if first is not None or last is not None:
            day = _start_day(r)
            if day is None or (first is not None and day < first) or (last is not None and day > last):
                return False
        return textsearch.matches(r["title"], texts.get(r["id"]), terms)

    found = sorted((r for r in rows if wanted(r)), key=conversations._newest_first, reverse=True)
    rest = found
    if cursor is not None:
        after = conversations._newest_first(cursor)
        rest = [r for r in found if conversations._newest_first(r) < after]
    page = rest[:limit]
    more = len(rest) > limit
    return Response.json({
        "items": [_shaped(r, textsearch.snippet(texts.get(r["id"]), terms)) for r in page],
        "total": len(found),
        "has_more": more,
        "next_before_id": page[-1]["id"] if more else None,
    })


def _load_texts(db, data):
    if not isinstance(data, list) or any(not isinstance(t, dict) for t in data):
        raise BadRequest("zoekteksten: een lijst van {id, tekst}")
    rows = []
    for t in data:
        cid, text = t.get("id"), t.get("tekst")
        if not isinstance(cid, int) or isinstance(cid, bool) \
                or db.execute("SELECT 1 FROM conversations WHERE id = ?", (cid,)).fetchone() is None:
            raise BadRequest("zoekteksten: id is het id van een bestaand gesprek")
        if not isinstance(text, str):
            raise BadRequest("zoekteksten: tekst is een tekst")
        rows.append((cid, text, _FIXTURE))
    db.execute("DELETE FROM conversation_texts WHERE bron = ?", (_FIXTURE,))
    db.executemany("INSERT OR REPLACE INTO conversation_texts (conversation_id, text, bron) VALUES (?, ?, ?)", rows)


_PEOPLE = ["mevrouw Jansen", "meneer De Boer", "Zoë", "familie Öztürk", "Daan", "mevrouw Van Dijk", "meneer El Idrissi",
           "Lotte", "familie De Groot", "meneer Smit", "Noah", "mevrouw Brouwer", "familie Çelik", "Sanne"]
_KINDS = [("intake", "Intake"), ("evaluatie", "Evaluatie"), ("begeleiding", "Begeleidingsgesprek"),
          ("oudergesprek", "Oudergesprek"), ("huisbezoek", "Huisbezoek"), ("zorgplan", "Zorgplanbespreking"),
          ("netwerk", "Netwerkgesprek"), ("mdo", "MDO"), ("afsluiting", "Afsluitgesprek"), ("kortcontact", "Kort contact")]
_TOPICS = ["de dagstructuur en het slapen", "school en het huiswerk", "de medicatie en de thuiszorg",
           "het netwerk rond het gezin", "werk en dagbesteding", "de financiën en de schuldhulp",
           "vrije tijd, sport en vriendschappen"]
_AGREED = ["over twee weken volgt een vervolggesprek", "de huisarts wordt deze week gebeld",
           "er komt een overleg met de school", "de doelen in het zorgplan worden bijgesteld",
           "de cliënt houdt een dagboek bij tot het volgende gesprek"]
_HOURS = ["08:30", "09:15", "10:45", "13:00", "14:30", "15:45"]


def _load_archive(db, data):
    if not isinstance(data, dict):
        raise BadRequest("archief: {owner, aantal, vanaf_dagen_terug}")
    owner, count, since = data.get("owner"), data.get("aantal", 130), data.get("vanaf_dagen_terug", 12)
    if not isinstance(owner, int) or isinstance(owner, bool) or not users.exists(db, owner):
        raise BadRequest("archief: owner is het id van een bestaande gebruiker")
    if any(not isinstance(v, int) or isinstance(v, bool) or v < 0 for v in (count, since)) or count > 2000:
        raise BadRequest("archief: aantal (tot 2000) en vanaf_dagen_terug zijn getallen vanaf 0")
    db.execute("DELETE FROM conversations WHERE id IN (SELECT conversation_id FROM conversation_texts WHERE bron = ?)",
               (_ARCHIVE,))
    next_id = db.execute("SELECT COALESCE(MAX(id), 0) FROM conversations").fetchone()[0] + 1
    today = datetime.now()
    for i in range(count):
        ctype, kind = _KINDS[i % len(_KINDS)]
        person = _PEOPLE[(i * 5) % len(_PEOPLE)]
        hour, minute = map(int, _HOURS[i % len(_HOURS)].split(":"))
        day = today - timedelta(days=since + (i * 3) // 2)
        start = day.replace(hour=hour, minute=minute, second=0, microsecond=0).astimezone().isoformat(timespec="seconds")
        title = "%s %s" % (kind, person)
        text = ("Voorbeeldtekst van zolk-dev. %s met %s. Besproken: %s. Afgesproken: %s."
                % (kind, person, _TOPICS[i % len(_TOPICS)], _AGREED[(i * 3) % len(_AGREED)]))
        cid = next_id + i
        db.execute("INSERT INTO conversations (id, owner, ctype, title, status, started_at, duration_sec)"
                   " VALUES (?, ?, ?, ?, 'goedgekeurd', ?, ?)", (cid, owner, ctype, title, start, 900 + (i * 137) % 2400))
        db.execute("INSERT INTO conversation_texts (conversation_id, text, bron) VALUES (?, ?, ?)", (cid, text, _ARCHIVE))


def register(app):
    textsearch.setup(app)
    app.fixture_area(_FIXTURE, _load_texts)
    app.fixture_area(_ARCHIVE, _load_archive)
    app.capability("search", True)
    app.route("GET", "/api/v1/conversations/zoeken", _search)
