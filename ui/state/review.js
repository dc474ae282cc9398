// The employee's review of one concept report: per section a check mark and, where rewritten, the
// section's new text, plus an optional new title. The draft lives on the Zolk, bound to one report
// version and carrying a revision, and is saved 800 ms after the last change, one save at a time.
// "Opgeslagen" shows only once the Zolk confirmed it; a failed save keeps the local buffer and
// blocks approval; a stale revision becomes a conflict that the employee resolves.
//
// One review at a time, under a generation counter: every asynchronous continuation compares the
// generation it started in, so an answer of an earlier review (slow network, quick switching)
// never lands in the current one. No drawing: the work document draws from this state.
//
// What the Zolk has not confirmed (sections, title, and the text of the open section editor) is
// also kept on the device, encrypted by the core (`review_bewaren`), 800 ms after the last change
// and at once when asked (`bewaarNu`, before the program ends); the copy goes once the Zolk holds
// everything, and opening the conversation again offers it back.

import { api, invoke, isNative, isOudeZolk } from '../api.js';
import { autosave } from './autosave.js';
import { luisteraars } from './listeners.js';

export const DEBOUNCE_MS = 800;
export const HERPROBEER_MS = 10000;

const STATUS_TEKST = Object.freeze({
  leeg: '',
  geladen: '',
  wijzigt: 'Nog niet opgeslagen',
  bezig: 'Bezig met opslaan…',
  opgeslagen: 'Opgeslagen',
  mislukt: 'Opslaan lukte niet — Tolmare probeert het opnieuw. Je wijzigingen staan nog in dit venster.',
  conflict: 'Dit verslag is intussen op een ander apparaat bewerkt.',
  nieuw_concept: 'Er is een nieuwe versie van dit verslag.',
  status: 'Dit gesprek is intussen op een ander apparaat goedgekeurd of opnieuw verwerkt. Laad het scherm opnieuw.',
  weg: 'Dit gesprek bestaat niet meer op de Zolk.',
  geweigerd: 'De Zolk kon deze wijziging niet opslaan. Je wijzigingen staan nog in dit venster.',
  laadfout: 'De nagekeken toestand kon niet worden geladen.',
  oude_zolk: 'Nakijken en goedkeuren vragen een nieuwere Zolk.',
});

// The states with unsaved work, those that block approval, and those that never save.
const ONOPGESLAGEN = new Set(['wijzigt', 'bezig', 'mislukt', 'conflict', 'geweigerd']);
const VRIJ = new Set(['leeg', 'geladen', 'opgeslagen']);
const GEEN_OPSLAG = new Set(['laadfout', 'weg', 'oude_zolk']);

// Section maps have no prototype, so that no id (not even "__proto__") is anything but a key.
const kaart = () => Object.create(null);
const eigen = (m, k) => Object.prototype.hasOwnProperty.call(m, k);

const record = (r) => ({
  checked: !!(r && r.checked === true),
  text: r && typeof r.text === 'string' ? r.text : null,
});

function kopie(secties) {
  const uit = kaart();
  if (secties && typeof secties === 'object' && !Array.isArray(secties)) {
    for (const id of Object.keys(secties)) uit[id] = record(secties[id]);
  }
  return uit;
}

const gelijk = (a, b) => !!a && !!b && a.checked === b.checked && a.text === b.text;
const getal = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

const LEEG = Object.freeze({
  cid: null, baseVersie: null, laatsteVersie: null, revisie: 0, titel: null, secties: Object.freeze(kaart()),
  toestand: 'leeg', fout: null, conflict: null, nieuwConcept: null, updatedAt: null, editor: null, hersteld: false,
});

let staat = LEEG;
let generatie = 0;
let bevroren = false;
let gewijzigd = new Set();
let titelGewijzigd = false;
const abonnees = luisteraars();
// The device copy: its timer, whether the current review has a copy to write, and the chain of
// writes (one at a time, in order, whatever review they belong to).
let kopieTimer = null;
let kopieOpen = false;
let kopieKeten = Promise.resolve();

// The save to the Zolk: a new one with every review, so that no timer, retry or save of an earlier
// review ever saves into this one.
const nieuweOpslag = () => autosave({
  schrijf,
  bewaar: () => opslaanNu().catch(() => {}),
  stilMs: DEBOUNCE_MS,
  herprobeerMs: HERPROBEER_MS,
  mag: () => staat.cid !== null && !GEEN_OPSLAG.has(staat.toestand),
});
let opslag = nieuweOpslag();

// The module's one update step: merge, then tell every subscriber.
function zet(patch) {
  staat = Object.freeze({ ...staat, ...patch });
  abonnees.meld(staat);
}

const pad = (cid) => `/api/v1/conversations/${Number(cid)}/review-draft`;

// The fields a draft record sets (loading, taking over the other device's draft).
function veldenVan(d) {
  const base = getal(d.base_report_version);
  return {
    baseVersie: base,
    laatsteVersie: getal(d.latest_report_version) ?? base,
    revisie: getal(d.revision) ?? 0,
    titel: typeof d.title === 'string' ? d.title : null,
    secties: kopie(d.sections),
    updatedAt: typeof d.updated_at === 'string' ? d.updated_at : null,
  };
}

const magBewerken = () => staat.cid !== null && !bevroren && !GEEN_OPSLAG.has(staat.toestand);

function planOpslag(patch) {
  opslag.vuil = true;
  zet({ ...patch, toestand: 'wijzigt' });
  planKopie();
  opslag.plan();
}

// The device copy ---------------------------------------------------------------------------

// Work the Zolk has not confirmed: unsaved changes or an open editor's text.
const onbevestigdWerk = () => reviewVuil() || staat.editor !== null;

// The record the core keeps for the current review, or null when nothing is left to keep.
function kopieRecord() {
  if (!onbevestigdWerk()) return null;
  return {
    base_report_version: staat.baseVersie, revision: staat.revisie, title: staat.titel, title_changed: titelGewijzigd,
    sections: kopie(staat.secties), changed: [...gewijzigd],
    editor_section: staat.editor ? staat.editor.id : null, editor_text: staat.editor ? staat.editor.tekst : null,
  };
}

// Writes the current review's copy now (or removes it when nothing is left); answers once the
// chain is through. A refused write stays open for the next change or the next `bewaarNu`.
function schrijfKopieNu() {
  clearTimeout(kopieTimer);
  kopieTimer = null;
  if (kopieOpen && staat.cid !== null) {
    kopieOpen = false;
    const gen = generatie;
    const args = { conversationId: staat.cid, review: kopieRecord() };
    kopieKeten = kopieKeten.then(() => invoke('review_bewaren', args)).then(() => {}, () => {
      if (gen === generatie) kopieOpen = true;
    });
  }
  return kopieKeten;
}

function planKopie() {
  if (staat.cid === null || !isNative()) return;
  kopieOpen = true;
  clearTimeout(kopieTimer);
  kopieTimer = setTimeout(schrijfKopieNu, DEBOUNCE_MS);
}

/** The current state record. */
export const reviewToestand = () => staat;

/** Calls `fn` with the state now and after every change; answers the function that ends it. */
export const abonneerReview = (fn) => abonnees.abonneer(fn, staat);

/** Ends the current review: timers, the save in flight and every local mark are forgotten. */
export function stopReview() {
  // What waits to be written still goes to the device: leaving never drops it.
  if (kopieOpen) schrijfKopieNu();
  clearTimeout(kopieTimer);
  kopieTimer = null;
  kopieOpen = false;
  generatie += 1;
  opslag.stop();
  opslag = nieuweOpslag();
  bevroren = false;
  gewijzigd = new Set();
  titelGewijzigd = false;
  staat = LEEG;
}

/** Loads, or resumes, the draft of conversation `cid`; resolves to the state record. */
export async function startReview(cid) {
  if (staat.cid !== null && opslag.vuil && staat.toestand !== 'laadfout') {
    try { await opslaanNu(); } catch { /* the local copy below survives it */ }
  }
  const behouden = staat.cid !== null && staat.cid === cid && (opslag.vuil || staat.editor !== null)
    ? { secties: kopie(staat.secties), titel: staat.titel, gewijzigd: new Set(gewijzigd), titelGewijzigd, vuil: opslag.vuil, editor: staat.editor }
    : null;
  stopReview();
  staat = Object.freeze({ ...LEEG, cid });
  const gen = generatie;
  // The work of this page is newer than any copy on the device.
  const bewaardVraag = behouden ? Promise.resolve(null) : leesKopie(cid);
  let draft;
  try {
    draft = await api.get(pad(cid));
  } catch (e) {
    if (gen !== generatie) return staat;
    zet({ toestand: isOudeZolk(e) ? 'oude_zolk' : 'laadfout', fout: e });
    return staat;
  }
  const bewaard = await bewaardVraag;
  if (gen !== generatie) return staat;
  const velden = veldenVan(draft && typeof draft === 'object' ? draft : {});
  // An outdated draft is never shown as saved over a text the employee never saw.
  const verouderd = velden.revisie !== 0 && velden.laatsteVersie !== null && velden.baseVersie !== velden.laatsteVersie;
  const toestand = verouderd ? 'nieuw_concept' : velden.revisie !== 0 ? 'opgeslagen' : 'geladen';
  zet({ ...velden, toestand, nieuwConcept: verouderd ? velden.laatsteVersie : null, fout: null });
  if (behouden && !verouderd) {
    if (behouden.editor) staat = Object.freeze({ ...staat, editor: behouden.editor });
    if (behouden.vuil) {
      const secties = kopie(staat.secties);
      for (const id of behouden.gewijzigd) if (eigen(behouden.secties, id)) secties[id] = record(behouden.secties[id]);
      gewijzigd = behouden.gewijzigd;
      titelGewijzigd = behouden.titelGewijzigd;
      planOpslag({ secties, titel: behouden.titelGewijzigd ? behouden.titel : staat.titel });
    } else {
      planKopie();
    }
  } else if (bewaard) {
    herstel(bewaard, draft && typeof draft === 'object' ? draft : {});
  }
  return staat;
}

// The device's copy of conversation `cid` (the core's record), or null; never rejects. A write
// still on its way is waited for, so the copy read is the newest.
async function leesKopie(cid) {
  if (!isNative()) return null;
  await kopieKeten;
  try {
    const k = await invoke('review_lezen', { conversationId: cid });
    return k && typeof k === 'object' && !Array.isArray(k) ? k : null;
  } catch {
    return null;
  }
}

// Offers back what the device kept (`k`) over the draft just loaded (`draft`): corrections the
// Zolk does not hold go back and are saved; when the Zolk moved on meanwhile it is a conflict the
// employee resolves; corrections of an older report version wait to be carried along. The open
// editor's text comes back with them. Work the Zolk already holds (its answer was lost) only
// lets the copy go.
function herstel(k, draft) {
  const ks = kopie(k.sections);
  const ids = Array.isArray(k.changed) ? [...new Set(k.changed.map(String))] : [];
  const recordIn = (m, id) => (eigen(m, id) ? m[id] : record(null));
  const titelMee = k.title_changed === true;
  const titel = titelMee ? (typeof k.title === 'string' ? k.title : null) : staat.titel;
  const editor = typeof k.editor_section === 'string' && typeof k.editor_text === 'string'
    ? { id: k.editor_section, tekst: k.editor_text } : null;
  const base = getal(k.base_report_version);
  const werk = ids.length > 0 || titelMee;
  if (base !== null && staat.laatsteVersie !== null && base !== staat.laatsteVersie) {
    if (werk) {
      opslag.vuil = true;
      gewijzigd = new Set(ids);
      titelGewijzigd = titelMee;
      zet({ secties: ks, titel, baseVersie: base, toestand: 'nieuw_concept', nieuwConcept: staat.laatsteVersie, hersteld: true });
    }
    planKopie();
    return;
  }
  const binnen = ids.every((id) => gelijk(recordIn(staat.secties, id), recordIn(ks, id))) && titel === staat.titel;
  const patch = { editor, hersteld: werk && !binnen ? true : !!editor };
  if (werk && !binnen) {
    const secties = kopie(staat.secties);
    for (const id of ids) secties[id] = recordIn(ks, id);
    gewijzigd = new Set(ids);
    titelGewijzigd = titelMee;
    if ((getal(k.revision) ?? 0) === staat.revisie) {
      planOpslag({ ...patch, secties, titel });
      return;
    }
    // Another device saved meanwhile: nothing is overwritten without the employee's choice.
    opslag.vuil = true;
    zet({ ...patch, secties, titel, toestand: 'conflict', conflict: draft });
  } else if (editor) {
    zet(patch);
  }
  planKopie();
}

/** Merges `patch` ({checked}, {text} or both) into a section; false when editing is not allowed. */
export function zetSectie(id, patch = {}) {
  if (!magBewerken()) return false;
  const sleutel = String(id);
  const oud = eigen(staat.secties, sleutel) ? staat.secties[sleutel] : record(null);
  const nieuw = { ...oud };
  const metVink = eigen(patch, 'checked') && patch.checked !== undefined;
  if (metVink) nieuw.checked = patch.checked === true;
  if (eigen(patch, 'text') && patch.text !== undefined) {
    nieuw.text = typeof patch.text === 'string' ? patch.text : null;
    // A check mark always refers to the text as it now stands.
    if (nieuw.text !== oud.text && !metVink) nieuw.checked = false;
  }
  const secties = kopie(staat.secties);
  secties[sleutel] = nieuw;
  gewijzigd.add(sleutel);
  planOpslag({ secties });
  return true;
}

/** Sets the draft's title (empty: the conversation's own); false when editing is not allowed. */
export function zetTitel(titel) {
  if (!magBewerken()) return false;
  const t = String(titel ?? '').trim();
  titelGewijzigd = true;
  planOpslag({ titel: t || null });
  return true;
}

/**
 * The text typed in the open section editor of section `id` (null: no editor open). It is kept
 * on the device with the review, not sent to the Zolk: it is a correction once the editor is done.
 */
export function zetEditor(id, tekst) {
  if (staat.cid === null) return;
  const editor = id === null || id === undefined ? null : { id: String(id), tekst: String(tekst ?? '') };
  // No subscriber redraws for a keystroke.
  staat = Object.freeze({ ...staat, editor });
  planKopie();
}

/**
 * Saves now: what the Zolk has not confirmed goes to the device first, then to the Zolk, and the
 * copy follows the outcome. Resolves to the state record; never rejects.
 */
export async function bewaarNu() {
  if (staat.cid !== null && isNative() && onbevestigdWerk()) kopieOpen = true;
  await schrijfKopieNu();
  try { await opslaanNu(); } catch { /* the state tells it */ }
  await schrijfKopieNu();
  return staat;
}

/** Clears the check mark of the listed sections (also while editing is refused) and plans a save. */
export function zetOpen(ids) {
  const lijst = [...(ids || [])].map(String);
  if (staat.cid === null || !lijst.length) return;
  const secties = kopie(staat.secties);
  for (const id of lijst) {
    if (eigen(secties, id) && secties[id].checked) {
      secties[id] = { ...secties[id], checked: false };
      gewijzigd.add(id);
    }
  }
  planOpslag({ secties });
}

// The draft record `d` holds exactly what `body` sent, as a newer revision: the Zolk stored that
// save, and only its answer was lost.
function alsVerzonden(d, body) {
  if (!d || typeof d !== 'object' || !((getal(d.revision) ?? 0) > body.expected_revision)) return false;
  if (getal(d.base_report_version) !== body.base_report_version) return false;
  if ((typeof d.title === 'string' ? d.title : null) !== body.title) return false;
  const daar = kopie(d.sections);
  const hier = body.sections;
  const bij = (m, id) => (eigen(m, id) ? m[id] : record(null));
  return [...Object.keys(daar), ...Object.keys(hier)].every((id) => gelijk(bij(daar, id), bij(hier, id)));
}

// One save; answers true when the Zolk confirmed it for this generation.
async function schrijf() {
  const gen = generatie;
  opslag.vuil = false;
  const verzonden = kopie(staat.secties);
  const body = { base_report_version: staat.baseVersie, expected_revision: staat.revisie, title: staat.titel, sections: verzonden };
  const ids = [...gewijzigd];
  const titelMee = titelGewijzigd;
  const titel = staat.titel;
  const bevestigd = (a) => {
    for (const id of ids) if (gelijk(staat.secties[id], verzonden[id])) gewijzigd.delete(id);
    if (titelMee && staat.titel === titel) titelGewijzigd = false;
    const antwoord = a && typeof a === 'object' ? a : {};
    const patch = {
      toestand: opslag.vuil ? 'wijzigt' : 'opgeslagen',
      revisie: getal(antwoord.revision) ?? staat.revisie,
      updatedAt: typeof antwoord.updated_at === 'string' ? antwoord.updated_at : null,
      conflict: null,
    };
    const base = getal(antwoord.base_report_version);
    if (base !== null) patch.baseVersie = base;
    zet(patch);
    // The device copy follows: gone once nothing is left, else on the new revision.
    planKopie();
    return true;
  };
  zet({ toestand: 'bezig', fout: null });
  try {
    const a = await api.put(pad(staat.cid), body);
    if (gen !== generatie) return false;
    return bevestigd(a);
  } catch (e) {
    if (gen !== generatie) return false;
    const status = e && typeof e.status === 'number' ? e.status : null;
    const data = e && e.data && typeof e.data === 'object' ? e.data : {};
    if (status === 409 && data.code === 'revisie') {
      // A retry of a save whose answer was lost meets its own draft: that is saved, not a conflict.
      let daar = data.draft && typeof data.draft === 'object' ? data.draft : null;
      if (!daar) daar = await api.get(pad(staat.cid)).catch(() => null);
      if (gen !== generatie) return false;
      if (alsVerzonden(daar, body)) return bevestigd(daar);
    }
    opslag.vuil = true;
    if (status === 409 && data.code === 'revisie') {
      zet({ toestand: 'conflict', conflict: data.draft && typeof data.draft === 'object' ? data.draft : null, fout: e });
    } else if (status === 409 && data.code === 'nieuw_concept') {
      zet({ toestand: 'nieuw_concept', nieuwConcept: getal(data.latest_report_version), fout: e });
    } else if (status === 409) {
      zet({ toestand: 'status', fout: e });
    } else if (status === 404) {
      zet({ toestand: 'weg', fout: e });
    } else if (status !== null && status >= 400 && status <= 499 && status !== 408 && status !== 429) {
      zet({ toestand: 'geweigerd', fout: e });
    } else {
      // Only a failure that may pass on its own is tried again.
      zet({ toestand: 'mislukt', fout: e });
      opslag.herprobeer();
    }
    return false;
  }
}

/**
 * Saves now, one save at a time: a save asked for while one runs waits for it, then saves what is
 * dirty at that moment. Resolves to the state record.
 */
export async function opslaanNu() {
  await opslag.nu();
  return staat;
}

/** True while the review holds work the Zolk has not confirmed (by its state, or the dirty flag). */
export const reviewVuil = () => opslag.vuil || ONOPGESLAGEN.has(staat.toestand);

/** True while the state does not allow an approval. */
export const reviewGeblokkeerd = () => !VRIJ.has(staat.toestand);

// The other device's draft: the one the conflict reply carried, else the current one from the Zolk.
async function anderDraft() {
  if (staat.conflict) return staat.conflict;
  const gen = generatie;
  try {
    const d = await api.get(pad(staat.cid));
    return gen === generatie && d && typeof d === 'object' ? d : null;
  } catch {
    return null;
  }
}

const inConflict = () => staat.cid !== null && (staat.toestand === 'conflict' || !!staat.conflict);

/** Conflict: takes over the other device's draft and drops the local changes. */
export async function neemServerOver() {
  if (!inConflict()) return staat;
  const gen = generatie;
  const ander = await anderDraft();
  if (!ander || gen !== generatie) return staat;
  opslag.annuleer();
  opslag.vuil = false;
  gewijzigd = new Set();
  titelGewijzigd = false;
  zet({ ...veldenVan(ander), toestand: 'opgeslagen', conflict: null, fout: null });
  planKopie();
  return staat;
}

/**
 * Conflict: keeps the local changes over the other device's draft (sections only the other
 * device touched keep its marks and texts) and saves the merge at once.
 */
export async function behoudMijn() {
  if (!inConflict()) return staat;
  const gen = generatie;
  const ander = await anderDraft();
  if (!ander || gen !== generatie) return staat;
  const secties = kopie(ander.sections);
  for (const id of gewijzigd) if (eigen(staat.secties, id)) secties[id] = record(staat.secties[id]);
  opslag.vuil = true;
  zet({
    secties,
    titel: titelGewijzigd ? staat.titel : typeof ander.title === 'string' ? ander.title : null,
    revisie: getal(ander.revision) ?? staat.revisie,
    baseVersie: getal(ander.base_report_version) ?? staat.baseVersie,
    conflict: null,
  });
  return opslaanNu();
}

/**
 * Carries the corrections to report version `versie`: only rewritten texts of sections the new
 * report still has (`onderdeelIds`) go along, without their marks, since the text beneath is new.
 */
export function neemMeeNaarVersie(versie, onderdeelIds) {
  const ids = new Set([...(onderdeelIds || [])].map(String));
  const secties = kaart();
  for (const id of Object.keys(staat.secties)) {
    const r = staat.secties[id];
    if (ids.has(id) && typeof r.text === 'string') secties[id] = { checked: false, text: r.text };
  }
  gewijzigd = new Set(Object.keys(secties));
  opslag.vuil = true;
  zet({ secties, baseVersie: versie, laatsteVersie: versie, nieuwConcept: null });
  return opslaanNu();
}

/** Forces one save, so that the Zolk can answer with a newer report version. */
export function controleerVersie() {
  if (!magBewerken()) return Promise.resolve(staat);
  opslag.vuil = true;
  return opslaanNu();
}

/** Freezes editing around the approval; saves and the approval request go on. */
export function bevries() { bevroren = true; }
export function ontdooi() { bevroren = false; }

const weigering = (tekst, code) => Object.assign(new Error(tekst), code ? { code } : {});

/** Approves exactly the reviewed report version and draft revision; answers the Zolk's reply. */
export async function keurGoed() {
  if (staat.cid === null) throw weigering('Geen review geladen');
  if (staat.toestand === 'oude_zolk') throw weigering('Nakijken en goedkeuren vragen een nieuwere Zolk.', 'oude_zolk');
  if (staat.toestand === 'laadfout' || staat.baseVersie === null) throw weigering('De nagekeken toestand is niet geladen.', 'niet_geladen');
  const gen = generatie;
  if (opslag.vuil || staat.toestand === 'wijzigt') await opslaanNu();
  // Another review may have started while the save ran: never approve that one instead.
  if (gen !== generatie) throw weigering('Geen review geladen');
  if (reviewVuil() || reviewGeblokkeerd()) throw weigering('Je wijzigingen zijn nog niet opgeslagen.', 'niet_opgeslagen');
  return api.post(`/api/v1/conversations/${Number(staat.cid)}/approve`, { base_report_version: staat.baseVersie, expected_revision: staat.revisie });
}

/** The ids whose record is marked as correct. */
export function nagekekenSet(secties) {
  const uit = new Set();
  if (secties && typeof secties === 'object') for (const id of Object.keys(secties)) if (secties[id] && secties[id].checked === true) uit.add(id);
  return uit;
}

/** True when there are sections and every one of them is marked as correct. */
export function allesNagekeken(onderdelen, secties) {
  const lijst = onderdelen || [];
  const s = secties && typeof secties === 'object' ? secties : {};
  return lijst.length > 0 && lijst.every((o) => eigen(s, String(o.id)) && !!s[o.id] && s[o.id].checked === true);
}

/** Id → rewritten text, for every record that holds one. */
export function bewerkteTeksten(secties) {
  const uit = kaart();
  if (secties && typeof secties === 'object') {
    for (const id of Object.keys(secties)) if (secties[id] && typeof secties[id].text === 'string') uit[id] = secties[id].text;
  }
  return uit;
}

/** The status line of a review state (the current one when none is given). */
export function reviewStatusTekst(s = staat) {
  const t = s && typeof s.toestand === 'string' && eigen(STATUS_TEKST, s.toestand) ? s.toestand : 'leeg';
  if (t === 'opgeslagen' && s.updatedAt) {
    const d = new Date(s.updatedAt);
    const twee = (n) => String(n).padStart(2, '0');
    if (!Number.isNaN(d.getTime())) return `Opgeslagen · ${twee(d.getHours())}:${twee(d.getMinutes())}`;
  }
  return STATUS_TEKST[t];
}
