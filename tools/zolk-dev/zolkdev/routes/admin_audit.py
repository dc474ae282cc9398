"""The audit log as the administrators' activity screen reads it (an administrator's device only,
see admin.py); entries are {"id", "ts", "actor", "event", "subject", "detail_json"}, newest first:
  GET  /api/v1/admin/audit/overzicht   ?van&tot&actor&event&before_id&limit (default 50, at most
                                       500): {"items", "total" (the whole selection), "has_more",
                                       "next_before_id" (null without more)}
  GET  /api/v1/admin/audit             the older form: the same query, a plain list (default 500)
  POST /api/v1/admin/audit/export      {"van", "tot", "actor", "event", "format": "csv"}: the
                                       whole selection as CSV (";" between cells, UTF-8): id, tijd
                                       ("2026-03-04 09:00"), medewerker, gebeurtenis and details in
                                       the words of the activity screen (audit_words.py), named in
                                       the header X-Tolmare-Bestandsnaam; the export itself is
                                       logged as audit_exported
van and tot are dates (YYYY-MM-DD, both inclusive) compared with the date of each moment as it
was written; actor is a user id, event an event name. A value that does not fit answers 422 with a
Dutch detail. The capability "audit" tells that this server has totals, filters and the export.
"""
import csv
import io
import re
from datetime import date, datetime
from urllib.parse import quote

from zolkdev import admin, audit, audit_words
from zolkdev.core import Response

PAGE, MAX_PAGE = 50, 500
_DATE = re.compile(r"^\d{4}-\d{2}-\d{2}$")
_EVENT = re.compile(r"^[a-z][a-z0-9_]{0,59}$")
# A cell that a spreadsheet would read as a formula gets a quote in front.
_FORMULA = ("=", "+", "-", "@", "\t", "\r")


class _Unfit(Exception):
    pass


def _date(v, name):
    if not isinstance(v, str) or not _DATE.match(v):
        raise _Unfit("%s is een datum als JJJJ-MM-DD." % name)
    try:
        return date.fromisoformat(v)
    except ValueError:
        raise _Unfit("%s is geen bestaande datum." % name)


def _positive(v, name):
    if isinstance(v, int) and not isinstance(v, bool):
        n = v
    elif isinstance(v, str) and v.isdigit():
        n = int(v)
    else:
        raise _Unfit("%s is een positief geheel getal." % name)
    if n < 1:
        raise _Unfit("%s is een positief geheel getal." % name)
    return n


def _filters(given):
    """{van, tot, actor, event} from a query or a body; only the keys that are set."""
    out = {}
    for key in ("van", "tot"):
        if given.get(key) not in (None, ""):
            out[key] = _date(given[key], key)
    if given.get("actor") not in (None, ""):
        out["actor"] = _positive(given["actor"], "actor")
    if given.get("event") not in (None, ""):
        if not isinstance(given["event"], str) or not _EVENT.match(given["event"]):
            raise _Unfit("event is de naam van een gebeurtenis.")
        out["event"] = given["event"]
    return out


def _selection(db, filters, before_id=None):
    """The matching rows, newest first."""
    where, args = [], []
    if "actor" in filters:
        where.append("actor = ?")
        args.append(filters["actor"])
    if "event" in filters:
        where.append("event = ?")
        args.append(filters["event"])
    if before_id is not None:
        where.append("id < ?")
        args.append(before_id)
    rows = db.execute("SELECT * FROM audit_log" + (" WHERE " + " AND ".join(where) if where else "") + " ORDER BY id DESC",
                      args).fetchall()
    if "van" in filters or "tot" in filters:
        def inside(row):
            try:
                day = datetime.fromisoformat(row["ts"]).date()
            except ValueError:
                return False
            return filters.get("van", date.min) <= day <= filters.get("tot", date.max)
        rows = [r for r in rows if inside(r)]
    return rows


def _query(req, default_limit):
    one = {k: v[0] for k, v in req.args.items()}
    filters = _filters(one)
    before = _positive(one["before_id"], "before_id") if one.get("before_id") not in (None, "") else None
    limit = _positive(one["limit"], "limit") if one.get("limit") not in (None, "") else default_limit
    return filters, before, min(limit, MAX_PAGE)


def _unfit(e):
    return Response.json({"detail": str(e)}, 422)


def _overview(req, device):
    try:
        filters, before, limit = _query(req, PAGE)
    except _Unfit as e:
        return _unfit(e)
    db = req.app.store.read()
    total = len(_selection(db, filters))
    rows = _selection(db, filters, before)
    page = rows[:limit]
    more = len(rows) > limit
    return Response.json({"items": [audit.entry(r) for r in page], "total": total, "has_more": more,
                          "next_before_id": page[-1]["id"] if more and page else None})


def _older_list(req, device):
    try:
        filters, before, limit = _query(req, MAX_PAGE)
    except _Unfit as e:
        return _unfit(e)
    return Response.json([audit.entry(r) for r in _selection(req.app.store.read(), filters, before)[:limit]])


def _moment(ts):
    """The moment as date and time of its own offset ("2026-03-04 09:00"); an unreadable one as it is."""
    try:
        return datetime.fromisoformat(ts).strftime("%Y-%m-%d %H:%M")
    except (TypeError, ValueError):
        return ts


def _cell(v):
    text = "" if v is None else str(v)
    return "'" + text if text.startswith(_FORMULA) else text


def _export(req, device):
    body = req.json_object("Verwacht een object.", empty=True)
    if body.get("format", "csv") != "csv":
        return _unfit(_Unfit("Deze Zolk exporteert het auditlog alleen als csv."))
    try:
        filters = _filters(body)
    except _Unfit as e:
        return _unfit(e)
    with req.app.store.write() as db:
        rows = _selection(db, filters)
        names = {str(r["id"]): r["name"] for r in db.execute("SELECT id, name FROM users")}
        out = io.StringIO()
        w = csv.writer(out, delimiter=";", lineterminator="\r\n")
        w.writerow(["id", "tijd", "medewerker", "gebeurtenis", "details"])
        for r in rows:
            who = "Zolk" if r["actor"] is None else names.get(str(r["actor"]), "medewerker #%d" % r["actor"])
            line = audit_words.details(audit.entry(r), names)
            w.writerow([_cell(v) for v in (r["id"], _moment(r["ts"]), who, audit_words.label(r["event"]), line)])
        shown = {k: v.isoformat() if isinstance(v, date) else v for k, v in filters.items()}
        audit.write(db, device["user_id"], "audit_exported", None, {"aantal": len(rows), "filters": shown})
    name = "activiteiten-%s.csv" % date.today().isoformat()
    return Response(200, ("\ufeff" + out.getvalue()).encode(), [("Content-Type", "text/csv; charset=utf-8"),
                                                               ("X-Tolmare-Bestandsnaam", quote(name))])


def register(app):
    audit.setup(app)
    app.capability("audit", True)
    admin.route(app, "GET", "/api/v1/admin/audit/overzicht", _overview)
    admin.route(app, "GET", "/api/v1/admin/audit", _older_list)
    admin.route(app, "POST", "/api/v1/admin/audit/export", _export)
