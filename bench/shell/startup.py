#!/usr/bin/python3
"""Start-up of the desktop client: time from process start until the page's first bridge
call, and the client's memory once start-up is over, without and with WebKit's own processes.

All runs share one virtual display (Xvfb) and one private session bus, as the programs of a
desktop session do; each run starts the real client with a fresh home folder. The first run
is not counted: it fills the file cache and, like any earlier program of a session, starts the
session's accessibility bus. Memory is read one second after the first bridge call, when the
first frame has been painted and the work that start-up leaves for later has run.

Memory figures per process, from /proc/<pid>/status and smaps_rollup:
  resident   every page mapped in, also the pages of shared libraries that other programs share;
  own        the private pages (no other process maps them), of which anonymous: heap, stacks
             and the libraries' relocated data;
  PSS        private pages plus each shared page divided by the number of processes mapping it.

Targets: first call under 1.5 s; client process under 60 MB.

    bench/shell/startup.py [path to tolmare-client] [runs]
"""

import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CLIENT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../build/src/tolmare-client")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
FIRST_CALL = re.compile(r"pagina verbonden: eerste opdracht (\d+) ms na de start")
SETTLE = 1.0


def memory(pid):
    """Resident, own (private), anonymous and proportional memory of one process, in KiB."""
    fields = {}
    for name in ("status", "smaps_rollup"):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                for line in f:
                    key, _, value = line.partition(":")
                    parts = value.split()
                    if len(parts) == 2 and parts[1] == "kB":
                        fields[key] = int(parts[0])
        except OSError:
            pass
    return {"rss": fields.get("VmRSS", 0), "own": fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0),
            "anon": fields.get("RssAnon", 0), "pss": fields.get("Pss", 0)}


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def one_run(session_env):
    with tempfile.TemporaryDirectory(prefix="tolmare-bench-") as home:
        runtime = os.path.join(home, "run")
        os.mkdir(runtime, 0o700)
        env = dict(session_env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime)
        log = os.path.join(home, "data", "nl.dravoli.tolmare", "logs", "tolmare-client.log")
        client = subprocess.Popen([CLIENT], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while True:
                text = open(log).read() if os.path.exists(log) else ""
                m = FIRST_CALL.search(text)
                if m:
                    break
                if client.poll() is not None:
                    raise SystemExit(f"the client ended with {client.returncode} before its page called")
                if time.monotonic() > deadline:
                    raise SystemExit("no bridge call within 60 s")
                time.sleep(0.01)
            time.sleep(SETTLE)
            helpers = descendants(client.pid)
            own = memory(client.pid)
            every = [own] + [memory(p) for p in helpers]
            total = {k: sum(m[k] for m in every) for k in ("rss", "own", "pss")}
            return {"ms": int(m.group(1)), "client": own, "all": total, "helpers": len(helpers)}
        finally:
            client.send_signal(signal.SIGTERM)
            client.wait(timeout=30)


def main():
    load = os.getloadavg()[0]
    session = []
    try:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        session.append(xvfb)
        display = ":" + xvfb.stdout.readline().strip()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        session.append(bus)
        address = bus.stdout.readline().strip()
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address)
        env.pop("WAYLAND_DISPLAY", None)
        one_run(env)  # not counted (see above)
        results = [one_run(env) for _ in range(RUNS)]
    finally:
        for p in reversed(session):
            p.terminate()
            p.wait()
    mb = lambda k: k / 1024
    median = lambda part, key: mb(statistics.median(r[part][key] for r in results))
    ms = [r["ms"] for r in results]
    print(f"runs: {RUNS} (after one uncounted run), {os.cpu_count()} cores, load average {load:.2f} at the start")
    print(f"process start -> first bridge call: median {statistics.median(ms):.0f} ms, "
          f"min {min(ms)} ms, max {max(ms)} ms (target < 1500 ms)")
    print(f"client process {SETTLE:g} s after that call: resident {median('client', 'rss'):.1f} MB (target < 60 MB); "
          f"own {median('client', 'own'):.1f} MB, of which anonymous {median('client', 'anon'):.1f} MB; "
          f"PSS {median('client', 'pss'):.1f} MB")
    print(f"with WebKit's {results[0]['helpers']} processes: resident {median('all', 'rss'):.1f} MB, "
          f"own {median('all', 'own'):.1f} MB, PSS {median('all', 'pss'):.1f} MB")


if __name__ == "__main__":
    main()
