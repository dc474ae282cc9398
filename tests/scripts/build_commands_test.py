"""The README's two commands build into one build folder the same way: scripts/run-client after
scripts/test (or the other way round) configures with the very same settings, so nothing built
by the one is built again by the other, and scripts/run-client builds only the client. cmake and
ctest are stand-ins that write down how they were called; so are the programs scripts/run-client
starts after its build."""
import subprocess
import unittest

from script_kit import Tree


class BuildCommands(unittest.TestCase):
    def setUp(self):
        self.tree = t = Tree()
        self.addCleanup(t.remove)
        for name in ("scripts/test", "scripts/run-client", "scripts/build"):
            t.link(name)
        for name in ("scripts/check-layers", "scripts/install-deps", "tools/zolk-dev/zolk-dev"):
            t.write(name, "#!/bin/bash\necho klaar\n", executable=True)
        t.write("build/src/tolmare-client", "#!/bin/bash\nexit 0\n", executable=True)
        for name in ("cmake", "ctest"):
            t.program(name, 'echo "%s $*" >> "%s"\n' % (name, t.path("calls")))
        # A desktop as run-client finds it: a display, a sound server and a keyring that answer.
        t.program("pactl", "exit 0\n")
        t.program("gdbus", 'echo "(true,)"\n')
        self.env = t.env(HOME=t.path("home"), XDG_DATA_HOME=t.path("home/data"), XDG_STATE_HOME=t.path("home/state"),
                         DISPLAY=":tolmare-test", DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent", ZOLK_DEV_PORT="1")

    def calls_of(self, script):
        open(self.tree.path("calls"), "w").close()
        run = subprocess.run([self.tree.path(script)], env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return self.tree.read("calls").splitlines()

    def test_both_commands_configure_alike_and_run_client_builds_only_the_client(self):
        tested = self.calls_of("scripts/test")
        ran = self.calls_of("scripts/run-client")
        configure = [c for c in tested if c.startswith("cmake -S")]
        self.assertEqual(len(configure), 1, tested)
        self.assertEqual([c for c in ran if c.startswith("cmake -S")], configure)
        self.assertIn("-DTOLMARE_WERROR=ON", configure[0].split(), "the settings CI builds with")
        self.assertIn("-DTOLMARE_BENCH=ON", configure[0].split(), "a benchmark that no longer compiles stops the build")

        built = [c.split() for c in tested if c.startswith("cmake --build")]
        self.assertEqual(len(built), 1, tested)
        self.assertNotIn("--target", built[0], "the tests need every target")
        ctest = [c for c in tested if c.startswith("ctest")][0].split()
        self.assertEqual(ctest[:3], ["ctest", "--test-dir", "build"])
        self.assertIn("--no-tests=error", ctest, "an empty test list fails")

        client = [c.split() for c in ran if c.startswith("cmake --build")]
        self.assertEqual(len(client), 1, ran)
        self.assertEqual(client[0][:3], ["cmake", "--build", "build"])
        self.assertEqual(client[0][client[0].index("--target"):], ["--target", "tolmare-client"])
        self.assertEqual([c for c in ran if c.startswith("ctest")], [])


if __name__ == "__main__":
    unittest.main()
