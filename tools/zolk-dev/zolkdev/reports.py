"""The reports of the organisation's conversations, for the conversation record, the review
draft, the approval and the ask stand-in (routes/record.py, routes/review.py, routes/chat.py).

Tables (a conversation's rows go with the conversation):
  conversation_reports  one row per report version: conversation_id, version (from 1), markdown,
                        created_at, approved_at
  conversation_details  one row per conversation: transcript_lines and annotations (JSON), policy
                        (JSON), audio_deleted_at, overgeslagen_sporen (JSON), koppeling_onzeker,
                        consent_at, error, approved (JSON: the approved record)
  review_drafts         one row per conversation: base_report_version, revision, title, sections
                        (JSON), updated_at

The report parser here follows the page's: one to three "#" make a heading (a single "#" before
any section is the document's title), lines before the first heading form "Samenvatting", and a
section's id comes from its heading, the n-th repeat with "-n" after it.
"""
import json
import re
from datetime import datetime

from zolkdev import devices
from zolkdev.core import Response

DEFAULT_POLICY = {"audio_retention": "on_approval", "audio_retention_days": None}
NOT_FOUND = "Dit gesprek bestaat niet (meer) op de Zolk."

_TABLES = (
    "CREATE TABLE IF NOT EXISTS conversation_reports ("
    " conversation_id INTEGER NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,"
    " version INTEGER NOT NULL, markdown TEXT NOT NULL, created_at TEXT NOT NULL, approved_at TEXT,"
    " PRIMARY KEY (conversation_id, version))",
    "CREATE TABLE IF NOT EXISTS conversation_details ("
    " conversation_id INTEGER PRIMARY KEY REFERENCES conversations (id) ON DELETE CASCADE,"
    " transcript_lines TEXT NOT NULL DEFAULT '[]', annotations TEXT NOT NULL DEFAULT '{}',"
    " policy TEXT, audio_deleted_at TEXT, overgeslagen_sporen TEXT NOT NULL DEFAULT '[]',"
    " koppeling_onzeker INTEGER NOT NULL DEFAULT 0, consent_at TEXT, error TEXT, approved TEXT)",
    "CREATE TABLE IF NOT EXISTS review_drafts ("
    " conversation_id INTEGER PRIMARY KEY REFERENCES conversations (id) ON DELETE CASCADE,"
    " base_report_version INTEGER NOT NULL, revision INTEGER NOT NULL, title TEXT,"
    " sections TEXT NOT NULL, updated_at TEXT NOT NULL)",
)


def setup(app):
    app.store.create(*_TABLES)


def now():
    return datetime.now().astimezone().isoformat(timespec="seconds")


# ---- The report parser ---------------------------------------------------------------------

_HEADING = re.compile(r"^(#{1,3})\s")
_ITEM = re.compile(r"^\s*[-*]\s")


def section_id(title, seen):
    base = re.sub(r"\s+", " ", title).strip().lower()
    base = re.sub(r"[^a-z0-9\u00e0-\u00ff]+", "-", base)
    if base.startswith("-"):
        base = base[1:]
    if base.endswith("-"):
        base = base[:-1]
    base = base or "onderdeel"
    seen[base] = seen.get(base, 0) + 1
    return base if seen[base] == 1 else "%s-%d" % (base, seen[base])


def _lines(text):
    return [line[:-1] if line.endswith("\r") else line for line in (text or "").split("\n")]


def sections(markdown):
    """[{"id", "title", "heading": the raw heading line or None, "body": raw lines}] and the lines
    of the document's title before them."""
    out, seen, prefix, current = [], {}, [], None
    for line in _lines(markdown):
        m = _HEADING.match(line)
        if m:
            if len(m.group(1)) == 1 and not out:
                prefix.append(line)
                continue
            title = re.sub(r"^#+\s*", "", line).strip()
            current = {"id": section_id(title, seen), "title": title, "heading": line, "body": []}
            out.append(current)
        elif line.strip():
            if current is None:
                current = {"id": section_id("Samenvatting", seen), "title": "Samenvatting", "heading": None, "body": []}
                out.append(current)
            current["body"].append(line)
        elif current is not None:
            current["body"].append(line)
    for s in out:
        while s["body"] and not s["body"][-1].strip():
            s["body"].pop()
    return out, prefix


def earlier_colliding(parsed):
    """The indexes of sections whose id comes again later (the last one wins)."""
    last = {s["id"]: i for i, s in enumerate(parsed)}
    return {i for i, s in enumerate(parsed) if last[s["id"]] != i}


def compose(markdown, draft_sections):
    """The report with the draft's rewritten texts in place of the winning sections' bodies."""
    parsed, prefix = sections(markdown)
    earlier = earlier_colliding(parsed)
    out = list(prefix)
    if out:
        out.append("")
    for i, s in enumerate(parsed):
        if s["heading"] is not None:
            out.append(s["heading"])
        record = draft_sections.get(s["id"]) if i not in earlier else None
        text = record.get("text") if isinstance(record, dict) else None
        out.extend(_lines(text.strip()) if isinstance(text, str) else s["body"])
        out.append("")
    return "\n".join(out).rstrip("\n") + "\n"


# ---- Lookups -------------------------------------------------------------------------------

def own_conversation(req):
    """(device, conversation row) of the request's path id, or a refusal: 401 without a paired
    device, 404 for a conversation that is not the user's own."""
    device = devices.of_request(req)
    if device is None:
        return None, None, Response.json({"detail": "onbekend apparaat"}, 401)
    raw = req.params["id"]
    row = None
    if raw.isdigit():
        row = req.app.store.read().execute(
            "SELECT * FROM conversations WHERE id = ? AND owner = ?", (int(raw), device["user_id"])).fetchone()
    if row is None:
        return device, None, Response.json({"detail": NOT_FOUND}, 404)
    return device, dict(row), None


def versions(db, cid):
    return [dict(r) for r in db.execute(
        "SELECT version, markdown, created_at, approved_at FROM conversation_reports WHERE conversation_id = ?"
        " ORDER BY version", (cid,))]


def latest(db, cid):
    rows = versions(db, cid)
    return rows[-1] if rows else None


def details(db, cid):
    row = db.execute("SELECT * FROM conversation_details WHERE conversation_id = ?", (cid,)).fetchone()
    if row is None:
        return {"transcript_lines": [], "annotations": {}, "policy": dict(DEFAULT_POLICY), "audio_deleted_at": None,
                "overgeslagen_sporen": [], "koppeling_onzeker": False, "consent_at": None, "error": None,
                "approved": None}
    r = dict(row)
    return {"transcript_lines": json.loads(r["transcript_lines"]), "annotations": json.loads(r["annotations"]),
            "policy": json.loads(r["policy"]) if r["policy"] else dict(DEFAULT_POLICY),
            "audio_deleted_at": r["audio_deleted_at"], "overgeslagen_sporen": json.loads(r["overgeslagen_sporen"]),
            "koppeling_onzeker": bool(r["koppeling_onzeker"]), "consent_at": r["consent_at"], "error": r["error"],
            "approved": json.loads(r["approved"]) if r["approved"] else None}


def put_details(db, cid, d):
    db.execute(
        "INSERT OR REPLACE INTO conversation_details (conversation_id, transcript_lines, annotations, policy,"
        " audio_deleted_at, overgeslagen_sporen, koppeling_onzeker, consent_at, error, approved)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        (cid, json.dumps(d["transcript_lines"], ensure_ascii=False), json.dumps(d["annotations"], ensure_ascii=False),
         json.dumps(d["policy"], ensure_ascii=False), d["audio_deleted_at"],
         json.dumps(d["overgeslagen_sporen"], ensure_ascii=False), 1 if d["koppeling_onzeker"] else 0,
         d["consent_at"], d["error"], json.dumps(d["approved"], ensure_ascii=False) if d["approved"] else None))


def draft(db, cid):
    """The stored draft record, or None."""
    row = db.execute("SELECT * FROM review_drafts WHERE conversation_id = ?", (cid,)).fetchone()
    if row is None:
        return None
    return {"base_report_version": row["base_report_version"], "revision": row["revision"], "title": row["title"],
            "sections": json.loads(row["sections"]), "updated_at": row["updated_at"]}


def put_draft(db, cid, base, revision, title, sections_map, updated_at):
    db.execute("INSERT OR REPLACE INTO review_drafts (conversation_id, base_report_version, revision, title,"
               " sections, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
               (cid, base, revision, title, json.dumps(sections_map, ensure_ascii=False), updated_at))


def draft_answer(db, cid):
    """The draft record as the page reads it: the stored one with the latest version beside it,
    or an empty one bound to the latest version."""
    newest = latest(db, cid)
    version = newest["version"] if newest else None
    stored = draft(db, cid)
    if stored is None:
        return {"base_report_version": version, "latest_report_version": version, "revision": 0, "title": None,
                "sections": {}}
    return {**stored, "latest_report_version": version}
