"""zolk-dev's own address in a browser, and its request log: the page that the pairing message's
"ga naar …" address opens, and the log that goes to a file in the state folder instead of the
terminal the server shares with the client."""
import os
import shutil
import tempfile
import unittest

from store_test import Server


class StartPageTest(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        self.addCleanup(shutil.rmtree, self.state, True)

    def test_the_address_of_the_pairing_message_answers_a_page_that_says_where_to_pair(self):
        server = Server(self.state)
        self.addCleanup(server.stop)
        with open(server.lines["koppelbericht"]) as f:
            self.assertIn("of ga naar %s in je browser" % server.lines["adres"], f.read())
        status, headers, body = server.request("GET", "/")
        self.assertEqual((status, headers["content-type"]), (200, "text/html; charset=utf-8"))
        self.assertIn("koppelen gaat in de Tolmare-app", body)
        self.assertEqual(server.request("HEAD", "/")[0], 200)
        self.assertEqual(server.request("GET", "/bestaat-niet")[0], 404)

    def test_requests_are_logged_to_the_file_named_at_start_and_nothing_to_the_terminal(self):
        terminal = os.path.join(self.state, "terminal.txt")
        with open(terminal, "w") as stderr:
            server = Server(self.state, "--no-demo", stderr=stderr)
            self.assertEqual(server.request("GET", "/health")[0], 200)
            self.assertEqual(server.request("GET", "/bestaat-niet")[0], 404)
            server.stop()
        log = server.lines["verzoekenlog"]
        self.assertEqual(os.path.dirname(log), os.path.realpath(self.state))
        with open(log) as f:
            logged = f.read().splitlines()
        self.assertIn("zolk-dev: GET /health 200", logged)
        self.assertIn("zolk-dev: GET /bestaat-niet 404", logged)
        with open(terminal) as f:
            self.assertEqual(f.read(), "")

if __name__ == "__main__":
    unittest.main()
