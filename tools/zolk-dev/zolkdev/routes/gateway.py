"""Routes for testing what passes through the client's local gateway (not part of a real Zolk):
  ANY  /api/v1/test/echo[/{rest}]  answers JSON with the method, path, query, headers (as
                                   [name, value] pairs in order), body (as text, up to 64 KiB),
                                   body_length and body_sha256 of the request
  ANY  /api/v1/test/answer/{status}  answers that status with repeated and hop-by-hop headers
                                   and headers the gateway replaces, and the body "antwoord";
                                   with ?location=L also "Location: L"
  GET  /api/v1/test/slow?ms=N      answers "traag" after N ms (default 60000)
  GET  /api/v1/test/events?count=N&pause_ms=M&pad=P   a server-sent event stream of N events
                                   (default 3), with a pause of M ms (default 60000) after each
                                   but the last; the stream then ends. With pad the first
                                   event's data is P bytes of "x" instead of its usual text
  GET  /api/v1/test/download?bytes=N&break_after=K   N bytes (default 1 MiB) of the repeating
                                   pattern "0123456789abcdef" with their length announced; with
                                   break_after the connection goes down after K bytes
  ANY  /api/v1/test/hangup         reads the request, then closes the connection without an answer
A release (POST /__zolk/release) ends a pause or wait of the routes above: the next one of each
that runs.
"""
import hashlib
import socket

from zolkdev.core import BadRequest, Response, start_event_stream, write_chunk

PATTERN = b"0123456789abcdef"
_BLOCK = PATTERN * (65536 // len(PATTERN))


def _int_arg(req, name, default):
    value = req.args.get(name, [str(default)])[0]
    if not value.isdigit():
        raise BadRequest("%s moet een getal zijn" % name)
    return int(value)


def _echo(req):
    body = req.body()
    return Response.json({
        "method": req.method,
        "path": req.path,
        "query": req.query,
        "headers": [[k, v] for k, v in req.headers.items()],
        "body": body.decode("utf-8", "replace") if len(body) <= 65536 else None,
        "body_length": len(body),
        "body_sha256": hashlib.sha256(body).hexdigest(),
    })


def _answer(req):
    if not req.params["status"].isdigit():
        raise BadRequest("status moet een getal zijn")
    status = int(req.params["status"])
    extra = [("Location", req.args["location"][0])] if "location" in req.args else []
    return Response.text("antwoord", status, extra + [
        ("Set-Cookie", "a=1"),
        ("Connection", "keep-alive"),
        ("Keep-Alive", "timeout=5"),
        ("Set-Cookie", "b=2"),
        ("Vary", "Accept-Encoding"),
        ("Access-Control-Allow-Origin", "*"),
        ("X-Tolmare-Bestandsnaam", "verslag.pdf"),
    ])


def _slow(req):
    req.app.wait_release(req.app.releases(), 1, _int_arg(req, "ms", 60000) / 1000)
    return Response.text("traag")


def _events(req):
    count = _int_arg(req, "count", 3)
    pause_ms = _int_arg(req, "pause_ms", 60000)
    pad = _int_arg(req, "pad", 0)
    base = req.app.releases()
    h = req.handler
    start_event_stream(h)
    if req.method == "HEAD":
        return None
    try:
        for i in range(1, count + 1):
            event = ("id: %d\ndata: gebeurtenis %d\n\n" % (i, i)).encode()
            if i == 1 and pad:
                event = b"id: 1\ndata: " + b"x" * pad + b"\n\n"
            write_chunk(h, event)
            if i < count:
                req.app.wait_release(base, i, pause_ms / 1000)
        write_chunk(h, b"")
    except OSError:
        h.close_connection = True
    return None


def _download(req):
    size = _int_arg(req, "bytes", 1024 * 1024)
    break_after = req.args.get("break_after")
    limit = _int_arg(req, "break_after", 0) if break_after else size
    h = req.handler
    h.send_response(200)
    h.send_header("Content-Type", "application/octet-stream")
    h.send_header("Content-Disposition", 'attachment; filename="proef.bin"')
    h.send_header("X-Tolmare-Bestandsnaam", "proef.bin")
    h.send_header("Content-Length", str(size))
    h.end_headers()
    if req.method == "HEAD":
        return None
    sent = 0
    try:
        while sent < min(size, limit):
            piece = _BLOCK[:min(len(_BLOCK), min(size, limit) - sent)]
            h.wfile.write(piece)
            sent += len(piece)
        h.wfile.flush()
        if limit < size:
            h.close_connection = True
            h.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        h.close_connection = True
    return None


def _hangup(req):
    req.body()
    req.handler.close_connection = True
    try:
        req.handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    return None


def register(app):
    for method in ("GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"):
        app.route(method, "/api/v1/test/echo", _echo)
        app.route(method, "/api/v1/test/echo/{rest}", _echo)
        app.route(method, "/api/v1/test/answer/{status}", _answer)
        app.route(method, "/api/v1/test/hangup", _hangup)
    app.route("GET", "/api/v1/test/slow", _slow)
    app.route("GET", "/api/v1/test/events", _events)
    app.route("GET", "/api/v1/test/download", _download)
