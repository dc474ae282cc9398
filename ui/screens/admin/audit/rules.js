// The activity log's words and rules: the events with their labels and icons, the deletion
// reasons, one readable line per entry, the query of a page and the body of an export, the time
// cell and the wording of an error. No element, no request.

import { CONV_TYPES } from '../../../ui.js';
import { opdrachtZin } from '../../../words/commands.js';
import { dagenTerug, dagMaandKort, fmtTijd, leesMoment, periodeGrenzen } from '../../../words/dates.js';
import { VERSLAG_STATUS } from '../../../words/statuses.js';
import { netteFout } from '../../../components/state-view.js';

const eigen = (o, k) => !!o && typeof o === 'object' && Object.hasOwn(o, k);

/** The page size asked of a Zolk with totals; an older one is asked for 500. */
export const PAGINA = 50;
export const OUDE_PAGINA = 500;
const MAX_DETAILS = 160;

/** The period filter, in the order of its choices. */
export const PERIODES = Object.freeze([
  ['vandaag', 'Vandaag'], ['week', 'Deze week'], ['maand', 'Deze maand'], ['jaar', 'Dit jaar'],
  ['alles', 'Alle datums'], ['aangepast', 'Aangepaste periode'],
].map(([key, label]) => Object.freeze({ key, label })));

/** Every event the log knows: its label and icon. */
export const GEBEURTENISSEN = Object.freeze(Object.fromEntries([
  ['recording_started', 'Opname gestart', 'microfoon'],
  ['notes_saved', 'Eigen notities bewaard', 'potlood'],
  ['report_approved', 'Verslag goedgekeurd', 'check'],
  ['review_draft_saved', 'Nakijkwerk bewaard', 'potlood'],
  ['report_exported', 'Verslag geëxporteerd', 'download'],
  ['conversation_viewed', 'Gesprek geopend', 'document'],
  ['conversation_renamed', 'Gesprek hernoemd', 'document'],
  ['conversation_deleted', 'Gesprek verwijderd', 'waarschuwing'],
  ['conversation_repurged', 'Gesprek opnieuw gewist', 'waarschuwing'],
  ['report_purged', 'Verslag gewist (bewaartermijn)', 'archief'],
  ['report_retentie_overgeslagen', 'Bewaartermijn overgeslagen', 'archief'],
  ['audio_deleted', 'Audio gewist', 'archief'],
  ['audio_delete_failed', 'Audio wissen mislukt', 'waarschuwing'],
  ['orphan_audio_deleted', 'Opname zonder verslag gewist', 'archief'],
  ['orphan_parts_deleted', 'Losse opnamedelen gewist', 'archief'],
  ['orphan_parts_delete_failed', 'Opnamedelen wissen mislukt', 'waarschuwing'],
  ['bewaarblokkade_gezet', 'Bewaarblokkade gezet', 'slot'],
  ['bewaarblokkade_opgeheven', 'Bewaarblokkade opgeheven', 'slot'],
  ['user_added', 'Medewerker toegevoegd', 'medewerker_toevoegen'],
  ['user_archived', 'Medewerker gearchiveerd', 'mensen'],
  ['user_reactivated', 'Medewerker heractiveerd', 'mensen'],
  ['user_deleted', 'Medewerker verwijderd', 'mensen'],
  ['pair_code_created', 'Koppelcode aangemaakt', 'link'],
  ['device_paired', 'Apparaat gekoppeld', 'laptop'],
  ['device_revoked', 'Apparaat losgekoppeld', 'laptop'],
  ['pair_failed', 'Koppelen mislukt', 'waarschuwing'],
  ['pair_bruteforce_geremd', 'Koppelpogingen afgeremd', 'schild'],
  ['pin_set', 'Pincode ingesteld', 'slot'],
  ['pin_changed', 'Pincode gewijzigd', 'slot'],
  ['pin_lockout', 'Apparaat vergrendeld na pinfouten', 'schild'],
  ['template_saved', 'Sjabloon opgeslagen', 'sjablonen'],
  ['dictionary_changed', 'Woordenboek gewijzigd', 'woordenboek'],
  ['policy_changed', 'Beleid gewijzigd', 'beleid'],
  ['flywheel_pair_deleted', 'Trainingspaar gewist', 'archief'],
  ['flywheel_cleared', 'Alle trainingsparen gewist', 'archief'],
  ['job_prioritized', 'Verwerking voorrang gegeven', 'bezig'],
  ['cert_vernieuwd', 'Certificaat vernieuwd', 'schild'],
  ['zolk_started', 'Zolk gestart', 'cockpit'],
  ['update_handmatig_gestart', 'Update handmatig gestart', 'opnieuw'],
  ['opdracht_op_afstand', 'Opdracht op afstand', 'verbinding'],
  ['db_vacuum_secure_delete', 'Database opgeschoond', 'archief'],
  ['db_vacuum_overgeslagen', 'Opschonen overgeslagen', 'archief'],
  ['db_vacuum_mislukt', 'Opschonen mislukt', 'waarschuwing'],
  ['verwijderlijst_schrijven_mislukt', 'Verwijderlijst schrijven mislukt', 'waarschuwing'],
  ['audit_exported', 'Activiteiten geëxporteerd', 'download'],
].map(([event, label, icoon]) => [event, Object.freeze({ label, icoon })])));

/** Events whose subject can be an existing conversation: their rows offer "Beheren…". */
export const GESPREK_EVENTS = Object.freeze(['recording_started', 'conversation_renamed', 'report_exported', 'report_approved',
  'notes_saved', 'review_draft_saved', 'conversation_viewed', 'bewaarblokkade_gezet', 'bewaarblokkade_opgeheven',
  'audio_deleted', 'audio_delete_failed']);
// These name a conversation by number too, one that may be gone: no "Beheren…".
const NUMMER_EVENTS = Object.freeze(['report_purged', 'conversation_deleted', 'conversation_repurged', 'orphan_audio_deleted']);

/** The Zolk's closed list of deletion reasons. */
export const WIS_REDENEN = Object.freeze([
  ['verzoek_betrokkene', 'Verzoek van betrokkene', 'De patiënt of cliënt heeft om vernietiging gevraagd.'],
  ['ten_onrechte_opgenomen', 'Ten onrechte opgenomen', 'Verkeerde knop, verkeerde persoon, of een opname die niet had mogen plaatsvinden.'],
  ['toestemming_ingetrokken', 'Toestemming ingetrokken', 'Er was toestemming, maar die is later ingetrokken.'],
  ['dubbele_opname', 'Dubbele opname', 'Twee opnames van hetzelfde gesprek; deze is overbodig.'],
].map(([code, label, uitleg]) => Object.freeze({ code, label, uitleg })));

const REDEN_LABELS = Object.freeze({
  ...Object.fromEntries(WIS_REDENEN.map((r) => [r.code, r.label])),
  teruggezet_uit_backup: 'Teruggezet uit back-up',
});

const BELEID_LABELS = Object.freeze({
  audio_retention: 'Audio wissen',
  audio_retention_days: 'Audio wissen na (dagen)',
  report_retention_days: 'Verslagen bewaren (dagen)',
  consent_required: 'Toestemming vragen',
  pin_required: 'Pincode bij openen',
  flywheel: 'Correcties als trainingsmateriaal',
  language: 'Taal van de transcriptie',
  orphan_audio_days: 'Opnames zonder verslag wissen na (dagen)',
  organisatie_naam: 'Naam van de organisatie',
  opdrachten_op_afstand: 'Opdrachten op afstand toestaan',
});

const WAARDE_TEKST = Object.freeze({
  on_approval: 'na goedkeuring', days: 'na een aantal dagen', after_days: 'na een aantal dagen', never: 'nooit', true: 'aan', false: 'uit',
});
const FORMAAT = Object.freeze({ markdown: 'Markdown', tekst: 'platte tekst', pdf: 'PDF', docx: 'Word (docx)' });
const HERKOMST = Object.freeze({
  goedkeuring: 'de goedgekeurde versie', migratie: 'een overgezette eerdere goedkeuring', zonder_snapshot: 'een oude goedkeuring zonder vastgelegde tekst',
});
// Keys that the first parts already word, or that never show.
const STIL = new Set(['value', 'ctype', 'version', 'name', 'naam', 'device_name', 'actie', 'aantal', 'filters', 'door_beheerder', 'bron']);
const EVENT_NAAM = /^[a-z][a-z0-9_]{0,59}$/;
const OUDE_ZOLK = 'De Zolk herkende dit verzoek niet (mogelijk een oudere Zolk). Er is niets gewijzigd.';
export const GEEN_VERBINDING = 'Geen verbinding met de Zolk, dus de activiteiten kunnen nu niet worden getoond.';
export const AL_WEG = 'Dit gesprek bestaat niet meer — het is al verwijderd.';

export const getal = (n) => Number(n).toLocaleString('nl-NL');
export const gegeven = (v) => v !== undefined && v !== null && v !== '';
export const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
export const typeLabel = (code) => {
  const t = CONV_TYPES.find((x) => x.key === code);
  return t ? t.label : String(code);
};
export const statusTekst = (code) => (eigen(VERSLAG_STATUS, String(code)) ? VERSLAG_STATUS[code].tekst : String(code));
// A full stop after a text that may already end in one.
export const zin = (t) => (/[.!?…]$/.test(t) ? t : `${t}.`);
// A positive whole number (a number or digits), as the text that goes into a path; else null.
export const nummerVan = (v) => {
  const t = typeof v === 'number' ? (Number.isSafeInteger(v) && v > 0 ? String(v) : '') : typeof v === 'string' ? v.trim() : '';
  return /^[0-9]+$/.test(t) && Number(t) > 0 ? t : null;
};

/** The label of an event; an unknown name made readable. */
export function gebeurtenisLabel(event) {
  const e = String(event ?? '');
  if (eigen(GEBEURTENISSEN, e)) return GEBEURTENISSEN[e].label;
  const t = e.replace(/_/g, ' ').trim();
  return t ? t.charAt(0).toLocaleUpperCase('nl-NL') + t.slice(1) : 'Gebeurtenis';
}

/** The icon of an event; "audit" for an unknown one. */
export function gebeurtenisIcoon(event) {
  const e = String(event ?? '');
  return eigen(GEBEURTENISSEN, e) ? GEBEURTENISSEN[e].icoon : 'audit';
}

/** The label of a deletion reason; any other text unchanged. */
export function redenLabel(code) {
  const c = String(code ?? '');
  return eigen(REDEN_LABELS, c) ? REDEN_LABELS[c] : c;
}

// A detail value in words.
function waardeTekst(v) {
  if (v === null || v === undefined) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  const t = String(v);
  return eigen(WAARDE_TEKST, t) ? WAARDE_TEKST[t] : t;
}

/** What a report export was: format, source with its version, and the transcript. */
export function exportTekst(details) {
  const d = isObject(details) ? details : {};
  let t = gegeven(d.format)
    ? `Verslag geëxporteerd als ${eigen(FORMAAT, String(d.format)) ? FORMAAT[d.format] : String(d.format)}`
    : 'Verslag geëxporteerd';
  if (gegeven(d.herkomst)) {
    const h = String(d.herkomst);
    let bron = eigen(HERKOMST, h) ? HERKOMST[h] : `herkomst ${h}`;
    if (gegeven(d.version)) bron += h === 'goedkeuring' ? ` ${d.version}` : ` (versie ${d.version})`;
    t += `, uit ${bron}`;
  }
  if (d.transcript === true) t += ', met transcript';
  return t;
}

// The details of an entry as an object: a text that is no JSON counts as {detail: text}.
function detailsVan(raw) {
  if (isObject(raw)) return raw;
  if (typeof raw !== 'string') return {};
  try {
    const v = JSON.parse(raw);
    return isObject(v) ? v : {};
  } catch {
    return { detail: raw };
  }
}

/** One readable line of an entry's subject and details, at most 160 characters. */
export function detailsTekst(entry, names) {
  const e = isObject(entry) ? entry : {};
  const event = String(e.event ?? '');
  const onderwerp = gegeven(e.subject) ? String(e.subject) : '';
  const d = detailsVan(e.detail_json);
  const naamVan = (id) => {
    if (!gegeven(id)) return '';
    const gevonden = names instanceof Map ? names.get(String(id)) : (isObject(names) && eigen(names, String(id)) ? names[String(id)] : undefined);
    return typeof gevonden === 'string' && gevonden ? gevonden : `medewerker #${id}`;
  };
  const delen = [];
  if ((GESPREK_EVENTS.includes(event) || NUMMER_EVENTS.includes(event)) && onderwerp) {
    delen.push(`Gesprek #${onderwerp}`);
  } else if (event === 'policy_changed') {
    let t = eigen(BELEID_LABELS, onderwerp) ? BELEID_LABELS[onderwerp] : onderwerp;
    if (eigen(d, 'value')) t += ` → ${waardeTekst(d.value)}`;
    delen.push(t);
  } else if (event === 'template_saved') {
    const code = gegeven(d.ctype) ? d.ctype : onderwerp;
    delen.push([gegeven(code) ? typeLabel(code) : '', gegeven(d.version) ? `versie ${d.version}` : ''].filter(Boolean).join(' · '));
  } else if (event.startsWith('user_') || event === 'pair_code_created') {
    delen.push(event === 'pair_code_created' && onderwerp ? `Voor ${naamVan(onderwerp)}` : naamVan(onderwerp));
  } else if (event.startsWith('device_')) {
    delen.push(gegeven(d.naam) ? String(d.naam) : gegeven(d.device_name) ? String(d.device_name) : onderwerp ? `apparaat #${onderwerp}` : '');
  } else if (event === 'dictionary_changed') {
    delen.push(d.actie === 'verwijderd' ? 'woord verwijderd' : 'woord toegevoegd of gewijzigd');
  } else if (event === 'audit_exported') {
    if (gegeven(d.aantal)) delen.push(`${d.aantal} regels`);
  } else if (event === 'opdracht_op_afstand') {
    return opdrachtZin(d).slice(0, MAX_DETAILS);
  } else if (onderwerp) {
    delen.push(onderwerp);
  }
  const gebruikt = new Set(STIL);
  if (event === 'audit_exported') gebruikt.delete('filters');
  if (event === 'report_exported') {
    delen.push(exportTekst(d));
    for (const k of ['herkomst', 'format', 'transcript']) gebruikt.add(k);
  }
  if (event === 'conversation_deleted') {
    if (gegeven(d.reden)) delen.push(`reden: ${redenLabel(d.reden)}`);
    if (gegeven(d.status_bij_wissen)) delen.push(`status bij wissen: ${statusTekst(d.status_bij_wissen)}`);
    if (d.handmatig) delen.push(d.door_beheerder ? 'handmatig door beheerder' : 'handmatig');
    for (const k of ['reden', 'status_bij_wissen', 'handmatig']) gebruikt.add(k);
  }
  for (const [k, v] of Object.entries(d)) {
    if (gebruikt.has(k)) continue;
    if (k === 'reden') delen.push(`reden: ${redenLabel(v)}`);
    else if (k === 'status_bij_wissen') delen.push(`status bij wissen: ${statusTekst(v)}`);
    else delen.push(`${k}: ${waardeTekst(v)}`);
  }
  const t = delen.filter(Boolean).join(' · ');
  return t.length > MAX_DETAILS ? `${t.slice(0, MAX_DETAILS - 3)}…` : t;
}

/**
 * The query of a page: van, tot, actor, event, before_id (each when it applies) and limit. A
 * custom period sends its dates as filled in; any other the bounds of the period at `nu`.
 */
export function auditParams(filters = {}, nu = new Date()) {
  const f = isObject(filters) ? filters : {};
  const p = new URLSearchParams();
  const { van, tot } = f.periode === 'aangepast' ? { van: f.van, tot: f.tot } : periodeGrenzen(f.periode, nu);
  if (gegeven(van)) p.set('van', String(van));
  if (gegeven(tot)) p.set('tot', String(tot));
  const actor = nummerVan(f.actor);
  if (actor) p.set('actor', actor);
  if (typeof f.event === 'string' && EVENT_NAAM.test(f.event)) p.set('event', f.event);
  const cursor = nummerVan(f.beforeId);
  if (cursor) p.set('before_id', cursor);
  p.set('limit', String(Number.isSafeInteger(f.limit) && f.limit > 0 ? f.limit : PAGINA));
  return p.toString();
}

/** The time cell: HH:MM today, else "3 mrt. · HH:MM"; "—" for an unreadable moment. */
export function tijdCel(ts, nu = new Date()) {
  const d = leesMoment(ts);
  if (!d) return '—';
  return dagenTerug(d, nu) === 0 ? fmtTijd(d) : `${dagMaandKort(d)} · ${fmtTijd(d)}`;
}

/** The wording of an error: a validation answer never shows raw data. */
export function foutTekst(error, fallback = 'Dat lukte niet. Probeer het opnieuw.') {
  const data = error && error.data;
  if ((error && error.status === 422) || (isObject(data) && 'detail' in data && typeof data.detail !== 'string')) return OUDE_ZOLK;
  const t = netteFout(error);
  return typeof t === 'string' && t.trim() && !t.includes('[object ') ? t : fallback;
}

/** The export's body from the applied filters. */
export function exportLijf(f, nu) {
  const q = new URLSearchParams(auditParams(f, nu));
  const body = {};
  if (q.has('van')) body.van = q.get('van');
  if (q.has('tot')) body.tot = q.get('tot');
  if (q.has('actor')) body.actor = Number(q.get('actor'));
  if (q.has('event')) body.event = q.get('event');
  body.format = 'csv';
  return body;
}
