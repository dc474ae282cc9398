"""Finding conversations by words, as the search and the plain list's `q` do: a conversation
matches when every word of the query occurs in its title or in its text, without regard to case
or accents. Words are the runs of letters and digits; a word is folded by decomposing it,
dropping the combining marks and lower-casing it (the page marks hits with the same folding).

A conversation's text is its newest report (without the Markdown marks), its transcript lines
(reports.py) and a text of its own from the table `conversation_texts`: conversation_id, text,
and `bron`, the fixture area that wrote it (each area replaces only its own texts), which stands
in for what a real server indexes. A conversation's text goes with the conversation.
"""
import re
import unicodedata

from zolkdev import reports

_TABLE = ("CREATE TABLE IF NOT EXISTS conversation_texts ("
          " conversation_id INTEGER PRIMARY KEY REFERENCES conversations(id) ON DELETE CASCADE,"
          " text TEXT NOT NULL,"
          " bron TEXT NOT NULL)")

_WORD_SPLIT = re.compile(r"[\W_]+")
_BEFORE, _AFTER = 60, 110


def setup(app):
    app.store.create(_TABLE)


def fold(text):
    decomposed = unicodedata.normalize("NFD", text)
    return "".join(c for c in decomposed if not unicodedata.combining(c)).lower()


def words(query):
    """The folded words of a query, each once, in their order."""
    seen = []
    for w in _WORD_SPLIT.split(fold(query)):
        if w and w not in seen:
            seen.append(w)
    return seen


_MARKS = re.compile(r"^\s*(?:#{1,6}|[-*])\s+|\*\*", re.M)


def texts_of(db, ids):
    """{conversation id: its text} for the ids that have one."""
    ids = list(ids)
    if not ids:
        return {}
    marks = ",".join("?" * len(ids))
    own = {r["conversation_id"]: r["text"] for r in db.execute(
        "SELECT conversation_id, text FROM conversation_texts WHERE conversation_id IN (%s)" % marks, ids)}
    out = {}
    for cid in ids:
        newest = reports.latest(db, cid)
        lines = reports.details(db, cid)["transcript_lines"]
        parts = [own.get(cid), _MARKS.sub("", newest["markdown"]) if newest else None,
                 " ".join(str(line.get("text", "")) for line in lines if isinstance(line, dict))]
        text = "\n".join(p for p in parts if p)
        if text:
            out[cid] = text
    return out


def matches(title, text, terms):
    haystack = fold(title or "") + "\n" + fold(text or "")
    return all(t in haystack for t in terms)


def snippet(text, terms):
    """Plain text around the first hit of a term in `text`, cut at blanks and marked with "…"
    where it was cut; None when no term occurs in it."""
    if not text or not terms:
        return None
    folded, origin = [], []
    for i, c in enumerate(text):
        f = fold(c)
        folded.append(f)
        origin.extend([i] * len(f))
    flat = "".join(folded)
    hits = [flat.find(t) for t in terms]
    hits = [h for h in hits if h >= 0]
    if not hits:
        return None
    at = origin[min(hits)]
    start, end = max(0, at - _BEFORE), min(len(text), at + _AFTER)
    if start > 0:
        blank = text.find(" ", start, at)
        start = blank + 1 if blank >= 0 else start
    if end < len(text):
        blank = text.rfind(" ", at, end)
        end = blank if blank > at else end
    piece = " ".join(text[start:end].split())
    return ("…" if start > 0 else "") + piece + ("…" if end < len(text) else "")
