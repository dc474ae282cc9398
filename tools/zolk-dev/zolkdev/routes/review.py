"""The review of a concept report and its approval, for the signed-in user's own conversations
(else 404 with a Dutch detail; 401 without a paired device's bearer token):
  GET  /api/v1/conversations/{id}/review-draft   {"base_report_version", "latest_report_version",
                                                 "revision" (0: none saved), "title", "sections"
                                                 {id: {"checked", "text"}}, "updated_at"}
  PUT  /api/v1/conversations/{id}/review-draft   {"base_report_version", "expected_revision",
                                                 "title", "sections"}: stored as the next revision,
                                                 answering {"revision", "updated_at",
                                                 "base_report_version"}
  POST /api/v1/conversations/{id}/approve        {"base_report_version", "expected_revision"}:
                                                 approves exactly that version with the draft's
                                                 corrections, answering {"approved": {...}}
Refusals, each with a Dutch detail: 422 for a body it cannot take (a text over 20000
characters, a title over 120); 409 with "code": "status" (not in review), "nieuw_concept" (with
"latest_report_version": a newer report version exists), "revisie" (with "draft": the current
draft; another device saved meanwhile), and for the approval also "al_goedgekeurd",
"geen_verslag", "niet_alles_nagekeken" (with "ontbrekend": the section ids not marked) and
"dubbele_sectie" (a rewritten text brings a heading along, so that the approved report's
sections would no longer be the reviewed ones).

An approval makes the draft's title the conversation's, stores the approved record (reviewer:
the signed-in user) and, under the policy "on_approval", deletes the audio (audio_deleted_at);
both are written to the audit log.
"""
from zolkdev import audit, reports
from zolkdev.core import Response

MAX_TEXT = 20000
MAX_TITLE = 120
MAX_SECTIONS = 500


def _refuse(detail, status=422, **extra):
    return Response.json({"detail": detail, **extra}, status)


def _int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _read_draft_body(req):
    """(body, None) or (None, refusal)."""
    body = req.json_object(unreadable=None)
    if body is None:
        return None, _refuse("De Zolk kon het concept niet lezen.")
    if set(body) != {"base_report_version", "expected_revision", "title", "sections"}:
        return None, _refuse("Het concept heeft de velden base_report_version, expected_revision, title en sections.")
    if not _int(body["base_report_version"]) or not _int(body["expected_revision"]) or body["expected_revision"] < 0:
        return None, _refuse("De versie en de revisie van het concept zijn gehele getallen.")
    title = body["title"]
    if title is not None and (not isinstance(title, str) or len(title) > MAX_TITLE):
        return None, _refuse("De titel is hoogstens %d tekens lang." % MAX_TITLE)
    sections = body["sections"]
    if not isinstance(sections, dict) or len(sections) > MAX_SECTIONS:
        return None, _refuse("De onderdelen van het concept zijn niet te lezen.")
    for key, record in sections.items():
        if not isinstance(record, dict) or set(record) != {"checked", "text"} or not isinstance(record["checked"], bool) \
                or not (record["text"] is None or isinstance(record["text"], str)):
            return None, _refuse("Onderdeel %s van het concept is niet te lezen." % key)
        if isinstance(record["text"], str) and len(record["text"]) > MAX_TEXT:
            return None, _refuse("De tekst van een onderdeel is hoogstens %d tekens lang." % MAX_TEXT)
    return body, None


def _current(db, cid, body):
    """(newest version, current draft, None), or a refusal when the body is based on an older
    report version or an older draft revision."""
    newest = reports.latest(db, cid)
    if body["base_report_version"] != newest["version"]:
        return None, None, _refuse("Er is een nieuwere versie van dit verslag.", 409, code="nieuw_concept",
                                   latest_report_version=newest["version"])
    current = reports.draft_answer(db, cid)
    if body["expected_revision"] != current["revision"]:
        return None, None, _refuse("Dit concept is intussen op een ander apparaat opgeslagen.", 409, code="revisie",
                                   draft=current)
    return newest, current, None


def _get(req):
    _, conv, refused = reports.own_conversation(req)
    if refused:
        return refused
    db = req.app.store.read()
    if reports.latest(db, conv["id"]) is None:
        return _refuse("Dit gesprek heeft nog geen verslag.", 409, code="geen_verslag")
    return Response.json(reports.draft_answer(db, conv["id"]))


def _put(req):
    _, conv, refused = reports.own_conversation(req)
    if refused:
        return refused
    body, refused = _read_draft_body(req)
    if refused:
        return refused
    cid = conv["id"]
    with req.app.store.write() as db:
        status = db.execute("SELECT status FROM conversations WHERE id = ?", (cid,)).fetchone()["status"]
        if status != "te_reviewen" or reports.latest(db, cid) is None:
            return _refuse("Dit gesprek is niet meer in review.", 409, code="status")
        newest, current, refused = _current(db, cid, body)
        if refused:
            return refused
        revision, when = current["revision"] + 1, reports.now()
        reports.put_draft(db, cid, body["base_report_version"], revision, body["title"], body["sections"], when)
    return Response.json({"revision": revision, "updated_at": when, "base_report_version": body["base_report_version"]})


def _approve(req):
    device, conv, refused = reports.own_conversation(req)
    if refused:
        return refused
    body = req.json_object(unreadable={})
    if not _int(body.get("base_report_version")) or not _int(body.get("expected_revision")):
        return _refuse("Goedkeuren vraagt base_report_version en expected_revision.")
    cid = conv["id"]
    with req.app.store.write() as db:
        status = db.execute("SELECT status FROM conversations WHERE id = ?", (cid,)).fetchone()["status"]
        if status == "goedgekeurd":
            return _refuse("Dit verslag is al goedgekeurd.", 409, code="al_goedgekeurd")
        if status != "te_reviewen":
            return _refuse("Dit gesprek is niet in review.", 409, code="status")
        if reports.latest(db, cid) is None:
            return _refuse("Dit gesprek heeft nog geen verslag.", 409, code="geen_verslag")
        newest, current, refused = _current(db, cid, body)
        if refused:
            return refused
        parsed, _ = reports.sections(newest["markdown"])
        earlier = reports.earlier_colliding(parsed)
        marks = current["sections"]
        missing = [s["id"] for i, s in enumerate(parsed)
                   if i not in earlier and not (isinstance(marks.get(s["id"]), dict) and marks[s["id"]].get("checked") is True)]
        if not parsed or missing:
            return _refuse("Niet alle onderdelen zijn nagekeken.", 409, code="niet_alles_nagekeken", ontbrekend=missing)
        markdown = reports.compose(newest["markdown"], marks)
        if [s["id"] for s in reports.sections(markdown)[0]] != [s["id"] for s in parsed]:
            return _refuse("Twee onderdelen hebben dezelfde kop.", 409, code="dubbele_sectie")
        details = reports.details(db, cid)
        when = reports.now()
        deleted = details["audio_deleted_at"]
        if deleted is None and (details["policy"] or {}).get("audio_retention") == "on_approval":
            deleted = when
        approved = {"report_version": newest["version"], "approved_at": when, "reviewer_name": device["name"],
                    "markdown": markdown, "audio_deleted_at": deleted}
        details.update(approved=approved, audio_deleted_at=deleted)
        reports.put_details(db, cid, details)
        db.execute("UPDATE conversation_reports SET approved_at = ? WHERE conversation_id = ? AND version = ?",
                   (when, cid, newest["version"]))
        title = current["title"]
        db.execute("UPDATE conversations SET status = 'goedgekeurd', title = COALESCE(?, title) WHERE id = ?",
                   (title if title else None, cid))
        audit.write(db, device["user_id"], "report_approved", cid, {"version": newest["version"]})
        if deleted == when:
            audit.write(db, None, "audio_deleted", cid, {"bron": "goedkeuring"})
    return Response.json({"approved": approved})


def register(app):
    reports.setup(app)
    app.route("GET", "/api/v1/conversations/{id}/review-draft", _get)
    app.route("PUT", "/api/v1/conversations/{id}/review-draft", _put)
    app.route("POST", "/api/v1/conversations/{id}/approve", _approve)
