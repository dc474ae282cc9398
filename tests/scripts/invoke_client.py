#!/usr/bin/python3
"""A stand-in for build/src/tolmare-client in the run-client test: the client's core without its
window (the real tolmare-invoke, path in TOLMARE_INVOKE), walking what a person does in the
window on the road that TOLMARE_TEST_ROAD names, with the environment scripts/run-client gave
it. What it saw goes as JSON to the file TOLMARE_TEST_OUT.

  pair             pairs with the printed pairing message of zolk-dev
  pair-and-record  pairs with the printed pairing message of zolk-dev, records two seconds and
                   finishes, while zolk-dev refuses new recordings (so it stays on the device)
  send             asks whether it is paired and sends what waits

With TOLMARE_TEST_CTRL_C set it then says "wacht op Ctrl+C" on its standard output and ends
only at SIGINT, as the client does when the terminal's Ctrl+C reaches it.
"""
import json
import os
import re
import signal
import ssl
import subprocess
import sys
import time
import urllib.request


class Invoke:
    def __init__(self):
        self.proc = subprocess.Popen([os.environ["TOLMARE_INVOKE"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.next_id = 0

    def call(self, cmd, args=None):
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": self.next_id, "cmd": cmd, "args": args or {}}) + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            answer = json.loads(line)
            if answer.get("id") == self.next_id:
                answer.pop("id")
                return answer
        raise RuntimeError("tolmare-invoke ended before answering %s" % cmd)

    def finish(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=60)


def zolk_state():
    state_home = os.environ.get("XDG_STATE_HOME") or os.path.join(os.environ["HOME"], ".local/state")
    return os.path.join(state_home, "tolmare-zolk-dev")


def zolk(method, address, path, body=None):
    tls = ssl.create_default_context(cafile=os.path.join(zolk_state(), "ca-cert.pem"))
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(address + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, context=tls, timeout=30) as r:
        return json.loads(r.read())


def pairing_message():
    with open(os.path.join(zolk_state(), "koppelbericht-medewerker.txt")) as f:
        text = f.read()
    field = lambda pattern: re.search(pattern, text, re.M).group(1)
    return {"address": field(r"^2\. Adres van de Zolk: (\S+)$"),
            "code": field(r"^3\. Koppelcode: (\d{3} \d{3})").replace(" ", ""),
            "check": field(r"^4\. Controlegetal [^:]*: (\S+)$")}


def main():
    road = os.environ["TOLMARE_TEST_ROAD"]
    seen = {"env": {k: os.environ.get(k) for k in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "PULSE_SERVER")}}
    invoke = Invoke()
    if road in ("pair", "pair-and-record"):
        message = pairing_message()
        if road == "pair-and-record":
            zolk("POST", message["address"], "/__zolk/faults",
                 {"route": "/api/v1/recordings", "method": "POST", "status": 503})
        seen["pair"] = invoke.call("pair", {"code": message["code"], "deviceName": "Laptop van Anna",
                                            "baseUrl": message["address"], "relayUrl": None,
                                            "fingerprint": message["check"]})
    if road == "pair-and-record":
        seen["start"] = invoke.call("start_recording", {"meta": {"ctype": "intake", "consent": True,
                                                                 "capture_system": False}})
        if "ok" in seen["start"]:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                status = invoke.call("recording_status")
                if status.get("ok", {}).get("elapsed_sec", 0) >= 2:
                    break
                time.sleep(0.1)
            seen["stop"] = invoke.call("stop_recording")
        seen["sync"] = invoke.call("sync_now")
    if road == "send":
        seen["paired"] = invoke.call("is_paired")
        seen["sync"] = invoke.call("sync_now")
        with open(os.path.join(os.environ["XDG_DATA_HOME"], "nl.dravoli.tolmare/config.json")) as f:
            address = json.load(f)["base_url"]
        seen["zolk"] = zolk("GET", address, "/__zolk/recordings")["recordings"]
    seen["pending"] = invoke.call("list_pending")
    seen["exit"] = invoke.finish()
    if os.environ.get("TOLMARE_TEST_CTRL_C"):
        interrupted = []
        signal.signal(signal.SIGINT, lambda *_: interrupted.append(True))
        print("wacht op Ctrl+C", flush=True)
        while not interrupted:
            signal.pause()
        seen["ctrl_c"] = True
    with open(os.environ["TOLMARE_TEST_OUT"], "w") as f:
        json.dump(seen, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
