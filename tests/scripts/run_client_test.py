"""scripts/run-client's keyring. On a machine without a session bus or Secret Service it starts a
gnome-keyring of its own whose keyring stays in the user's data folder, so a pairing and a
recording that waits in the vault outlive a restart of the command; a desktop's own keyring is
used as it is. Each run is the real script in a stand-in checkout whose install and build steps
do nothing and whose client is the core without its window (invoke_client.py over the real
tolmare-invoke), beside the real zolk-dev, in a temporary HOME with no display, no sound
server and no bus of its own."""
import json
import os
import signal
import stat
import subprocess
import time
import unittest

from script_kit import REPO, Tree, free_port

INVOKE = os.environ.get("TOLMARE_INVOKE") or os.path.join(REPO, "build/src/tolmare-invoke")
DEVICE_TOKEN = ["service", "nl.dravoli.tolmare", "username", "device-token"]
# The tests' private session bus, the configuration the C++ and interface tests use too.
BUS_CONFIG = os.path.join(REPO, "tests/support/session-bus.conf")


def bus_answers(address):
    return subprocess.run(["gdbus", "call", "--address", address, "--dest", "org.freedesktop.DBus", "--object-path",
                           "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"],
                          capture_output=True, timeout=30).returncode == 0


def still_running(*folders, wait=30):
    """The command lines that name one of `folders`, once none is left or after `wait` seconds: a
    process sent its signal a moment ago may still be on its way out."""
    deadline = time.monotonic() + wait
    while True:
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    line = f.read().replace(b"\0", b" ").decode(errors="replace")
            except OSError:
                continue
            if any(folder in line for folder in folders):
                found.append(line)
        if not found or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


class RunClient(unittest.TestCase):
    def setUp(self):
        self.tree = t = Tree()
        self.addCleanup(t.remove)
        t.link("scripts/run-client")
        t.link("tools")
        for name in ("scripts/install-deps", "scripts/build"):
            t.write(name, "#!/bin/bash\nexit 0\n", executable=True)
        t.link("build/src/tolmare-client", os.path.join(REPO, "tests/scripts/invoke_client.py"))
        self.home = t.path("home")
        self.data = os.path.join(self.home, ".local/share")
        runtime = t.path("runtime")
        os.makedirs(runtime, mode=0o700)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SESSION_ID")}
        self.env.update(HOME=self.home, XDG_DATA_HOME=self.data, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_STATE_HOME=os.path.join(self.home, ".local/state"), XDG_RUNTIME_DIR=runtime,
                        PULSE_SERVER="unix:" + t.path("no-sound-server"), ZOLK_DEV_PORT=str(free_port()),
                        TOLMARE_INVOKE=INVOKE, TOLMARE_TEST_OUT=t.path("seen.json"))

    def run_client(self, road, **env):
        run = subprocess.run([self.tree.path("scripts/run-client")], env={**self.env, **env, "TOLMARE_TEST_ROAD": road},
                             capture_output=True, text=True, timeout=280)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run, self.seen()

    def run_client_until_ctrl_c(self, road):
        """The script in a terminal of its own: once the client walked `road`, Ctrl+C sends SIGINT
        to the terminal's foreground group, the script and all it started there."""
        script = subprocess.Popen([self.tree.path("scripts/run-client")],
                                  env={**self.env, "TOLMARE_TEST_ROAD": road, "TOLMARE_TEST_CTRL_C": "1"},
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(lambda: script.poll() is None and os.killpg(script.pid, signal.SIGKILL))
        out = []
        for line in script.stdout:
            out.append(line)
            if line == "wacht op Ctrl+C\n":
                break
        if out[-1:] != ["wacht op Ctrl+C\n"]:
            self.fail("".join(out) + script.stderr.read())
        os.killpg(script.pid, signal.SIGINT)
        rest, err = script.communicate(timeout=120)
        run = subprocess.CompletedProcess(script.args, script.returncode, "".join(out) + rest, err)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        seen = self.seen()
        self.assertEqual(seen.get("ctrl_c"), True, seen)
        return run, seen

    def seen(self):
        with open(self.tree.path("seen.json")) as f:
            seen = json.load(f)
        os.remove(self.tree.path("seen.json"))
        self.assertEqual(seen["exit"], 0, seen)
        return seen

    def secret_tool(self, address, *args):
        return subprocess.run(["secret-tool", *args], env={**self.env, "DBUS_SESSION_BUS_ADDRESS": address},
                              capture_output=True, text=True, timeout=30)

    def test_a_pairing_and_a_waiting_recording_outlive_a_restart_on_a_headless_machine(self):
        keyring = os.path.join(self.data, "tolmare-dev-keyring")
        said = ("Geen sleutelbos gevonden: de client bewaart zijn sleutels in een eigen sleutelbos (gnome-keyring) in %s."
                % keyring)

        # The first run ends as a person ends it: Ctrl+C in its terminal.
        first, seen = self.run_client_until_ctrl_c("pair-and-record")
        self.assertIn(said, first.stdout.splitlines(), first.stderr)
        self.assertNotIn("Traceback", first.stderr)
        self.assertTrue(seen["pair"].get("ok"), seen)
        self.assertTrue(seen["start"].get("ok"), seen)
        self.assertTrue(seen["stop"].get("ok"), seen)
        self.assertEqual(seen["sync"]["ok"]["uploaded"], 0, "zolk-dev refused new recordings")
        self.assertEqual(len(seen["pending"]["ok"]), 1, seen)
        bus = seen["env"]["DBUS_SESSION_BUS_ADDRESS"]
        self.assertTrue(bus, "the client got the bus of its keyring")
        self.assertFalse(bus_answers(bus), "the bus ends with the client")
        # The sound server, its feeder and everything else the script started end with it too.
        pulse = os.path.dirname(os.path.dirname(seen["env"]["PULSE_SERVER"][len("unix:"):]))
        self.assertEqual(still_running(pulse, self.tree.root), [])
        # The keyring is in the data folder, for its owner only.
        self.assertTrue(os.path.isfile(os.path.join(keyring, "keyrings/login.keyring")))
        self.assertEqual(stat.S_IMODE(os.stat(keyring).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(keyring, "password")).st_mode), 0o600)

        second, seen = self.run_client("send")
        self.assertIn(said, second.stdout.splitlines(), second.stderr)
        self.assertEqual(seen["paired"], {"ok": True})
        # Sending needs the device token and the vault identity from before the restart.
        self.assertEqual({k: seen["sync"]["ok"][k] for k in ("uploaded", "remaining", "errors", "reauth_required")},
                         {"uploaded": 1, "remaining": 0, "errors": [], "reauth_required": False}, seen)
        self.assertEqual(seen["pending"], {"ok": []})
        self.assertEqual(len(seen["zolk"]), 1, seen)
        self.assertIsNotNone(seen["zolk"][0]["complete_query"])
        self.assertIn("mic", seen["zolk"][0]["tracks"])

    def test_a_password_file_that_no_longer_opens_the_keyring_stops_the_command_with_what_to_do(self):
        keyring = os.path.join(self.data, "tolmare-dev-keyring")
        first, seen = self.run_client("pair")
        self.assertTrue(seen["pair"].get("ok"), seen)
        # The password file is made again (or copied from elsewhere): it no longer fits the keyring.
        with open(os.path.join(keyring, "password"), "w") as f:
            f.write("een ander wachtwoord")
        run = subprocess.run([self.tree.path("scripts/run-client")], env={**self.env, "TOLMARE_TEST_ROAD": "pair"},
                             capture_output=True, text=True, timeout=280)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertFalse(os.path.exists(self.tree.path("seen.json")), "the client started all the same")
        said = " ".join(run.stderr.split())
        self.assertIn("De eigen sleutelbos in %s blijft op slot: het wachtwoord in %s/password past er niet (meer) bij"
                      % (keyring, keyring), said)
        self.assertIn("mv %s/keyrings %s/keyrings.oud" % (keyring, keyring), said)
        self.assertNotIn("Geen sleutelbos gevonden", run.stdout)
        # What it started ends with it; the keyring itself is left as it was.
        self.assertEqual(still_running(self.tree.root), [])
        self.assertTrue(os.path.isfile(os.path.join(keyring, "keyrings/login.keyring")))

    def test_a_desktop_s_own_keyring_is_used_as_it_is(self):
        t = self.tree
        bus = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "dbus-daemon", "--nofork", "--print-address=1",
                                "--config-file=" + BUS_CONFIG], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.kill)
        self.addCleanup(bus.stdout.close)
        address = bus.stdout.readline().strip()
        desktop_env = {**self.env, "DBUS_SESSION_BUS_ADDRESS": address, "XDG_DATA_HOME": t.path("desktop/data")}
        keyring = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", "gnome-keyring-daemon", "--foreground",
                                    "--unlock", "--components=secrets"], stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, env=desktop_env)
        self.addCleanup(keyring.wait)
        self.addCleanup(keyring.kill)
        # Unlocked with the password read to the end of its input, as a login does.
        keyring.stdin.write(b"bureaublad")
        keyring.stdin.close()
        self.assertEqual(subprocess.run(["gdbus", "wait", "--session", "--timeout", "30", "org.freedesktop.secrets"],
                                        env=desktop_env, timeout=60).returncode, 0)

        run, seen = self.run_client("pair", DBUS_SESSION_BUS_ADDRESS=address)
        self.assertTrue(seen["pair"].get("ok"), seen)
        self.assertEqual(seen["env"]["DBUS_SESSION_BUS_ADDRESS"], address)
        self.assertNotIn("sleutelbos", run.stdout)
        self.assertFalse(os.path.exists(os.path.join(self.data, "tolmare-dev-keyring")))
        token = self.secret_tool(address, "lookup", *DEVICE_TOKEN)
        self.assertEqual(token.returncode, 0, "the token is in the desktop's keyring, which still runs")
        self.assertTrue(token.stdout)

    def test_the_readme_names_the_keyring_and_where_run_client_keeps_its_own(self):
        with open(os.path.join(REPO, "README.md")) as f:
            readme = f.read()
        setup = readme[readme.index("## Set-up on a fresh Debian 12 machine"):readme.index("## Running one test")]
        self.assertIn("Secret Service", setup)
        self.assertIn("`~/.local/share/tolmare-dev-keyring`", setup)


if __name__ == "__main__":
    unittest.main()
