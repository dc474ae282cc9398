#!/usr/bin/python3
"""Start-up of the desktop client: time from process start until the page's first bridge
call, and the client's resident memory right after it, without and with WebKit's own
processes. Each run starts the real client on a virtual display of its own (Xvfb) with a fresh
home folder. Targets: first call under 1.5 s; client process under 60 MB.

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


def kib(pid, field):
    """A memory figure of /proc/<pid>/status or smaps_rollup, in KiB (0 when gone)."""
    for name in ("status", "smaps_rollup"):
        try:
            with open(f"/proc/{pid}/{name}") as f:
                for line in f:
                    if line.startswith(field + ":"):
                        return int(line.split()[1])
        except OSError:
            return 0
    return 0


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


def one_run(display):
    with tempfile.TemporaryDirectory(prefix="tolmare-bench-") as home:
        runtime = os.path.join(home, "run")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime, DISPLAY=display)
        env.pop("WAYLAND_DISPLAY", None)
        log = os.path.join(home, "data", "nl.dravoli.tolmare", "logs", "tolmare-client.log")
        client = subprocess.Popen([CLIENT], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                text = open(log).read() if os.path.exists(log) else ""
                m = FIRST_CALL.search(text)
                if m:
                    own = kib(client.pid, "VmRSS")
                    anon = kib(client.pid, "RssAnon")
                    helpers = descendants(client.pid)
                    rss = own + sum(kib(p, "VmRSS") for p in helpers)
                    pss = kib(client.pid, "Pss") + sum(kib(p, "Pss") for p in helpers)
                    return int(m.group(1)), own, rss, pss, len(helpers), anon
                if client.poll() is not None:
                    raise SystemExit(f"the client ended with {client.returncode} before its page called")
                time.sleep(0.01)
            raise SystemExit("no bridge call within 60 s")
        finally:
            client.send_signal(signal.SIGTERM)
            client.wait(timeout=30)


def main():
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        display = ":" + xvfb.stdout.readline().strip()
        one_run(display)  # warms the file cache; not counted
        results = [one_run(display) for _ in range(RUNS)]
    finally:
        xvfb.terminate()
        xvfb.wait()
    ms = [r[0] for r in results]
    mb = lambda k: k / 1024
    print(f"runs: {RUNS} (after one warm-up run), {os.cpu_count()} cores")
    print(f"process start -> first bridge call: median {statistics.median(ms):.0f} ms, "
          f"min {min(ms)} ms, max {max(ms)} ms (target < 1500 ms)")
    print(f"client process resident memory: median {mb(statistics.median(r[1] for r in results)):.1f} MB "
          f"(target < 60 MB), of which {mb(statistics.median(r[5] for r in results)):.1f} MB anonymous "
          f"(heap and stacks; the rest is mapped libraries, shared with other processes)")
    print(f"with WebKit's {results[0][4]} processes: resident {mb(statistics.median(r[2] for r in results)):.1f} MB, "
          f"proportional share {mb(statistics.median(r[3] for r in results)):.1f} MB")


if __name__ == "__main__":
    main()
