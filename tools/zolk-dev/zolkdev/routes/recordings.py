"""Recordings as the client's sync pass uploads them (every route needs a paired device's bearer
token, else 401):
  POST /api/v1/recordings                            {"ctype", "title", "goal", "participants",
                                                     "consent"} -> 201 {"conversation_id": N}
  GET  /api/v1/recordings/{id}/tracks/{track}/chunks -> {"received": [indices held]}
  PUT  /api/v1/recordings/{id}/tracks/{track}/chunks/{index}   one chunk; its X-Chunk-SHA256
                                                     must be the SHA-256 of the body (else 400)
  PUT  /api/v1/recordings/{id}/tracks/{track}        the whole track in one body
  POST /api/v1/recordings/{id}/complete?duration_sec=S         the raw query is kept
A conversation the server does not know answers 404 {"code": "gesprek_onbekend"}. The track name
is the path segment percent-decoded. Of chunks and tracks only their length and SHA-256 are kept,
per conversation and track, in this process (a relay instance on the same state folder keeps its
own).

For tests:
  GET    /__zolk/recordings       every conversation: id, user_id, body (the create request's
                                  body as text), tracks {name: {"chunks": {index: {"size",
                                  "sha256"}}, "whole": {"size", "sha256"} or null}}, complete_query
  DELETE /__zolk/recordings/{id}  forgets one conversation (the server lost it)
"""
import hashlib
import json
import threading
from urllib.parse import unquote

from zolkdev import devices
from zolkdev.core import BadRequest, Response

_START_FIELDS = (("ctype", (str,)), ("title", (str, type(None))), ("goal", (str, type(None))),
                 ("participants", (str, type(None))), ("consent", (bool,)))


class _Store:
    """The conversations and what arrived of their tracks."""

    def __init__(self):
        self._lock = threading.Lock()
        self._next_id = 1
        self._conversations = {}

    def create_conversation(self, user_id, body_text):
        """The one place where a recording becomes a conversation; answers its id."""
        with self._lock:
            cid = self._next_id
            self._next_id += 1
            self._conversations[cid] = {"id": cid, "user_id": user_id, "body": body_text, "tracks": {},
                                        "complete_query": None}
            return cid

    def known(self, cid):
        with self._lock:
            return cid in self._conversations

    def _track(self, cid, track):
        return self._conversations[cid]["tracks"].setdefault(track, {"chunks": {}, "whole": None})

    def received(self, cid, track):
        with self._lock:
            return sorted(self._track(cid, track)["chunks"])

    def keep_chunk(self, cid, track, index, size, digest):
        with self._lock:
            if cid in self._conversations:
                self._track(cid, track)["chunks"][index] = {"size": size, "sha256": digest}

    def keep_whole(self, cid, track, size, digest):
        with self._lock:
            if cid in self._conversations:
                self._track(cid, track)["whole"] = {"size": size, "sha256": digest}

    def complete(self, cid, query):
        with self._lock:
            if cid in self._conversations:
                self._conversations[cid]["complete_query"] = query

    def forget(self, cid):
        with self._lock:
            return self._conversations.pop(cid, None) is not None

    def snapshot(self):
        with self._lock:
            return json.loads(json.dumps(list(self._conversations.values())))


_store = _Store()


def _device(req):
    auth = req.headers.get("Authorization", "")
    return devices.find(req.app, auth[len("Bearer "):]) if auth.startswith("Bearer ") else None


def _unauthorized():
    return Response.json({"detail": "onbekend apparaat"}, 401)


def _unknown():
    return Response.json({"detail": "gesprek onbekend", "code": "gesprek_onbekend"}, 404)


def _number(text, what):
    if not text.isdigit():
        raise BadRequest("%s moet een getal zijn" % what)
    return int(text)


def _conversation(req):
    """(device, conversation id, error response): the response is set when the request fails."""
    device = _device(req)
    if device is None:
        return None, None, _unauthorized()
    cid = _number(req.params["id"], "id")
    if not _store.known(cid):
        return device, cid, _unknown()
    return device, cid, None


def _create(req):
    device = _device(req)
    if device is None:
        return _unauthorized()
    body = req.json()
    if not isinstance(body, dict) or list(body) != [name for name, _ in _START_FIELDS]:
        raise BadRequest("verwacht de velden %s" % ", ".join(name for name, _ in _START_FIELDS))
    for name, types in _START_FIELDS:
        if not isinstance(body[name], types):
            raise BadRequest("veld %s heeft het verkeerde type" % name)
    cid = _store.create_conversation(device["user_id"], req.body().decode())
    return Response.json({"conversation_id": cid}, 201)


def _chunks(req):
    _, cid, refused = _conversation(req)
    if refused:
        return refused
    return Response.json({"received": _store.received(cid, unquote(req.params["track"]))})


def _put_chunk(req):
    _, cid, refused = _conversation(req)
    if refused:
        return refused
    index = _number(req.params["index"], "index")
    body = req.body()
    digest = hashlib.sha256(body).hexdigest()
    if req.headers.get("X-Chunk-SHA256") != digest:
        return Response.json({"detail": "X-Chunk-SHA256 past niet bij de chunk"}, 400)
    _store.keep_chunk(cid, unquote(req.params["track"]), index, len(body), digest)
    return Response.json({"index": index, "size": len(body)})


def _put_track(req):
    _, cid, refused = _conversation(req)
    if refused:
        return refused
    body = req.body()
    _store.keep_whole(cid, unquote(req.params["track"]), len(body), hashlib.sha256(body).hexdigest())
    return Response.json({"size": len(body)})


def _complete(req):
    _, cid, refused = _conversation(req)
    if refused:
        return refused
    _store.complete(cid, req.query)
    return Response.json({"conversation_id": cid})


def _list(req):
    return Response.json({"recordings": _store.snapshot()})


def _forget(req):
    return Response.json({"forgotten": _store.forget(_number(req.params["id"], "id"))})


def register(app):
    app.route("POST", "/api/v1/recordings", _create)
    app.route("GET", "/api/v1/recordings/{id}/tracks/{track}/chunks", _chunks)
    app.route("PUT", "/api/v1/recordings/{id}/tracks/{track}/chunks/{index}", _put_chunk)
    app.route("PUT", "/api/v1/recordings/{id}/tracks/{track}", _put_track)
    app.route("POST", "/api/v1/recordings/{id}/complete", _complete)
    app.route("GET", "/__zolk/recordings", _list)
    app.route("DELETE", "/__zolk/recordings/{id}", _forget)
