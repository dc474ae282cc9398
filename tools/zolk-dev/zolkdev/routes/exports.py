"""The export of an approved report, for the signed-in user's own conversations (else 404 with a
Dutch detail; 401 without a paired device's bearer token):
  POST /api/v1/conversations/{id}/export   {"format": "markdown" | "pdf" | "docx",
                                           "include_transcript": bool, "approved_version": N or null}
    markdown   {"markdown", "filename"} (the name ends in ".md")
    pdf, docx  the file (zolkdev/documents.py), named in X-Tolmare-Bestandsnaam (percent-encoded
               UTF-8)
It exports the approved record (the approved version with the employee's corrections), also
while a newer concept waits for review, after "# " and the title when the text has no title of
its own, and with "include_transcript" the transcript after it. Refusals with a Dutch detail:
422 for a body it cannot take, 409 with "code": "niet_goedgekeurd" (nothing approved yet) or
"andere_versie" (approved_version is not the approved one).
Capabilities: export_formats ["markdown", "pdf", "docx"], export_options ["include_transcript"].
"""
import re
from urllib.parse import quote

from zolkdev import documents, reports
from zolkdev.core import Response

FORMATS = ("markdown", "pdf", "docx")
_TYPES = {"pdf": ("pdf", "application/pdf"),
          "docx": ("docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document")}
_NAME_DROPS = re.compile(r'[\\/:*?"<>|\x00-\x1f\x7f]')


def _refuse(detail, status=422, **extra):
    return Response.json({"detail": detail, **extra}, status)


def filename(title, extension):
    """The export's file name: the title without the characters file names cannot hold."""
    stem = _NAME_DROPS.sub("", title or "").strip().rstrip(".").strip() or "verslag"
    return "%s.%s" % (stem, extension)


def text(conv, approved, lines, include_transcript):
    """The exported Markdown."""
    body = approved.get("markdown") if isinstance(approved.get("markdown"), str) else ""
    title = conv["title"] or "Gesprek"
    if not body.lstrip().startswith("# "):
        body = "# %s\n\n%s" % (title, body)
    body = body.rstrip("\n") + "\n"
    if include_transcript:
        body += "\n## Transcript\n"
        for line in lines:
            who = "%s: " % line["speaker"] if line.get("speaker") else ""
            body += "- %s %s%s\n" % (line.get("ts", ""), who, line.get("text", ""))
    return body


def _export(req):
    _, conv, refused = reports.own_conversation(req)
    if refused:
        return refused
    body = req.json_object(unreadable={})
    if body.get("format") not in FORMATS or not isinstance(body.get("include_transcript", False), bool):
        return _refuse("Een export vraagt format (markdown, pdf of docx) en include_transcript (waar of onwaar).")
    wanted = body.get("approved_version")
    if wanted is not None and (not isinstance(wanted, int) or isinstance(wanted, bool)):
        return _refuse("approved_version is een versienummer of null.")
    details = reports.details(req.app.store.read(), conv["id"])
    approved = details["approved"]
    if not approved:
        return _refuse("Dit verslag is nog niet goedgekeurd; exporteren kan pas daarna.", 409, code="niet_goedgekeurd")
    if wanted is not None and wanted != approved.get("report_version"):
        return _refuse("Er is intussen een andere versie goedgekeurd. Laad het gesprek opnieuw.", 409, code="andere_versie")
    markdown = text(conv, approved, details["transcript_lines"], body.get("include_transcript", False))
    if body["format"] == "markdown":
        return Response.json({"markdown": markdown, "filename": filename(conv["title"], "md")})
    extension, content_type = _TYPES[body["format"]]
    data = documents.pdf(markdown, conv["title"] or "Verslag") if extension == "pdf" else documents.docx(markdown)
    return Response(200, data, [("Content-Type", content_type),
                                ("X-Tolmare-Bestandsnaam", quote(filename(conv["title"], extension), safe=""))])


def register(app):
    reports.setup(app)
    app.route("POST", "/api/v1/conversations/{id}/export", _export)
    app.capability("export_formats", list(FORMATS))
    app.capability("export_options", ["include_transcript"])
