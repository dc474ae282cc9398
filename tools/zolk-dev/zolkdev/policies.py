"""The organisation's policy keys, one value each, checked per key before it is stored. Most live in
the table `policies` (key, value as JSON); the organisation's name and the PIN requirement live in
the organisation's row (routes/me.py), where /api/v1/me reads them, so both always agree.

Fixture area "beleid": {"audio_retention": "days", "audio_retention_days": 30, ...}: replaces the
keys of the table (the name and the PIN requirement come with the area "organisatie"). A value of
an older store ("after_days") is taken as it is.
"""
import json
import re

from zolkdev.core import BadRequest

NAME_MAX = 120
DAYS_MAX = 36500
AUDIO = ("on_approval", "days", "never")
_LANGUAGE = re.compile(r"^[a-z]{2,3}(-[A-Z]{2})?$")
# Keys kept in the organisation's row, with their column.
_IN_ORGANISATION = {"organisatie_naam": "naam", "pin_required": "pin_vereist"}


def _days(minimum):
    def check(v):
        if not isinstance(v, int) or isinstance(v, bool) or not minimum <= v <= DAYS_MAX:
            raise BadRequest("Vul een geheel aantal dagen in van %d tot en met %d." % (minimum, DAYS_MAX))
        return v
    return check


def _switch(v):
    if not isinstance(v, bool):
        raise BadRequest("Deze instelling staat aan of uit (true of false).")
    return v


def _name(v):
    if not isinstance(v, str):
        raise BadRequest("De naam van de organisatie is een tekst.")
    v = " ".join(v.split())
    if len(v) > NAME_MAX:
        raise BadRequest("De naam van de organisatie heeft hooguit %d tekens." % NAME_MAX)
    return v


def _audio(v):
    if v not in AUDIO:
        raise BadRequest("Audio wissen is on_approval, days of never.")
    return v


def _language(v):
    if not isinstance(v, str) or not _LANGUAGE.match(v):
        raise BadRequest("De taal is een taalcode, zoals nl of en.")
    return v


CHECKS = {
    "organisatie_naam": _name,
    "audio_retention": _audio,
    "audio_retention_days": _days(1),
    "report_retention_days": _days(0),
    "orphan_audio_days": _days(0),
    "consent_required": _switch,
    "pin_required": _switch,
    "language": _language,
    "flywheel": _switch,
    "opdrachten_op_afstand": _switch,
}


def setup(app):
    if "beleid" not in app.fixture_areas:
        app.store.create("CREATE TABLE IF NOT EXISTS policies (key TEXT PRIMARY KEY, value TEXT NOT NULL)")
        app.fixture_area("beleid", _load)


def checked(key, value):
    """The value as it is stored, or BadRequest with a Dutch detail."""
    if key not in CHECKS:
        raise BadRequest("Onbekende instelling: %s." % key)
    return CHECKS[key](value)


def all_of(db):
    """Every key that has a value: {key: value}."""
    answer = {r["key"]: json.loads(r["value"]) for r in db.execute("SELECT key, value FROM policies ORDER BY key")}
    org = db.execute("SELECT naam, pin_vereist FROM organisatie").fetchone()
    if org is not None and org["naam"] is not None:
        answer["organisatie_naam"] = org["naam"]
    answer["pin_required"] = bool(org["pin_vereist"]) if org is not None else False
    return answer


def get(db, key, default=None):
    return all_of(db).get(key, default)


def put(db, key, value):
    """Stores a checked value inside the caller's write transaction."""
    if key in _IN_ORGANISATION:
        column = _IN_ORGANISATION[key]
        stored = (value or None) if key == "organisatie_naam" else (1 if value else 0)
        if db.execute("SELECT 1 FROM organisatie").fetchone() is None:
            db.execute("INSERT INTO organisatie (id) VALUES (1)")
        db.execute("UPDATE organisatie SET %s = ?" % column, (stored,))
    else:
        db.execute("INSERT INTO policies (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                   (key, json.dumps(value, ensure_ascii=False)))


def _load(db, data):
    if not isinstance(data, dict):
        raise BadRequest("beleid: een object met een waarde per instelling")
    rows = []
    for key, value in data.items():
        if key in _IN_ORGANISATION:
            raise BadRequest("beleid: %s staat in het gebied organisatie" % key)
        if not (key == "audio_retention" and value == "after_days"):
            checked(key, value)
        rows.append((key, json.dumps(value, ensure_ascii=False)))
    db.execute("DELETE FROM policies")
    db.executemany("INSERT INTO policies (key, value) VALUES (?, ?)", rows)
