"""The audit log in the words of the administrators' activity screen, for the CSV export: an
event's label and one line of its subject and details, worded as the screen words them
(ui/screens/admin/audit/rules.js), so that the file holds what the screen shows and no raw codes
or JSON. A test keeps the labels and the lines equal to the screen's; unlike the screen's cell, a
line is never shortened."""
import json

LABELS = {
    "recording_started": "Opname gestart",
    "notes_saved": "Eigen notities bewaard",
    "report_approved": "Verslag goedgekeurd",
    "review_draft_saved": "Nakijkwerk bewaard",
    "report_exported": "Verslag geëxporteerd",
    "conversation_viewed": "Gesprek geopend",
    "conversation_renamed": "Gesprek hernoemd",
    "conversation_deleted": "Gesprek verwijderd",
    "conversation_repurged": "Gesprek opnieuw gewist",
    "report_purged": "Verslag gewist (bewaartermijn)",
    "report_retentie_overgeslagen": "Bewaartermijn overgeslagen",
    "audio_deleted": "Audio gewist",
    "audio_delete_failed": "Audio wissen mislukt",
    "orphan_audio_deleted": "Opname zonder verslag gewist",
    "orphan_parts_deleted": "Losse opnamedelen gewist",
    "orphan_parts_delete_failed": "Opnamedelen wissen mislukt",
    "bewaarblokkade_gezet": "Bewaarblokkade gezet",
    "bewaarblokkade_opgeheven": "Bewaarblokkade opgeheven",
    "user_added": "Medewerker toegevoegd",
    "user_archived": "Medewerker gearchiveerd",
    "user_reactivated": "Medewerker heractiveerd",
    "user_deleted": "Medewerker verwijderd",
    "pair_code_created": "Koppelcode aangemaakt",
    "device_paired": "Apparaat gekoppeld",
    "device_revoked": "Apparaat losgekoppeld",
    "pair_failed": "Koppelen mislukt",
    "pair_bruteforce_geremd": "Koppelpogingen afgeremd",
    "pin_set": "Pincode ingesteld",
    "pin_changed": "Pincode gewijzigd",
    "pin_lockout": "Apparaat vergrendeld na pinfouten",
    "template_saved": "Sjabloon opgeslagen",
    "dictionary_changed": "Woordenboek gewijzigd",
    "policy_changed": "Beleid gewijzigd",
    "flywheel_pair_deleted": "Trainingspaar gewist",
    "flywheel_cleared": "Alle trainingsparen gewist",
    "job_prioritized": "Verwerking voorrang gegeven",
    "cert_vernieuwd": "Certificaat vernieuwd",
    "zolk_started": "Zolk gestart",
    "update_handmatig_gestart": "Update handmatig gestart",
    "opdracht_op_afstand": "Opdracht op afstand",
    "db_vacuum_secure_delete": "Database opgeschoond",
    "db_vacuum_overgeslagen": "Opschonen overgeslagen",
    "db_vacuum_mislukt": "Opschonen mislukt",
    "verwijderlijst_schrijven_mislukt": "Verwijderlijst schrijven mislukt",
    "audit_exported": "Activiteiten geëxporteerd",
}

_CONVERSATION = ("recording_started", "conversation_renamed", "report_exported", "report_approved", "notes_saved",
                 "review_draft_saved", "conversation_viewed", "bewaarblokkade_gezet", "bewaarblokkade_opgeheven",
                 "audio_deleted", "audio_delete_failed", "report_purged", "conversation_deleted",
                 "conversation_repurged", "orphan_audio_deleted")

_REASONS = {
    "verzoek_betrokkene": "Verzoek van betrokkene", "ten_onrechte_opgenomen": "Ten onrechte opgenomen",
    "toestemming_ingetrokken": "Toestemming ingetrokken", "dubbele_opname": "Dubbele opname",
    "teruggezet_uit_backup": "Teruggezet uit back-up",
}
_POLICY = {
    "audio_retention": "Audio wissen", "audio_retention_days": "Audio wissen na (dagen)",
    "report_retention_days": "Verslagen bewaren (dagen)", "consent_required": "Toestemming vragen",
    "pin_required": "Pincode bij openen", "flywheel": "Correcties als trainingsmateriaal",
    "language": "Taal van de transcriptie", "orphan_audio_days": "Opnames zonder verslag wissen na (dagen)",
    "organisatie_naam": "Naam van de organisatie", "opdrachten_op_afstand": "Opdrachten op afstand toestaan",
}
_VALUES = {"on_approval": "na goedkeuring", "days": "na een aantal dagen", "after_days": "na een aantal dagen",
           "never": "nooit", "true": "aan", "false": "uit"}
_FORMATS = {"markdown": "Markdown", "tekst": "platte tekst", "pdf": "PDF", "docx": "Word (docx)"}
_ORIGINS = {"goedkeuring": "de goedgekeurde versie", "migratie": "een overgezette eerdere goedkeuring",
            "zonder_snapshot": "een oude goedkeuring zonder vastgelegde tekst"}
_STATUS = {"opgenomen": "Opname ontvangen", "in_wachtrij": "Wacht op verwerking", "verwerken": "Verslag wordt gemaakt",
           "te_reviewen": "Concept", "goedgekeurd": "Goedgekeurd", "mislukt": "Verwerken mislukt"}
_TYPES = {"intake": "Intake", "evaluatie": "Evaluatie", "begeleiding": "Begeleiding", "oudergesprek": "Oudergesprek",
          "netwerk": "Netwerk- of familiegesprek", "huisbezoek": "Huisbezoek", "zorgplan": "Zorgplanbespreking",
          "zorgleefplan": "Zorgleefplan", "mdo": "MDO", "casuistiek": "Casuïstiekbespreking",
          "afsluiting": "Afsluitgesprek", "rapportage": "Voortgangsrapportage", "soap": "SOAP-rapportage",
          "dar": "DAR-rapportage", "sbar": "SBAR-overdracht", "kortcontact": "Kort contact", "vrij": "Vrij gesprek"}
_ACTIONS = {"update": "bijwerken", "herstart_zolk": "dienst herstarten", "backup_nu": "back-up maken",
            "hersteltest_nu": "hersteltest draaien", "tunnel_herverbinden": "tunnel opnieuw verbinden",
            "diagnose_sturen": "diagnose sturen"}
_OUTCOMES = {"bezig": "wordt uitgevoerd", "gestart": "gestart", "klaar": "klaar", "uitgesteld": "uitgesteld",
             "mislukt": "mislukt", "geweigerd_door_klant": "geweigerd (opdrachten op afstand staan uit)",
             "onbekende_actie": "niet uitgevoerd (onbekende opdracht)"}
_SAYS_WHY = ("geweigerd_door_klant", "onbekende_actie")
# Keys that the first parts already word, or that never show.
_QUIET = {"value", "ctype", "version", "name", "naam", "device_name", "actie", "aantal", "filters", "door_beheerder", "bron"}


def _given(v):
    return v is not None and v != ""


def _text(v):
    """A value as the page's String() writes it."""
    if v is None:
        return ""
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, float) and v.is_integer():
        return str(int(v))
    if isinstance(v, (dict, list)):
        return json.dumps(v, ensure_ascii=False, separators=(",", ":"))
    return str(v)


def _value(v):
    if v is None:
        return ""
    t = _text(v)
    return t if isinstance(v, (dict, list)) else _VALUES.get(t, t)


def label(event):
    """The label of an event; an unknown name made readable."""
    e = _text(event)
    if e in LABELS:
        return LABELS[e]
    t = e.replace("_", " ").strip()
    return t[:1].upper() + t[1:] if t else "Gebeurtenis"


def _command(d):
    action, outcome, reason = (_text(d.get(k)).strip() for k in ("actie", "uitkomst", "reden"))
    what = _ACTIONS.get(action, "een onbekende opdracht")
    how = _OUTCOMES.get(outcome, outcome or "onbekend")
    why = " (%s)" % reason if reason and outcome not in _SAYS_WHY else ""
    return "Dravoli vroeg op afstand: %s — %s%s" % (what, how, why)


def _export(d):
    t = ("Verslag geëxporteerd als %s" % _FORMATS.get(_text(d["format"]), _text(d["format"]))
         if _given(d.get("format")) else "Verslag geëxporteerd")
    if _given(d.get("herkomst")):
        h = _text(d["herkomst"])
        source = _ORIGINS.get(h, "herkomst %s" % h)
        if _given(d.get("version")):
            source += " %s" % _text(d["version"]) if h == "goedkeuring" else " (versie %s)" % _text(d["version"])
        t += ", uit %s" % source
    if d.get("transcript") is True:
        t += ", met transcript"
    return t


def _details_of(raw):
    """The details as an object: a text that is no JSON object counts as {"detail": text}."""
    if isinstance(raw, dict):
        return raw
    if not isinstance(raw, str):
        return {}
    try:
        v = json.loads(raw)
    except ValueError:
        return {"detail": raw}
    return v if isinstance(v, dict) else {}


def details(entry, names):
    """One readable line of an entry's subject and details ({"event", "subject", "detail_json"} as
    the API gives it; names: user id as text -> name)."""
    event = _text(entry.get("event"))
    subject = _text(entry["subject"]) if _given(entry.get("subject")) else ""
    d = _details_of(entry.get("detail_json"))

    def name_of(uid):
        if not _given(uid):
            return ""
        found = names.get(_text(uid))
        return found if isinstance(found, str) and found else "medewerker #%s" % _text(uid)

    parts = []
    if event in _CONVERSATION and subject:
        parts.append("Gesprek #%s" % subject)
    elif event == "policy_changed":
        t = _POLICY.get(subject, subject)
        if "value" in d:
            t += " → %s" % _value(d["value"])
        parts.append(t)
    elif event == "template_saved":
        code = d["ctype"] if _given(d.get("ctype")) else subject
        kind = _TYPES.get(_text(code), _text(code)) if _given(code) else ""
        version = "versie %s" % _text(d["version"]) if _given(d.get("version")) else ""
        parts.append(" · ".join(p for p in (kind, version) if p))
    elif event.startswith("user_") or event == "pair_code_created":
        parts.append("Voor %s" % name_of(subject) if event == "pair_code_created" and subject else name_of(subject))
    elif event.startswith("device_"):
        parts.append(_text(d["naam"]) if _given(d.get("naam")) else _text(d["device_name"]) if _given(d.get("device_name"))
                     else "apparaat #%s" % subject if subject else "")
    elif event == "dictionary_changed":
        parts.append("woord verwijderd" if d.get("actie") == "verwijderd" else "woord toegevoegd of gewijzigd")
    elif event == "audit_exported":
        if _given(d.get("aantal")):
            parts.append("%s regels" % _text(d["aantal"]))
    elif event == "opdracht_op_afstand":
        return _command(d)
    elif subject:
        parts.append(subject)
    used = set(_QUIET)
    if event == "audit_exported":
        used.discard("filters")
    if event == "report_exported":
        parts.append(_export(d))
        used.update(("herkomst", "format", "transcript"))
    if event == "conversation_deleted":
        if _given(d.get("reden")):
            parts.append("reden: %s" % _REASONS.get(_text(d["reden"]), _text(d["reden"])))
        if _given(d.get("status_bij_wissen")):
            parts.append("status bij wissen: %s" % _STATUS.get(_text(d["status_bij_wissen"]), _text(d["status_bij_wissen"])))
        if d.get("handmatig"):
            parts.append("handmatig door beheerder" if d.get("door_beheerder") else "handmatig")
        used.update(("reden", "status_bij_wissen", "handmatig"))
    for k, v in d.items():
        if k in used:
            continue
        if k == "reden":
            parts.append("reden: %s" % _REASONS.get(_text(v), _text(v)))
        elif k == "status_bij_wissen":
            parts.append("status bij wissen: %s" % _STATUS.get(_text(v), _text(v)))
        else:
            parts.append("%s: %s" % (k, _value(v)))
    return " · ".join(p for p in parts if p)
