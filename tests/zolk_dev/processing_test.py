"""zolk-dev's processing stand-in, report versions, exports and the notes a page reads: an upload
or a request for a new processing goes through its steps (stepped by the control route, or on
its own timer, also across a restart) and ends in a new report version; exports of the approved
report as Markdown, PDF and Word; what each route refuses."""
import http.client
import io
import json
import os
import re
import shutil
import sys
import tempfile
import unittest
import zipfile
from urllib.parse import unquote

from store_test import Server, SharedServerTest
from eventually import eventually  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/zolk-dev"))
from zolkdev import documents, standin  # noqa: E402

REPORT = "# Evaluatie\n## Samenvatting\nDe cliënt **slaapt** beter.\n## Afspraken\n- Huisarts bellen\n"
LINES = [{"id": 1, "ts": "00:00:05", "speaker": "Anna", "text": "Hoe slaapt u?"},
         {"id": 2, "ts": "00:00:11", "speaker": None, "text": "Ik slaap weer door (sinds kort)."}]
START = {"ctype": "intake", "title": "Intake (nieuw)", "goal": None, "participants": None, "consent": True}
PREFIXES = ("Verslagmodel laden", "Verslag schrijven", "Transcript verwerken", "Eindverslag schrijven", "Verslag is lang",
            "Verslag controleren", "Bronregels koppelen")


class Stream:
    """An open event stream of one device; `events()` reads what came after hello."""

    def __init__(self, server, token):
        ticket = server.json("POST", "/api/v1/events/ticket", {}, {"Authorization": "Bearer " + token})[1]["ticket"]
        self.conn = http.client.HTTPSConnection("127.0.0.1", server.port, context=server.tls, timeout=30)
        self.conn.request("GET", "/api/v1/events?ticket=" + ticket, headers={"Authorization": "Bearer " + token})
        self.res = self.conn.getresponse()
        assert self.read() == ("hello", {})

    def read(self):
        fields = {}
        while True:
            line = self.res.readline().decode().rstrip("\n")
            if line.startswith(":"):
                continue
            if not line:
                if fields:
                    return fields["event"], json.loads(fields["data"])
                continue
            name, _, value = line.partition(": ")
            fields[name] = value

    def close(self):
        self.conn.close()


class ProcessingTest(SharedServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.anna = cls.server.claim("Laptop van Anna")
        cls.other = cls.server.claim("Laptop van een ander")

    def setUp(self):
        rows = [{"owner": self.anna["user_id"], **c} for c in (
            {"id": 7, "status": "te_reviewen", "title": "Evaluatie", "ctype": "evaluatie", "started_at": "2026-03-03T09:15:00+01:00"},
            {"id": 8, "status": "goedgekeurd", "title": 'Ver/slag: "x"', "ctype": "soap"},
            {"id": 9, "status": "mislukt", "title": "Zonder alles", "ctype": "vrij"})]
        rows.append({"id": 10, "owner": self.other["user_id"], "status": "goedgekeurd"})
        status, answer = self.server.json("POST", "/__zolk/fixture", {"conversations": rows, "reports": [
            {"conversation": 7, "versions": [REPORT], "transcript_lines": LINES},
            {"conversation": 8, "versions": [REPORT], "transcript_lines": LINES, "approved": {"reviewer_name": "Anna"}},
            {"conversation": 9, "audio_deleted_at": "2026-03-04T10:00:00+01:00", "error": "geen audio"},
            {"conversation": 10, "versions": [REPORT], "approved": {}}]})
        self.assertEqual(status, 200, answer)

    def call(self, method, path, body=None, token=None):
        status, headers, text = self.server.request(method, path, body, {"Authorization": "Bearer " + (token or self.anna["token"])})
        return status, (json.loads(text) if text and headers.get("content-type") == "application/json" else text), headers

    def record(self, cid):
        return self.call("GET", "/api/v1/conversations/%d" % cid)[1]

    def step(self, cid, body=None):
        return self.server.json("POST", "/__zolk/processing/%d/step" % cid, body)

    def test_an_upload_is_queued_and_steps_through_processing_to_a_report_of_fixed_sentences(self):
        stream = Stream(self.server, self.anna["token"])
        self.addCleanup(stream.close)
        cid = self.call("POST", "/api/v1/recordings", START)[1]["conversation_id"]
        self.assertEqual(self.record(cid)["status"], "opgenomen")
        self.assertEqual(self.call("POST", "/api/v1/recordings/%d/complete?duration_sec=754" % cid)[0], 200)
        record = self.record(cid)
        self.assertEqual((record["status"], record["duration_sec"], record["report"]), ("in_wachtrij", 754, None))
        self.assertEqual(stream.read(), ("job", {"conversation_id": cid, "state": "in_wachtrij", "title": "Intake (nieuw)"}))
        # A completion sent again starts nothing new.
        self.call("POST", "/api/v1/recordings/%d/complete?duration_sec=754" % cid)
        self.assertEqual(self.server.json("GET", "/__zolk/processing")[1], {"processing": [{"conversation_id": cid, "step": 0}]})

        seen = []
        for expected in ("verwerken", "transcript_klaar", "schrijven", "controleren", "koppelen", "klaar"):
            status, answer = self.step(cid)
            self.assertEqual((status, answer["stap"]), (200, expected))
            seen.append((answer["status"], self.record(cid)["status"]))
        self.assertEqual(seen, [("verwerken", "verwerken")] * 5 + [("te_reviewen", "te_reviewen")])
        self.assertEqual(self.step(cid)[0], 404, "nothing runs any more")

        pushed = []
        while len(pushed) < 8:
            pushed.append(stream.read())
        jobs = [d["state"] for name, d in pushed if name == "job"]
        texts = [d["msg"] for name, d in pushed if name == "progress"]
        self.assertEqual(jobs, ["verwerken", "transcript_klaar", "klaar"])
        self.assertEqual(len(texts), 5)
        self.assertTrue(all("zolk-dev" in t for t in texts), texts)
        self.assertEqual([next((p for p in PREFIXES if t.startswith(p)), None) for t in texts],
                         [None, "Transcript verwerken", "Verslag schrijven", "Verslag controleren", "Bronregels koppelen"])
        self.assertTrue(all(d["conversation_id"] == cid for _, d in pushed))

        done = self.record(cid)
        self.assertEqual((done["report_version"], done["report"]), (1, standin.report("intake", "Intake (nieuw)")))
        self.assertIn(standin.INTRO, done["report"])
        self.assertEqual(done["transcript_lines"], standin.TRANSCRIPT)
        self.assertEqual(done["annotations"][standin.INTRO], ["z1"])
        self.assertEqual(re.findall(r"^## (.*)$", done["report"], re.M), ["Samenvatting", "Aanleiding", "Hulpvraag", "Afspraken"])
        draft = self.call("GET", "/api/v1/conversations/%d/review-draft" % cid)[1]
        self.assertEqual((draft["base_report_version"], draft["revision"]), (1, 0))

    def test_a_new_processing_is_the_owners_keeps_the_transcript_and_refuses_while_one_runs(self):
        refusals = [(7, self.other["token"], 404), (99, None, 404), (7, "onbekend", 401)]
        for cid, token, want in refusals:
            self.assertEqual(self.call("POST", "/api/v1/conversations/%d/reprocess" % cid, {}, token)[0], want, (cid, token))
        self.assertEqual(self.call("POST", "/api/v1/conversations/9/reprocess", {})[:2],
                         (409, {"detail": "Er is geen opname en geen transcript meer op de Zolk; opnieuw verwerken kan niet."}))

        self.assertEqual(self.call("POST", "/api/v1/conversations/8/reprocess", {})[:2], (202, {"status": "in_wachtrij"}))
        self.assertEqual(self.call("POST", "/api/v1/conversations/8/reprocess", {})[:2], (409, {"detail": "Dit gesprek wordt al verwerkt."}))
        for _ in range(6):
            self.step(8)
        record = self.record(8)
        self.assertEqual((record["status"], record["report_version"], record["transcript_lines"]), ("te_reviewen", 2, LINES))
        self.assertEqual(record["annotations"], {standin.INTRO: [1]})
        self.assertEqual(record["approved"]["report_version"], 1, "the approval stays the export's truth")
        self.assertIn("## S — Subjectief", record["report"])

    def test_a_step_can_fail_and_a_new_processing_clears_the_error(self):
        self.call("POST", "/api/v1/conversations/7/reprocess", {})
        self.step(7)
        self.assertEqual(self.step(7, {"mislukt": "Het model <gaf> geen antwoord"})[1], {"stap": "mislukt", "status": "mislukt"})
        record = self.record(7)
        self.assertEqual((record["status"], record["error"]), ("mislukt", "Het model <gaf> geen antwoord"))
        self.assertEqual(self.server.json("GET", "/__zolk/processing")[1], {"processing": []})
        self.assertEqual(self.step(7, {"mislukt": 3})[0], 400)
        self.call("POST", "/api/v1/conversations/7/reprocess", {})
        self.assertEqual((self.record(7)["status"], self.record(7)["error"]), ("in_wachtrij", None))
        # The control route queues one as an upload would, whatever the device.
        self.assertEqual(self.server.json("POST", "/__zolk/processing/9/start"), (200, {"status": "in_wachtrij"}))
        self.assertEqual(self.server.json("POST", "/__zolk/processing/999/start")[0], 404)

    def test_the_versions_list_each_first_concept_with_its_approval(self):
        self.call("POST", "/api/v1/conversations/8/reprocess", {})
        for _ in range(6):
            self.step(8)
        status, versions, _ = self.call("GET", "/api/v1/conversations/8/reports")
        self.assertEqual(status, 200)
        self.assertEqual([(v["version"], "approved_at" in v, v["approved_snapshot"]) for v in versions], [(1, True, True), (2, False, False)])
        self.assertEqual(versions[0]["markdown"], REPORT)
        self.assertEqual(self.call("GET", "/api/v1/conversations/8/reports", token=self.other["token"])[0], 404)
        # Approving the new version moves the snapshot there; the first keeps its approval without one.
        sections = {s: {"checked": True, "text": None} for s in ("samenvatting", "s-subjectief", "o-objectief", "a-analyse", "p-plan")}
        saved = self.call("PUT", "/api/v1/conversations/8/review-draft",
                          {"base_report_version": 2, "expected_revision": 0, "title": None, "sections": sections})
        self.assertEqual(saved[0], 200, saved[1])
        self.assertEqual(self.call("POST", "/api/v1/conversations/8/approve", {"base_report_version": 2, "expected_revision": 1})[0], 200)
        versions = self.call("GET", "/api/v1/conversations/8/reports")[1]
        self.assertEqual([(v["version"], "approved_at" in v, v["approved_snapshot"]) for v in versions], [(1, True, False), (2, True, True)])

    def test_an_approved_report_exports_as_markdown_pdf_and_word(self):
        export = lambda body, cid=8, token=None: self.call("POST", "/api/v1/conversations/%d/export" % cid, body, token)
        status, md, _ = export({"format": "markdown", "include_transcript": False, "approved_version": 1})
        self.assertEqual((status, md["filename"]), (200, "Verslag x.md"))
        self.assertEqual(md["markdown"], REPORT)
        with_lines = export({"format": "markdown", "include_transcript": True, "approved_version": None})[1]["markdown"]
        self.assertEqual(with_lines, REPORT + "\n## Transcript\n- 00:00:05 Anna: Hoe slaapt u?\n- 00:00:11 Ik slaap weer door (sinds kort).\n")

        conn = http.client.HTTPSConnection("127.0.0.1", self.server.port, context=self.server.tls, timeout=30)
        docs = {}
        for fmt in ("pdf", "docx"):
            conn.request("POST", "/api/v1/conversations/8/export", json.dumps({"format": fmt, "include_transcript": False, "approved_version": 1}),
                         {"Authorization": "Bearer " + self.anna["token"], "Content-Type": "application/json"})
            res = conn.getresponse()
            docs[fmt] = (res.status, res.getheader("Content-Type"), res.getheader("X-Tolmare-Bestandsnaam"), res.read())
        conn.close()
        self.assertEqual([d[:3] for d in docs.values()], [
            (200, "application/pdf", "Verslag%20x.pdf"),
            (200, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "Verslag%20x.docx")])
        self.assertEqual(unquote(docs["pdf"][2]), "Verslag x.pdf")
        self.assertEqual(docs["pdf"][3], documents.pdf(REPORT, 'Ver/slag: "x"'))
        with zipfile.ZipFile(io.BytesIO(docs["docx"][3])) as z:
            self.assertEqual(z.namelist(), ["[Content_Types].xml", "_rels/.rels", "word/document.xml"])
            self.assertIn("De cliënt slaapt beter.", z.read("word/document.xml").decode())

        refusals = [
            ({"format": "html", "include_transcript": False}, 8, None, 422, None),
            ({"format": "pdf", "include_transcript": "ja"}, 8, None, 422, None),
            ({"format": "pdf", "include_transcript": False, "approved_version": 2}, 8, None, 409, "andere_versie"),
            ({"format": "markdown", "include_transcript": False, "approved_version": None}, 7, None, 409, "niet_goedgekeurd"),
            ({"format": "markdown", "include_transcript": False, "approved_version": None}, 10, None, 404, None),
        ]
        for body, cid, token, want, code in refusals:
            status, answer, _ = export(body, cid, token)
            self.assertEqual((status, answer.get("code")), (want, code), body)
            self.assertTrue(answer["detail"], body)
        # What the page offers follows the capabilities.
        caps = self.call("GET", "/api/v1/capabilities")[1]
        self.assertEqual([caps["export_formats"], caps["export_options"]], [["markdown", "pdf", "docx"], ["include_transcript"]])

    def test_the_notes_of_an_own_conversation_without_an_upload_are_empty_and_anothers_are_unknown(self):
        notes = lambda cid, token=None: self.call("GET", "/api/v1/conversations/%d/notes" % cid, token=token)[:2]
        self.assertEqual(notes(7), (200, {"revision": 0, "text": ""}))
        self.assertEqual(notes(10)[0], 404)
        cid = self.call("POST", "/api/v1/recordings", START)[1]["conversation_id"]
        self.call("PUT", "/api/v1/conversations/%d/notes" % cid, {"text": "Eigen notitie", "expected_revision": 0})
        self.assertEqual(notes(cid), (200, {"revision": 1, "text": "Eigen notitie"}))
        self.assertEqual(notes(cid, self.other["token"]), (404, {"detail": "gesprek onbekend", "code": "gesprek_onbekend"}))
        self.assertEqual(notes(12345)[1]["code"], "gesprek_onbekend")


class TimerTest(unittest.TestCase):
    def test_on_its_own_timer_a_processing_goes_on_after_a_restart(self):
        state = tempfile.mkdtemp(prefix="zolk-dev-test-")
        self.addCleanup(shutil.rmtree, state, True)
        first = Server(state, "--no-demo")
        anna = first.claim()
        auth = {"Authorization": "Bearer " + anna["token"]}
        cid = first.json("POST", "/api/v1/recordings", START, auth)[1]["conversation_id"]
        first.request("POST", "/api/v1/recordings/%d/complete" % cid, None, auth)
        first.json("POST", "/__zolk/processing/%d/step" % cid)
        first.stop()
        second = Server(state, "--processing-step-ms", "20")
        self.addCleanup(second.stop)
        eventually(lambda: second.json("GET", "/api/v1/conversations/%d" % cid, None, auth)[1]["status"] == "te_reviewen",
                   "the stand-in finishing on its own")
        self.assertEqual(second.json("GET", "/__zolk/processing")[1], {"processing": []})


class DocumentsTest(unittest.TestCase):
    def test_the_pdf_is_well_formed_with_every_object_where_its_table_says(self):
        text = "# Titel é\n## Kop (één)\n" + "Een **vette** regel met \\ en (haakjes) " * 8 + "\n- punt\n" + "- lang\n" * 90
        pdf = documents.pdf(text, "Titel")
        self.assertTrue(pdf.startswith(b"%PDF-1.4\n") and pdf.endswith(b"%%EOF\n"))
        start = int(re.search(rb"startxref\n(\d+)\n", pdf).group(1))
        self.assertEqual(pdf[start:start + 5], b"xref\n")
        table = re.findall(rb"(\d{10}) 00000 n ", pdf[start:])
        for number, offset in enumerate(table, start=1):
            self.assertEqual(pdf[int(offset):int(offset) + len(b"%d 0 obj" % number)], b"%d 0 obj" % number)
        self.assertEqual(int(re.search(rb"/Size (\d+)", pdf).group(1)), len(table) + 1)
        self.assertGreater(int(re.search(rb"/Count (\d+)", pdf).group(1)), 1, "ninety items fill more than a page")
        for stream in re.findall(rb"<< /Length (\d+) >>\nstream\n", pdf):
            self.assertGreater(int(stream), 0)
        self.assertIn(b"(Titel \xe9) Tj", pdf)
        self.assertIn(b"\\\\ en \\(haakjes\\)", pdf)
        self.assertIn(b"(\x95 punt) Tj", pdf)
        self.assertNotIn(b"**", pdf)

    def test_the_markdown_blocks_and_the_word_document(self):
        self.assertEqual(documents.blocks("# A\n\n## B\n### C\n- **x**\n  * y\ntekst\n"),
                         [("h1", "A"), ("h2", "B"), ("h2", "C"), ("li", "x"), ("li", "y"), ("p", "tekst")])
        doc = documents.docx("# A & B\n- <x>")
        self.assertEqual(doc, documents.docx("# A & B\n- <x>"), "the same report gives the same bytes")
        with zipfile.ZipFile(io.BytesIO(doc)) as z:
            xml = z.read("word/document.xml").decode()
        self.assertIn("A &amp; B", xml)
        self.assertIn("\u2022 &lt;x&gt;", xml)


if __name__ == "__main__":
    unittest.main(verbosity=2)
