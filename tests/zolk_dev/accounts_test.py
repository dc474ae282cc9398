"""zolk-dev's users and devices, the signed-in user, PIN checks and the event stream, against the
real server process with its demo set."""
import http.client
import json
import os
import shutil
import sqlite3
import sys
import tempfile
import time
import unittest

from store_test import Server

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/zolk-dev"))
from zolkdev.routes import pairing  # noqa: E402


class PairingCodeTest(unittest.TestCase):
    def test_a_code_said_to_be_valid_ten_minutes_pairs_until_then_and_not_from_then_on(self):
        made = 1_800_000_000.0
        ten = {"used": False, "device_name": None, "until": made + 600}
        cases = [
            ("just made", ten, "Laptop", made, None),
            ("a second before its end", ten, "Laptop", made + 599, None),
            ("at ten minutes", ten, "Laptop", made + 600, ("koppelcode verlopen", 410)),
            ("after fifteen", ten, "Laptop", made + 900, ("koppelcode verlopen", 410)),
            ("without a time limit, a day later", {**ten, "until": None}, "Laptop", made + 86400, None),
            ("used", {**ten, "used": True}, "Laptop", made, ("koppelcode al gebruikt", 410)),
            ("for another device", {**ten, "device_name": "Ander"}, "Laptop", made, ("koppelcode hoort bij een ander apparaat", 403)),
            ("unknown", None, "Laptop", made, ("onbekende koppelcode", 401)),
        ]
        for name, entry, device, now, want in cases:
            with self.subTest(name):
                self.assertEqual(pairing.refusal(entry, device, now), want)

    def test_start_up_codes_run_ten_minutes_and_an_unused_one_still_pairs_after_a_restart(self):
        state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        self.addCleanup(shutil.rmtree, state, True)
        before = time.time()
        first = Server(state)
        old = (first.lines["koppelcode"], first.lines["koppelcode-beheerder"])
        used = first.json("POST", "/__zolk/pairing-codes", {"user_id": 3})[1]["code"]
        self.assertEqual(first.json("POST", "/api/v1/pair/claim", {"code": used, "device_name": "Laptop"})[0], 200)
        with open(first.lines["koppelbericht"], encoding="utf-8") as f:
            self.assertIn("3. Koppelcode: %s %s (nog 10 minuten geldig)" % (old[0][:3], old[0][3:]), f.read())
        first.stop()
        db = sqlite3.connect(os.path.join(state, "zolk.sqlite"))
        ends = [row[0] for row in db.execute("SELECT until FROM pairing_codes WHERE code IN (?, ?)", old)]
        db.close()
        self.assertEqual(len(ends), 2)
        for end in ends:
            self.assertGreaterEqual(end, before + 600)
            self.assertLessEqual(end, time.time() + 600)

        again = Server(state)
        self.addCleanup(again.stop)
        new = (again.lines["koppelcode"], again.lines["koppelcode-beheerder"])
        self.assertNotEqual(new, old)
        for code, user in ((old[0], 2), (old[1], 1), (new[0], 2)):
            status, answer = again.json("POST", "/api/v1/pair/claim", {"code": code, "device_name": "Laptop"})
            self.assertEqual((status, answer.get("user_id")), (200, user), code)
        self.assertEqual(again.json("POST", "/api/v1/pair/claim", {"code": used, "device_name": "Laptop"}),
                         (410, {"detail": "koppelcode al gebruikt"}))
        with open(again.lines["koppelbericht"], encoding="utf-8") as f:
            self.assertIn("3. Koppelcode: %s %s" % (new[0][:3], new[0][3:]), f.read())


class AccountsTest(unittest.TestCase):
    def setUp(self):
        self.state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        self.server = Server(self.state)

    def tearDown(self):
        self.server.stop()
        shutil.rmtree(self.state, ignore_errors=True)

    def pair(self, code, name="Laptop"):
        status, answer = self.server.json("POST", "/api/v1/pair/claim", {"code": code, "device_name": name})
        self.assertEqual(status, 200, answer)
        return answer

    def code(self, **wanted):
        return self.server.json("POST", "/__zolk/pairing-codes", wanted)

    def me(self, token):
        return self.server.json("GET", "/api/v1/me", headers={"Authorization": "Bearer " + token})

    def test_each_code_pairs_for_its_user_and_me_tells_who_and_what_the_organisation_asks(self):
        s = self.server
        cases = [
            ("the start-up code", s.lines["koppelcode"], 2, "medewerker", "Anna de Vries", True),
            ("the administrator's start-up code", s.lines["koppelcode-beheerder"], 1, "beheerder", "Bea Bakker", True),
            ("a code for a user", self.code(user_id=3)[1]["code"], 3, "medewerker", "Youssef El Amrani", False),
        ]
        for name, code, user_id, role, user_name, has_pin in cases:
            with self.subTest(name):
                paired = self.pair(code, "Laptop van " + user_name)
                self.assertEqual(paired["user_id"], user_id)
                self.assertEqual(self.me(paired["token"]), (200, {
                    "user_id": user_id, "device_name": "Laptop van " + user_name, "platform": None,
                    "role": role, "name": user_name, "device": "Laptop van " + user_name,
                    "organisatie": "Zorggroep De Linde", "pin_required": False, "heeft_pin": has_pin,
                    "relay_url": None, "zolk_versie": "2.4.0"}))
        self.assertEqual(self.code(user_id=99)[0], 400)
        # A code without a user pairs for a new employee, numbered after the demo set's seven users.
        fresh = self.pair(self.code()[1]["code"])
        self.assertEqual((fresh["user_id"], self.me(fresh["token"])[1]["name"]), (8, "Medewerker 8"))

        s.json("POST", "/__zolk/fixture", {"organisatie": {"naam": "Buurtzorg Oost", "pin_vereist": True,
                                                           "relay_url": "https://relay.example"}})
        me = self.me(fresh["token"])[1]
        self.assertEqual((me["organisatie"], me["pin_required"], me["relay_url"], "zolk_versie" in me),
                         ("Buurtzorg Oost", True, "https://relay.example", False))

    def test_a_user_fixture_keeps_the_devices_of_users_who_stay(self):
        token = self.pair(self.server.lines["koppelcode"])["token"]
        cases = [
            ("renamed, with a PIN removed", [{"id": 2, "rol": "beheerder", "naam": "Anna Smit"}], 200, ("beheerder", "Anna Smit", False)),
            ("made inactive", [{"id": 2, "rol": "medewerker", "naam": "Anna", "actief": False}], 401, None),
            ("active again", [{"id": 2, "rol": "medewerker", "naam": "Anna", "pin": "9999"}], 200, ("medewerker", "Anna", True)),
            ("removed, and added again", [{"id": 1, "rol": "beheerder", "naam": "Bea"}], 401, None),
        ]
        for name, users, status, want in cases:
            with self.subTest(name):
                self.assertEqual(self.server.json("POST", "/__zolk/fixture", {"gebruikers": users})[0], 200)
                got_status, me = self.me(token)
                self.assertEqual(got_status, status)
                if want:
                    self.assertEqual((me["role"], me["name"], me["heeft_pin"]), want)
        self.server.json("POST", "/__zolk/fixture", {"gebruikers": [{"id": 2, "rol": "medewerker", "naam": "Anna"}]})
        self.assertEqual(self.me(token)[0], 401, "a removed user's device came back")

        refused = [[{"id": 0, "rol": "x", "naam": "x"}], [{"id": 1, "rol": "x", "naam": "x", "pin": "12a4"}],
                   [{"id": 1, "rol": "x", "naam": "x"}, {"id": 1, "rol": "y", "naam": "y"}], {"id": 1}]
        for users in refused:
            self.assertEqual(self.server.json("POST", "/__zolk/fixture", {"gebruikers": users})[0], 400, users)

    def test_pins_are_checked_by_the_server_and_five_wrong_ones_revoke_the_device(self):
        token = self.pair(self.server.lines["koppelcode"])["token"]  # Anna, PIN 1357
        verify = lambda pin: self.server.json("POST", "/api/v1/pin/verify", {"pin": pin},
                                              headers={"Authorization": "Bearer " + token})
        self.assertEqual(verify("12a4")[0], 400)
        self.assertEqual(verify("0000"), (403, {"detail": "Onjuiste pincode. Nog 4 pogingen voordat dit apparaat wordt ontkoppeld."}))
        self.assertEqual(verify("1357"), (200, {"ok": True}))
        answers = [verify("0000") for _ in range(5)]
        self.assertEqual([a[0] for a in answers], [403, 403, 403, 403, 401])
        self.assertEqual(answers[3][1]["detail"], "Onjuiste pincode. Nog 1 poging voordat dit apparaat wordt ontkoppeld.")
        self.assertEqual((verify("1357")[0], self.me(token)[0]), (401, 401))

        self.assertEqual(self.server.json("POST", "/__zolk/devices/restore", {"user_id": 2}), (200, {"devices": 1}))
        self.assertEqual((verify("0000")[1]["detail"][:25], self.me(token)[0]), ("Onjuiste pincode. Nog 4 p", 200))
        self.assertEqual(self.server.json("POST", "/__zolk/devices/revoke", {"device_name": "Laptop"}), (200, {"devices": 1}))
        self.assertEqual(self.me(token)[0], 401)

        no_pin = self.pair(self.code(user_id=3)[1]["code"])["token"]
        self.assertEqual(self.server.json("POST", "/api/v1/pin/verify", {"pin": "1234"},
                                          headers={"Authorization": "Bearer " + no_pin})[0], 409)

    def test_the_event_stream_admits_a_ticket_once_says_hello_and_carries_what_is_pushed(self):
        s = self.server
        token = self.pair(s.lines["koppelcode"])["token"]
        other = self.pair(s.lines["koppelcode-beheerder"], "Ander")["token"]
        ticket = lambda t: s.json("POST", "/api/v1/events/ticket", {}, headers={"Authorization": "Bearer " + t})[1]["ticket"]
        mine = ticket(token)
        refused = [("another device's ticket", ticket(other), token), ("an unknown ticket", "verzonnen", token),
                   ("a ticket without a device", ticket(token), "onbekend")]
        for name, t, bearer in refused:
            self.assertEqual(self.status(f"/api/v1/events?ticket={t}", bearer), 401, name)

        res, conn = self.open(f"/api/v1/events?ticket={mine}", token)
        self.assertEqual((res.status, res.getheader("content-type")), (200, "text/event-stream"))
        self.assertEqual(self.event(res), ("hello", {}))
        self.assertEqual(self.status(f"/api/v1/events?ticket={mine}", token), 401, "a ticket served twice")
        self.assertEqual(s.json("POST", "/__zolk/events", {"event": "job", "data": {"conversation_id": 7, "state": "klaar"}}),
                         (200, {"streams": 1}))
        self.assertEqual(self.event(res), ("job", {"conversation_id": 7, "state": "klaar"}))
        self.assertEqual(s.json("POST", "/__zolk/events", {"event": "a\nb", "data": {}})[0], 400)
        self.assertEqual(s.json("DELETE", "/__zolk/events"), (200, {"streams": 1}))
        self.assertEqual(res.read(), b"", "the stream did not end")
        conn.close()

        res, conn = self.open("/api/v1/events?token=", token)
        self.assertEqual(self.event(res), ("hello", {}))
        conn.close()

    def test_a_push_as_soon_as_the_stream_s_head_arrived_reaches_the_stream(self):
        # A page counts as connected on the head: the stream takes pushes from then on.
        s = self.server
        token = self.pair(s.lines["koppelcode"])["token"]
        res, conn = self.open("/api/v1/events", token)
        self.assertEqual(s.json("POST", "/__zolk/events", {"event": "job", "data": {"conversation_id": 7}}),
                         (200, {"streams": 1}))
        self.assertEqual(self.event(res), ("hello", {}))
        self.assertEqual(self.event(res), ("job", {"conversation_id": 7}))
        conn.close()

    def open(self, path, bearer):
        conn = http.client.HTTPSConnection("127.0.0.1", self.server.port, context=self.server.tls, timeout=30)
        conn.request("GET", path, headers={"Authorization": "Bearer " + bearer, "Accept": "text/event-stream"})
        return conn.getresponse(), conn

    def status(self, path, bearer):
        res, conn = self.open(path, bearer)
        res.read()
        conn.close()
        return res.status

    @staticmethod
    def event(res):
        fields = {}
        while True:
            line = res.readline().decode().rstrip("\n")
            if not line:
                return fields["event"], json.loads(fields["data"])
            name, _, value = line.partition(": ")
            fields[name] = value


if __name__ == "__main__":
    unittest.main(verbosity=2)
