"""Report templates: per conversation type an outline of sections, kept in every version (an
administrator's device only, see admin.py):
  GET  /api/v1/templates/{ctype}               {"ctype", "sections", "version", "versions":
                                               [{"version", "updated_at", "updated_by"}, newest
                                               first]}; 404 with a Dutch detail while the type has none
  GET  /api/v1/templates/{ctype}/versions/{n}  {"version", "sections", "updated_at", "updated_by"}
  POST /api/v1/templates                       {"ctype", "sections"}: saved as the next version,
                                               by the signed-in administrator (and written to
                                               the audit log as template_saved)
A section is {"title", "description", "style", "evidence", "required"}: a name of at most 120
characters, an instruction of at most 2000, a style of STYLES, an evidence mode of EVIDENCE. A
template has 1 to 40 sections; anything else is refused with 400 and a Dutch detail, as is a type
the server does not know.

Fixture area "sjablonen": {"intake": [{"sections": [...], "updated_at": "..." (or "dagen_terug"
and "tijd"), "updated_by": 1}, ...], ...}: each type's versions, oldest first, numbered from 1;
the document replaces every template.
"""
import json

from zolkdev import admin, audit, moments
from zolkdev.conv_types import CONV_TYPES
from zolkdev.core import BadRequest, Response

MAX_SECTIONS = 40
MAX_TITLE = 120
MAX_INSTRUCTION = 2000
STYLES = ("vrij", "bullets", "lopend", "kort")
EVIDENCE = ("samenvatten", "letterlijk")

_TABLE = ("CREATE TABLE IF NOT EXISTS template_versions ("
          " ctype TEXT NOT NULL,"
          " version INTEGER NOT NULL,"
          " sections TEXT NOT NULL,"
          " updated_at TEXT,"
          " updated_by INTEGER,"
          " PRIMARY KEY (ctype, version))")


def _sections(value, where="sections"):
    """The sections in their stored form; BadRequest for anything the server refuses."""
    if not isinstance(value, list):
        raise BadRequest("%s: een lijst van onderdelen" % where)
    if not value:
        raise BadRequest("Een sjabloon heeft minstens één onderdeel.")
    if len(value) > MAX_SECTIONS:
        raise BadRequest("Een sjabloon heeft hooguit %d onderdelen." % MAX_SECTIONS)
    out = []
    for i, s in enumerate(value, 1):
        if not isinstance(s, dict):
            raise BadRequest("Onderdeel %d is geen object." % i)
        title, text = s.get("title"), s.get("description", "")
        if not isinstance(title, str) or not title.strip():
            raise BadRequest("Onderdeel %d heeft geen naam." % i)
        if len(title.strip()) > MAX_TITLE:
            raise BadRequest("De naam van onderdeel %d heeft meer dan %d tekens." % (i, MAX_TITLE))
        if not isinstance(text, str) or len(text.strip()) > MAX_INSTRUCTION:
            raise BadRequest("De instructie van onderdeel %d is geen tekst van hooguit %d tekens." % (i, MAX_INSTRUCTION))
        if s.get("style") not in STYLES or s.get("evidence") not in EVIDENCE or not isinstance(s.get("required"), bool):
            raise BadRequest("Onderdeel %d heeft een onbekende weergave, bewijsvorm of keuze voor altijd tonen." % i)
        out.append({"title": title.strip(), "description": text.strip(), "style": s["style"],
                    "evidence": s["evidence"], "required": s["required"]})
    return out


def _ctype(value):
    if value not in CONV_TYPES:
        raise BadRequest("Onbekend gesprekstype.")
    return value


def _version(row):
    return {"version": row["version"], "sections": json.loads(row["sections"]),
            "updated_at": row["updated_at"], "updated_by": row["updated_by"]}


def _get(req, device):
    ctype = _ctype(req.params["ctype"])
    rows = req.app.store.read().execute(
        "SELECT * FROM template_versions WHERE ctype = ? ORDER BY version DESC", (ctype,)).fetchall()
    if not rows:
        return Response.json({"detail": "Voor dit gesprekstype is nog geen sjabloon."}, 404)
    current = _version(rows[0])
    return Response.json({"ctype": ctype, "sections": current["sections"], "version": current["version"],
                          "versions": [{k: v for k, v in _version(r).items() if k != "sections"} for r in rows]})


def _get_version(req, device):
    ctype = _ctype(req.params["ctype"])
    n = req.params["n"]
    row = req.app.store.read().execute(
        "SELECT * FROM template_versions WHERE ctype = ? AND version = ?",
        (ctype, int(n) if n.isdigit() else -1)).fetchone()
    if row is None:
        return Response.json({"detail": "Deze versie van het sjabloon bestaat niet."}, 404)
    return Response.json(_version(row))


def _save(req, device):
    body = req.json_object("Verwacht een object met ctype en sections.")
    ctype, sections = _ctype(body.get("ctype")), _sections(body.get("sections"))
    with req.app.store.write() as db:
        last = db.execute("SELECT COALESCE(MAX(version), 0) FROM template_versions WHERE ctype = ?", (ctype,)).fetchone()[0]
        db.execute("INSERT INTO template_versions (ctype, version, sections, updated_at, updated_by) VALUES (?, ?, ?, ?, ?)",
                   (ctype, last + 1, json.dumps(sections, ensure_ascii=False), moments.now(), device["user_id"]))
        audit.write(db, device["user_id"], "template_saved", ctype, {"ctype": ctype, "version": last + 1})
    return Response.json({"ctype": ctype, "version": last + 1})


def _load(db, data):
    if not isinstance(data, dict):
        raise BadRequest("sjablonen: een object met per gesprekstype de versies")
    rows = []
    for ctype, versions in data.items():
        if ctype not in CONV_TYPES or not isinstance(versions, list) or not all(isinstance(v, dict) for v in versions):
            raise BadRequest("sjablonen: %s is geen gesprekstype met een lijst van versies" % ctype)
        for n, v in enumerate(versions, 1):
            by = v.get("updated_by")
            if by is not None and (not isinstance(by, int) or isinstance(by, bool)):
                raise BadRequest("sjablonen: updated_by is het id van een gebruiker")
            rows.append((ctype, n, json.dumps(_sections(v.get("sections"), "sjablonen"), ensure_ascii=False),
                         moments.of_entry(v, "updated_at", "sjablonen"), by))
    db.execute("DELETE FROM template_versions")
    db.executemany("INSERT INTO template_versions (ctype, version, sections, updated_at, updated_by) VALUES (?, ?, ?, ?, ?)", rows)


def register(app):
    audit.setup(app)
    app.store.create(_TABLE)
    app.fixture_area("sjablonen", _load)
    admin.route(app, "GET", "/api/v1/templates/{ctype}", _get)
    admin.route(app, "GET", "/api/v1/templates/{ctype}/versions/{n}", _get_version)
    admin.route(app, "POST", "/api/v1/templates", _save)
