"""scripts/install-deps while another program holds apt's lock (unattended-upgrades on a fresh
machine): it waits, says so, goes on once apt is free, and gives up with a clear line after five
minutes; any other apt error ends it at once. apt-get, dpkg-query, sudo and sleep are stand-ins
on PATH, so nothing is installed, nothing runs as root and no time passes."""
import os
import subprocess
import unittest

from script_kit import Tree

FRONTEND_LOCK = ("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)\n"
                 "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?\n")
LISTS_LOCK = ("E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)\n"
              "E: Unable to lock directory /var/lib/apt/lists/\n")
WAITING = ("apt is bezet door een ander programma (bijvoorbeeld de automatische updates); scripts/install-deps "
           "wacht tot apt vrij is, hooguit 5 minuten.")
GIVEN_UP = ("apt is na 5 minuten nog steeds bezet door een ander programma; scripts/install-deps stopt. Probeer "
            "het opnieuw zodra dat klaar is (bijvoorbeeld de automatische updates).")
UPDATE = "update -qq"
INSTALL = "install -y -qq --no-install-recommends curl"


class InstallDepsWhileAptIsBusy(unittest.TestCase):
    def setUp(self):
        self.tree = self.stand_in_tree()

    def stand_in_tree(self):
        t = Tree()
        self.addCleanup(t.remove)
        t.link("scripts/install-deps")
        # The same lock file as the one node_modules came from: npm is not asked.
        t.write("package-lock.json", "{}\n")
        t.write("node_modules/.installed-from-lock.json", "{}\n")
        # Every package is installed but curl.
        t.program("dpkg-query", 'for last; do :; done\n[ "$last" = curl ] && exit 1\necho "install ok installed"\n')
        t.program("sudo", 'exec "$@"\n')
        t.program("sleep", 'echo "$*" >> "%s"\n' % t.path("sleeps"))
        # Call n answers answers/n.err on standard error with the exit code in answers/n.code,
        # and succeeds once the answers run out.
        t.program("apt-get", """n=$(( $(cat "{d}/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "{d}/count"
echo "$*" >> "{d}/calls"
echo "$LC_ALL $DEBIAN_FRONTEND" >> "{d}/env"
if [ -f "{d}/answers/$n.code" ]; then cat "{d}/answers/$n.err" >&2; exit "$(cat "{d}/answers/$n.code")"; fi
exit 0
""".format(d=t.root))
        return t

    def run_script(self, answers):
        """answers: (stderr text, exit code) of the apt-get calls in turn."""
        for n, (err, code) in enumerate(answers, 1):
            self.tree.write("answers/%d.err" % n, err)
            self.tree.write("answers/%d.code" % n, str(code))
        return subprocess.run([self.tree.path("scripts/install-deps")], env=self.tree.env(), capture_output=True,
                              text=True, timeout=120)

    def test_apt_is_waited_for_while_its_lock_is_held_and_given_up_on_after_five_minutes(self):
        cases = [
            ("the frontend lock, three times", [(FRONTEND_LOCK, 100)] * 3,
             0, [UPDATE] * 4 + [INSTALL], 3, 1),
            ("the lists lock during the update, then the frontend lock during the install",
             [(LISTS_LOCK, 100), ("", 0), (FRONTEND_LOCK, 100), (FRONTEND_LOCK, 100)],
             0, [UPDATE] * 2 + [INSTALL] * 3, 3, 2),
            ("a lock that is never freed", [(FRONTEND_LOCK, 100)] * 100,
             1, [UPDATE] * 61, 60, 1),
        ]
        for name, answers, code, calls, waits, said in cases:
            with self.subTest(name):
                self.tree = self.stand_in_tree()
                run = self.run_script(answers)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertEqual(self.tree.read("calls").splitlines(), calls)
                self.assertEqual(self.tree.read("sleeps").splitlines(), ["5"] * waits)
                self.assertEqual(run.stdout.splitlines().count(WAITING), said, run.stdout)
                self.assertEqual(set(self.tree.read("env").splitlines()), {"C noninteractive"})
                if code:
                    self.assertEqual(run.stderr.splitlines()[-1], GIVEN_UP)
                    self.assertIn("held by process 4242", run.stderr, "apt's own words stay visible")

    def test_any_other_apt_error_ends_the_script_at_once_with_apt_s_words(self):
        run = self.run_script([("", 0), ("E: Unable to locate package curl\n", 100)])
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(self.tree.read("calls").splitlines(), [UPDATE, INSTALL])
        self.assertEqual(self.tree.read("sleeps"), "")
        self.assertIn("E: Unable to locate package curl", run.stderr)
        self.assertNotIn(WAITING, run.stdout)

    def test_nothing_missing_asks_apt_nothing(self):
        self.tree.program("dpkg-query", 'echo "install ok installed"\n')
        run = self.run_script([])
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertFalse(os.path.exists(self.tree.path("calls")))


if __name__ == "__main__":
    unittest.main()
