"""zolk-dev's server state for the administrators' overview and connection screens: the status
with its stand-ins, the queue of the processing stand-in and moving a job forward, the manual
update run with each outcome, and what the connection answer adds (the remote-command policy,
the last update check, the version each device reports); only an administrator's device passes."""
import re
import unittest
from datetime import datetime

from store_test import SharedServerTest

EMPLOYEES = [{"id": 1, "rol": "beheerder", "naam": "Bea Bakker"}, {"id": 2, "rol": "medewerker", "naam": "Anna de Vries"},
             {"id": 3, "rol": "medewerker", "naam": "Youssef <b>El</b> Amrani"}]
CONVERSATIONS = [{"id": 7, "owner": 2, "ctype": "intake", "title": "Geheim A", "status": "te_reviewen"},
                 {"id": 8, "owner": 3, "ctype": "intake", "title": "Geheim B", "status": "te_reviewen"},
                 {"id": 9, "owner": 2, "ctype": "intake", "title": "Geheim C", "status": "te_reviewen"}]


class AdminStatusTest(SharedServerTest):
    def setUp(self):
        self.load({"organisatie": {"naam": "De Linde", "zolk_versie": "2.4.0"}, "gebruikers": EMPLOYEES,
                   "conversations": CONVERSATIONS, "serverstatus": None, "beleid": {}})
        self.server.json("POST", "/__zolk/update/klaar", {"vergeet": True})
        self.tokens = {uid: self.pair(uid) for uid in (1, 2, 3)}

    def load(self, data):
        status, answer = self.server.json("POST", "/__zolk/fixture", data)
        self.assertEqual(status, 200, answer)

    def pair(self, uid, headers=None):
        code = self.server.json("POST", "/__zolk/pairing-codes", {"user_id": uid})[1]["code"]
        return self.server.json("POST", "/api/v1/pair/claim", {"code": code, "device_name": "Apparaat %d" % uid})[1]["token"]

    def call(self, method, path, body=None, uid=1, headers=None):
        return self.server.json(method, path, body, headers={"Authorization": "Bearer " + self.tokens[uid], **(headers or {})})

    def status(self):
        status, answer = self.call("GET", "/api/v1/admin/status")
        self.assertEqual(status, 200, answer)
        return answer

    def test_only_an_administrators_device_gets_the_server_state(self):
        routes = [("GET", "/api/v1/admin/status", None), ("POST", "/api/v1/admin/update/nu", {}),
                  ("POST", "/api/v1/admin/jobs/7/prioritize", {}), ("GET", "/api/v1/admin/verbinding", None)]
        for method, path, body in routes:
            with self.subTest(path=path):
                self.assertEqual(self.call(method, path, body, uid=2), (403, {"detail": "Alleen een beheerder mag dit doen."}))
                self.assertEqual(self.server.json(method, path, body, headers={"Authorization": "Bearer onbekend"})[0], 401)
        self.assertEqual(self.status()["update"]["handmatig"], {"bezig": False}, "an employee started an update")

    def test_the_status_tells_version_space_and_the_stand_ins_as_the_data_set_says(self):
        got = self.status()
        self.assertEqual((got["version"], got["storage_warn"], got["queue"]), ("2.4.0", False, []))
        self.assertRegex(got["storage_free"], r"^[0-9]+(,[0-9])? [GM]B$")
        self.assertTrue(got["backup"]["ok"])
        self.assertLess(datetime.fromisoformat(got["backup"]["tijdstip"]), datetime.now().astimezone())
        self.assertEqual(got["update"]["laatste_poging"]["uitkomst"], "actueel")
        self.assertEqual((got["update"]["versie"], got["update"]["automatisch"]), ("2.4.0", True))
        self.assertEqual(got["opdracht_op_afstand"], {"toegestaan": True})
        self.assertIn("zolk-dev", got["standin"])

        cases = [
            ("a failed back-up and a full disk", {"backup": {"ok": False, "dagen_terug": 1, "tijd": "03:00"}, "opslag_vol": True},
             lambda s: (s["backup"]["ok"], s["backup"]["tijdstip"][11:16], s["storage_warn"]), (False, "03:00", True)),
            ("no back-up yet", {"backup": None}, lambda s: s["backup"], None),
            ("a server without back-ups", {}, lambda s: "backup" in s, False),
            ("an older server without the manual run", {"update": {"automatisch": False, "handmatig": False}},
             lambda s: (s["update"]["automatisch"], "handmatig" in s["update"], "laatste_poging" in s["update"]), (False, False, False)),
            ("a remote command", {"opdracht": {"actie": "diagnose_sturen", "uitkomst": "klaar", "moment": "2026-03-02T16:40:00+01:00"}},
             lambda s: s["opdracht_op_afstand"]["laatste"]["actie"], "diagnose_sturen"),
        ]
        for name, area, read, want in cases:
            with self.subTest(name):
                self.load({"serverstatus": area})
                self.assertEqual(read(self.status()), want)
        self.load({"organisatie": {"naam": "De Linde"}})
        self.assertEqual(self.status()["version"], "dev")
        for bad in ({"backup": {"ok": True, "tijdstip": "gisteren"}}, {"update": []}, []):
            with self.subTest(bad=bad):
                self.assertEqual(self.server.json("POST", "/__zolk/fixture", {"serverstatus": bad})[0], 400)

    def test_the_queue_names_employees_only_and_a_waiting_job_moves_forward(self):
        for cid, uid in ((7, 2), (8, 3), (9, 2)):
            self.assertEqual(self.call("POST", "/api/v1/conversations/%d/reprocess" % cid, {}, uid=uid)[0], 202)
        self.assertEqual(self.server.json("POST", "/__zolk/processing/7/step", {})[1]["stap"], "verwerken")
        queue = lambda: [(j["id"], j["owner"], j["state"]) for j in self.status()["queue"]]
        self.assertEqual(queue(), [(7, "Anna de Vries", "verwerken"), (8, "Youssef <b>El</b> Amrani", "in_wachtrij"),
                                   (9, "Anna de Vries", "in_wachtrij")])
        self.assertNotIn("Geheim", str(self.status()["queue"]))
        self.assertEqual(self.call("POST", "/api/v1/admin/jobs/9/prioritize", {}), (200, {"ok": True}))
        self.assertEqual([j[0] for j in queue()], [7, 9, 8])
        self.assertEqual(self.call("POST", "/api/v1/admin/jobs/8/prioritize", {})[0], 200)
        self.assertEqual([j[0] for j in queue()], [7, 8, 9])
        refused = [("being processed", "7", 409), ("no job", "1", 404), ("not a number", "x", 404)]
        for name, jid, status in refused:
            with self.subTest(name):
                got = self.call("POST", "/api/v1/admin/jobs/%s/prioritize" % jid, {})
                self.assertEqual(got[0], status)
                self.assertTrue(got[1]["detail"].endswith("."))
        # A finished job leaves the queue; processed anew, it waits in its own turn again.
        for _ in range(6):
            self.server.json("POST", "/__zolk/processing/8/step", {})
        self.assertEqual([j[0] for j in queue()], [7, 9])
        self.call("POST", "/api/v1/conversations/8/reprocess", {}, uid=3)
        self.assertEqual([j[0] for j in queue()], [7, 9, 8])

    def test_a_manual_update_starts_once_runs_for_a_while_and_is_not_started_again_too_soon(self):
        now = lambda: self.call("POST", "/api/v1/admin/update/nu", {})[1]["uitkomst"]
        self.assertEqual(now(), "geen_update", "the stand-in has no version to go to")
        self.load({"serverstatus": {"update": {"laatste_poging": {"moment": "2026-03-03T04:15:00+01:00", "uitkomst": "uitgesteld",
                                                                   "doel": "2.5.0"}}}})
        self.assertEqual(now(), "gestart")
        self.assertEqual(self.status()["update"]["handmatig"], {"bezig": True})
        self.assertEqual(now(), "al_bezig")
        self.server.json("POST", "/__zolk/update/klaar", {})
        update = self.status()["update"]
        self.assertEqual(update["handmatig"], {"bezig": False})
        attempt = update["laatste_poging"]
        self.assertEqual((attempt["uitkomst"], attempt["doel"]), ("geweigerd", "2.5.0"))
        self.assertIn("zolk-dev", attempt["reden"])
        self.assertLess(abs((datetime.now().astimezone() - datetime.fromisoformat(attempt["moment"])).total_seconds()), 60)
        self.assertEqual(now(), "te_snel")
        self.server.json("POST", "/__zolk/update/klaar", {"vergeet": True})
        self.assertEqual(now(), "gestart")

    def test_the_connection_adds_the_remote_command_policy_the_last_check_and_each_devices_version(self):
        for header in ("app-1.2.4", None):
            self.call("GET", "/api/v1/me", uid=2, headers={"X-Tolmare-Versie": header} if header else {})
        self.call("GET", "/api/v1/me", uid=3, headers={"X-Tolmare-Versie": "web-1.4"})
        status, got = self.call("GET", "/api/v1/admin/verbinding")
        self.assertEqual(status, 200, got)
        self.assertEqual(got["opdracht_op_afstand"], {"toegestaan": True})
        self.assertEqual({c["naam"]: c["app_version"] for c in got["clients"]},
                         {"Apparaat 1": None, "Apparaat 2": "1.2.4", "Apparaat 3": "web-1.4"})
        self.assertEqual(got["update_check"]["status"], "actueel")
        # The switch's setting goes through the policies and shows in both answers.
        for value, want in ((False, False), (True, True)):
            self.assertEqual(self.call("POST", "/api/v1/admin/policies", {"key": "opdrachten_op_afstand", "value": value})[0], 200)
            self.assertEqual((self.call("GET", "/api/v1/admin/verbinding")[1]["opdracht_op_afstand"],
                              self.status()["opdracht_op_afstand"]["toegestaan"]), ({"toegestaan": want}, want))
        self.assertEqual(self.call("POST", "/api/v1/admin/policies", {"key": "opdrachten_op_afstand", "value": "nee"})[0], 400)
        self.assertIn("zolk-dev", got["standin"])
        self.load({"serverstatus": {"update": {"laatste_poging": {"moment": "2026-03-03T04:15:00+01:00", "uitkomst": "toepassen_mislukt",
                                                                   "doel": "2.5.0", "reden": "schijf vol"}}}})
        self.assertEqual(self.call("GET", "/api/v1/admin/verbinding")[1]["update_check"],
                         {"tijd": "2026-03-03T04:15:00+01:00", "status": "toepassen_mislukt", "naar": "2.5.0", "reden": "schijf vol"})
        self.load({"serverstatus": {"update": {}}})
        self.assertNotIn("update_check", self.call("GET", "/api/v1/admin/verbinding")[1])
        # Nothing in it is a secret or a path of the server.
        text = str(self.call("GET", "/api/v1/admin/verbinding")[1])
        self.assertIsNone(re.search(r"token|/tmp|\.pem|BEGIN", text), text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
