"""The server core: HTTPS on ThreadingHTTPServer, a route table that the modules in routes/ fill,
and the fault injection that applies to every route.

A route handler takes a Request and answers a Response, or None when it wrote its answer to
request.handler itself (streams). Faults, set through the control routes, act around handlers:
a delay before the answer or a hold until the next release, another status, answer body,
content type or extra headers, or a connection closed after part of the answer's body or of
the request's body; a fault can be limited to a number of requests or to some of them by their
number.

The state lives in the store (store.py); route modules add their tables and fixture areas.
Each request and each failing handler is logged to verzoeken.log in the state folder, which a
line at start names.
"""
import collections
import json
import os
import re
import socket
import ssl
import threading
import traceback
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from zolkdev.store import Store

CONTROL_PREFIX = "/__zolk/"


class BadRequest(Exception):
    pass


# json_object() without `unreadable`: a body that is no JSON raises.
_RAISE = object()


class Response:
    def __init__(self, status=200, body=b"", headers=None):
        self.status = status
        self.body = body
        self.headers = list(headers or [])

    @classmethod
    def json(cls, value, status=200, headers=None):
        body = json.dumps(value, ensure_ascii=False).encode()
        return cls(status, body, [("Content-Type", "application/json")] + list(headers or []))

    @classmethod
    def text(cls, text, status=200, headers=None):
        return cls(status, text.encode(), [("Content-Type", "text/plain; charset=utf-8")] + list(headers or []))


class Request:
    def __init__(self, handler, app, params):
        self.handler = handler
        self.app = app
        self.method = handler.command
        parts = urlsplit(handler.path)
        self.path = parts.path
        self.query = parts.query
        self.args = parse_qs(parts.query, keep_blank_values=True)
        self.headers = handler.headers
        self.params = params
        self._body = None

    def body(self):
        """The whole request body (Content-Length or chunked), read once."""
        if self._body is None:
            self._body = _read_body(self.handler)
        return self._body

    def json(self):
        try:
            return json.loads(self.body().decode())
        except (UnicodeDecodeError, ValueError) as e:
            raise BadRequest("ongeldige JSON: %s" % e)

    def json_object(self, refusal=None, empty=False, unreadable=_RAISE):
        """The body as a JSON object, for a handler that checks its members next. With `empty`,
        no body at all is {}. A JSON value that is no object raises BadRequest(refusal), or,
        without a refusal, is {}, so that the checks of the members refuse it in their own
        words. A body that is no JSON raises json()'s BadRequest, or answers `unreadable`."""
        if empty and not self.body():
            return {}
        try:
            body = self.json()
        except BadRequest:
            if unreadable is _RAISE:
                raise
            return unreadable
        if isinstance(body, dict):
            return body
        if refusal is not None:
            raise BadRequest(refusal)
        return {}


def start_event_stream(handler):
    """Writes the head of a server-sent event stream; its events follow as chunks
    (write_chunk), and a zero chunk ends it."""
    handler.send_response(200)
    handler.send_header("Content-Type", "text/event-stream")
    handler.send_header("Cache-Control", "no-cache")
    handler.send_header("Transfer-Encoding", "chunked")
    handler.end_headers()


def write_chunk(handler, data):
    handler.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
    handler.wfile.flush()


def _read_body(handler):
    rfile = handler.rfile
    if "chunked" in handler.headers.get("Transfer-Encoding", "").lower():
        out = bytearray()
        while True:
            size_line = rfile.readline(1024)
            if not size_line:
                raise BadRequest("chunked body breekt af")
            size = int(size_line.split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while rfile.readline(8192) not in (b"\r\n", b"\n", b""):
                    pass
                return bytes(out)
            out += rfile.read(size)
            rfile.readline(8)
    length = handler.headers.get("Content-Length")
    if not length:
        return b""
    if not length.isdigit():
        raise BadRequest("ongeldige Content-Length")
    return rfile.read(int(length))


class _Route:
    def __init__(self, method, pattern, handler):
        self.method = method
        self.pattern = pattern
        names = re.split(r"(\{[a-z_]+\})", pattern)
        regex = "".join("(?P<%s>[^/]+)" % p[1:-1] if p.startswith("{") else re.escape(p) for p in names)
        self.regex = re.compile("^" + regex + "$")
        self.handler = handler


class Fault:
    """One injected fault for the requests whose path matches `route` (a route pattern or the
    exact path) and, when given, whose method is `method`."""

    def __init__(self, wanted):
        self.route = wanted["route"]
        self.method = wanted.get("method")
        self.delay_ms = int(wanted.get("delay_ms", 0))
        self.status = wanted.get("status")
        # An answer in place of the route's: "json" (any JSON value) or "text" (the body as is).
        self.answer = wanted.get("json")
        self.has_json = "json" in wanted
        self.text = wanted.get("text")
        self.content_type = wanted.get("content_type")
        headers = wanted.get("headers") or []
        self.headers = list(headers.items()) if isinstance(headers, dict) else [tuple(h) for h in headers]
        self.close_after_bytes = wanted.get("close_after_bytes")
        # The answer's body made this long: its own bytes, then blanks (a large export).
        self.body_bytes = wanted.get("body_bytes")
        # The server reads this many bytes of the request's body, then closes without an answer.
        self.close_after_request_bytes = wanted.get("close_after_request_bytes")
        # The numbers (from 1) of the matching requests the fault applies to; absent: every one.
        self.calls = set(wanted.get("calls") or [])
        self.seen = 0
        # How many requests it still applies to; None: every one.
        self.times = wanted.get("times")
        self.hold = bool(wanted.get("hold"))
        # The releases before the fault came, and the requests it has held so far: the n-th held
        # request is also freed by n releases after the fault came, so a release that a test sends
        # just before its request reaches the server is not passed by.
        self.base_releases = 0
        self.holds = 0
        self.released = threading.Event()
        self.wanted = wanted

    def matches(self, method, path, route):
        if self.method and self.method != method:
            return False
        return self.route == path or (route is not None and self.route == route.pattern)

    def applies_to_next(self):
        """Counts one more matching request; whether the fault applies to it."""
        self.seen += 1
        return not self.calls or self.seen in self.calls


class App:
    def __init__(self, state_dir, chains, ca_pem):
        self.state_dir = state_dir
        self.ca_pem = ca_pem
        self.store = Store(state_dir)
        self.fixture_areas = {}
        self.routes = []
        self.announcements = []
        self.ready_steps = []
        self.lock = threading.Lock()
        self.faults = []
        self._release = threading.Condition()
        self._released = 0
        self.requests = collections.deque(maxlen=500)
        self._chains = chains
        self._contexts = {}
        self.certificate = "normal"
        self.address = None  # "https://host:port", once the server listens
        self.capabilities = {}
        # The request log: a file in the state folder, not the terminal the server shares.
        self.log_path = os.path.join(state_dir, "verzoeken.log")
        self._log = open(self.log_path, "a", encoding="utf-8", buffering=1)
        self._log_lock = threading.Lock()

    def log(self, text):
        with self._log_lock:
            self._log.write(text if text.endswith("\n") else text + "\n")

    # For the route modules.
    def route(self, method, pattern, handler):
        self.routes.append(_Route(method, pattern, handler))

    def capability(self, name, value):
        """A key of GET /api/v1/capabilities, added by the module whose routes it tells of:
        `value`, or what `value()` answers when it is a function (asked for every request)."""
        if name in self.capabilities:
            raise ValueError("capability %s twice" % name)
        self.capabilities[name] = value

    def announce(self, name, value):
        """A line `name: value` printed at start, before the server says it is ready; `value`
        may be a function, asked once the state is in place (no line when it answers None)."""
        self.announcements.append((name, value))

    def on_ready(self, step):
        """A step run once at start, after the demo set was loaded into a new state folder."""
        self.ready_steps.append(step)

    def fixture_area(self, name, load):
        """An area of POST /__zolk/fixture: load(db, data) replaces the area's content."""
        if name in self.fixture_areas:
            raise ValueError("fixture area %s twice" % name)
        self.fixture_areas[name] = load

    def load_fixture(self, document):
        """Puts every area of the document in place, in one transaction; answers the areas."""
        if not isinstance(document, dict):
            raise BadRequest("een gegevensset is een object met een sleutel per gebied")
        unknown = sorted(set(document) - set(self.fixture_areas))
        if unknown:
            raise BadRequest("onbekend gebied: %s (bekend: %s)" % (", ".join(unknown), ", ".join(sorted(self.fixture_areas))))
        with self.store.write() as db:
            for name, data in document.items():
                self.fixture_areas[name](db, data)
        return list(document)

    # Releases: POST /__zolk/release frees what waits for one (held faults, pauses of routes).
    def releases(self):
        with self._release:
            return self._released

    def release(self):
        with self._release:
            self._released += 1
            self._release.notify_all()

    def wait_release(self, base, needed=1, timeout=None, fault=None):
        """Waits until `needed` releases came after `base` (a value of releases()), the fault
        was removed, or the timeout (seconds) ran out."""
        with self._release:
            self._release.wait_for(
                lambda: self._released - base >= needed or (fault is not None and fault.released.is_set()),
                timeout=timeout)

    def wait_hold(self, arrived, fault):
        """Holds one request of a hold fault: until a release after `arrived`, as many releases
        after the fault came as it has held requests, or the fault's removal."""
        with self._release:
            fault.holds += 1
            nth = fault.holds
            self._release.wait_for(
                lambda: (self._released - arrived >= 1 or self._released - fault.base_releases >= nth
                         or fault.released.is_set()))

    # Faults and the presented certificate.
    def add_fault(self, wanted):
        fault = Fault(wanted)
        fault.base_releases = self.releases()
        with self.lock:
            self.faults.append(fault)
        return fault

    def clear_faults(self):
        with self.lock:
            faults, self.faults = self.faults, []
        for f in faults:
            f.released.set()
        with self._release:
            self._release.notify_all()

    def fault_for(self, method, path, route):
        if path.startswith(CONTROL_PREFIX):
            return None
        with self.lock:
            for f in self.faults:
                if f.matches(method, path, route) and f.applies_to_next():
                    if f.times is not None:
                        f.times -= 1
                        if f.times <= 0:
                            self.faults.remove(f)
                    return f
        return None

    def record(self, req):
        """Keeps what arrived (not the control requests) for GET /__zolk/requests."""
        entry = {"method": req.method, "path": req.path, "query": req.query,
                 "version": req.handler.request_version,
                 "peer": "%s:%d" % req.handler.client_address[:2],
                 "headers": [[k, v] for k, v in req.headers.items()], "body_length": None}
        if not req.path.startswith(CONTROL_PREFIX):
            with self.lock:
                self.requests.append(entry)
        return entry

    def certificate_file(self):
        """The file of the server certificate that new connections see now."""
        return self._chains[self.certificate][0]

    def tls_context(self):
        name = self.certificate
        ctx = self._contexts.get(name)
        if ctx is None:
            cert, key = self._chains[name]
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_2
            ctx.load_cert_chain(cert, key)
            ctx.set_alpn_protocols(["http/1.1"])
            self._contexts[name] = ctx
        return ctx

    def lookup(self, method, path):
        """(route, params) for the request; route None with params None: no such path;
        route None with params {}: the path exists for other methods only."""
        other_method = False
        best = None
        for r in self.routes:
            m = r.regex.match(path)
            if m:
                if r.method == method or (method == "HEAD" and r.method == "GET"):
                    # The route with the fewest placeholders wins, whatever the modules' order:
                    # "/conversations/zoeken" before "/conversations/{id}".
                    if best is None or len(m.groupdict()) < len(best[1]):
                        best = (r, m.groupdict())
                else:
                    other_method = True
        if best is not None:
            return best
        return None, ({} if other_method else None)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "zolk-dev"
    sys_version = ""

    def _dispatch(self):
        app = self.server.app
        path = urlsplit(self.path).path
        route, params = app.lookup(self.command, path)
        req = Request(self, app, params or {})
        # Counted before the request shows in the log, so that a release sent once a test saw
        # the request always frees it.
        arrived = app.releases()
        entry = app.record(req)
        fault = app.fault_for(self.command, path, route)
        if fault and fault.close_after_request_bytes is not None:
            entry["body_length"] = self._drop_mid_request(int(fault.close_after_request_bytes))
            return
        try:
            if fault and fault.hold:
                req.body()
                app.wait_hold(arrived, fault)
            if fault and fault.delay_ms:
                req.body()
                fault.released.wait(fault.delay_ms / 1000)
            if fault and (fault.has_json or fault.text is not None):
                req.body()
                status = int(fault.status) if fault.status is not None else 200
                resp = (Response.json(fault.answer, status) if fault.has_json
                        else Response(status, fault.text.encode(), [("Content-Type", "application/json")]))
            elif fault and fault.status is not None:
                req.body()
                resp = Response.json({"detail": "zolk-dev: opgelegde status"}, int(fault.status))
            elif route is None:
                resp = (Response.json({"detail": "Method Not Allowed"}, 405) if params is not None
                        else Response.json({"detail": "Not Found"}, 404))
            else:
                resp = route.handler(req)
            req.body()  # what the handler left unread, so the connection stays in step
        except BadRequest as e:
            resp = Response.json({"detail": str(e)}, 400)
            self.close_connection = True
        except Exception:
            app.log(traceback.format_exc())
            resp = Response.json({"detail": "zolk-dev: interne fout"}, 500)
            self.close_connection = True
        if req._body is not None:
            entry["body_length"] = len(req._body)
        if resp is None:
            return
        if fault and fault.content_type:
            resp.headers = [h for h in resp.headers if h[0].lower() != "content-type"]
            resp.headers.append(("Content-Type", fault.content_type))
        if fault:
            resp.headers.extend(fault.headers)
        if fault and fault.body_bytes is not None:
            self._send_sized(resp, int(fault.body_bytes), fault.close_after_bytes)
            return
        self._send(resp, fault.close_after_bytes if fault else None)

    def _drop_mid_request(self, limit):
        """Reads up to `limit` bytes of the request's body and closes the connection unanswered;
        answers how many it read."""
        length = self.headers.get("Content-Length", "")
        wanted = min(limit, int(length)) if length.isdigit() else limit
        got = len(self.rfile.read(wanted)) if wanted > 0 else 0
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        return got

    def _send_sized(self, resp, size, close_after_bytes):
        """The answer with a body of `size` bytes, its own first, written in pieces so that a
        large one is never held whole."""
        self.send_response(resp.status)
        for name, value in resp.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        if self.command == "HEAD":
            return
        limit = size if close_after_bytes is None else min(size, int(close_after_bytes))
        head = resp.body[:limit]
        self.wfile.write(head)
        sent = len(head)
        filler = b" " * (1 << 20)
        while sent < limit:
            n = min(len(filler), limit - sent)
            self.wfile.write(filler[:n])
            sent += n
        self.wfile.flush()
        if limit < size:
            self._end_after_written()

    def _send(self, resp, close_after_bytes):
        self.send_response(resp.status)
        for name, value in resp.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(resp.body)))
        body = b"" if self.command == "HEAD" else resp.body
        if close_after_bytes is not None:
            body = body[:int(close_after_bytes)]
        # Head and body in one write: small answers go out in one segment.
        self._headers_buffer.append(b"\r\n" + body)
        self.flush_headers()
        if close_after_bytes is None or self.command == "HEAD":
            return
        # Part of the body went out; now the connection goes down without finishing it.
        self._end_after_written()

    def _end_after_written(self):
        """Ends the connection once the peer has every byte written: the end of the stream
        follows them, and what the peer still sends is read until it closes (at most 10 s).
        Closed with unread input, the system would reset the connection instead and drop
        what a slow peer had not received yet."""
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_WR)
            self.connection.settimeout(10)
            while self.connection.recv(65536):
                pass
        except OSError:
            pass

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = _dispatch

    def log_message(self, fmt, *args):
        self.server.app.log("zolk-dev: %s" % (fmt % args))

    def log_request(self, code="-", size="-"):
        if isinstance(code, HTTPStatus):
            code = code.value
        self.server.app.log("zolk-dev: %s %s %s" % (self.command, urlsplit(self.path).path, code))


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # A page that opens its screens sends a burst of requests at once, and the gateway gives
    # each its own connection: the standard library's backlog of 5 would leave the rest of the
    # burst waiting for retransmitted handshakes past the gateway's connect limit.
    request_queue_size = 128

    def __init__(self, address, app):
        self.app = app
        super().__init__(address, Handler)

    def finish_request(self, request, client_address):
        # The handshake runs here, in the connection's own thread, with the certificate
        # chosen at this moment.
        try:
            request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            tls = self.app.tls_context().wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ssl.SSLError, OSError):
            pass
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass
