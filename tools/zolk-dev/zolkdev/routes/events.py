"""The server's event stream, for the device of the bearer token (else 401):
  POST /api/v1/events/ticket   {} -> {"ticket": "..."}: single use, valid for 60 s, for this device
  GET  /api/v1/events?ticket=T a server-sent event stream; "hello" first, then what the tests push.
                               A ticket that is unknown, used, expired or of another device is
                               refused with 401; without a ticket the bearer alone admits.
                               A comment line every 10 s finds a page that left.
For tests:
  POST   /__zolk/events  {"event": "job", "data": {...}} pushes one event to every open stream
  GET    /__zolk/events  how many streams are open
  DELETE /__zolk/events  ends every open stream
each answers {"streams": N} (the streams it reached, that are open, that it ended).
"""
import json
import queue
import secrets
import threading
import time

from zolkdev import devices
from zolkdev.core import BadRequest, Response, start_event_stream, write_chunk

TICKET_SECONDS = 60
_KEEPALIVE_SECONDS = 10
_END = object()

_lock = threading.Lock()
_tickets = {}  # ticket -> (device id, expiry on the monotonic clock)
_streams = set()  # one queue per open stream


def _ticket(req):
    device = devices.of_request(req)
    if device is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    ticket = secrets.token_urlsafe(24)
    now = time.monotonic()
    with _lock:
        for t, (_, until) in list(_tickets.items()):
            if until < now:
                del _tickets[t]
        _tickets[ticket] = (device["id"], now + TICKET_SECONDS)
    return Response.json({"ticket": ticket})


def _frame(name, data):
    return ("event: %s\ndata: %s\n\n" % (name, json.dumps(data, ensure_ascii=False))).encode()


def _stream(req):
    device = devices.of_request(req)
    if device is None:
        return Response.json({"detail": "onbekend apparaat"}, 401)
    if "ticket" in req.args:
        with _lock:
            holder, until = _tickets.pop(req.args["ticket"][0], (None, 0))
        if holder != device["id"] or until < time.monotonic():
            return Response.json({"detail": "ongeldig of verlopen ticket"}, 401)
    h = req.handler
    # The inbox is in place before the head goes out: a page counts as connected on the head,
    # and a push right after it must reach this stream.
    inbox = queue.Queue()
    with _lock:
        _streams.add(inbox)
    try:
        start_event_stream(h)
        chunk = _frame("hello", {})
        while chunk is not _END:
            write_chunk(h, chunk)
            try:
                chunk = inbox.get(timeout=_KEEPALIVE_SECONDS)
            except queue.Empty:
                chunk = b": \n\n"
        write_chunk(h, b"")
    except OSError:
        h.close_connection = True
    finally:
        with _lock:
            _streams.discard(inbox)
    return None


def _open_streams():
    with _lock:
        return list(_streams)


def push(name, data):
    """Sends one event to every open stream (other route modules use it too); answers how
    many it reached."""
    chunk = _frame(name, data)
    streams = _open_streams()
    for inbox in streams:
        inbox.put(chunk)
    return len(streams)


def _push(req):
    wanted = req.json_object()
    name = wanted.get("event")
    if not isinstance(name, str) or not name or any(c in name for c in "\r\n"):
        raise BadRequest("een gebeurtenis heeft een 'event' (een naam op één regel) en 'data'")
    return Response.json({"streams": push(name, wanted.get("data"))})


def _count(req):
    return Response.json({"streams": len(_open_streams())})


def _end(req):
    streams = _open_streams()
    for inbox in streams:
        inbox.put(_END)
    return Response.json({"streams": len(streams)})


def register(app):
    with _lock:
        _tickets.clear()
        _streams.clear()
    app.route("POST", "/api/v1/events/ticket", _ticket)
    app.route("GET", "/api/v1/events", _stream)
    app.route("POST", "/__zolk/events", _push)
    app.route("GET", "/__zolk/events", _count)
    app.route("DELETE", "/__zolk/events", _end)
