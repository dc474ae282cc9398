"""Start-up: certificates, routes, listening socket, and the lines that tell how to pair."""
import argparse
import json
import os
import sys
import threading

from zolkdev import certs, routes
from zolkdev.core import App, Server


def _exit_when_stdin_closes():
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


def main(argv):
    parser = argparse.ArgumentParser(prog="zolk-dev", description="Zolk server for development and tests")
    parser.add_argument("--port", type=int, default=8443, help="0 picks a free port")
    parser.add_argument("--state", required=True, help="folder for certificates and paired devices")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--certificate", choices=certs.CHOICES, default="normal",
                        help="the certificate to present (tests)")
    parser.add_argument("--until-stdin-closes", action="store_true",
                        help="end when standard input reaches its end (tests)")
    parser.add_argument("--no-demo", action="store_true",
                        help="leave a new state folder empty instead of loading the demo data set")
    parser.add_argument("--processing-step-ms", type=int, default=0,
                        help="the processing stand-in takes a step every N ms (0: only on the control route)")
    args = parser.parse_args(argv)

    state = os.path.abspath(args.state)
    chains, ca_path = certs.ensure(state)
    with open(ca_path) as f:
        ca_pem = f.read()
    app = App(state, chains, ca_pem)
    app.certificate = args.certificate
    app.processing_step_ms = max(0, args.processing_step_ms)
    routes.register_all(app)
    if app.store.created and not args.no_demo:
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.json")) as f:
            app.load_fixture(json.load(f))
    for step in app.ready_steps:
        step()
    server = Server((args.host, args.port), app)
    host, port = server.server_address[:2]
    app.address = "https://%s:%d" % (host, port)

    print("adres: %s" % app.address)
    print("controlegetal: %s" % certs.check_number(ca_pem))
    for name, value in app.announcements:
        value = value() if callable(value) else value
        if value is not None:
            print("%s: %s" % (name, value))
    print("ca-cert: %s" % ca_path)
    print("verzoekenlog: %s" % app.log_path)
    print("klaar", flush=True)

    if args.until_stdin_closes:
        threading.Thread(target=_exit_when_stdin_closes, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0
