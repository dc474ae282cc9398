"""The conversation record, for the signed-in user's own conversations (else 404 with a Dutch
detail; 401 without a paired device's bearer token):
  GET /api/v1/conversations/{id}   {"id", "ctype", "title", "status", "started_at", "duration_sec",
                                   "report" (the newest version's Markdown, or null; once
                                   that version is approved, the approved text with the
                                   corrections, unless "koppeling_onzeker"),
                                   "report_version", "transcript" (the lines as text, or null),
                                   "transcript_lines" [{"id", "ts", "speaker", "text"}],
                                   "annotations" {report line: [line ids]}, "approved" (only once
                                   approved: {"report_version", "approved_at", "reviewer_name",
                                   "markdown", "audio_deleted_at"}), "policy" {"audio_retention",
                                   "audio_retention_days"}, "audio_deleted_at",
                                   "overgeslagen_sporen", "koppeling_onzeker",
                                   "passport" {"consent_at"}, "error"}
A conversation without a report (just recorded, say) answers the same record with no report
and no transcript; the policy is "on_approval" unless the fixture gives another.

Fixture area "reports": [{"conversation": 7, "versions": ["## Samenvatting\\n...", ...] (or
{"markdown", "created_at"} objects; version numbers count from 1), "transcript_lines": [...],
"annotations": {...}, "policy": {...}, "audio_deleted_at": null, "overgeslagen_sporen": [],
"koppeling_onzeker": false, "consent_at": null, "error": null, "approved": {...}, "draft":
{"base_report_version": 1, "revision": 2, "title": null, "sections": {...}, "updated_at": "..."}},
...] (every key but "conversation" optional; what "approved" leaves out is filled in: the newest
version and its text, the owner as reviewer, an hour after the conversation's end, and the
entry's audio_deleted_at). It replaces every report, detail and draft; load it after the
conversations it names (a conversation's report goes with it).

Fixture area "voorbeeldverslagen": {"statussen": ["te_reviewen", "goedgekeurd"]} gives every
conversation in one of those statuses that has no report yet one example report (its own text
from `conversation_texts` under its title, else the stand-in's fixed report of its type) with
the stand-in's transcript; an approved one gets its approval as the "reports" area fills it in.
The demo set ends with it, so that each of its concepts can be reviewed and each approved
conversation read and exported.

For tests:
  POST /__zolk/reports/{id}/versions  {"markdown": "..."} adds the next report version, as a new
                                      processing would, and puts the conversation back in review
  GET  /__zolk/reports/{id}           {"conversation", "versions", "details", "draft"} as stored
"""
from datetime import datetime, timedelta

from zolkdev import reports, standin
from zolkdev.core import BadRequest, Response


def _record(req):
    _, conv, refused = reports.own_conversation(req)
    if refused:
        return refused
    db = req.app.store.read()
    d = reports.details(db, conv["id"])
    newest = reports.latest(db, conv["id"])
    lines = d["transcript_lines"]
    out = {k: conv[k] for k in ("id", "ctype", "title", "status")}
    for key in ("started_at", "duration_sec"):
        if conv[key] is not None:
            value = conv[key]
            out[key] = int(value) if isinstance(value, float) and value.is_integer() else value
    report = newest["markdown"] if newest else None
    approved = d["approved"] or {}
    # What was approved is what the employee reads afterwards, corrections included.
    if (conv["status"] == "goedgekeurd" and newest and not d["koppeling_onzeker"]
            and approved.get("report_version") == newest["version"] and isinstance(approved.get("markdown"), str)):
        report = approved["markdown"]
    out.update({
        "report": report,
        "report_version": newest["version"] if newest else None,
        "transcript": "\n".join("%s %s%s" % (line.get("ts", ""), line["speaker"] + ": " if line.get("speaker") else "",
                                             line.get("text", "")) for line in lines) or None,
        "transcript_lines": lines,
        "annotations": d["annotations"],
        "policy": d["policy"],
        "audio_deleted_at": d["audio_deleted_at"],
        "overgeslagen_sporen": d["overgeslagen_sporen"],
        "koppeling_onzeker": d["koppeling_onzeker"],
        "passport": {"consent_at": d["consent_at"]},
        "error": d["error"],
    })
    if d["approved"]:
        out["approved"] = d["approved"]
    return Response.json(out)


def _check(condition, text):
    if not condition:
        raise BadRequest("reports: " + text)


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _text_or_null(v):
    return v is None or isinstance(v, str)


def _load(db, data):
    _check(isinstance(data, list), "een lijst van verslagen")
    rows, seen = [], set()
    for entry in data:
        _check(isinstance(entry, dict), "elk verslag is een object")
        cid = entry.get("conversation")
        _check(_is_int(cid) and cid not in seen and db.execute("SELECT 1 FROM conversations WHERE id = ?", (cid,)).fetchone(),
               "conversation is het id van een bestaand gesprek, elk maar één keer")
        seen.add(cid)
        versions = []
        for v in entry.get("versions", []):
            if isinstance(v, str):
                v = {"markdown": v}
            _check(isinstance(v, dict) and isinstance(v.get("markdown"), str) and _text_or_null(v.get("created_at")),
                   "een versie is Markdown-tekst of {markdown, created_at}")
            versions.append((v["markdown"], v.get("created_at") or reports.now()))
        lines = entry.get("transcript_lines", [])
        _check(isinstance(lines, list) and all(
            isinstance(line, dict) and (_is_int(line.get("id")) or isinstance(line.get("id"), str))
            and isinstance(line.get("ts", ""), str) and isinstance(line.get("text"), str)
            and _text_or_null(line.get("speaker")) for line in lines),
            "transcript_lines is een lijst van {id, ts, speaker, text}")
        annotations = entry.get("annotations", {})
        _check(isinstance(annotations, dict) and all(
            isinstance(ids, list) and all(_is_int(i) or isinstance(i, str) for i in ids) for ids in annotations.values()),
            "annotations koppelt een verslagregel aan een lijst van regel-ids")
        policy = entry.get("policy", dict(reports.DEFAULT_POLICY))
        _check(isinstance(policy, dict), "policy is een object")
        skipped = entry.get("overgeslagen_sporen", [])
        _check(isinstance(skipped, list) and all(isinstance(s, str) for s in skipped), "overgeslagen_sporen is een lijst van teksten")
        for key in ("audio_deleted_at", "consent_at", "error"):
            _check(_text_or_null(entry.get(key)), "%s is een tekst of null" % key)
        _check(isinstance(entry.get("koppeling_onzeker", False), bool), "koppeling_onzeker is waar of onwaar")
        approved = entry.get("approved")
        _check(approved is None or isinstance(approved, dict), "approved is een object of null")
        draft = entry.get("draft")
        if draft is not None:
            _check(isinstance(draft, dict) and _is_int(draft.get("base_report_version")) and _is_int(draft.get("revision"))
                   and _text_or_null(draft.get("title")) and isinstance(draft.get("sections", {}), dict)
                   and _text_or_null(draft.get("updated_at")),
                   "draft is {base_report_version, revision, title, sections, updated_at}")
        rows.append((cid, versions, {
            "transcript_lines": lines, "annotations": annotations, "policy": policy,
            "audio_deleted_at": entry.get("audio_deleted_at"), "overgeslagen_sporen": skipped,
            "koppeling_onzeker": entry.get("koppeling_onzeker", False), "consent_at": entry.get("consent_at"),
            "error": entry.get("error"), "approved": approved}, draft))
    for table in ("conversation_reports", "conversation_details", "review_drafts"):
        db.execute("DELETE FROM %s" % table)
    for cid, versions, details, draft in rows:
        if details["approved"] is not None:
            details["approved"] = _approved(db, cid, versions, details)
        marked = details["approved"] or {}
        for number, (markdown, created) in enumerate(versions, start=1):
            # The approved version carries its approval as an approval through the route does.
            when = marked.get("approved_at") if marked.get("report_version") == number else None
            db.execute("INSERT INTO conversation_reports (conversation_id, version, markdown, created_at, approved_at)"
                       " VALUES (?, ?, ?, ?, ?)", (cid, number, markdown, created, when))
        reports.put_details(db, cid, details)
        if draft is not None:
            reports.put_draft(db, cid, draft["base_report_version"], draft["revision"], draft.get("title"),
                              draft.get("sections", {}), draft.get("updated_at") or reports.now())


def _approved(db, cid, versions, details):
    """The approved record with what it leaves out filled in: the newest version, its text, the
    owner as reviewer, an hour after the conversation's end, and the audio's deletion."""
    given = dict(details["approved"])
    conv = db.execute("SELECT c.started_at, c.duration_sec, u.name FROM conversations c JOIN users u ON u.id = c.owner"
                      " WHERE c.id = ?", (cid,)).fetchone()
    when = reports.now()
    try:
        start = datetime.fromisoformat(conv["started_at"])
        when = (start + timedelta(seconds=(conv["duration_sec"] or 0) + 3600)).isoformat(timespec="seconds")
    except (TypeError, ValueError):
        pass
    given.setdefault("report_version", len(versions) or None)
    given.setdefault("markdown", versions[-1][0] if versions else "")
    given.setdefault("reviewer_name", conv["name"])
    given.setdefault("approved_at", when)
    given.setdefault("audio_deleted_at", details["audio_deleted_at"])
    return given


def _load_examples(db, data):
    _check(isinstance(data, dict) and isinstance(data.get("statussen"), list)
           and all(isinstance(x, str) for x in data["statussen"]), "voorbeeldverslagen: {statussen: [...]}")
    wanted = data["statussen"]
    if not wanted:
        return
    rows = db.execute(
        "SELECT c.id, c.ctype, c.title, c.status, t.text FROM conversations c"
        " LEFT JOIN conversation_texts t ON t.conversation_id = c.id"
        " WHERE c.status IN (%s) AND NOT EXISTS (SELECT 1 FROM conversation_reports r WHERE r.conversation_id = c.id)"
        " ORDER BY c.id" % ",".join("?" * len(wanted)), wanted).fetchall()
    for row in rows:
        if row["text"]:
            markdown = "# %s\n## Samenvatting\n%s\n" % (row["title"] or "Gesprek", row["text"])
            annotations = {row["text"]: [standin.TRANSCRIPT[0]["id"]]}
        else:
            markdown = standin.report(row["ctype"], row["title"])
            present = {line.lstrip("- ").strip() for line in markdown.splitlines()}
            annotations = {k: v for k, v in standin.annotations(standin.TRANSCRIPT).items() if k in present}
        details = {"transcript_lines": [dict(line) for line in standin.TRANSCRIPT], "annotations": annotations,
                   "policy": dict(reports.DEFAULT_POLICY), "audio_deleted_at": None, "overgeslagen_sporen": [],
                   "koppeling_onzeker": False, "consent_at": None, "error": None, "approved": None}
        versions = [(markdown, reports.now())]
        if row["status"] == "goedgekeurd":
            details["approved"] = _approved(db, row["id"], versions, {**details, "approved": {}})
        db.execute("INSERT INTO conversation_reports (conversation_id, version, markdown, created_at, approved_at)"
                   " VALUES (?, 1, ?, ?, ?)", (row["id"], markdown, versions[0][1],
                                               (details["approved"] or {}).get("approved_at")))
        reports.put_details(db, row["id"], details)


def _number(req):
    raw = req.params["id"]
    if not raw.isdigit():
        raise BadRequest("id moet een getal zijn")
    return int(raw)


def _add_version(req):
    cid = _number(req)
    body = req.json_object()
    if not isinstance(body.get("markdown"), str):
        raise BadRequest("verwacht markdown")
    with req.app.store.write() as db:
        if not db.execute("SELECT 1 FROM conversations WHERE id = ?", (cid,)).fetchone():
            return Response.json({"detail": "onbekend gesprek"}, 404)
        newest = reports.latest(db, cid)
        number = (newest["version"] if newest else 0) + 1
        db.execute("INSERT INTO conversation_reports (conversation_id, version, markdown, created_at) VALUES (?, ?, ?, ?)",
                   (cid, number, body["markdown"], reports.now()))
        db.execute("UPDATE conversations SET status = 'te_reviewen' WHERE id = ?", (cid,))
    return Response.json({"version": number})


def _show(req):
    cid = _number(req)
    db = req.app.store.read()
    row = db.execute("SELECT * FROM conversations WHERE id = ?", (cid,)).fetchone()
    if row is None:
        return Response.json({"detail": "onbekend gesprek"}, 404)
    return Response.json({"conversation": dict(row), "versions": reports.versions(db, cid),
                          "details": reports.details(db, cid), "draft": reports.draft(db, cid)})


def register(app):
    reports.setup(app)
    app.fixture_area("reports", _load)
    app.fixture_area("voorbeeldverslagen", _load_examples)
    app.route("GET", "/api/v1/conversations/{id}", _record)
    app.route("POST", "/__zolk/reports/{id}/versions", _add_version)
    app.route("GET", "/__zolk/reports/{id}", _show)
