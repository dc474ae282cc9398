"""zolk-dev's conversations: the signed-in user's list, the fixture area and its refusals, the
demo employee's workday, and the function the upload uses to add one."""
import os
import shutil
import sys
import tempfile
import unittest
from datetime import datetime, timedelta
from types import SimpleNamespace

from store_test import Server, SharedServerTest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/zolk-dev"))
from zolkdev import users  # noqa: E402
from zolkdev.routes import conversations  # noqa: E402
from zolkdev.store import Store  # noqa: E402


def local_day(days_back):
    return (datetime.now() - timedelta(days=days_back)).date().isoformat()


class ConversationsTest(SharedServerTest):
    def fixture(self, document):
        return self.server.json("POST", "/__zolk/fixture", document)

    def listed(self, token):
        return self.server.json("GET", "/api/v1/conversations", headers={"Authorization": "Bearer " + token})

    def test_a_user_sees_only_their_own_newest_first_and_a_stranger_nothing(self):
        mine, other = self.server.claim("Eigen laptop"), self.server.claim("Andere laptop")
        self.assertEqual(self.fixture({"conversations": [
            {"id": 10, "owner": mine["user_id"], "title": "Oud", "status": "goedgekeurd",
             "started_at": "2026-03-01T09:00:00+01:00", "duration_sec": 600},
            {"id": 11, "owner": mine["user_id"], "ctype": "mdo", "title": "<b>Nieuw</b>", "status": "te_reviewen",
             "started_at": "2026-03-03T08:30:00Z", "duration_sec": 90.5},
            {"id": 12, "owner": mine["user_id"], "status": "eigen-status", "started_at": None},
            {"id": 13, "owner": other["user_id"], "title": "Van een ander"},
            # Later in local time than id 11, though its text sorts earlier.
            {"id": 14, "owner": mine["user_id"], "title": "Later op de dag", "started_at": "2026-03-03T10:00:00+01:00"},
        ]}), (200, {"areas": ["conversations"]}))
        status, got = self.listed(mine["token"])
        self.assertEqual(status, 200)
        self.assertEqual(got, [
            {"id": 14, "ctype": "vrij", "title": "Later op de dag", "status": "opgenomen", "started_at": "2026-03-03T10:00:00+01:00"},
            {"id": 11, "ctype": "mdo", "title": "<b>Nieuw</b>", "status": "te_reviewen",
             "started_at": "2026-03-03T08:30:00Z", "duration_sec": 90.5},
            {"id": 10, "ctype": "vrij", "title": "Oud", "status": "goedgekeurd",
             "started_at": "2026-03-01T09:00:00+01:00", "duration_sec": 600},
            {"id": 12, "ctype": "vrij", "title": "", "status": "eigen-status"},
        ])
        self.assertEqual([c["id"] for c in self.listed(other["token"])[1]], [13])
        self.assertEqual(self.listed("onbekend")[0], 401)
        self.assertEqual(self.server.json("GET", "/api/v1/conversations")[0], 401)

    def test_a_start_can_be_given_relative_to_the_day_the_set_is_loaded(self):
        owner = self.server.claim()
        self.fixture({"conversations": [{"owner": owner["user_id"], "dagen_terug": 0, "tijd": "07:05"},
                                        {"owner": owner["user_id"], "dagen_terug": 2, "tijd": "23:59"}]})
        starts = [datetime.fromisoformat(c["started_at"]) for c in self.listed(owner["token"])[1]]
        self.assertEqual([(s.date().isoformat(), s.strftime("%H:%M"), s.tzinfo is not None) for s in starts],
                         [(local_day(0), "07:05", True), (local_day(2), "23:59", True)])

    def test_a_bad_set_is_refused_whole_and_the_old_one_stays(self):
        owner = self.server.claim()
        uid = owner["user_id"]
        self.fixture({"conversations": [{"id": 1, "owner": uid, "title": "Blijft"}]})
        refused = [
            ("not a list", {"id": 1}),
            ("an unknown owner", [{"owner": 9999}]),
            ("no owner", [{"title": "Van niemand"}]),
            ("an id twice", [{"id": 2, "owner": uid}, {"id": 2, "owner": uid}]),
            ("an id that is no number", [{"id": "3", "owner": uid}]),
            ("a title that is no text", [{"owner": uid, "title": 5}]),
            ("a status that is no text", [{"owner": uid, "status": None}]),
            ("an unreadable start", [{"owner": uid, "started_at": "gisteren"}]),
            ("a negative duration", [{"owner": uid, "duration_sec": -1}]),
            ("days back without a time", [{"owner": uid, "dagen_terug": 1}]),
            ("a time that is no time", [{"owner": uid, "dagen_terug": 0, "tijd": "25:00"}]),
            ("both kinds of start", [{"owner": uid, "dagen_terug": 0, "tijd": "09:00", "started_at": "2026-03-03T09:00:00Z"}]),
        ]
        for name, data in refused:
            with self.subTest(name):
                status, answer = self.fixture({"conversations": data})
                self.assertEqual(status, 400)
                self.assertTrue(answer["detail"].startswith("conversations: "), answer)
        self.assertEqual([c["title"] for c in self.listed(owner["token"])[1]], ["Blijft"])

    def test_an_uploaded_recording_is_in_its_owners_list_under_its_own_id(self):
        owner = self.server.claim()
        self.fixture({"conversations": [{"id": 50, "owner": owner["user_id"], "started_at": "2026-03-01T09:00:00+01:00"}]})
        status, made = self.server.json("POST", "/api/v1/recordings",
                                        {"ctype": "huisbezoek", "title": None, "goal": None, "participants": None, "consent": True},
                                        headers={"Authorization": "Bearer " + owner["token"]})
        self.assertEqual(status, 201)
        cid = made["conversation_id"]
        self.assertGreater(cid, 50)
        first = self.listed(owner["token"])[1][0]
        self.assertEqual({k: first[k] for k in ("id", "ctype", "title", "status")},
                         {"id": cid, "ctype": "huisbezoek", "title": "", "status": "opgenomen"})
        self.assertIn(cid, [r["id"] for r in self.server.json("GET", "/__zolk/recordings")[1]["recordings"]])

    def test_a_completed_upload_gives_its_conversation_the_recorded_duration(self):
        owner = self.server.claim()
        auth = {"Authorization": "Bearer " + owner["token"]}
        cases = [("duration_sec=1234.5", 1234.5), ("duration_sec=60.0", 60), ("duration_sec=0.0", 0),
                 ("duration_sec=NaN", None), ("duration_sec=-3.0", None), ("", None)]
        for query, listed in cases:
            with self.subTest(query):
                before = datetime.now().astimezone().replace(microsecond=0)
                cid = self.server.json("POST", "/api/v1/recordings",
                                       {"ctype": "intake", "title": None, "goal": None, "participants": None,
                                        "consent": True}, headers=auth)[1]["conversation_id"]
                self.assertEqual(self.server.json("POST", "/api/v1/recordings/%d/complete?%s" % (cid, query),
                                                  headers=auth)[0], 200)
                made = next(c for c in self.listed(owner["token"])[1] if c["id"] == cid)
                self.assertEqual(made.get("duration_sec"), listed)
                # Its start is when the upload made it.
                self.assertGreaterEqual(datetime.fromisoformat(made["started_at"]), before)

    def test_a_user_who_goes_takes_their_conversations_along(self):
        uid = self.server.claim()["user_id"]
        self.fixture({"conversations": [{"id": 40, "owner": uid}]})
        self.assertEqual(self.fixture({"gebruikers": []})[0], 200)
        self.fixture({"gebruikers": [{"id": uid, "rol": "medewerker", "naam": "Terug"}]})
        code = self.server.json("POST", "/__zolk/pairing-codes", {"user_id": uid})[1]["code"]
        token = self.server.json("POST", "/api/v1/pair/claim", {"code": code, "device_name": "Nieuw"})[1]["token"]
        self.assertEqual(self.listed(token), (200, []))


class DemoTest(unittest.TestCase):
    def test_the_demo_employee_has_work_in_every_status_of_today_yesterday_and_earlier(self):
        state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        self.addCleanup(shutil.rmtree, state, True)
        server = Server(state)
        self.addCleanup(server.stop)
        anna = server.json("POST", "/api/v1/pair/claim", {"code": server.lines["koppelcode"], "device_name": "Laptop"})[1]
        got = server.json("GET", "/api/v1/conversations", headers={"Authorization": "Bearer " + anna["token"]})[1]
        self.assertEqual({c["status"] for c in got},
                         {"opgenomen", "in_wachtrij", "verwerken", "te_reviewen", "goedgekeurd", "mislukt"})
        days = {datetime.fromisoformat(c["started_at"]).date().isoformat() for c in got}
        self.assertTrue({local_day(0), local_day(1)} < days, days)
        self.assertEqual(got, sorted(got, key=lambda c: datetime.fromisoformat(c["started_at"]), reverse=True))
        youssef = server.json("POST", "/api/v1/pair/claim", {"code": server.json("POST", "/__zolk/pairing-codes", {"user_id": 3})[1]["code"],
                                                             "device_name": "Laptop"})[1]
        self.assertEqual(server.json("GET", "/api/v1/conversations", headers={"Authorization": "Bearer " + youssef["token"]})[1], [])


class AddTest(unittest.TestCase):
    def test_an_upload_adds_a_recorded_conversation_started_now(self):
        state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        self.addCleanup(shutil.rmtree, state, True)
        store = Store(state)
        users.setup(SimpleNamespace(store=store))
        store.create(conversations._TABLE)
        with store.write() as db:
            uid = users.create_employee(db)
            first = conversations.add(db, uid, "intake", None)
            second = conversations.add(db, uid, "mdo", "MDO")
        rows = [dict(r) for r in store.read().execute("SELECT * FROM conversations ORDER BY id")]
        self.assertEqual([(r["id"], r["owner"], r["ctype"], r["title"], r["status"], r["duration_sec"]) for r in rows],
                         [(first, uid, "intake", "", "opgenomen", None), (second, uid, "mdo", "MDO", "opgenomen", None)])
        started = datetime.fromisoformat(rows[0]["started_at"])
        self.assertLess(abs((datetime.now().astimezone() - started).total_seconds()), 60)


if __name__ == "__main__":
    unittest.main()
