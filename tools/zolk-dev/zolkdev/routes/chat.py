"""A stand-in for the Zolk's questions about one conversation, for the signed-in user's own
conversations (else 404 with a Dutch detail; 401 without a paired device's bearer token):
  POST /api/v1/conversations/{id}/chat?stream=1   {"question", "history": [{"role", "text"}]
                                                  (at most 6)}
It has no language model: it answers, deterministically, with the transcript lines in which a
word of the question occurs (words of three letters or more, common Dutch words left out), and
says that it is a stand-in. The answer comes as NDJSON lines ({"delta": piece}, then
{"ok": true, "answer": whole}) in pieces with a pause after each piece but the last. Without a
transcript the only line is {"ok": false, "error": ...}. A question that is empty or longer
than 2000 characters, or a history of more than six entries, is refused with 422 and a Dutch
detail.

A release (POST /__zolk/release) ends the next pause early; a page that goes away during a
pause ends the answer there.

For tests:
  PUT    /__zolk/chat   {"pause_ms": N} the pause after each piece (default 300)
  GET    /__zolk/chat   {"pause_ms", "asked": [{"conversation_id", "question", "history",
                        "pieces" (sent), "state": "bezig" | "klaar" | "afgebroken"}]}
  DELETE /__zolk/chat   forgets what was asked and puts the pause back to its default
"""
import json
import re
import select
import threading
import time

from zolkdev import reports
from zolkdev.core import BadRequest, Response, write_chunk

DEFAULT_PAUSE_MS = 300
MAX_QUESTION = 2000
MAX_HISTORY = 6
MAX_LINES = 8
INTRO = "Dit antwoord komt van zolk-dev, een vervanger zonder taalmodel:"
COMMON = set("""aan als bij dan dat de den der des die dit door een eens en er had heb hebben heeft het hier hij hoe
hun ik in is je jij kan kon maar me meer men met mij mijn na naar niet niets nog nu of om omdat ons ook op over
te tegen toch toen tot u uit van veel voor want waren was wat we wel werd wie wij wil worden wordt zal ze zei zij
zich zijn zo zou""".split())

_lock = threading.Lock()


def _state(app):
    with _lock:
        if not hasattr(app, "chat"):
            app.chat = {"pause_ms": DEFAULT_PAUSE_MS, "asked": []}
        return app.chat


def _words(text):
    return set(re.findall(r"[0-9a-zà-ÿ]+", text.lower()))


def answer_pieces(question, lines):
    """The stand-in's answer for the question, as the pieces it is sent in."""
    wanted = {w for w in _words(question) if len(w) >= 3 and w not in COMMON}
    hits = [line for line in lines if wanted & _words(line.get("text", ""))][:MAX_LINES]
    if not hits:
        return [INTRO, " in het transcript staat geen regel met een woord uit je vraag."]
    pieces = [INTRO, " dit zijn de regels uit het transcript waarin woorden uit je vraag staan.\n"]
    for line in hits:
        who = "%s: " % line["speaker"] if line.get("speaker") else ""
        pieces.append("\n- %s · %s%s" % (line.get("ts", ""), who, line.get("text", "")))
    return pieces


def _gone(sock):
    """True once the page closed the connection: during an answer it sends nothing else."""
    try:
        readable, _, _ = select.select([sock], [], [], 0)
    except (OSError, ValueError):
        return True
    return bool(readable)


def _pause(app, sock, base, count, seconds):
    """Waits `seconds`, or until `count` releases came after `base`; False when the page left."""
    end = time.monotonic() + seconds
    while True:
        if _gone(sock):
            return False
        left = end - time.monotonic()
        if left <= 0 or app.releases() - base >= count:
            return True
        app.wait_release(base, count, min(left, 0.05))


def _read_question(req):
    body = req.json_object(unreadable={})
    if not isinstance(body.get("question"), str):
        return None, "Stel een vraag over dit gesprek."
    question = body["question"].strip()
    if not question:
        return None, "Stel een vraag over dit gesprek."
    if len(question) > MAX_QUESTION:
        return None, "Een vraag is hoogstens %d tekens lang." % MAX_QUESTION
    history = body.get("history", [])
    if not isinstance(history, list) or len(history) > MAX_HISTORY or not all(
            isinstance(h, dict) and h.get("role") in ("user", "assistant") and isinstance(h.get("text"), str) for h in history):
        return None, "Er gaan hoogstens %d eerdere berichten met een vraag mee." % MAX_HISTORY
    return {"question": question, "history": history}, None


def _chat(req):
    _, conv, refused = reports.own_conversation(req)
    if refused:
        return refused
    asked, problem = _read_question(req)
    if problem:
        return Response.json({"detail": problem}, 422)
    lines = reports.details(req.app.store.read(), conv["id"])["transcript_lines"]
    state = _state(req.app)
    entry = {"conversation_id": conv["id"], **asked, "pieces": 0, "state": "bezig"}
    with _lock:
        state["asked"].append(entry)
        pause = state["pause_ms"] / 1000
    base = req.app.releases()
    h = req.handler
    h.send_response(200)
    h.send_header("Content-Type", "application/x-ndjson; charset=utf-8")
    h.send_header("Cache-Control", "no-cache")
    h.send_header("Transfer-Encoding", "chunked")
    h.end_headers()
    line = lambda value: (json.dumps(value, ensure_ascii=False) + "\n").encode()
    try:
        if not lines:
            write_chunk(h, line({"ok": False, "error": "Bij dit gesprek is nog geen transcript, dus ook niets om vragen over te beantwoorden."}))
        else:
            pieces = answer_pieces(asked["question"], lines)
            for i, piece in enumerate(pieces, start=1):
                # Counted before it goes out, so that whoever reads the piece finds it counted.
                entry["pieces"] = i
                write_chunk(h, line({"delta": piece}))
                if i < len(pieces) and not _pause(req.app, h.connection, base, i, pause):
                    entry["state"] = "afgebroken"
                    h.close_connection = True
                    return None
            write_chunk(h, line({"ok": True, "answer": "".join(pieces)}))
        write_chunk(h, b"")
        entry["state"] = "klaar"
    except OSError:
        entry["state"] = "afgebroken"
        h.close_connection = True
    return None


def _set(req):
    body = req.json_object()
    if not isinstance(body.get("pause_ms"), int) or body["pause_ms"] < 0:
        raise BadRequest("verwacht pause_ms, een getal vanaf 0")
    state = _state(req.app)
    with _lock:
        state["pause_ms"] = body["pause_ms"]
    return _show(req)


def _show(req):
    state = _state(req.app)
    with _lock:
        return Response.json({"pause_ms": state["pause_ms"], "asked": [dict(e) for e in state["asked"]]})


def _reset(req):
    state = _state(req.app)
    with _lock:
        state["pause_ms"] = DEFAULT_PAUSE_MS
        state["asked"] = []
    return _show(req)


def register(app):
    reports.setup(app)
    app.route("POST", "/api/v1/conversations/{id}/chat", _chat)
    app.route("PUT", "/__zolk/chat", _set)
    app.route("GET", "/__zolk/chat", _show)
    app.route("DELETE", "/__zolk/chat", _reset)
