"""The report versions of a conversation, for the signed-in user's own conversations (else 404
with a Dutch detail; 401 without a paired device's bearer token):
  GET /api/v1/conversations/{id}/reports   [{"version", "created_at", "approved_at" (only for an
                                           approved version), "approved_snapshot", "markdown"}]
                                           oldest first; "markdown" is the version's first
                                           concept as the processing wrote it, and
                                           "approved_snapshot" is true only for the approved
                                           version whose corrected text the approval kept (the
                                           latest approval), false for an older approved one
"""
from zolkdev import reports
from zolkdev.core import Response


def _list(req):
    _, conv, refused = reports.own_conversation(req)
    if refused:
        return refused
    db = req.app.store.read()
    approved = reports.details(db, conv["id"])["approved"] or {}
    out = []
    for v in reports.versions(db, conv["id"]):
        row = {"version": v["version"], "created_at": v["created_at"], "markdown": v["markdown"]}
        latest_approval = approved.get("report_version") == v["version"]
        when = v["approved_at"]
        if when:
            row["approved_at"] = when
        row["approved_snapshot"] = bool(when) and latest_approval and isinstance(approved.get("markdown"), str)
        out.append(row)
    return Response.json(out)


def register(app):
    reports.setup(app)
    app.route("GET", "/api/v1/conversations/{id}/reports", _list)
