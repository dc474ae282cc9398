// The activity log: readable metadata from the Zolk's audit log, filtered on the Zolk, paged with a
// cursor and a true total, and exported whole, never a silent cut-off presented as complete. It
// never holds conversation content: conversations appear by number only. From an entry about a
// conversation the administrator opens its management dialog (lift a retention block, or delete it
// for good with a reason from a closed list). Page loads are numbered: only the newest answer is
// drawn. Every server value goes into the page as text.

import { api } from '../../api.js';
import { CONV_TYPES, escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { opdrachtZin } from '../../words/commands.js';
import { datumTijdKort, dagenTerug, dagMaandKort, fmtTijd, leesMoment, periodeGrenzen } from '../../words/dates.js';
import { VERSLAG_STATUS } from '../../words/statuses.js';
import { bevestig, openDialoog } from '../../components/dialog.js';
import { $, $$, el, els, vul } from '../../components/dom.js';
import { bewaarVanZolk } from '../../components/download.js';
import { formDialoog } from '../../components/form-dialog.js';
import { bewaaktLaden, laadFout } from '../../components/guarded-load.js';
import { paginaKop } from '../../components/shell.js';
import { netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';

const eigen = (o, k) => !!o && typeof o === 'object' && Object.hasOwn(o, k);

/** The page size asked of a Zolk with totals; an older one is asked for 500. */
export const PAGINA = 50;
const OUDE_PAGINA = 500;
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
const GEEN_VERBINDING = 'Geen verbinding met de Zolk, dus de activiteiten kunnen nu niet worden getoond.';
const AL_WEG = 'Dit gesprek bestaat niet meer — het is al verwijderd.';

const getal = (n) => Number(n).toLocaleString('nl-NL');
const gegeven = (v) => v !== undefined && v !== null && v !== '';
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const typeLabel = (code) => {
  const t = CONV_TYPES.find((x) => x.key === code);
  return t ? t.label : String(code);
};
const statusTekst = (code) => (eigen(VERSLAG_STATUS, String(code)) ? VERSLAG_STATUS[code].tekst : String(code));
// A full stop after a text that may already end in one.
const zin = (t) => (/[.!?…]$/.test(t) ? t : `${t}.`);
// A positive whole number (a number or digits), as the text that goes into a path; else null.
const nummerVan = (v) => {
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

// The export's body from the applied filters.
function exportLijf(f, nu) {
  const q = new URLSearchParams(auditParams(f, nu));
  const body = {};
  if (q.has('van')) body.van = q.get('van');
  if (q.has('tot')) body.tot = q.get('tot');
  if (q.has('actor')) body.actor = Number(q.get('actor'));
  if (q.has('event')) body.event = q.get('event');
  body.format = 'csv';
  return body;
}

// The dialog that deletes a conversation for good: answers true once the Zolk deleted it.
function verwijderDialoog(nummer) {
  const achter = el(`<div class="dialoog-achter">
    <form class="dialoog" aria-labelledby="ac-wis-titel" aria-describedby="ac-wis-tekst" novalidate>
      <h2 id="ac-wis-titel">${escapeHtml(`Gesprek #${nummer} definitief verwijderen`)}</h2>
      <p class="dialoog-tekst" id="ac-wis-tekst">De opname, het transcript en alle verslagversies worden onherstelbaar gewist. Dit kan niet ongedaan worden gemaakt. De reden komt in het auditlog.</p>
      <fieldset class="rol-keuze">
        <legend>Reden</legend>
        ${WIS_REDENEN.map((r) => `<label class="keuze"><input type="radio" name="ac-reden" value="${escapeHtml(r.code)}" aria-describedby="ac-wis-hulp"><span>${escapeHtml(r.label)}</span></label>`).join('')}
      </fieldset>
      <p class="hulp" id="ac-wis-hulp">Kies een reden om verder te gaan.</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-annuleer>Annuleren</button>
        <button type="submit" class="knop gevaar" disabled>Definitief verwijderen</button>
      </div>
    </form>
  </div>`);
  const form = $('form', achter);
  const annuleer = $('[data-annuleer]', form);
  const ok = $('[type="submit"]', form);
  const hulp = $('#ac-wis-hulp', form);
  const gekozen = () => {
    const r = $('input[name="ac-reden"]:checked', form);
    return r ? r.value : '';
  };
  for (const r of $$('input[name="ac-reden"]', form)) {
    r.addEventListener('change', () => {
      const reden = WIS_REDENEN.find((x) => x.code === gekozen());
      hulp.textContent = reden ? reden.uitleg : 'Kies een reden om verder te gaan.';
      if (!lopend) ok.disabled = !reden;
    });
  }
  let lopend = null;
  return formDialoog(achter, {
    annuleer,
    geannuleerd: false,
    // Closed while the request runs: the answer still decides.
    uitkomst: (v) => (lopend ? lopend : v === true),
    verstuur: async (close) => {
      const reden = gekozen();
      if (lopend || !reden) return;
      annuleer.disabled = true;
      ok.disabled = true;
      vul(ok, ...els('<span class="spinner" aria-hidden="true"></span><span>Bezig…</span>'));
      lopend = api.post(`/api/v1/conversations/${encodeURIComponent(nummer)}/delete`, { reden }).then(() => true, (err) => {
        toast(err && err.status === 404 ? AL_WEG : foutTekst(err, 'Verwijderen lukte niet.'), 'fout');
        return false;
      });
      const weg = await lopend;
      lopend = null;
      if (weg) {
        toast('Het gesprek is definitief verwijderd.');
        close(true);
        return;
      }
      if (!achter.isConnected) return;
      annuleer.disabled = false;
      ok.textContent = 'Definitief verwijderen';
      ok.disabled = !gekozen();
      ok.focus();
    },
    focus: annuleer,
  }).antwoord;
}

// The management dialog of one conversation: answers true when something changed.
async function gespreksBeheer(nummer) {
  let meta;
  try {
    meta = await api.get(`/api/v1/admin/conversations/${encodeURIComponent(nummer)}/meta`);
  } catch (e) {
    toast(e && e.status === 404 ? AL_WEG : foutTekst(e), 'fout');
    return false;
  }
  const m = isObject(meta) ? meta : {};
  const opgenomen = datumTijdKort(m.started_at) || 'onbekend';
  const geblokkeerd = gegeven(m.bewaarblokkade_at);
  const rijen = [
    ['Opgenomen', opgenomen],
    ['Medewerker', gegeven(m.medewerker) ? String(m.medewerker) : 'onbekend'],
    ['Type', gegeven(m.ctype) ? typeLabel(m.ctype) : 'Gesprek'],
    ['Status', gegeven(m.status) ? statusTekst(m.status) : '—'],
    ['Audio', gegeven(m.audio_deleted_at) ? 'gewist' : 'bewaard'],
    ['Bewaarblokkade', geblokkeerd ? 'ja — verwijderen kan pas als die eraf is' : 'nee'],
  ];
  const achter = el(`<div class="dialoog-achter">
    <div class="dialoog" aria-labelledby="ac-beheer-titel">
      <h2 id="ac-beheer-titel">${escapeHtml(`Gesprek #${nummer} beheren`)}</h2>
      <ul class="gegevens">
        ${rijen.map(([k, v]) => `<li class="gegevens-rij"><span class="groei">${escapeHtml(k)}</span><span class="gegevens-waarde">${escapeHtml(v)}</span></li>`).join('')}
      </ul>
      <p class="hulp">Je ziet hier bewust geen titel of inhoud. Elke handeling wordt vastgelegd in het auditlog.</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-sluit>Sluiten</button>
        <button type="button" class="knop gevaar" data-actie>${geblokkeerd ? 'Blokkade opheffen' : 'Definitief verwijderen'}</button>
      </div>
    </div>
  </div>`);
  const actie = $('[data-actie]', achter);
  let bezig = false;
  return new Promise((resolve) => {
    const close = openDialoog(achter, (v) => resolve(v === true));
    $('[data-sluit]', achter).addEventListener('click', () => close(false));
    actie.addEventListener('click', async () => {
      if (bezig) return;
      bezig = true;
      try {
        if (geblokkeerd) {
          const ja = await bevestig(`De bewaarblokkade van gesprek #${nummer} opheffen? Daarna valt het weer onder de bewaartermijnen. Dit wordt vastgelegd in het auditlog.`,
            { titel: 'Bewaarblokkade opheffen', ok: 'Blokkade opheffen', gevaar: true });
          if (!ja || !achter.isConnected) return;
          actie.disabled = true;
          try {
            await api.post(`/api/v1/conversations/${encodeURIComponent(nummer)}/bewaarblokkade/opheffen`);
          } catch (e) {
            toast(foutTekst(e, 'De blokkade kon niet worden opgeheven.'), 'fout');
            actie.disabled = false;
            if (achter.isConnected) actie.focus();
            return;
          }
          toast('De bewaarblokkade is opgeheven.');
          close(true);
          return;
        }
        // The delete dialog first, so that the focus comes back to this button.
        const gewist = verwijderDialoog(nummer);
        actie.disabled = true;
        if (await gewist) {
          close(true);
          return;
        }
        actie.disabled = false;
        if (achter.isConnected) actie.focus();
      } finally {
        bezig = false;
      }
    });
    $('[data-sluit]', achter).focus();
  });
}

/** The activity log (route `activiteiten`). */
export async function beheerActiviteiten(host, ctx) {
  const exportKnop = el(`<button type="button" class="knop omlijnd ac-export">${icon('download')}<span>Exporteer deze selectie</span></button>`);
  const exportLabel = [...exportKnop.childNodes];
  const blok = el(`<div class="ac-blok">
    <form class="ac-filters filters" novalidate>
      <div class="filter veld"><label for="ac-periode">Periode</label><select id="ac-periode" class="keuze">
        ${PERIODES.map((p) => `<option value="${p.key}"${p.key === 'alles' ? ' selected' : ''}>${escapeHtml(p.label)}</option>`).join('')}
      </select></div>
      <div class="ac-datums" hidden>
        <div class="filter veld"><label for="ac-van">Van</label><input type="date" id="ac-van"></div>
        <div class="filter veld"><label for="ac-tot">Tot en met</label><input type="date" id="ac-tot"></div>
      </div>
      <div class="filter veld"><label for="ac-wie">Medewerker</label><select id="ac-wie" class="keuze"><option value="">Alle medewerkers</option></select></div>
      <div class="filter veld"><label for="ac-wat">Gebeurtenis</label><select id="ac-wat" class="keuze"><option value="">Alle gebeurtenissen</option>
        ${Object.entries(GEBEURTENISSEN).sort((a, b) => a[1].label.localeCompare(b[1].label, 'nl'))
    .map(([k, g]) => `<option value="${k}">${escapeHtml(g.label)}</option>`).join('')}
      </select></div>
      <div class="ac-knoppen">
        <button type="submit" class="knop primair">${icon('zoek')}<span>Filters toepassen</span></button>
        <button type="button" class="link-knop ac-wis" hidden>Filters wissen</button>
      </div>
    </form>
    <div class="ac-melding"></div>
    <p class="ac-teller" role="status" aria-live="polite" tabindex="-1"></p>
    <div class="ac-tabel-vlak">
      <table class="tabel ac-tabel" aria-label="Activiteiten">
        <thead><tr class="ac-kop"><th scope="col">Tijd</th><th scope="col">Medewerker</th><th scope="col">Gebeurtenis</th><th scope="col">Details</th><th scope="col"><span class="vo">Acties</span></th></tr></thead>
        <tbody></tbody>
      </table>
    </div>
    <div class="ac-voet">
      <p class="tekst-2">Metagegevens, zonder gesprekinhoud.</p>
      <div class="ac-blader">
        <button type="button" class="knop omlijnd" data-vorige disabled>${icon('terug')}<span>Vorige</span></button>
        <button type="button" class="knop omlijnd" data-volgende disabled><span>Volgende</span>${icon('pijl')}</button>
      </div>
    </div>
    <p class="ac-onveranderlijk">${icon('schild')}<span>Activiteiten kunnen hier niet worden aangepast of verwijderd.</span></p>
  </div>`);
  const form = $('.ac-filters', blok);
  const periode = $('#ac-periode', blok);
  const datums = $('.ac-datums', blok);
  const van = $('#ac-van', blok);
  const tot = $('#ac-tot', blok);
  const wie = $('#ac-wie', blok);
  const wat = $('#ac-wat', blok);
  const wis = $('.ac-wis', blok);
  const melding = $('.ac-melding', blok);
  const teller = $('.ac-teller', blok);
  const vlak = $('.ac-tabel-vlak', blok);
  const tabel = $('.ac-tabel', blok);
  const tbody = $('tbody', tabel);
  const vorige = $('[data-vorige]', blok);
  const volgende = $('[data-volgende]', blok);
  vul(host, paginaKop({ titel: 'Activiteiten', sub: 'Wie heeft wat gedaan binnen Tolmare?', acties: exportKnop }), blok);

  const staat = {
    geladen: false, oud: false, namen: new Map(), toegepast: { periode: 'alles', van: '', tot: '', actor: '', event: '' },
    cursor: null, stapel: [], volgendeCursor: null, totaal: null, aantal: 0, exporteert: false, beheer: false,
  };
  const laden = bewaaktLaden(() => ctx.actueel());
  const actief = (f) => f.periode !== 'alles' || !!f.actor || !!f.event;
  const exportKan = () => !staat.oud && staat.aantal > 0 && !staat.exporteert;

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (staat.geladen) toepassen();
  });
  periode.addEventListener('change', () => {
    datums.hidden = periode.value !== 'aangepast';
    if (!datums.hidden) van.focus();
  });

  const [gebruikers, kunnen] = await Promise.allSettled([api.get('/api/v1/admin/users'), api.get('/api/v1/capabilities')]);
  if (!ctx.actueel()) return undefined;
  if (kunnen.status === 'rejected' && !(kunnen.reason && kunnen.reason.status === 404)) {
    const e = kunnen.reason;
    exportKnop.hidden = true;
    blok.replaceWith(laadFout(e, { tekst: GEEN_VERBINDING, titel: 'De activiteiten konden niet worden geladen', behouden: 'Het auditlog op de Zolk is niet aangeraakt.', herstel: () => ctx.herlaad() }));
    return undefined;
  }
  staat.oud = !(kunnen.status === 'fulfilled' && isObject(kunnen.value) && kunnen.value.audit);
  const lijst = gebruikers.status === 'fulfilled' && Array.isArray(gebruikers.value) ? gebruikers.value.filter(isObject) : [];
  for (const u of lijst) {
    if (!gegeven(u.id)) continue;
    const naam = String(u.name ?? '');
    staat.namen.set(String(u.id), naam);
    wie.append(el(`<option value="${escapeHtml(String(u.id))}">${escapeHtml(naam + (u.active === false ? ' (gearchiveerd)' : ''))}</option>`));
  }
  if (staat.oud) {
    wie.disabled = true;
    wat.disabled = true;
    exportKnop.hidden = true;
    melding.append(el(`<div class="melding rustig">${icon('info')}<p>Filteren op medewerker of gebeurtenis en exporteren vragen een nieuwere Zolk. Je ziet hier de nieuwste regels per periode.</p></div>`));
  }

  const leesFilters = () => {
    const p = periode.value;
    return {
      periode: p, van: p === 'aangepast' ? van.value : '', tot: p === 'aangepast' ? tot.value : '',
      actor: staat.oud ? '' : wie.value, event: staat.oud ? '' : wat.value,
    };
  };
  const zetExport = () => { exportKnop.disabled = !exportKan(); };

  function rijVan(entry) {
    const event = String(entry.event ?? '');
    const actor = entry.actor;
    const wieTekst = actor === null || actor === undefined
      ? 'Zolk'
      : (staat.namen.get(String(actor)) || `medewerker #${actor}`);
    const nummer = GESPREK_EVENTS.includes(event) ? nummerVan(entry.subject) : null;
    const r = el(`<tr class="ac-rij">
      <td class="ac-tijd">${escapeHtml(tijdCel(entry.ts, new Date()))}</td>
      <td class="ac-wie">${escapeHtml(wieTekst)}</td>
      <td class="ac-wat">${icon(gebeurtenisIcoon(event))}<span>${escapeHtml(gebeurtenisLabel(event))}</span></td>
      <td class="ac-details">${escapeHtml(detailsTekst(entry, staat.namen))}</td>
      <td class="ac-acties">${nummer ? `<button type="button" class="link-knop" data-beheer="${escapeHtml(nummer)}" aria-label="${escapeHtml(`Gesprek #${nummer} beheren`)}">Beheren…</button>` : ''}</td>
    </tr>`);
    if (gegeven(entry.id)) r.dataset.id = String(entry.id);
    return r;
  }

  // Loads the current page; `focus`: "teller", "eerste" or a function that finds the element.
  async function laad(focus) {
    const geldig = laden.nieuw();
    if (focus) teller.focus();
    vlak.replaceChildren(tabel);
    tbody.replaceChildren();
    teller.textContent = 'Laden…';
    vorige.disabled = true;
    volgende.disabled = true;
    wis.hidden = !actief(staat.toegepast);
    const query = auditParams({ ...staat.toegepast, beforeId: staat.cursor, limit: staat.oud ? OUDE_PAGINA : PAGINA }, new Date());
    let items;
    let totaal = null;
    let meer;
    let verder = null;
    try {
      if (!staat.oud) {
        const a = await api.get(`/api/v1/admin/audit/overzicht?${query}`);
        items = isObject(a) && Array.isArray(a.items) ? a.items : [];
        totaal = isObject(a) && Number.isSafeInteger(a.total) && a.total >= 0 ? a.total : null;
        meer = isObject(a) && a.has_more === true;
        verder = isObject(a) ? nummerVan(a.next_before_id) : null;
      } else {
        const a = await api.get(`/api/v1/admin/audit?${query}`);
        items = Array.isArray(a) ? a : [];
        meer = items.length >= OUDE_PAGINA;
        verder = items.length && isObject(items[items.length - 1]) ? nummerVan(items[items.length - 1].id) : null;
      }
    } catch (e) {
      if (!geldig()) return;
      teller.textContent = '';
      staat.aantal = 0;
      zetExport();
      const opnieuw = () => laad('teller');
      const toestand = laadFout(e, { tekst: GEEN_VERBINDING, titel: 'De activiteiten konden niet worden geladen', behouden: 'Het auditlog op de Zolk is niet aangeraakt.', herstel: opnieuw });
      vlak.replaceChildren(toestand);
      if (focus) {
        const knop = $('button', toestand);
        if (knop) knop.focus();
      }
      return;
    }
    if (!geldig()) return;
    const rijen = items.filter(isObject);
    staat.totaal = totaal;
    staat.aantal = rijen.length;
    staat.volgendeCursor = meer ? verder : null;
    if (rijen.length) {
      vul(tbody, rijen.map(rijVan));
    } else {
      vul(tbody, el(`<tr class="ac-leeg"><td colspan="5"><p class="ac-geen">${icon('audit')}<span>${actief(staat.toegepast) ? 'Geen activiteiten in deze selectie.' : 'Nog geen activiteiten.'}</span></p></td></tr>`));
    }
    if (totaal !== null) {
      teller.textContent = `${getal(totaal)} ${totaal === 1 ? 'gebeurtenis' : 'gebeurtenissen'}${totaal > PAGINA ? ` · pagina ${staat.stapel.length + 1}` : ''}`;
    } else {
      teller.textContent = rijen.length ? `${rijen.length} getoond${meer ? ' — er is meer; blader verder' : ''}` : '';
    }
    vorige.disabled = staat.stapel.length === 0;
    volgende.disabled = staat.volgendeCursor === null;
    zetExport();
    if (focus) {
      let doel = null;
      if (focus === 'eerste') {
        doel = $('.ac-rij', tbody);
        if (doel) doel.tabIndex = -1;
      } else if (typeof focus === 'function') {
        doel = focus();
      }
      (doel && doel.isConnected ? doel : teller).focus();
    }
  }

  function toepassen() {
    staat.toegepast = leesFilters();
    staat.stapel = [];
    staat.cursor = null;
    laad('teller');
  }

  wis.addEventListener('click', () => {
    periode.value = 'alles';
    datums.hidden = true;
    van.value = '';
    tot.value = '';
    wie.value = '';
    wat.value = '';
    toepassen();
  });
  volgende.addEventListener('click', () => {
    if (staat.volgendeCursor === null) return;
    staat.stapel.push(staat.cursor);
    staat.cursor = staat.volgendeCursor;
    laad('eerste');
  });
  vorige.addEventListener('click', () => {
    if (!staat.stapel.length) return;
    staat.cursor = staat.stapel.pop();
    laad('eerste');
  });

  tbody.addEventListener('click', async (e) => {
    const knop = e.target instanceof Element ? e.target.closest('[data-beheer]') : null;
    if (!knop || staat.beheer) return;
    staat.beheer = true;
    const id = knop.closest('.ac-rij').dataset.id;
    let veranderd = false;
    try {
      veranderd = await gespreksBeheer(knop.dataset.beheer);
    } finally {
      staat.beheer = false;
    }
    if (!veranderd || !ctx.actueel()) return;
    await laad(() => (id === undefined ? null : $$('.ac-rij', tbody).find((r) => r.dataset.id === id)?.querySelector('[data-beheer]')));
  });

  exportKnop.addEventListener('click', async () => {
    if (!exportKan()) return;
    staat.exporteert = true;
    exportKnop.disabled = true;
    vul(exportKnop, ...els('<span class="spinner" aria-hidden="true"></span><span>Bezig…</span>'));
    try {
      let pad;
      try {
        pad = await bewaarVanZolk('/api/v1/admin/audit/export', exportLijf(staat.toegepast, new Date()), 'verslag.csv');
      } catch (err) {
        if (err && err.opslaan) toast(`De export is gemaakt maar kon niet worden opgeslagen: ${zin(foutTekst(err, 'onbekende fout'))}`, 'fout');
        else toast(`Exporteren lukte niet: ${zin(foutTekst(err, 'onbekende fout'))} Het auditlog is niet veranderd.`, 'fout');
        return;
      }
      toast(`Bestand opgeslagen: ${pad}${staat.totaal !== null ? ` (${getal(staat.totaal)} regels)` : ''}`);
    } finally {
      staat.exporteert = false;
      vul(exportKnop, ...exportLabel);
      zetExport();
      if (!exportKnop.disabled && exportKnop.isConnected) exportKnop.focus();
    }
  });

  staat.geladen = true;
  staat.toegepast = leesFilters();
  await laad();
  return undefined;
}
