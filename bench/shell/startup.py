#!/usr/bin/python3
"""Start-up of the desktop client beside a bare WebKitGTK window: time from process start until
the page's first bridge call, and the client's memory and CPU time once start-up is over,
without and with WebKit's own processes, against the same figures of a bare window
(tolmare_bare_window: one web view under the client's engine settings showing a short static
page) measured in the same run, in turn.

All runs share one virtual display (Xvfb) and one private session bus, as the programs of a
desktop session do; each run starts the real client with a fresh home folder. The first run
is not counted: it fills the file cache and, like any earlier program of a session, starts the
session's accessibility bus. Memory and CPU time are read one second after the first bridge call (for the bare
window: after its page loaded), when the first frame has been painted and the work that
start-up leaves for later has run. CPU time is user + system of the process and of WebKit's
processes below it, also printed per process (the window's own, WebKit's web process, which
lays out and paints the page, and its network process), so that a miss shows where it lies.

Memory figures per process, from /proc/<pid>/status and smaps_rollup:
  resident   every page mapped in, also the pages of shared libraries that other programs share;
  own        the private pages (no other process maps them), of which anonymous: heap, stacks
             and the libraries' relocated data;
  PSS        private pages plus each shared page divided by the number of processes mapping it.

A third peer is the same bare window showing the client's own page (ui/index.html of the source
tree, opened from disk): against it the client's ratio is what the client adds to the work of
its page. The ratio to the bare window's short page is printed too, not judged: WebKit's drawing
of the richer page under a software renderer makes most of it, and no shell can change that.

Targets: first call under 1.5 s; the client process's own memory at most 10 MB above the bare
window's; the start-up's CPU time (with WebKit's processes) at most 1.3 times the bare window's
with the client's page. It exits with 1 when a target is missed.

    bench/shell/startup.py [path to tolmare-client] [runs] [path to tolmare_bare_window] [page]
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
BARE = sys.argv[3] if len(sys.argv) > 3 else os.path.join(os.path.dirname(CLIENT), "../bench/shell/tolmare_bare_window")
PAGE = os.path.abspath(sys.argv[4] if len(sys.argv) > 4 else os.path.join(os.path.dirname(__file__), "../../ui/index.html"))
FIRST_CALL = re.compile(r"pagina verbonden: eerste opdracht (\d+) ms na de start")
SETTLE = 1.0
TARGET_MS = 1500
TARGET_OWN_MB = 10
TARGET_CPU_RATIO = 1.3
TICK = os.sysconf("SC_CLK_TCK")
# The window's own process, and WebKit's web and network processes below it.
CPU_PARTS = ("own", "web", "network", "other")


def cpu_seconds(pid):
    """User + system time of one process and of its children it has waited for."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0.0
    return sum(int(x) for x in fields[11:15]) / TICK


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


def process_kind(pid):
    """Which of WebKit's processes this is: "web", "network" or "other"."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            comm = f.read().strip()
    except OSError:
        return "other"
    return "web" if comm.startswith("WebKitWebProc") else "network" if comm.startswith("WebKitNetwork") else "other"


def settle_and_measure(proc, ms):
    time.sleep(SETTLE)
    helpers = descendants(proc.pid)
    own = memory(proc.pid)
    every = [own] + [memory(p) for p in helpers]
    total = {k: sum(m[k] for m in every) for k in ("rss", "own", "pss")}
    parts = dict.fromkeys(CPU_PARTS, 0.0)
    parts["own"] = cpu_seconds(proc.pid)
    for p in helpers:
        parts[process_kind(p)] += cpu_seconds(p)
    return {"ms": ms, "client": own, "all": total, "helpers": len(helpers), "cpu": sum(parts.values()),
            "cpu_parts": parts}


def fresh_env(session_env, home):
    runtime = os.path.join(home, "run")
    os.mkdir(runtime, 0o700)
    return dict(session_env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime)


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def client_run(session_env):
    with tempfile.TemporaryDirectory(prefix="tolmare-bench-") as home:
        env = fresh_env(session_env, home)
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
            return settle_and_measure(client, int(m.group(1)))
        finally:
            stop(client)


def bare_run(session_env, page=None):
    with tempfile.TemporaryDirectory(prefix="tolmare-bench-kaal-") as home:
        env = fresh_env(session_env, home)
        bare = subprocess.Popen([BARE] + ([page] if page else []), env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        try:
            line = bare.stdout.readline()
            if not line.startswith("geladen "):
                raise SystemExit(f"the bare window ended with {bare.poll()} before its page loaded")
            return settle_and_measure(bare, int(line.split()[1]))
        finally:
            stop(bare)


def main():
    if not os.path.isfile(PAGE):
        raise SystemExit(f"no page for the third peer at {PAGE}")
    load = os.getloadavg()[0]
    session = []
    try:
        # -noreset: the runs follow one another, and a server that resets when its last client
        # leaves drops one that was connecting meanwhile.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                                 "-noreset"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        session.append(xvfb)
        display = ":" + xvfb.stdout.readline().strip()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        session.append(bus)
        address = bus.stdout.readline().strip()
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address)
        env.pop("WAYLAND_DISPLAY", None)
        runs = {"client": lambda: client_run(env), "bare": lambda: bare_run(env),
                "page": lambda: bare_run(env, PAGE)}
        for run in runs.values():
            run()  # not counted (see above)
        measured = {kind: [] for kind in runs}
        for i in range(RUNS):
            # In turn, the order rotating, so that the machine's load weighs on all alike.
            order = list(runs)[i % 3:] + list(runs)[:i % 3]
            for kind in order:
                measured[kind].append(runs[kind]())
        results, bares, pages = measured["client"], measured["bare"], measured["page"]
    finally:
        for p in reversed(session):
            p.terminate()
            p.wait()
    mb = lambda k: k / 1024
    median = lambda rs, part, key: mb(statistics.median(r[part][key] for r in rs))
    ms = [r["ms"] for r in results]
    first_call = statistics.median(ms)
    own_delta = median(results, "client", "own") - median(bares, "client", "own")
    cpu_ratio = statistics.median(r["cpu"] / b["cpu"] for r, b in zip(results, bares))
    print(f"page of the third peer: {PAGE}")
    print(f"runs: {RUNS} of each in turn (after one uncounted run of each), {os.cpu_count()} cores, "
          f"load average {load:.2f} at the start, {os.getloadavg()[0]:.2f} at the end")
    print(f"process start -> first bridge call: median {first_call:.0f} ms, "
          f"min {min(ms)} ms, max {max(ms)} ms (target < {TARGET_MS} ms); "
          f"bare window's page loaded: median {statistics.median(b['ms'] for b in bares):.0f} ms, "
          f"with the client's page {statistics.median(p['ms'] for p in pages):.0f} ms")
    for name, rs in (("client", results), ("bare window", bares), ("bare window with the client's page", pages)):
        print(f"{name} process {SETTLE:g} s after that: resident {median(rs, 'client', 'rss'):.1f} MB; "
              f"own {median(rs, 'client', 'own'):.1f} MB, of which anonymous {median(rs, 'client', 'anon'):.1f} MB; "
              f"PSS {median(rs, 'client', 'pss'):.1f} MB; with WebKit's {rs[0]['helpers']} processes: "
              f"resident {median(rs, 'all', 'rss'):.1f} MB, own {median(rs, 'all', 'own'):.1f} MB, "
              f"PSS {median(rs, 'all', 'pss'):.1f} MB; CPU {statistics.median(r['cpu'] for r in rs):.2f} s")
    part = lambda rs, k: statistics.median(r["cpu_parts"][k] for r in rs)
    shown = [k for k in CPU_PARTS if k != "other" or any(r["cpu_parts"]["other"] for r in results + bares + pages)]
    names = {"own": "own process", "web": "WebKit's web process", "network": "network process",
             "other": "other processes"}
    print("CPU by process (medians): "
          + "; ".join(f"{names[k]}: client {part(results, k):.2f} s, bare window {part(bares, k):.2f} s, "
                      f"with the client's page {part(pages, k):.2f} s" for k in shown))
    page_ratio = statistics.median(r["cpu"] / p["cpu"] for r, p in zip(results, pages))
    print(f"client against a bare window with the client's own page (what the client adds to its page): "
          f"CPU {page_ratio:.2f}x (median of the runs' ratios "
          + " ".join(f"{r['cpu'] / p['cpu']:.2f}" for r, p in zip(results, pages)) + f"; target <= {TARGET_CPU_RATIO}x)")
    print(f"client above the bare window: resident {median(results, 'client', 'rss') - median(bares, 'client', 'rss'):+.1f} MB, "
          f"own {own_delta:+.1f} MB (target <= +{TARGET_OWN_MB} MB); "
          f"CPU {cpu_ratio:.2f}x (median of the runs' ratios "
          + " ".join(f"{r['cpu'] / b['cpu']:.2f}" for r, b in zip(results, bares))
          + "; not judged: the engine's drawing of the richer page)")
    missed = [what for what, met in (("first bridge call", first_call < TARGET_MS),
                                     ("own memory above the bare window", own_delta <= TARGET_OWN_MB),
                                     ("start-up CPU against the bare window with the client's page",
                                      page_ratio <= TARGET_CPU_RATIO)) if not met]
    print("verdict: " + ("all targets met" if not missed else "MISSED: " + ", ".join(missed)))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
