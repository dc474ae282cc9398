"""zolk-dev's administration routes: who may call them, employees and their devices, pairing
codes made for an employee, templates with their versions, the dictionary and the connection,
against the real server process with its demo set."""
import os
import sys
import unittest
from datetime import date, datetime
from types import SimpleNamespace
from urllib.parse import quote

from admin_case import AdminCase

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/zolk-dev"))
from zolkdev import admin  # noqa: E402
from zolkdev.core import _Route  # noqa: E402

SECTION = {"title": "Afspraken", "description": "Wat is er afgesproken?", "style": "bullets", "evidence": "samenvatten",
           "required": True}


class AdminTest(AdminCase):
    def users(self):
        status, answer = self.call("GET", "/api/v1/admin/users")
        self.assertEqual(status, 200, answer)
        return {u["name"]: u for u in answer}

    def me(self, token):
        return self.call("GET", "/api/v1/me", token=token)

    def test_only_an_administrators_device_gets_past_the_admin_routes(self):
        employee = self.pair(self.server.lines["koppelcode"])
        routes = [
            ("GET", "/api/v1/admin/users", None), ("POST", "/api/v1/admin/users", {"name": "X", "role": "medewerker"}),
            ("POST", "/api/v1/admin/users/4/delete", {}), ("POST", "/api/v1/admin/users/4/deactivate", {}),
            ("POST", "/api/v1/admin/users/6/reactivate", {}), ("POST", "/api/v1/admin/users/pin", {"user_id": 2, "pin": None}),
            ("POST", "/api/v1/admin/devices/1/revoke", {}), ("POST", "/api/v1/pair/start", {"user_id": 2}),
            ("GET", "/api/v1/admin/verbinding", None), ("GET", "/api/v1/templates/intake", None),
            ("GET", "/api/v1/templates/intake/versions/1", None), ("POST", "/api/v1/templates", {"ctype": "intake", "sections": [SECTION]}),
            ("GET", "/api/v1/dictionary", None), ("POST", "/api/v1/dictionary", {"spoken": "a", "written": "b"}),
            ("POST", "/api/v1/dictionary/verwijderen", {"spoken": "mdo"}), ("DELETE", "/api/v1/dictionary/mdo", None),
        ]
        for method, path, body in routes:
            with self.subTest(path=path, method=method):
                self.assertEqual(self.call(method, path, body, employee), (403, {"detail": "Alleen een beheerder mag dit doen."}))
                self.assertEqual(self.call(method, path, body, "onbekend")[0], 401)
        # Nothing of it happened.
        self.assertEqual(self.call("GET", "/api/v1/dictionary")[1][0], {"spoken": "de linde", "written": "De Linde"})
        self.assertEqual(self.me(employee)[1]["heeft_pin"], True)

    def test_a_start_is_refused_with_an_admin_route_that_skips_the_check(self):
        guarded = SimpleNamespace(routes=[])
        guarded.route = lambda m, p, h: guarded.routes.append(_Route(m, p, h))
        admin.route(guarded, "GET", "/api/v1/admin/goed", lambda req, device: None)
        admin.check_routes(guarded)
        guarded.routes.append(_Route("POST", "/api/v1/admin/vergeten", lambda req: None))
        with self.assertRaisesRegex(RuntimeError, "POST /api/v1/admin/vergeten"):
            admin.check_routes(guarded)

    def test_the_list_holds_every_user_with_conversations_and_devices_revoked_ones_marked(self):
        users = self.users()
        self.assertEqual(list(users), ["Anna de Vries", "Bea Bakker", "Fatima Ouali", "Lotte Smit", "Peter de Boer",
                                       "Sanne Jansen", "Youssef El Amrani"])
        got = {n: (u["id"], u["role"], u["active"], u["conversations"], [(d["name"], d["revoked_at"] is not None) for d in u["devices"]])
               for n, u in users.items()}
        self.assertEqual(got, {
            "Anna de Vries": (2, "medewerker", True, 11 + 130, []),  # her demo day and the archive
            "Bea Bakker": (1, "beheerder", True, 0, [("Laptop van Bea", False)]),
            "Fatima Ouali": (7, "medewerker", True, 0, []),
            "Lotte Smit": (5, "beheerder", True, 0, [("Laptop van Lotte", False)]),
            "Peter de Boer": (6, "medewerker", False, 3, [("Laptop van Peter", True)]),
            "Sanne Jansen": (4, "medewerker", True, 2, [("Laptop van Sanne", False), ("Werkplek balie", False), ("Oude laptop", True)]),
            "Youssef El Amrani": (3, "medewerker", True, 0, []),
        })
        bea = users["Bea Bakker"]["devices"][0]
        # The device that asked was seen just now.
        self.assertLess(abs((datetime.now().astimezone() - datetime.fromisoformat(bea["last_seen"])).total_seconds()), 60)
        self.assertEqual((bea["platform"], users["Sanne Jansen"]["devices"][0]["platform"]), (None, "windows"))

    def test_adding_an_employee_checks_name_and_role(self):
        self.assertEqual(self.call("POST", "/api/v1/admin/users", {"name": "  Karin Mol ", "role": "beheerder"}), (201, {"user_id": 8}))
        self.assertEqual({k: self.users()["Karin Mol"][k] for k in ("id", "role", "active", "devices")},
                         {"id": 8, "role": "beheerder", "active": True, "devices": []})
        for body in ({"name": "  ", "role": "medewerker"}, {"name": "x" * 81, "role": "medewerker"}, {"name": "Y", "role": "baas"}, []):
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/api/v1/admin/users", body)[0], 400)

    def test_delete_and_archive_refuse_oneself_and_a_user_with_conversations(self):
        lotte = self.pair(self.call("POST", "/api/v1/pair/start", {"user_id": 5})[1]["code"])
        cases = [
            ("oneself", "delete", 1, 409), ("oneself, archived", "deactivate", 1, 409),
            ("with conversations", "delete", 4, 409), ("an unknown user", "delete", 99, 404), ("not a number", "delete", "x", 404),
            ("without conversations", "delete", 7, 200),
            ("another administrator", "deactivate", 5, 200),
        ]
        for name, action, uid, status in cases:
            with self.subTest(name):
                got = self.call("POST", "/api/v1/admin/users/%s/%s" % (uid, action), {})
                self.assertEqual(got[0], status, got)
                if status != 200:
                    self.assertTrue(got[1]["detail"].endswith("."), got)
        users = self.users()
        self.assertNotIn("Fatima Ouali", users)
        self.assertEqual((users["Lotte Smit"]["active"], [d["revoked_at"] is not None for d in users["Lotte Smit"]["devices"]]),
                         (False, [True, True]))
        self.assertEqual(self.me(lotte)[0], 401, "an archived administrator's device still works")
        self.assertEqual(self.call("POST", "/api/v1/admin/users/5/reactivate", {}), (200, {"ok": True}))
        self.assertTrue(self.users()["Lotte Smit"]["active"])
        self.assertEqual(self.me(lotte)[0], 401, "reactivating brought a revoked device back")
        # Archiving keeps the conversations; deleting a user without them takes nothing else along.
        self.assertEqual(self.call("POST", "/api/v1/admin/users/4/deactivate", {})[0], 200)
        self.assertEqual(self.users()["Sanne Jansen"]["conversations"], 2)

    def test_a_pin_is_set_and_cleared_and_me_follows(self):
        anna = self.pair(self.server.lines["koppelcode"])
        for pin, has in ((None, False), ("482913", True), (None, False), ("0000", True)):
            with self.subTest(pin=pin):
                self.assertEqual(self.call("POST", "/api/v1/admin/users/pin", {"user_id": 2, "pin": pin}), (200, {"ok": True}))
                self.assertEqual(self.me(anna)[1]["heeft_pin"], has)
        verify = self.server.json("POST", "/api/v1/pin/verify", {"pin": "0000"}, headers={"Authorization": "Bearer " + anna})
        self.assertEqual(verify, (200, {"ok": True}))
        for body, status in (({"user_id": 2, "pin": "123"}, 400), ({"user_id": 2, "pin": "12a45"}, 400), ({"user_id": 2, "pin": 1234}, 400),
                             ({"user_id": "2", "pin": None}, 400), ({"user_id": 99, "pin": None}, 404)):
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/api/v1/admin/users/pin", body)[0], status)

    def test_a_revoked_device_is_refused_from_then_on(self):
        anna = self.pair(self.server.lines["koppelcode"])
        device = self.users()["Anna de Vries"]["devices"][0]
        self.assertEqual(self.call("POST", "/api/v1/admin/devices/%d/revoke" % device["id"], {}), (200, {"ok": True}))
        self.assertEqual(self.me(anna)[0], 401)
        self.assertIsNotNone(self.users()["Anna de Vries"]["devices"][0]["revoked_at"])
        for did in ("9999", "x"):
            self.assertEqual(self.call("POST", "/api/v1/admin/devices/%s/revoke" % did, {})[0], 404)

    def test_a_pairing_code_pairs_for_its_employee_once_and_not_after_its_time(self):
        status, started = self.call("POST", "/api/v1/pair/start", {"user_id": 3})
        self.assertEqual(status, 200)
        self.assertRegex(started["code"], r"^[0-9]{6}$")
        self.assertEqual((started["controlegetal"], started["expires_min"]), (self.server.lines["controlegetal"], 10))
        token = self.pair(started["code"], "Laptop van Youssef")
        self.assertEqual((self.me(token)[1]["name"], self.me(token)[1]["device"]), ("Youssef El Amrani", "Laptop van Youssef"))
        self.assertEqual(self.server.json("POST", "/api/v1/pair/claim", {"code": started["code"], "device_name": "Nog een"})[0], 410)

        late = self.call("POST", "/api/v1/pair/start", {"user_id": 3})[1]["code"]
        # The late code and the employee's start-up code still ran (the administrator's paired).
        self.assertEqual(self.server.json("POST", "/__zolk/pairing-codes/expire", {}), (200, {"codes": 2}))
        for code in (late, self.server.lines["koppelcode"]):
            self.assertEqual(self.server.json("POST", "/api/v1/pair/claim", {"code": code, "device_name": "Te laat"}),
                             (410, {"detail": "koppelcode verlopen"}))
        # A test's own code has no time limit.
        self.pair(self.server.json("POST", "/__zolk/pairing-codes", {"user_id": 2})[1]["code"])
        for body, status in (({"user_id": 6}, 409), ({"user_id": 99}, 404), ({"user_id": "3"}, 400), ({}, 400)):
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/api/v1/pair/start", body)[0], status)

    def test_a_template_is_saved_as_the_next_version_and_each_version_stays(self):
        status, intake = self.call("GET", "/api/v1/templates/intake")
        self.assertEqual((status, intake["version"], [v["version"] for v in intake["versions"]], intake["versions"][0]["updated_by"]),
                         (200, 3, [3, 2, 1], 1))
        self.assertEqual([s["title"] for s in intake["sections"]], ["Aanleiding", "Situatie thuis", "Wat de cliënt zelf zegt", "Afspraken"])
        status, none = self.call("GET", "/api/v1/templates/evaluatie")
        self.assertEqual(status, 404)
        self.assertNotEqual(none["detail"], "Not Found", "a type without a template must not look like an older server")

        saved = self.call("POST", "/api/v1/templates", {"ctype": "evaluatie", "sections": [
            {**SECTION, "title": "  Afspraken  ", "description": " Wat? "}, {**SECTION, "title": "Vervolg", "style": "kort", "required": False}]})
        self.assertEqual(saved, (200, {"ctype": "evaluatie", "version": 1}))
        self.call("POST", "/api/v1/templates", {"ctype": "evaluatie", "sections": [SECTION]})
        status, got = self.call("GET", "/api/v1/templates/evaluatie")
        self.assertEqual((got["version"], got["sections"], [v["version"] for v in got["versions"]], got["versions"][0]["updated_by"]),
                         (2, [SECTION], [2, 1], 1))
        self.assertEqual(date.fromisoformat(got["versions"][0]["updated_at"][:10]), date.today())
        first = self.call("GET", "/api/v1/templates/evaluatie/versions/1")[1]
        self.assertEqual(first["sections"], [{**SECTION, "description": "Wat?"}, {**SECTION, "title": "Vervolg", "style": "kort", "required": False}])
        self.assertEqual([self.call("GET", "/api/v1/templates/evaluatie/versions/%s" % n)[0] for n in ("3", "x")], [404, 404])

        refused = [
            ("41 sections", {"ctype": "intake", "sections": [SECTION] * 41}, "Een sjabloon heeft hooguit 40 onderdelen."),
            ("none", {"ctype": "intake", "sections": []}, None),
            ("a nameless one", {"ctype": "intake", "sections": [{**SECTION, "title": " "}]}, None),
            ("a long name", {"ctype": "intake", "sections": [{**SECTION, "title": "x" * 121}]}, None),
            ("a long instruction", {"ctype": "intake", "sections": [{**SECTION, "description": "x" * 2001}]}, None),
            ("an unknown style", {"ctype": "intake", "sections": [{**SECTION, "style": "Kort"}]}, None),
            ("required as text", {"ctype": "intake", "sections": [{**SECTION, "required": "ja"}]}, None),
            ("an unknown type", {"ctype": "koffie", "sections": [SECTION]}, "Onbekend gesprekstype."),
        ]
        for name, body, detail in refused:
            with self.subTest(name):
                status, answer = self.call("POST", "/api/v1/templates", body)
                self.assertEqual(status, 400)
                if detail:
                    self.assertEqual(answer["detail"], detail)
        self.assertEqual(self.call("GET", "/api/v1/templates/intake")[1]["version"], 3)
        self.assertEqual(self.call("GET", "/api/v1/templates/x%2Fy")[0], 400)
        self.assertEqual(self.call("GET", "/api/v1/templates/mdo")[1]["versions"][0]["updated_by"], 5)

    def test_the_dictionary_keys_by_the_trimmed_lower_case_term_and_removes_by_body_or_path(self):
        d = lambda: self.call("GET", "/api/v1/dictionary")[1]
        self.assertEqual(d()[:2], [{"spoken": "de linde", "written": "De Linde"}, {"spoken": "mdo", "written": "MDO"}])
        steps = [
            ("a new one", {"spoken": " Café ", "written": "café"}, ("Café", "café")),
            ("accents count", {"spoken": "cafe", "written": "koffie"}, ("cafe", "koffie")),
            ("case does not", {"spoken": "CAFE", "written": "Koffiehuis"}, ("CAFE", "Koffiehuis")),
            ("a term with a slash", {"spoken": "en/of", "written": "en of"}, ("en/of", "en of")),
            ("a dot", {"spoken": ".", "written": "punt"}, (".", "punt")),
        ]
        for name, body, want in steps:
            with self.subTest(name):
                self.assertEqual(self.call("POST", "/api/v1/dictionary", body), (200, {"ok": True}))
        got = {(e["spoken"], e["written"]) for e in d()}
        self.assertTrue({("Café", "café"), ("CAFE", "Koffiehuis"), ("en/of", "en of"), (".", "punt")} <= got, got)
        self.assertNotIn(("cafe", "koffie"), got)

        removals = [
            ("the body route", "POST", "/api/v1/dictionary/verwijderen", {"spoken": " en/of "}, True),
            ("again", "POST", "/api/v1/dictionary/verwijderen", {"spoken": "en/of"}, False),
            ("a dot by body", "POST", "/api/v1/dictionary/verwijderen", {"spoken": "."}, True),
            ("the path route", "DELETE", "/api/v1/dictionary/" + quote("café", safe=""), None, True),
            ("the path route, case", "DELETE", "/api/v1/dictionary/Cafe", None, True),
        ]
        for name, method, path, body, gone in removals:
            with self.subTest(name):
                self.assertEqual(self.call(method, path, body), (200, {"verwijderd": gone}))
        self.assertEqual([e["spoken"] for e in d()], ["de linde", "mdo", "ouder gesprek", "pgb", "sbar", "zorg plan"])
        for body in ({"spoken": "", "written": "x"}, {"spoken": "x", "written": " "}, {"spoken": "x" * 201, "written": "y"},
                     {"spoken": "x", "written": 5}):
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/api/v1/dictionary", body)[0], 400)
        self.assertEqual(self.call("POST", "/api/v1/dictionary/onbekend", {"spoken": "mdo"})[0], 405)

    def test_the_connection_tells_the_address_certificate_relay_and_devices(self):
        self.server.json("POST", "/__zolk/fixture", {"organisatie": {"naam": "Zorggroep De Linde", "relay_url": "https://linde.relay.example"}})
        status, got = self.call("GET", "/api/v1/admin/verbinding")
        self.assertEqual(status, 200)
        address = self.server.lines["adres"]
        self.assertEqual(got["lan"], {"host": "127.0.0.1", "poort": int(address.rsplit(":", 1)[1]), "ip": "127.0.0.1", "tls": True})
        self.assertEqual((got["relay_url"], got["tunnel"]), ("https://linde.relay.example", {"ingesteld": True, "actief": True}))
        cert = got["certificaat"]
        self.assertEqual((cert["verloopt_bijna"], cert["sans"]), (False, ["127.0.0.1", "127.0.0.2", "localhost"]))
        self.assertEqual((date.fromisoformat(cert["geldig_tot"]) - date.today()).days, cert["dagen_resterend"] + 1)
        self.assertEqual([(c["naam"], c["gebruiker"]) for c in got["clients"]],
                         [("Laptop van Sanne", "Sanne Jansen"), ("Werkplek balie", "Sanne Jansen"), ("Laptop van Lotte", "Lotte Smit"),
                          ("Laptop van Bea", "Bea Bakker")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
