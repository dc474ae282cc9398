"""What zolk-dev's processing stand-in writes instead of a real transcription and report: fixed
transcript lines and a report of fixed sentences per section of the conversation's type, both
saying plainly that nobody listened to the recording. Deterministic, so tests can name them."""

INTRO = "Dit verslag maakte zolk-dev, de ontwikkelserver, uit vaste zinnen: niemand heeft de opname beluisterd."

TRANSCRIPT = [
    {"id": "z1", "ts": "00:00:01", "speaker": "zolk-dev",
     "text": "Dit transcript speelt zolk-dev na; de opname is niet uitgeschreven."},
    {"id": "z2", "ts": "00:00:08", "speaker": "Medewerker",
     "text": "Zullen we beginnen met hoe het de afgelopen weken ging?"},
    {"id": "z3", "ts": "00:00:19", "speaker": "Cliënt",
     "text": "Het gaat redelijk, maar de avonden vallen me zwaar."},
    {"id": "z4", "ts": "00:00:41", "speaker": "Medewerker",
     "text": "Dan bel ik u volgende week om te horen hoe het gaat."},
]

# Per section: its heading and its lines ("- " makes a list item); the lines that a transcript
# line stands behind are linked by `LINKED`.
_DEFAULT = [
    ("Samenvatting", [INTRO, "De cliënt vertelt dat het redelijk gaat, maar dat de avonden zwaar vallen."]),
    ("Besproken", ["- Vaste voorbeeldzin: hoe de afgelopen weken gingen.", "- Vaste voorbeeldzin: wat de cliënt lastig vindt."]),
    ("Afspraken", ["- De medewerker belt volgende week om te horen hoe het gaat."]),
]
_BY_TYPE = {
    "intake": [
        ("Samenvatting", [INTRO]),
        ("Aanleiding", ["De cliënt vertelt dat het redelijk gaat, maar dat de avonden zwaar vallen."]),
        ("Hulpvraag", ["- Vaste voorbeeldzin: steun in de avonduren."]),
        ("Afspraken", ["- De medewerker belt volgende week om te horen hoe het gaat."]),
    ],
    "soap": [
        ("S — Subjectief", [INTRO, "De cliënt vertelt dat het redelijk gaat, maar dat de avonden zwaar vallen."]),
        ("O — Objectief", ["- Vaste voorbeeldzin: niets waargenomen, er is niets beluisterd."]),
        ("A — Analyse", ["- Vaste voorbeeldzin: geen analyse zonder gesprek."]),
        ("P — Plan", ["- De medewerker belt volgende week om te horen hoe het gaat."]),
    ],
    "sbar": [
        ("Situatie", [INTRO, "De cliënt vertelt dat het redelijk gaat, maar dat de avonden zwaar vallen."]),
        ("Achtergrond", ["- Vaste voorbeeldzin: geen achtergrond bekend bij zolk-dev."]),
        ("Beoordeling", ["- Vaste voorbeeldzin: geen beoordeling zonder gesprek."]),
        ("Aanbeveling", ["- De medewerker belt volgende week om te horen hoe het gaat."]),
    ],
    "dar": [
        ("Data", [INTRO, "De cliënt vertelt dat het redelijk gaat, maar dat de avonden zwaar vallen."]),
        ("Actie", ["- De medewerker belt volgende week om te horen hoe het gaat."]),
        ("Resultaat", ["- Vaste voorbeeldzin: het resultaat volgt na het telefoontje."]),
    ],
    "mdo": [
        ("Samenvatting", [INTRO]),
        ("Casus", ["De cliënt vertelt dat het redelijk gaat, maar dat de avonden zwaar vallen."]),
        ("Besluiten", ["- De medewerker belt volgende week om te horen hoe het gaat."]),
    ],
}
for _same, _as in (("casuistiek", "mdo"), ("rapportage", "dar")):
    _BY_TYPE[_same] = _BY_TYPE[_as]
_BY_TYPE["evaluatie"] = _BY_TYPE["zorgplan"] = _BY_TYPE["zorgleefplan"] = [
    ("Samenvatting", [INTRO, "De cliënt vertelt dat het redelijk gaat, maar dat de avonden zwaar vallen."]),
    ("Wat gaat goed", ["- Vaste voorbeeldzin: wat goed gaat."]),
    ("Zorgen", ["- Vaste voorbeeldzin: de avonden vallen zwaar."]),
    ("Afspraken", ["- De medewerker belt volgende week om te horen hoe het gaat."]),
]

LINKED = {
    INTRO: ["z1"],
    "De cliënt vertelt dat het redelijk gaat, maar dat de avonden zwaar vallen.": ["z3"],
    "Vaste voorbeeldzin: de avonden vallen zwaar.": ["z3"],
    "De medewerker belt volgende week om te horen hoe het gaat.": ["z4"],
}


def sections(ctype):
    """The stand-in's sections for a conversation type: [(heading, lines)]."""
    return _BY_TYPE.get(ctype, _DEFAULT)


def report(ctype, title):
    """The stand-in's report Markdown for a conversation of type `ctype` titled `title`."""
    out = ["# %s" % (title or "Gesprek")]
    for heading, lines in sections(ctype):
        out.append("## %s" % heading)
        out.extend(lines)
    return "\n".join(out) + "\n"


def annotations(lines):
    """The report lines linked to transcript lines: to the stand-in's own when `lines` are
    those, else the introduction only, to the first of the given lines."""
    ids = {line.get("id") for line in lines}
    if {t["id"] for t in TRANSCRIPT} <= ids:
        return {text: list(refs) for text, refs in LINKED.items()}
    return {INTRO: [lines[0]["id"]]} if lines else {}
