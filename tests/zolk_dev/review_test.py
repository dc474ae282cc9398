"""zolk-dev's conversation record, review draft, approval and ask stand-in: the employee's own
conversations only, the draft's revisions and refusals, what an approval checks and stores, the
streamed stand-in answer and a page that leaves it, the report fixture area and the demo set."""
import http.client
import json
import os
import shutil
import sys
import tempfile
import unittest

from store_test import Server, SharedServerTest
from eventually import eventually  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/zolk-dev"))
from zolkdev import core, reports  # noqa: E402

REPORT = """# Evaluatie
## Samenvatting
De cliënt **slaapt** beter.
## Afspraken
- Huisarts bellen
- Over zes weken opnieuw
"""
LINES = [{"id": 1, "ts": "00:00:05", "speaker": "Anna", "text": "Hoe slaapt u tegenwoordig?"},
         {"id": 2, "ts": "00:00:11", "speaker": "Cliënt", "text": "Ik slaap weer door, sinds de wandeling."},
         {"id": "r-3", "ts": "00:00:30", "text": "De huisarts moet even bellen over de pillen."}]


class ReviewTest(SharedServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.anna = cls.server.claim("Laptop van Anna")
        cls.other = cls.server.claim("Laptop van een ander")

    def setUp(self):
        self.server.request("DELETE", "/__zolk/chat")
        self.fixture([{"id": 7, "status": "te_reviewen", "title": "Evaluatie"},
                      {"id": 8, "status": "opgenomen"},
                      {"id": 9, "status": "goedgekeurd"},
                      {"id": 10, "status": "te_reviewen", "owner": self.other["user_id"]}],
                     [{"conversation": 7, "versions": [REPORT], "transcript_lines": LINES,
                       "annotations": {"De cliënt **slaapt** beter.": [2]}},
                      {"conversation": 9, "versions": [REPORT], "approved": {}}])

    def tearDown(self):
        self.server.request("DELETE", "/__zolk/faults")

    def fixture(self, conversations, reports_area):
        rows = [{"owner": self.anna["user_id"], **c} for c in conversations]
        status, answer = self.server.json("POST", "/__zolk/fixture", {"conversations": rows, "reports": reports_area})
        self.assertEqual(status, 200, answer)

    def call(self, method, path, body=None, token=None):
        status, _, text = self.server.request(method, path, body, {"Authorization": "Bearer " + (token or self.anna["token"])})
        return status, json.loads(text) if text else None

    def draft(self, cid=7):
        return self.call("GET", "/api/v1/conversations/%d/review-draft" % cid)

    def save(self, base=1, expected=0, sections=None, title=None, cid=7):
        return self.call("PUT", "/api/v1/conversations/%d/review-draft" % cid,
                         {"base_report_version": base, "expected_revision": expected, "title": title,
                          "sections": sections if sections is not None else {}})

    def approve(self, base=1, expected=0, cid=7):
        return self.call("POST", "/api/v1/conversations/%d/approve" % cid, {"base_report_version": base, "expected_revision": expected})

    def test_the_record_is_the_owners_only_with_the_newest_report_and_its_transcript(self):
        status, record = self.call("GET", "/api/v1/conversations/7")
        self.assertEqual(status, 200)
        self.assertEqual({k: record[k] for k in ("id", "title", "status", "report", "report_version", "transcript_lines",
                                                 "annotations", "policy", "audio_deleted_at", "overgeslagen_sporen",
                                                 "koppeling_onzeker", "passport", "error")},
                         {"id": 7, "title": "Evaluatie", "status": "te_reviewen", "report": REPORT, "report_version": 1,
                          "transcript_lines": LINES, "annotations": {"De cliënt **slaapt** beter.": [2]},
                          "policy": {"audio_retention": "on_approval", "audio_retention_days": None},
                          "audio_deleted_at": None, "overgeslagen_sporen": [], "koppeling_onzeker": False,
                          "passport": {"consent_at": None}, "error": None})
        self.assertIn("Ik slaap weer door", record["transcript"])
        self.assertNotIn("approved", record)
        # Just recorded: no report, no transcript yet.
        bare = self.call("GET", "/api/v1/conversations/8")[1]
        self.assertEqual([bare["report"], bare["report_version"], bare["transcript"], bare["transcript_lines"]], [None, None, None, []])
        approved = self.call("GET", "/api/v1/conversations/9")[1]["approved"]
        self.assertEqual([approved["report_version"], approved["markdown"], approved["reviewer_name"]], [1, REPORT, "Medewerker %d" % self.anna["user_id"]])
        # An approval from before versioned review reads as the original, corrections unsure.
        corrected = REPORT + "- Met correctie\n"
        for unsure, want in [(False, corrected), (True, REPORT)]:
            self.fixture([{"id": 9, "status": "goedgekeurd"}],
                         [{"conversation": 9, "versions": [REPORT], "approved": {"markdown": corrected}, "koppeling_onzeker": unsure}])
            self.assertEqual(self.call("GET", "/api/v1/conversations/9")[1]["report"], want, unsure)
        for path, token, want in [("/api/v1/conversations/10", None, 404), ("/api/v1/conversations/999", None, 404),
                                  ("/api/v1/conversations/7", self.other["token"], 404), ("/api/v1/conversations/7", "onbekend", 401)]:
            status, answer = self.call("GET", path, token=token)
            self.assertEqual(status, want, path)
            if want == 404:
                # Not the old server's "Not Found": this server knows the route.
                self.assertEqual(answer["detail"], "Dit gesprek bestaat niet (meer) op de Zolk.")

    def test_a_draft_counts_its_revisions_and_refuses_a_stale_one_with_the_current_draft(self):
        self.assertEqual(self.draft(), (200, {"base_report_version": 1, "latest_report_version": 1, "revision": 0, "title": None, "sections": {}}))
        mine = {"samenvatting": {"checked": True, "text": None}}
        status, saved = self.save(sections=mine, title="Evaluatie mevrouw V.")
        self.assertEqual((status, saved["revision"], saved["base_report_version"]), (200, 1, 1))
        status, got = self.draft()
        self.assertEqual({k: got[k] for k in ("revision", "title", "sections", "updated_at")},
                         {"revision": 1, "title": "Evaluatie mevrouw V.", "sections": mine, "updated_at": saved["updated_at"]})
        status, refused = self.save(expected=0, sections={})
        self.assertEqual((status, refused["code"], refused["draft"]["revision"], refused["draft"]["sections"]), (409, "revisie", 1, mine))
        self.assertEqual(self.save(expected=1)[1]["revision"], 2)
        # Another's conversation stays theirs.
        self.assertEqual(self.save(cid=10)[0], 404)

    def test_a_new_report_version_refuses_the_old_draft_until_the_corrections_move_to_it(self):
        self.save(sections={"afspraken": {"checked": True, "text": "- Huisarts bellen"}})
        self.assertEqual(self.server.json("POST", "/__zolk/reports/7/versions", {"markdown": "## Samenvatting\nNieuw.\n"}), (200, {"version": 2}))
        got = self.draft()[1]
        self.assertEqual([got["base_report_version"], got["latest_report_version"], got["revision"]], [1, 2, 1])
        status, refused = self.save(base=1, expected=1)
        self.assertEqual((status, refused["code"], refused["latest_report_version"]), (409, "nieuw_concept", 2))
        status, moved = self.save(base=2, expected=1, sections={"samenvatting": {"checked": False, "text": "Nieuw, verbeterd."}})
        self.assertEqual((status, moved["revision"], moved["base_report_version"]), (200, 2, 2))

    def test_a_draft_is_refused_by_status_and_by_its_shape(self):
        cases = [
            ("not in review", 9, {"base_report_version": 1, "expected_revision": 0, "title": None, "sections": {}}, 409, "status"),
            ("no report yet", 8, {"base_report_version": 1, "expected_revision": 0, "title": None, "sections": {}}, 409, "status"),
            ("a field missing", 7, {"base_report_version": 1, "expected_revision": 0, "sections": {}}, 422, None),
            ("a field too many", 7, {"base_report_version": 1, "expected_revision": 0, "title": None, "sections": {}, "x": 1}, 422, None),
            ("a revision that is no number", 7, {"base_report_version": 1, "expected_revision": "0", "title": None, "sections": {}}, 422, None),
            ("a record without its text", 7, {"base_report_version": 1, "expected_revision": 0, "title": None, "sections": {"a": {"checked": True}}}, 422, None),
            ("a mark that is no boolean", 7, {"base_report_version": 1, "expected_revision": 0, "title": None, "sections": {"a": {"checked": 1, "text": None}}}, 422, None),
            ("a text too long", 7, {"base_report_version": 1, "expected_revision": 0, "title": None, "sections": {"a": {"checked": False, "text": "x" * 20001}}}, 422, None),
            ("a title too long", 7, {"base_report_version": 1, "expected_revision": 0, "title": "t" * 121, "sections": {}}, 422, None),
        ]
        for name, cid, body, want, code in cases:
            with self.subTest(name):
                status, answer = self.call("PUT", "/api/v1/conversations/%d/review-draft" % cid, body)
                self.assertEqual((status, answer.get("code")), (want, code))
                self.assertTrue(answer["detail"])
        self.assertEqual(self.draft()[1]["revision"], 0)
        self.assertEqual(self.draft(8), (409, {"detail": "Dit gesprek heeft nog geen verslag.", "code": "geen_verslag"}))

    def test_an_approval_checks_version_revision_and_marks_before_anything_changes(self):
        both = {"samenvatting": {"checked": True, "text": None}, "afspraken": {"checked": True, "text": None}}
        self.save(sections={"samenvatting": {"checked": True, "text": None}})
        cases = [
            ("an older version", dict(base=0, expected=1), "nieuw_concept", {"latest_report_version": 1}),
            ("a stale revision", dict(base=1, expected=0), "revisie", {}),
            ("a section not marked", dict(base=1, expected=1), "niet_alles_nagekeken", {"ontbrekend": ["afspraken"]}),
            ("approved already", dict(cid=9), "al_goedgekeurd", {}),
            ("not in review", dict(cid=8), "status", {}),
        ]
        for name, args, code, extra in cases:
            with self.subTest(name):
                status, answer = self.approve(**args)
                self.assertEqual((status, answer["code"]), (409, code))
                for k, v in extra.items():
                    self.assertEqual(answer[k], v)
        self.assertEqual(self.call("GET", "/api/v1/conversations/7")[1]["status"], "te_reviewen")
        # A rewritten text that brings another section's heading along.
        self.save(expected=1, sections={**both, "samenvatting": {"checked": True, "text": "Beter.\n## Afspraken\n- Niets"}})
        self.assertEqual(self.approve(expected=2)[1]["code"], "dubbele_sectie")

    def test_an_approval_stores_the_corrected_report_and_deletes_the_audio_only_under_its_policy(self):
        cases = [("on_approval", True), ("days", False)]
        for policy, deleted in cases:
            with self.subTest(policy):
                self.fixture([{"id": 7, "status": "te_reviewen", "title": "Evaluatie"}],
                             [{"conversation": 7, "versions": [REPORT], "policy": {"audio_retention": policy, "audio_retention_days": 30}}])
                self.save(title="Evaluatie van maart", sections={
                    "samenvatting": {"checked": True, "text": "De cliënt slaapt **weer door**."},
                    "afspraken": {"checked": True, "text": None}})
                status, answer = self.approve(expected=1)
                self.assertEqual(status, 200, answer)
                approved = answer["approved"]
                self.assertEqual([approved["report_version"], approved["reviewer_name"], approved["audio_deleted_at"] is not None],
                                 [1, "Medewerker %d" % self.anna["user_id"], deleted])
                self.assertEqual(approved["markdown"], "# Evaluatie\n\n## Samenvatting\nDe cliënt slaapt **weer door**.\n\n"
                                                       "## Afspraken\n- Huisarts bellen\n- Over zes weken opnieuw\n")
                record = self.call("GET", "/api/v1/conversations/7")[1]
                self.assertEqual([record["status"], record["title"], record["approved"], record["audio_deleted_at"], record["report"]],
                                 ["goedgekeurd", "Evaluatie van maart", approved, approved["audio_deleted_at"], approved["markdown"]])
                self.assertEqual(self.save(expected=1)[1]["code"], "status")

    def test_colliding_headings_leave_the_earlier_section_out_of_the_marks(self):
        self.fixture([{"id": 7, "status": "te_reviewen"}], [{"conversation": 7, "versions": ["## A\neen\n## A\ntwee\n## A 2\ndrie\n"]}])
        self.save(sections={"a": {"checked": True, "text": None}, "a-2": {"checked": True, "text": "drie!"}})
        status, answer = self.approve(expected=1)
        self.assertEqual(status, 200, answer)
        # The earlier "a-2" keeps its own text; the later one carries the correction.
        self.assertEqual(answer["approved"]["markdown"], "## A\neen\n\n## A\ntwee\n\n## A 2\ndrie!\n")

    def ask(self, question, history=None, cid=7, token=None):
        """Starts a question; answers the open response to read its lines from."""
        conn = http.client.HTTPSConnection("127.0.0.1", self.server.port, context=self.server.tls, timeout=30)
        conn.request("POST", "/api/v1/conversations/%d/chat?stream=1" % cid,
                     json.dumps({"question": question, "history": history or []}),
                     {"Content-Type": "application/json", "Authorization": "Bearer " + (token or self.anna["token"])})
        return conn, conn.getresponse()

    def asked(self):
        return self.server.json("GET", "/__zolk/chat")[1]["asked"]

    def test_the_stand_in_answers_from_the_lines_that_hold_the_questions_words_in_pieces(self):
        self.server.json("PUT", "/__zolk/chat", {"pause_ms": 60000})
        conn, res = self.ask("Wat zei de cliënt over slapen en over de huisarts?", [{"role": "user", "text": "Eerder"}])
        self.assertEqual((res.status, res.getheader("Content-Type")), (200, "application/x-ndjson; charset=utf-8"))
        first = json.loads(res.readline())
        self.assertIn("zolk-dev", first["delta"])
        self.assertEqual(self.asked()[0]["pieces"], 1)
        # Each release lets the next piece go.
        got = [first]
        while "ok" not in got[-1]:
            self.server.json("POST", "/__zolk/release", {})
            got.append(json.loads(res.readline()))
        conn.close()
        final = got[-1]
        self.assertEqual(final["ok"], True)
        self.assertEqual(final["answer"], "".join(m["delta"] for m in got[:-1]))
        self.assertIn("- 00:00:30 · De huisarts moet even bellen", final["answer"])
        # Whole words only: "slaapt" and "slaap" are not "slapen".
        self.assertNotIn("slaap", final["answer"])
        self.assertEqual([(a["question"], a["history"], a["state"]) for a in self.asked()],
                         [("Wat zei de cliënt over slapen en over de huisarts?", [{"role": "user", "text": "Eerder"}], "klaar")])

    def test_a_page_that_leaves_mid_answer_ends_it_and_questions_are_checked_first(self):
        self.server.json("PUT", "/__zolk/chat", {"pause_ms": 60000})
        conn, res = self.ask("huisarts")
        res.readline()
        conn.close()
        eventually(lambda: self.asked()[0]["state"] != "bezig", "the end of the left answer")
        self.assertEqual([self.asked()[0]["state"], self.asked()[0]["pieces"]], ["afgebroken", 1])
        cases = [("empty", "  ", [], 422), ("too long", "x" * 2001, [], 422),
                 ("seven history entries", "huisarts", [{"role": "user", "text": "x"}] * 7, 422),
                 ("a role of its own", "huisarts", [{"role": "systeem", "text": "x"}], 422)]
        for name, question, history, want in cases:
            with self.subTest(name):
                conn, res = self.ask(question, history)
                body = json.loads(res.read())
                conn.close()
                self.assertEqual(res.status, want)
                self.assertTrue(body["detail"])
        conn, res = self.ask("huisarts", cid=10)
        self.assertEqual(res.status, 404)
        conn.close()
        # Without a transcript there is nothing to answer from: one final line that says so.
        conn, res = self.ask("huisarts", cid=9)
        self.assertEqual([json.loads(line)["ok"] for line in res.read().splitlines()], [False])
        conn.close()

    def test_the_report_area_refuses_a_bad_set_whole(self):
        refused = [
            ("not a list", {"conversation": 7}),
            ("an unknown conversation", [{"conversation": 999}]),
            ("a conversation twice", [{"conversation": 7}, {"conversation": 7}]),
            ("a version that is no text", [{"conversation": 7, "versions": [3]}]),
            ("a line without text", [{"conversation": 7, "transcript_lines": [{"id": 1, "ts": "0"}]}]),
            ("annotations that are no lists", [{"conversation": 7, "annotations": {"x": 1}}]),
            ("a draft without revision", [{"conversation": 7, "draft": {"base_report_version": 1}}]),
        ]
        for name, data in refused:
            with self.subTest(name):
                status, answer = self.server.json("POST", "/__zolk/fixture", {"reports": data})
                self.assertEqual(status, 400)
                self.assertTrue(answer["detail"].startswith("reports: "), answer)
        self.assertEqual(self.call("GET", "/api/v1/conversations/7")[1]["report_version"], 1)


class ParserTest(unittest.TestCase):
    def test_section_ids_and_colliding_headings_follow_the_pages_rules(self):
        parsed, prefix = reports.sections("# Titel\r\nvoor de kop\n## Wat gaat goed\n## Wat gaat goed\n##   \n#### geen kop\n"
                                          "## Één & twee!\n## A\n## A\n## A 2\n")
        self.assertEqual(prefix, ["# Titel"])
        self.assertEqual([s["id"] for s in parsed],
                         ["samenvatting", "wat-gaat-goed", "wat-gaat-goed-2", "onderdeel", "één-twee", "a", "a-2", "a-2"])
        self.assertEqual(parsed[3]["body"], ["#### geen kop"])
        self.assertEqual(reports.earlier_colliding(parsed), {6})


class LookupTest(unittest.TestCase):
    def test_a_route_without_placeholders_wins_whatever_the_order(self):
        app = core.App.__new__(core.App)
        app.routes = []
        app.route("GET", "/api/v1/conversations/{id}", "record")
        app.route("GET", "/api/v1/conversations/zoeken", "search")
        app.route("POST", "/api/v1/conversations/{id}/chat", "chat")
        self.assertEqual(app.lookup("GET", "/api/v1/conversations/zoeken")[0].handler, "search")
        self.assertEqual(app.lookup("GET", "/api/v1/conversations/7")[0].handler, "record")
        self.assertEqual(app.lookup("POST", "/api/v1/conversations/7"), (None, {}))
        self.assertEqual(app.lookup("GET", "/api/v1/elders"), (None, None))


class DemoTest(unittest.TestCase):
    def test_every_demo_concept_and_approved_conversation_has_a_report_with_a_transcript_marked_as_an_example(self):
        state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        self.addCleanup(shutil.rmtree, state, True)
        server = Server(state)
        self.addCleanup(server.stop)
        auth = {}
        for code in (server.lines["koppelcode"], server.json("POST", "/__zolk/pairing-codes", {"user_id": 4})[1]["code"]):
            paired = server.json("POST", "/api/v1/pair/claim", {"code": code, "device_name": "Laptop"})[1]
            auth[paired["user_id"]] = {"Authorization": "Bearer " + paired["token"]}
        records = []
        for user, headers in auth.items():
            for c in server.json("GET", "/api/v1/conversations", headers=headers)[1]:
                records.append((headers, server.json("GET", "/api/v1/conversations/%d" % c["id"], headers=headers)[1]))
        in_report_state = [(h, r) for h, r in records if r["status"] in ("te_reviewen", "goedgekeurd")]
        self.assertGreater(len(in_report_state), 130)
        by_title = {r["title"]: r for _, r in reversed(records)}  # the day's own before the archive's namesakes
        by_id = {r["id"]: r for _, r in records}
        for title in ("Intake mevrouw Jansen", "Zorgplanbespreking meneer De Boer", "Evaluatie zorgplan mevrouw Visser",
                      "Huisbezoek mevrouw Dekker", "Oudergesprek familie Bakker"):
            self.assertIn(title, by_title)
        for headers, r in in_report_state:
            with self.subTest(r["title"]):
                self.assertTrue(r["report"] and r["report"].startswith("# "), r["report"])
                self.assertEqual(r["report_version"], 1)
                self.assertRegex(r["report"], "zolk-dev")
                self.assertIn("zolk-dev", r["transcript_lines"][0]["text"])
                ids = {str(line["id"]) for line in r["transcript_lines"]}
                lines = {line.lstrip("- ").strip() for line in r["report"].splitlines()}
                for claim, refs in r["annotations"].items():
                    self.assertIn(claim, lines)
                    self.assertTrue(refs and {str(x) for x in refs} <= ids, claim)
                if r["status"] == "goedgekeurd":
                    self.assertEqual(r["approved"]["report_version"], 1)
                    self.assertTrue(r["approved"]["reviewer_name"] and r["approved"]["approved_at"])
                else:
                    status, answer = server.json("GET", "/api/v1/conversations/%d/review-draft" % r["id"], headers=headers)
                    self.assertEqual((status, answer["revision"], answer["base_report_version"]), (200, 0, 1))
        # The hand-written examples stay as written; the others say the server made them up.
        for cid in (1, 2, 20):
            self.assertIn("voorbeeldverslag van zolk-dev", by_id[cid]["report"])
            self.assertIn("voorbeeld van zolk-dev", by_id[cid]["transcript_lines"][0]["text"])
        self.assertEqual([by_id[1]["title"], by_id[2]["title"]], ["Intake mevrouw Jansen", "Zorgplanbespreking meneer De Boer"])
        self.assertIn("niemand heeft de opname beluisterd", by_title["Huisbezoek mevrouw Dekker"]["report"])
        self.assertEqual(by_title["Begeleidingsgesprek meneer Kramer"]["approved"]["reviewer_name"], "Anna de Vries")
        # A set without the area leaves a conversation without a report as it is.
        self.assertEqual(server.json("POST", "/__zolk/fixture", {"reports": []})[0], 200)
        self.assertIsNone(server.json("GET", "/api/v1/conversations/1", headers=auth[2])[1]["report"])
        self.assertEqual(server.json("POST", "/__zolk/fixture", {"voorbeeldverslagen": {"statussen": "x"}})[0], 400)


if __name__ == "__main__":
    unittest.main()
