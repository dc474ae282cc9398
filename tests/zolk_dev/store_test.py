"""zolk-dev's store, fixture route and faults, against the real server process."""
import hashlib
import http.client
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

ZOLK_DEV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/zolk-dev/zolk-dev")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../support"))
from eventually import eventually  # noqa: E402


class Server:
    """zolk-dev on a free port with the given state folder, until stop()."""

    def __init__(self, state, *extra, stderr=subprocess.DEVNULL):
        self.proc = subprocess.Popen([ZOLK_DEV, "--port", "0", "--state", state, "--until-stdin-closes", *extra],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, text=True)
        self.lines = {}
        for line in self.proc.stdout:
            line = line.strip()
            if line == "klaar":
                break
            name, _, value = line.partition(": ")
            self.lines[name] = value
        self.port = int(self.lines["adres"].rsplit(":", 1)[1])
        self.tls = ssl.create_default_context(cafile=self.lines["ca-cert"])

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port, context=self.tls, timeout=30)
        data = None if body is None else json.dumps(body)
        conn.request(method, path, data, {"Content-Type": "application/json", **(headers or {})})
        res = conn.getresponse()
        answer = (res.status, {k.lower(): v for k, v in res.getheaders()}, res.read().decode())
        conn.close()
        return answer

    def json(self, method, path, body=None, headers=None):
        status, _, text = self.request(method, path, body, headers)
        return status, json.loads(text)

    def claim(self, name="Laptop"):
        return self.json("POST", "/api/v1/pair/claim", {"code": self.json("POST", "/__zolk/pairing-codes", {})[1]["code"],
                                                        "device_name": name})[1]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class StoreTest(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        self.servers = []

    def tearDown(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.state, ignore_errors=True)

    def start(self, *extra):
        s = Server(self.state, *extra)
        self.servers.append(s)
        return s

    def test_devices_of_an_older_folder_are_taken_over_once_and_numbering_goes_on(self):
        os.makedirs(self.state, exist_ok=True)
        with open(os.path.join(self.state, "devices.json"), "w") as f:
            json.dump({"next_user_id": 7, "devices": [{"user_id": 4, "device_name": "Oude laptop", "platform": "linux",
                                                       "token_sha256": hashlib.sha256(b"oud-token").hexdigest()}]}, f)
        s = self.start("--no-demo")
        status, me = s.json("GET", "/api/v1/me", headers={"Authorization": "Bearer oud-token"})
        self.assertEqual((status, me["user_id"], me["device_name"], me["platform"], me["role"], me["name"]),
                         (200, 4, "Oude laptop", "linux", "medewerker", "Medewerker 4"))
        self.assertFalse(os.path.exists(os.path.join(self.state, "devices.json")))
        first = s.claim("Nieuwe laptop")
        self.assertEqual(first["user_id"], 7)
        s.stop()
        self.servers.remove(s)

        again = self.start("--no-demo")
        self.assertEqual(again.json("GET", "/api/v1/me", headers={"Authorization": "Bearer " + first["token"]})[1]["device_name"],
                         "Nieuwe laptop")
        self.assertEqual(again.claim()["user_id"], 8)
        self.assertEqual(again.json("GET", "/api/v1/me", headers={"Authorization": "Bearer onbekend"})[0], 401)

    def test_older_devices_keep_their_token_beside_the_demo_users_and_after_a_table_change(self):
        old_token = lambda name: hashlib.sha256(name.encode()).hexdigest()
        cases = [
            ("devices.json in a new folder, beside the demo's user 1", lambda: self._write_devices_json(
                {"next_user_id": 2, "devices": [{"user_id": 1, "device_name": "Oude laptop", "platform": "linux",
                                                 "token_sha256": old_token("oud-token")}]})),
            ("the devices table of an earlier zolk-dev", lambda: self._write_old_store(old_token("oud-token"))),
        ]
        for name, prepare in cases:
            with self.subTest(name):
                shutil.rmtree(self.state, ignore_errors=True)
                os.makedirs(self.state)
                prepare()
                s = self.start()
                status, me = s.json("GET", "/api/v1/me", headers={"Authorization": "Bearer oud-token"})
                self.assertEqual((status, me["device_name"], me["role"]), (200, "Oude laptop", "medewerker"), me)
                self.assertNotEqual(me["name"], "Bea Bakker")
                self.assertEqual(s.json("GET", "/api/v1/me", headers={"Authorization": "Bearer " + s.claim()["token"]})[0], 200)
                s.stop()
                self.servers.remove(s)

    def _write_devices_json(self, data):
        with open(os.path.join(self.state, "devices.json"), "w") as f:
            json.dump(data, f)

    def _write_old_store(self, token_sha256):
        import sqlite3
        db = sqlite3.connect(os.path.join(self.state, "zolk.sqlite"))
        db.execute("CREATE TABLE devices (user_id INTEGER PRIMARY KEY AUTOINCREMENT, device_name TEXT NOT NULL,"
                   " platform TEXT, token_sha256 TEXT NOT NULL UNIQUE)")
        db.execute("INSERT INTO devices (device_name, platform, token_sha256) VALUES ('Oude laptop', 'linux', ?)", (token_sha256,))
        db.execute("CREATE TABLE organisatie (id INTEGER PRIMARY KEY CHECK (id = 1), naam TEXT, zolk_versie TEXT)")
        db.execute("INSERT INTO organisatie VALUES (1, 'Oud', NULL)")
        db.commit()
        db.close()

    def test_a_new_folder_gets_the_demo_set_and_a_fixture_replaces_areas_in_one_go(self):
        s = self.start()
        token = s.claim()["token"]
        me = lambda: s.json("GET", "/api/v1/me", headers={"Authorization": "Bearer " + token})[1]
        self.assertEqual((me()["organisatie"], me()["zolk_versie"]), ("Zorggroep De Linde", "2.4.0"))

        self.assertEqual(s.json("POST", "/__zolk/fixture", {"organisatie": {"naam": "Buurtzorg Oost"}}), (200, {"areas": ["organisatie"]}))
        self.assertEqual((me()["organisatie"], "zolk_versie" in me()), ("Buurtzorg Oost", False))

        refused = [
            {"organisatie": {"naam": "Half"}, "bestaat_niet": {}},
            {"organisatie": {"naam": 3}},
            ["geen", "object"],
        ]
        for doc in refused:
            status, answer = s.json("POST", "/__zolk/fixture", doc)
            self.assertEqual(status, 400, doc)
            self.assertIn("detail", answer)
        self.assertEqual(me()["organisatie"], "Buurtzorg Oost")

        s.stop()
        self.servers.remove(s)
        # An existing folder keeps its data; the demo set only fills a new one.
        again = self.start()
        self.assertEqual(again.json("GET", "/api/v1/me", headers={"Authorization": "Bearer " + token})[1]["organisatie"], "Buurtzorg Oost")

    def test_a_new_folder_stays_empty_without_the_demo(self):
        s = self.start("--no-demo")
        self.assertNotIn("organisatie", s.json("GET", "/api/v1/me", headers={"Authorization": "Bearer " + s.claim()["token"]})[1])


class SharedServerTest(unittest.TestCase):
    """One empty server (no demo set) for all tests of the class, as cls.server."""

    @classmethod
    def setUpClass(cls):
        cls.state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        cls.server = Server(cls.state, "--no-demo")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.state, ignore_errors=True)


class FaultTest(SharedServerTest):
    def tearDown(self):
        self.server.request("DELETE", "/__zolk/faults")

    def test_a_fault_with_times_applies_to_that_many_requests(self):
        self.server.json("POST", "/__zolk/faults", {"route": "/health", "status": 503, "times": 2})
        self.assertEqual([self.server.request("GET", "/health")[0] for _ in range(3)], [503, 503, 200])

    def test_content_type_and_headers_change_the_answer(self):
        cases = [
            ({"text": "hallo", "content_type": "text/plain; charset=utf-8", "headers": [["X-Tolmare-Bestandsnaam", "a%20b.pdf"]]},
             (200, "text/plain; charset=utf-8", "a%20b.pdf", "hallo")),
            ({"text": "{kapot", "status": 502}, (502, "application/json", None, "{kapot")),
            ({"content_type": "application/pdf", "headers": {"X-Tolmare-Bestandsnaam": "x.pdf"}},
             (200, "application/pdf", "x.pdf", '{"status": "ok"}')),
        ]
        for fault, want in cases:
            self.server.request("DELETE", "/__zolk/faults")
            self.server.json("POST", "/__zolk/faults", {"route": "/health", **fault})
            status, headers, body = self.server.request("GET", "/health")
            self.assertEqual((status, headers.get("content-type"), headers.get("x-tolmare-bestandsnaam"), body), want, fault)

    def test_a_held_request_waits_for_a_release(self):
        for release in (("POST", "/__zolk/release", {}), ("DELETE", "/__zolk/faults", None)):
            self.server.request("DELETE", "/__zolk/requests")
            self.server.json("POST", "/__zolk/faults", {"route": "/health", "hold": True, "status": 418})
            answers = []
            waiting = threading.Thread(target=lambda: answers.append(self.server.request("GET", "/health")[0]))
            waiting.start()
            eventually(lambda: any(r["path"] == "/health" for r in self.server.json("GET", "/__zolk/requests")[1]["requests"]),
                       "the held request to arrive")
            self.assertEqual(answers, [], "answered before the release")
            self.server.request(*release)
            waiting.join(10)
            # Released, it answers as the fault says.
            self.assertEqual(answers, [418], release)
            self.server.request("DELETE", "/__zolk/faults")

    def test_a_release_sent_before_the_request_arrives_frees_it_and_only_it(self):
        self.server.request("DELETE", "/__zolk/requests")
        self.server.json("POST", "/__zolk/faults", {"route": "/health", "hold": True, "status": 418})
        self.server.request("POST", "/__zolk/release")
        # The first request was released before it came; it is not held.
        self.assertEqual(self.server.request("GET", "/health")[0], 418)
        # The second one needs a release of its own.
        answers = []
        waiting = threading.Thread(target=lambda: answers.append(self.server.request("GET", "/health")[0]))
        waiting.start()
        eventually(lambda: sum(r["path"] == "/health" for r in self.server.json("GET", "/__zolk/requests")[1]["requests"]) >= 2,
                   "the second request to arrive")
        self.assertEqual(answers, [], "the second request was not held")
        self.server.request("POST", "/__zolk/release")
        waiting.join(10)
        self.assertEqual(answers, [418])


if __name__ == "__main__":
    unittest.main(verbosity=2)
