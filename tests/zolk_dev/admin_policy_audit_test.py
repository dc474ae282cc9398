"""zolk-dev's retention policy, training pairs, retention blocks, conversation management and audit
log, against the real server process with its demo set: who may call them, each policy key's
check, the log that the server writes itself, its filters, cursor and total, the older list form
and the CSV export."""
import csv
import io
import unittest
from urllib.parse import unquote, urlencode

from admin_case import AdminCase

EMPLOYEE_REFUSED = (403, {"detail": "Alleen een beheerder mag dit doen."})


class PolicyAuditTest(AdminCase):
    def fixture(self, document):
        status, answer = self.server.json("POST", "/__zolk/fixture", document)
        self.assertEqual(status, 200, answer)

    def log(self, **query):
        status, answer = self.call("GET", "/api/v1/admin/audit/overzicht?" + urlencode({"limit": 500, **query}))
        self.assertEqual(status, 200, answer)
        return answer

    def events(self, **query):
        return [(e["actor"], e["event"], e["subject"], e["detail_json"]) for e in self.log(**query)["items"]]

    def test_every_new_admin_route_serves_an_administrators_device_only(self):
        employee = self.pair(self.server.lines["koppelcode"])
        routes = [
            ("GET", "/api/v1/admin/policies", None), ("POST", "/api/v1/admin/policies", {"key": "flywheel", "value": False}),
            ("GET", "/api/v1/admin/bewaarblokkades", None), ("GET", "/api/v1/admin/flywheel", None),
            ("POST", "/api/v1/admin/flywheel/1/delete", {}), ("POST", "/api/v1/admin/flywheel/delete_all", {}),
            ("GET", "/api/v1/admin/audit/overzicht", None), ("GET", "/api/v1/admin/audit", None),
            ("POST", "/api/v1/admin/audit/export", {"format": "csv"}), ("GET", "/api/v1/admin/conversations/1/meta", None),
            ("POST", "/api/v1/conversations/1/delete", {"reden": "dubbele_opname"}),
            ("POST", "/api/v1/conversations/9/bewaarblokkade/opheffen", {}),
        ]
        before = self.log()["total"]
        for method, path, body in routes:
            with self.subTest(path=path, method=method):
                self.assertEqual(self.call(method, path, body, employee), EMPLOYEE_REFUSED)
                self.assertEqual(self.call(method, path, body, "onbekend")[0], 401)
        # Nothing of it happened: the pairs, the block, Anna's conversation and the log are as they were.
        self.assertEqual(self.call("GET", "/api/v1/admin/flywheel")[1]["totaal"], 3)
        self.assertEqual(self.call("GET", "/api/v1/admin/bewaarblokkades")[1], {"aantal": 1})
        self.assertEqual(self.call("GET", "/api/v1/admin/conversations/1/meta")[0], 200)
        self.assertEqual(self.log()["total"], before)
        self.assertEqual(self.call("GET", "/api/v1/capabilities", token=employee)[1].get("audit"), True)

    def test_each_policy_key_is_checked_on_its_own_and_a_change_is_logged(self):
        status, start = self.call("GET", "/api/v1/admin/policies")
        self.assertEqual((status, start), (200, {
            "organisatie_naam": "Zorggroep De Linde", "audio_retention": "on_approval", "report_retention_days": 2555,
            "orphan_audio_days": 30, "consent_required": True, "pin_required": False, "language": "nl", "flywheel": True}))
        accepted = [
            ("audio_retention", "days"), ("audio_retention", "never"), ("audio_retention_days", 1), ("audio_retention_days", 36500),
            ("report_retention_days", 0), ("orphan_audio_days", 0), ("consent_required", False), ("flywheel", False),
            ("language", "en"), ("language", "de"), ("opdrachten_op_afstand", True),
        ]
        refused = [
            ("audio_retention", "after_days"), ("audio_retention", ""), ("audio_retention_days", 0), ("audio_retention_days", 36501),
            ("audio_retention_days", 2.5), ("audio_retention_days", "30"), ("audio_retention_days", True),
            ("report_retention_days", -1), ("orphan_audio_days", None), ("consent_required", "ja"), ("pin_required", 1),
            ("language", "Nederlands"), ("language", "nl; DROP TABLE policies"), ("organisatie_naam", "x" * 121),
            ("organisatie_naam", None), ("onbekend", 1),
        ]
        for key, value in accepted:
            with self.subTest(key=key, value=value):
                self.assertEqual(self.call("POST", "/api/v1/admin/policies", {"key": key, "value": value}),
                                 (200, {"key": key, "value": value}))
                self.assertEqual(self.call("GET", "/api/v1/admin/policies")[1][key], value)
        stored = self.call("GET", "/api/v1/admin/policies")[1]
        for key, value in refused:
            with self.subTest(key=key, value=value):
                status, answer = self.call("POST", "/api/v1/admin/policies", {"key": key, "value": value})
                self.assertEqual(status, 400, answer)
                self.assertTrue(answer["detail"].endswith("."), answer)
        for body in ({"key": "flywheel"}, {"value": True}, [], {"key": 7, "value": 1}):
            self.assertEqual(self.call("POST", "/api/v1/admin/policies", body)[0], 400, body)
        self.assertEqual(self.call("GET", "/api/v1/admin/policies")[1], stored)
        self.assertEqual(self.events(event="policy_changed", actor=1)[:len(accepted)],
                         [(1, "policy_changed", k, {"value": v}) for k, v in reversed(accepted)])

    def test_the_name_and_the_pin_requirement_are_the_ones_me_tells_and_an_unchanged_value_is_not_logged(self):
        anna = self.pair(self.server.lines["koppelcode"])
        for value, shown in (("  Zorggroep   De  Linde-Oost ", "Zorggroep De Linde-Oost"), ("", None), ("x" * 120, "x" * 120)):
            with self.subTest(value=value):
                self.assertEqual(self.call("POST", "/api/v1/admin/policies", {"key": "organisatie_naam", "value": value})[0], 200)
                self.assertEqual(self.call("GET", "/api/v1/me", token=anna)[1].get("organisatie"), shown)
                self.assertEqual(self.call("GET", "/api/v1/admin/policies")[1].get("organisatie_naam"), shown)
        self.call("POST", "/api/v1/admin/policies", {"key": "pin_required", "value": True})
        self.assertIs(self.call("GET", "/api/v1/me", token=anna)[1]["pin_required"], True)
        logged = self.log(event="policy_changed")["total"]
        self.call("POST", "/api/v1/admin/policies", {"key": "pin_required", "value": True})
        self.call("POST", "/api/v1/admin/policies", {"key": "language", "value": "nl"})
        self.assertEqual(self.log(event="policy_changed")["total"], logged)

    def test_training_pairs_are_listed_without_text_and_deleted_one_by_one_or_all(self):
        status, listed = self.call("GET", "/api/v1/admin/flywheel")
        self.assertEqual(status, 200)
        self.assertEqual([(p["conversation_id"], p["gebruiker"], p["verslag_tekens"]) for p in listed["paren"]],
                         [(11, "Anna de Vries", 2875), (12, "Sanne Jansen", 12480), (7, "Anna de Vries", 4210)])
        self.assertEqual((listed["totaal"], sorted(listed["paren"][0])),
                         (3, ["conversation_id", "created_at", "gebruiker", "id", "verslag_tekens"]))
        first = listed["paren"][0]["id"]
        self.assertEqual(self.call("POST", "/api/v1/admin/flywheel/%d/delete" % first, {}), (200, {"ok": True}))
        for pid in (first, 999, "x"):
            self.assertEqual(self.call("POST", "/api/v1/admin/flywheel/%s/delete" % pid, {})[0], 404)
        self.assertEqual(self.call("POST", "/api/v1/admin/flywheel/delete_all", {}), (200, {"verwijderd": 2}))
        self.assertEqual(self.call("GET", "/api/v1/admin/flywheel")[1], {"paren": [], "totaal": 0})
        self.assertEqual(self.call("POST", "/api/v1/admin/flywheel/delete_all", {}), (200, {"verwijderd": 0}))
        self.assertEqual(self.events()[:3], [(1, "flywheel_cleared", None, {"aantal": 0}), (1, "flywheel_cleared", None, {"aantal": 2}),
                                             (1, "flywheel_pair_deleted", first, {"conversation_id": 11})])

    def test_a_conversation_shows_its_metadata_and_is_deleted_only_with_a_reason_and_without_a_block(self):
        self.assertEqual(self.call("GET", "/api/v1/admin/bewaarblokkades")[1], {"aantal": 1})
        status, blocked = self.call("GET", "/api/v1/admin/conversations/9/meta")
        self.assertEqual((status, sorted(blocked)), (200, ["audio_deleted_at", "bewaarblokkade_at", "ctype", "id", "medewerker",
                                                           "started_at", "status"]))
        self.assertEqual([blocked[k] for k in ("id", "medewerker", "ctype", "status")], [9, "Anna de Vries", "begeleiding", "goedgekeurd"])
        self.assertIsNotNone(blocked["bewaarblokkade_at"])
        refusals = [
            ("under a block", 9, {"reden": "verzoek_betrokkene"}, 409),
            ("without a reason", 1, {}, 422), ("a free text", 1, {"reden": "mevrouw Jansen vroeg erom"}, 422),
            ("a reason the server logs itself", 1, {"reden": "teruggezet_uit_backup"}, 422),
            ("an unknown conversation", 999, {"reden": "dubbele_opname"}, 404), ("not a number", "x", {"reden": "dubbele_opname"}, 404),
        ]
        for name, cid, body, want in refusals:
            with self.subTest(name):
                status, answer = self.call("POST", "/api/v1/conversations/%s/delete" % cid, body)
                self.assertEqual(status, want, answer)
        self.assertEqual(self.call("POST", "/api/v1/conversations/1/bewaarblokkade/opheffen", {})[0], 409)
        self.assertEqual(self.call("POST", "/api/v1/conversations/999/bewaarblokkade/opheffen", {})[0], 404)

        self.assertEqual(self.call("POST", "/api/v1/conversations/9/bewaarblokkade/opheffen", {}), (200, {"ok": True}))
        self.assertEqual(self.call("GET", "/api/v1/admin/bewaarblokkades")[1], {"aantal": 0})
        self.assertIsNone(self.call("GET", "/api/v1/admin/conversations/9/meta")[1]["bewaarblokkade_at"])
        self.assertEqual(self.call("POST", "/api/v1/conversations/9/delete", {"reden": "toestemming_ingetrokken"}), (200, {"ok": True}))
        self.assertEqual(self.call("GET", "/api/v1/admin/conversations/9/meta")[0], 404)
        self.assertEqual(self.call("POST", "/api/v1/conversations/9/delete", {"reden": "toestemming_ingetrokken"})[0], 404)
        self.assertEqual(self.events()[:2], [
            (1, "conversation_deleted", 9, {"reden": "toestemming_ingetrokken", "status_bij_wissen": "goedgekeurd",
                                            "handmatig": True, "door_beheerder": True}),
            (1, "bewaarblokkade_opgeheven", 9, None)])

    def test_the_server_logs_what_happens_on_it_and_never_a_code_or_pin(self):
        pin = self.call("POST", "/api/v1/admin/users/pin", {"user_id": 3, "pin": "482913"})
        self.assertEqual(pin[0], 200)
        self.call("POST", "/api/v1/admin/users/pin", {"user_id": 3, "pin": None})
        code = self.call("POST", "/api/v1/pair/start", {"user_id": 3})[1]["code"]
        self.assertEqual(self.server.json("POST", "/api/v1/pair/claim", {"code": "000000" if code != "000000" else "000001",
                                                                          "device_name": "Raden"})[0], 401)
        youssef = self.pair(code, "Laptop van Youssef")
        self.assertEqual(self.server.json("POST", "/api/v1/pin", {"pin": "1234"}, headers={"Authorization": "Bearer " + youssef})[0], 200)
        self.call("POST", "/api/v1/admin/users", {"name": "Karin Mol", "role": "medewerker"})
        self.call("POST", "/api/v1/admin/users/7/deactivate", {})
        device = [d for d in self.call("GET", "/api/v1/admin/users")[1] if d["id"] == 3][0]["devices"][0]
        self.call("POST", "/api/v1/admin/devices/%d/revoke" % device["id"], {})
        self.call("POST", "/api/v1/admin/devices/%d/revoke" % device["id"], {})  # already revoked: nothing new
        got = self.events()[:9]
        self.assertEqual(got, [
            (1, "device_revoked", device["id"], {"naam": "Laptop van Youssef"}),
            (1, "user_archived", 7, None),
            (1, "user_added", 8, {"rol": "medewerker"}),
            (3, "pin_set", 3, None),
            (3, "device_paired", None, {"naam": "Laptop van Youssef"}),
            (None, "pair_failed", None, {"reden": "onbekende koppelcode"}),
            (1, "pair_code_created", 3, None),
            (1, "pin_changed", 3, {"pincode": "gewist", "door_beheerder": True}),
            (1, "pin_set", 3, {"door_beheerder": True}),
        ])
        # The admin's own pairing at the start of the test is there too, below them.
        self.assertEqual(self.events()[9][1:], ("device_paired", None, {"naam": "Laptop van Bea"}))
        text = str(self.log())
        for secret in (code, "482913", "1234", youssef):
            self.assertNotIn(secret, text)

    def test_template_saves_dictionary_changes_and_a_manual_update_are_logged_without_their_texts(self):
        sections = [{"title": "Geheime kop", "description": "Wat er gebeurde.", "style": "lopend", "evidence": "samenvatten",
                     "required": True}]
        steps = [
            (("POST", "/api/v1/templates", {"ctype": "mdo", "sections": sections}),
             (1, "template_saved", "mdo", {"ctype": "mdo", "version": 2})),
            (("POST", "/api/v1/dictionary", {"spoken": "geheim woord", "written": "Geheim"}),
             (1, "dictionary_changed", None, {"actie": "toegevoegd"})),
            (("POST", "/api/v1/dictionary/verwijderen", {"spoken": "geheim woord"}),
             (1, "dictionary_changed", None, {"actie": "verwijderd"})),
            # The demo's last check found 2.5.0, so a manual run starts.
            (("POST", "/api/v1/admin/update/nu", {}), (1, "update_handmatig_gestart", None, {"versie": "2.5.0"})),
        ]
        for request, want in steps:
            with self.subTest(request[1]):
                self.assertEqual(self.call(*request)[0], 200)
                self.assertEqual(self.events()[0], want)
        # What changes nothing leaves no entry: a term that was gone, a run that is busy.
        before = len(self.events())
        self.assertEqual(self.call("POST", "/api/v1/dictionary/verwijderen", {"spoken": "geheim woord"}), (200, {"verwijderd": False}))
        self.assertEqual(self.call("POST", "/api/v1/admin/update/nu", {}), (200, {"uitkomst": "al_bezig"}))
        self.assertEqual(len(self.events()), before)
        text = str(self.log())
        for secret in ("Geheime kop", "geheim woord", "Geheim"):
            self.assertNotIn(secret, text)

    def test_the_overview_filters_pages_with_a_cursor_and_counts_the_whole_selection(self):
        entries = [{"actor": 2 if i % 3 else 4, "event": "recording_started" if i % 2 else "notes_saved", "subject": i,
                    "ts": "2026-03-%02dT10:00:00+01:00" % (1 + i // 10)} for i in range(120)]
        entries.append({"actor": None, "event": "report_purged", "subject": 500, "ts": "2026-03-31T23:30:00+02:00"})
        entries.append({"actor": None, "event": "oud_formaat", "details": "geen json", "ts": "2026-04-01T00:10:00+02:00"})
        self.fixture({"activiteiten": entries})

        first = self.log(limit=50)
        self.assertEqual((first["total"], len(first["items"]), first["has_more"], first["next_before_id"]), (122, 50, True, 73))
        self.assertEqual([e["id"] for e in first["items"][:2]], [122, 121])
        self.assertEqual(first["items"][0]["detail_json"], "geen json")
        self.assertEqual(first["items"][1]["subject"], 500)
        pages, cursor = [], None
        while True:
            page = self.log(limit=50, **({"before_id": cursor} if cursor else {}))
            pages.append([e["id"] for e in page["items"]])
            self.assertEqual(page["total"], 122)
            if not page["has_more"]:
                self.assertIsNone(page["next_before_id"])
                break
            cursor = page["next_before_id"]
        self.assertEqual([len(p) for p in pages], [50, 50, 22])
        self.assertEqual(sum(pages, []), list(range(122, 0, -1)))

        cases = [
            ({"actor": 4}, 40), ({"event": "notes_saved"}, 60), ({"actor": 4, "event": "notes_saved"}, 20),
            ({"van": "2026-03-02", "tot": "2026-03-02"}, 10), ({"van": "2026-03-12"}, 12), ({"tot": "2026-03-01"}, 10),
            # The moment's own date as written: 23:30 on the 31st is still March.
            ({"van": "2026-03-31", "tot": "2026-03-31"}, 1), ({"van": "2026-04-01"}, 1),
            ({"event": "user_added"}, 0), ({"actor": 99}, 0),
        ]
        for query, total in cases:
            with self.subTest(query=query):
                got = self.log(**query)
                self.assertEqual((got["total"], len(got["items"])), (total, total))
        self.assertEqual(self.log(actor=4, limit=5)["total"], 40)
        for query in ({"van": "2026-3-1"}, {"tot": "2026-02-30"}, {"actor": "0"}, {"actor": "twee"}, {"event": "Notes"},
                      {"event": "x" * 61}, {"before_id": "-1"}, {"limit": "0"}):
            with self.subTest(query=query):
                status, answer = self.call("GET", "/api/v1/admin/audit/overzicht?" + urlencode(query))
                self.assertEqual(status, 422, answer)
                self.assertIsInstance(answer["detail"], str)

        # The older form: a plain list of at most 500, newest first, with the same cursor.
        status, older = self.call("GET", "/api/v1/admin/audit")
        self.assertEqual((status, len(older), older[0]["id"], older[-1]["id"]), (200, 122, 122, 1))
        self.assertEqual([e["id"] for e in self.call("GET", "/api/v1/admin/audit?before_id=3")[1]], [2, 1])
        self.assertEqual(len(self.call("GET", "/api/v1/admin/audit?limit=9999")[1]), 122)

    def test_the_export_holds_the_whole_selection_as_csv_in_the_screens_words_and_is_logged_itself(self):
        self.fixture({"activiteiten": [
            {"actor": 2, "event": "recording_started", "subject": 1, "ts": "2026-03-02T09:00:00+01:00"},
            {"actor": 99, "event": "pair_failed", "details": {"reden": "onbekende koppelcode"}, "ts": "2026-03-03T09:00:00+01:00"},
            {"actor": 2, "event": "device_paired", "details": {"naam": "=HYPERLINK(\"http://x\")"}, "ts": "2026-03-03T10:00:00+01:00"},
            {"actor": None, "event": "report_purged", "subject": "7", "ts": "2026-03-04T09:00:00+01:00"},
            {"actor": 1, "event": "policy_changed", "subject": "audio_retention", "details": {"value": "on_approval"},
             "ts": "2026-03-05T09:00:00+01:00"},
            {"actor": 2, "event": "notes_saved", "subject": 1, "ts": "2026-04-01T09:00:00+02:00"},
        ]})
        status, headers, text = self.server.request("POST", "/api/v1/admin/audit/export",
                                                    {"van": "2026-03-01", "tot": "2026-03-31", "format": "csv"},
                                                    headers={"Authorization": "Bearer " + self.admin})
        self.assertEqual(status, 200, text)
        self.assertTrue(headers["content-type"].startswith("text/csv"))
        self.assertRegex(unquote(headers["x-tolmare-bestandsnaam"]), r"^activiteiten-\d{4}-\d{2}-\d{2}\.csv$")
        rows = list(csv.reader(io.StringIO(text.lstrip("\ufeff")), delimiter=";"))
        self.assertEqual(rows, [
            ["id", "tijd", "medewerker", "gebeurtenis", "details"],
            ["5", "2026-03-05 09:00", "Bea Bakker", "Beleid gewijzigd", "Audio wissen → na goedkeuring"],
            ["4", "2026-03-04 09:00", "Zolk", "Verslag gewist (bewaartermijn)", "Gesprek #7"],
            # A cell that a spreadsheet would read as a formula gets a quote in front.
            ["3", "2026-03-03 10:00", "Anna de Vries", "Apparaat gekoppeld", "'=HYPERLINK(\"http://x\")"],
            ["2", "2026-03-03 09:00", "medewerker #99", "Koppelen mislukt", "reden: onbekende koppelcode"],
            ["1", "2026-03-02 09:00", "Anna de Vries", "Opname gestart", "Gesprek #1"],
        ])
        self.assertEqual(self.events()[0], (1, "audit_exported", None, {"aantal": 5, "filters": {"van": "2026-03-01", "tot": "2026-03-31"}}))

        # The whole log holds the first export's own entry too.
        for body, want in (({"actor": 2, "event": "notes_saved", "format": "csv"}, 1), ({"format": "csv"}, 8)):
            with self.subTest(body=body):
                status, _, text = self.server.request("POST", "/api/v1/admin/audit/export", body,
                                                      headers={"Authorization": "Bearer " + self.admin})
                self.assertEqual((status, len(text.strip().splitlines()) - 1), (200, want))
        for body in ({"format": "pdf"}, {"van": "gisteren", "format": "csv"}, {"actor": 0, "format": "csv"}):
            with self.subTest(body=body):
                self.assertEqual(self.call("POST", "/api/v1/admin/audit/export", body)[0], 422)


if __name__ == "__main__":
    unittest.main()
