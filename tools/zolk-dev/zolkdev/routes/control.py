"""Test control, under /__zolk/ (faults never apply here):
  POST   /__zolk/faults       {"route": "/api/v1/pair/ca", "method": "GET", "delay_ms": 5000,
                               "status": 503, "close_after_bytes": 10}   (every key but route optional)
                              with "json": VALUE or "text": "..." the route's answer is replaced by
                              that body (status 200 unless "status" says otherwise; a text answer
                              says application/json unless "content_type" says otherwise);
                              "content_type": "..." and "headers": [[name, value], ...] change
                              any answer of the route; "body_bytes": N makes its body N bytes long
                              (its own, then blanks; a large export); "times": N applies the fault to the next N
                              requests only; "hold": true holds each request until a release
                              (the n-th held request also goes once n releases came after the
                              fault was set, so a release never passes a request on its way);
                              "close_after_request_bytes": N reads N bytes of the request's body,
                              then closes the connection without an answer; "calls": [2, 3] applies
                              the fault only to those matching requests, counted from 1 since it was set
  DELETE /__zolk/faults       removes every fault and releases the requests a delay or hold still holds
  POST   /__zolk/release      releases the requests a hold holds, and the next pause of each
                              pausing route
  POST   /__zolk/fixture      {"area": data, ...} puts a data set in place, area by area (each
                              area replaces what it held; all in one transaction)
  PUT    /__zolk/certificate  {"certificate": "normal" | "other-ca" | "wrong-name"}, for new connections
  GET    /__zolk/requests     the requests that arrived, oldest first: method, path, query, version,
                              peer (client address and port), headers as [name, value] pairs in order, body_length
  DELETE /__zolk/requests     forgets them
"""
from zolkdev import certs
from zolkdev.core import BadRequest, Response


def _add_fault(req):
    wanted = req.json_object()
    if not isinstance(wanted.get("route"), str):
        raise BadRequest("een fout heeft een 'route' nodig")
    req.app.add_fault(wanted)
    return Response.json({"faults": [f.wanted for f in req.app.faults]})


def _clear_faults(req):
    req.app.clear_faults()
    return Response.json({"faults": []})


def _certificate(req):
    choice = req.json_object().get("certificate")
    if choice not in certs.CHOICES:
        raise BadRequest("certificaat moet een van %s zijn" % ", ".join(certs.CHOICES))
    req.app.certificate = choice
    return Response.json({"certificate": choice})


def _release(req):
    req.app.release()
    return Response.json({"released": True})


def _fixture(req):
    return Response.json({"areas": req.app.load_fixture(req.json())})


def _requests(req):
    with req.app.lock:
        return Response.json({"requests": list(req.app.requests)})


def _clear_requests(req):
    with req.app.lock:
        req.app.requests.clear()
    return Response.json({"requests": []})


def register(app):
    app.route("POST", "/__zolk/faults", _add_fault)
    app.route("DELETE", "/__zolk/faults", _clear_faults)
    app.route("POST", "/__zolk/release", _release)
    app.route("POST", "/__zolk/fixture", _fixture)
    app.route("PUT", "/__zolk/certificate", _certificate)
    app.route("GET", "/__zolk/requests", _requests)
    app.route("DELETE", "/__zolk/requests", _clear_requests)
