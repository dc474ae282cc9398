"""zolk-dev's search of the signed-in user's conversations (titles, texts, reports and
transcripts), the plain list's `q`, the capabilities, and the archive of the demo set, against
the real server process."""
import shutil
import tempfile
import unittest
from datetime import datetime
from urllib.parse import urlencode

from store_test import Server, SharedServerTest


class SearchTest(SharedServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.me = cls.server.claim("Eigen laptop")
        cls.other = cls.server.claim("Andere laptop")
        uid = cls.me["user_id"]
        rows = [
            (1, "intake", "Intake mevrouw Zoë Jansen", "te_reviewen", "2026-03-03T09:00:00+01:00"),
            (2, "mdo", "MDO team <b>Noord</b>", "goedgekeurd", "2026-03-02T23:30:00+01:00"),
            (3, "intake", "Kort gesprek", "goedgekeurd", "2026-03-01T10:00:00+01:00"),
            (4, "evaluatie", "Evaluatie Daan", "mislukt", None),
        ]
        status, answer = cls.server.json("POST", "/__zolk/fixture", {
            "conversations": [{"id": i, "owner": uid, "ctype": c, "title": t, "status": s, "started_at": at, "duration_sec": 60}
                              for i, c, t, s, at in rows]
            + [{"id": 9, "owner": cls.other["user_id"], "title": "Intake van een ander"}],
            "zoekteksten": [
                {"id": 3, "tekst": "Besproken: de begeleiding op school. " * 8 + "Zoë wil vaker sporten. " + "Verder niets. " * 12},
                {"id": 2, "tekst": "Het team <i>besprak</i> de crèche & de school."},
            ],
            "reports": [{"conversation": 4, "versions": ["## Oude versie\nNiets over fietsen.", "## Samenvatting\n- Daan **fietst** graag."],
                         "transcript_lines": [{"id": 1, "ts": "00:00:04", "speaker": "Daan", "text": "Mijn hond heet Bobbie."}]}],
        })
        assert status == 200, answer

    def search(self, token=None, **query):
        path = "/api/v1/conversations/zoeken" + ("?" + urlencode(query) if query else "")
        return self.server.json("GET", path, headers={"Authorization": "Bearer " + (token or self.me["token"])})

    def ids(self, **query):
        status, answer = self.search(**query)
        self.assertEqual(status, 200, answer)
        return [i["id"] for i in answer["items"]]

    def test_words_match_title_or_text_without_regard_to_case_or_accents(self):
        cases = [
            ("no term: all, newest first, those without a start last", {}, [1, 2, 3, 4]),
            ("a word of a title", {"q": "daan"}, [4]),
            ("without the accent, in a title and in a text", {"q": "ZOE"}, [1, 3]),
            ("with an accent in the query", {"q": "crèche"}, [2]),
            ("folded both ways", {"q": "Creche"}, [2]),
            ("every word must occur", {"q": "zoe school"}, [3]),
            ("punctuation splits words", {"q": "mdo, noord!"}, [2]),
            ("a word in nobody's", {"q": "zwemles"}, []),
            ("a word of the newest report", {"q": "fietst graag"}, [4]),
            ("not of an older version", {"q": "oude versie"}, []),
            ("a word of the transcript", {"q": "bobbie"}, [4]),
            ("markup in the query counts only by its words", {"q": "<b>Noord</b>"}, [2]),
        ]
        for name, query, want in cases:
            with self.subTest(name):
                self.assertEqual(self.ids(**query), want)
        self.assertEqual(self.ids(token=self.other["token"], q="intake"), [9])

    def test_filters_and_inclusive_local_dates(self):
        cases = [
            ("a type", {"ctype": "intake"}, [1, 3]),
            ("a status", {"status": "goedgekeurd"}, [2, 3]),
            ("type and status", {"ctype": "intake", "status": "goedgekeurd"}, [3]),
            ("one day, by the date as its own offset writes it", {"van": "2026-03-02", "tot": "2026-03-02"}, [2]),
            ("from a day on", {"van": "2026-03-02"}, [1, 2]),
            ("up to a day", {"tot": "2026-03-01"}, [3]),
            ("a period leaves out a conversation without a start", {"van": "2000-01-01"}, [1, 2, 3]),
            ("term and filter", {"q": "zoe", "status": "te_reviewen"}, [1]),
        ]
        for name, query, want in cases:
            with self.subTest(name):
                self.assertEqual(self.ids(**query), want)

    def test_pages_follow_the_cursor_with_the_total_and_whether_more_come(self):
        pages, query = [], {"limit": 3}
        while True:
            status, answer = self.search(**query)
            self.assertEqual(status, 200, answer)
            pages.append(([i["id"] for i in answer["items"]], answer["total"], answer["has_more"], answer["next_before_id"]))
            if not answer["has_more"]:
                break
            query = {"limit": 3, "before_id": answer["next_before_id"]}
        self.assertEqual(pages, [([1, 2, 3], 4, True, 3), ([4], 4, False, None)])
        # The cursor is a place in the order, also when its own row does not match the filter.
        self.assertEqual(self.ids(ctype="intake", before_id=2), [3])
        self.assertEqual(self.ids(limit=1, before_id=4), [])

    def test_an_item_is_a_row_of_the_list_with_a_snippet_around_the_first_hit_in_its_text(self):
        status, answer = self.search(q="zoe")
        self.assertEqual(status, 200)
        first, third = answer["items"]
        self.assertEqual(first, {"id": 1, "ctype": "intake", "title": "Intake mevrouw Zoë Jansen", "status": "te_reviewen",
                                 "started_at": "2026-03-03T09:00:00+01:00", "duration_sec": 60})
        snippet = third["snippet"]
        self.assertIn("Zoë wil vaker sporten.", snippet)
        self.assertTrue(snippet.startswith("…") and snippet.endswith("…"), snippet)
        self.assertLess(len(snippet), 200)
        self.assertEqual(self.search(q="crèche")[1]["items"][0]["snippet"], "Het team <i>besprak</i> de crèche & de school.")
        self.assertNotIn("snippet", self.search()[1]["items"][2])
        # From the report without its Markdown marks, and on into the transcript.
        self.assertEqual(self.search(q="fietst")[1]["items"][0]["snippet"], "Samenvatting Daan fietst graag. Mijn hond heet Bobbie.")

    def test_malformed_keys_are_refused_in_dutch_and_a_stranger_gets_401(self):
        for query in ({"van": "3-3-2026"}, {"tot": "2026-02-30"}, {"before_id": "-1"}, {"before_id": "2.5"},
                      {"before_id": "9"}, {"limit": "0"}, {"limit": "201"}, {"limit": "veel"}):
            with self.subTest(query):
                status, answer = self.search(**query)
                self.assertEqual(status, 400)
                self.assertIsInstance(answer["detail"], str)
        self.assertEqual(self.search(token="onbekend")[0], 401)

    def test_the_plain_list_takes_the_same_words(self):
        def listed(q):
            path = "/api/v1/conversations?" + urlencode({"q": q})
            return [c["id"] for c in self.server.json("GET", path, headers={"Authorization": "Bearer " + self.me["token"]})[1]]
        self.assertEqual([listed("zoe"), listed("  "), listed("school")], [[1, 3], [1, 2, 3, 4], [2, 3]])

    def test_the_capabilities_say_search_to_a_paired_device_only(self):
        status, caps = self.server.json("GET", "/api/v1/capabilities", headers={"Authorization": "Bearer " + self.me["token"]})
        self.assertEqual([status, caps.get("search")], [200, True])
        self.assertEqual(self.server.json("GET", "/api/v1/capabilities")[0], 401)

    def test_a_bad_text_set_is_refused_and_a_new_one_replaces_the_old(self):
        for data in ({"id": 3}, [{"id": 99, "tekst": "x"}], [{"id": 3, "tekst": 5}], [{"id": "3", "tekst": "x"}]):
            with self.subTest(data):
                status, answer = self.server.json("POST", "/__zolk/fixture", {"zoekteksten": data})
                self.assertEqual(status, 400)
                self.assertTrue(answer["detail"].startswith("zoekteksten: "), answer)
        self.assertEqual(self.ids(q="sporten"), [3])


class ArchiveTest(unittest.TestCase):
    def test_the_demo_employee_has_several_pages_of_older_approved_conversations(self):
        state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        self.addCleanup(shutil.rmtree, state, True)
        server = Server(state)
        self.addCleanup(server.stop)
        anna = server.json("POST", "/api/v1/pair/claim", {"code": server.lines["koppelcode"], "device_name": "Laptop"})[1]
        auth = {"Authorization": "Bearer " + anna["token"]}
        everything = server.json("GET", "/api/v1/conversations", headers=auth)[1]
        self.assertGreater(len(everything), 100)
        _, first = server.json("GET", "/api/v1/conversations/zoeken", headers=auth)
        self.assertEqual((len(first["items"]), first["total"], first["has_more"]), (50, len(everything), True))
        self.assertEqual([i["id"] for i in first["items"]], [c["id"] for c in everything[:50]])
        older = [c for c in everything if datetime.fromisoformat(c["started_at"]).date() < datetime.now().date()]
        self.assertTrue(all(c["status"] == "goedgekeurd" for c in older[20:]))
        _, hits = server.json("GET", "/api/v1/conversations/zoeken?q=voorbeeldtekst", headers=auth)
        self.assertGreater(hits["total"], 100)
        self.assertIn("Voorbeeldtekst van zolk-dev", hits["items"][0]["snippet"])

        # Loaded again, the area replaces the conversations it made; the others stay.
        status, _ = server.json("POST", "/__zolk/fixture", {"archief": {"owner": anna["user_id"], "aantal": 3, "vanaf_dagen_terug": 400}})
        self.assertEqual(status, 200)
        self.assertEqual(len(server.json("GET", "/api/v1/conversations", headers=auth)[1]), len(everything) - 130 + 3)
        for bad in ({"owner": 999}, {"owner": anna["user_id"], "aantal": -1}, [1]):
            with self.subTest(bad):
                self.assertEqual(server.json("POST", "/__zolk/fixture", {"archief": bad})[0], 400)


if __name__ == "__main__":
    unittest.main(verbosity=2)
