// The employee's own notes beside a recording, stored encrypted on this device by the core under
// the recording's local id. Saves after a short quiet time, one save at a time, retries a failed
// save only after a wait, and calls the notes saved only once the core confirmed it. It knows
// nothing of the recording: a failing save never touches the audio.
//
// Typed text is never dropped: notes that are still unsaved when another recording's notes start
// keep saving on their own, and starting the same recording's notes over keeps what was typed.

import { invoke } from '../api.js';
import { autosave } from './autosave.js';
import { luisteraars } from './listeners.js';

export const DEBOUNCE_MS = 800;
export const HERPROBEER_MS = 10000;

const LEEG = Object.freeze({ toestand: 'leeg', tekst: '', waar: 'apparaat', revisie: 0, fout: null });

const STATUS_TEKST = Object.freeze({
  leeg: '',
  wijzigt: 'Nog niet opgeslagen',
  bezig: 'Bezig met opslaan…',
  opgeslagen: 'Op dit apparaat opgeslagen',
  mislukt: 'Opslaan op dit apparaat lukte niet — Tolmare probeert het opnieuw.',
});

// One recording's notes: its state and its autosave (the dirty flag, both timers, the save in
// flight). `huidig` is the one on screen; `wezen` holds earlier ones whose text the core has not
// confirmed yet.
let huidig = null;
const wezen = new Map();
let staat = LEEG;
const abonnees = luisteraars();

const meld = () => abonnees.meld(staat);

function zet(n, velden) {
  n.staat = Object.freeze({ ...n.staat, ...velden });
  if (n !== huidig) return;
  staat = n.staat;
  meld();
}

const revisieVan = (antwoord, oud) => {
  const r = antwoord && typeof antwoord === 'object' ? antwoord.revisie : undefined;
  return typeof r === 'number' && Number.isFinite(r) ? r : oud + 1;
};

// One call of the core; answers whether it confirmed. A failure plans the retry and nothing
// else, so that a failing core is never asked in a tight loop.
async function schrijf(n) {
  n.opslag.vuil = false;
  const tekst = n.staat.tekst;
  zet(n, { toestand: 'bezig', fout: null });
  try {
    const antwoord = await invoke('notitie_bewaren', { localId: n.localId, text: tekst });
    zet(n, { toestand: 'opgeslagen', revisie: revisieVan(antwoord, n.staat.revisie) });
    return true;
  } catch (e) {
    n.opslag.vuil = true;
    zet(n, { toestand: 'mislukt', fout: e });
    n.opslag.herprobeer();
    return false;
  }
}

// Something typed that the core has not confirmed: dirty, or a save still on its way.
const onbevestigd = (n) => n.opslag.vuil || !!n.opslag.lopend;

// Saves until what was typed is confirmed or a save failed; a save asked for while another runs
// waits for it first. Notes confirmed for good leave the ones still saving on their own.
async function bewaar(n) {
  await n.opslag.nu();
  if (!n.opslag.vuil && wezen.get(n.localId) === n) wezen.delete(n.localId);
  return n.staat;
}

function nieuweNotities(localId) {
  const n = { localId, staat: LEEG };
  n.opslag = autosave({ schrijf: () => schrijf(n), bewaar: () => bewaar(n), stilMs: DEBOUNCE_MS, herprobeerMs: HERPROBEER_MS, eerstWachten: true });
  return n;
}

/** Starts, or starts over, the notes of the recording `localId`; resolves once the stored note was read. */
export async function startNotities({ localId } = {}) {
  if (huidig && huidig.localId === localId && onbevestigd(huidig)) {
    // A new render of the same recording: what was typed stays, the stored note is older.
    meld();
    return;
  }
  if (huidig && onbevestigd(huidig)) {
    wezen.set(huidig.localId, huidig);
    const n = huidig;
    huidig = null;
    bewaar(n);
  } else {
    stopNotities();
  }
  const terug = wezen.get(localId);
  if (terug) {
    // Notes of this recording still saving on their own: they are the newest text.
    wezen.delete(localId);
    huidig = terug;
    staat = terug.staat;
    meld();
    return;
  }
  const n = nieuweNotities(localId);
  huidig = n;
  staat = LEEG;
  let opgeslagen = null;
  try {
    opgeslagen = await invoke('notitie_lezen', { localId });
  } catch {
    // Starts empty; the stored note is not overwritten until the user types.
  }
  if (huidig !== n) return;
  if (opgeslagen && typeof opgeslagen === 'object' && typeof opgeslagen.text === 'string' && !n.opslag.vuil) {
    const r = opgeslagen.revisie;
    n.staat = Object.freeze({
      ...n.staat,
      tekst: opgeslagen.text,
      revisie: typeof r === 'number' && Number.isFinite(r) ? r : 0,
      toestand: opgeslagen.text === '' ? 'leeg' : 'opgeslagen',
    });
    staat = n.staat;
  }
  meld();
}

/** The user typed: `tekst` is the whole new text. */
export function zetNotitieTekst(tekst) {
  const n = huidig;
  if (!n) return;
  const t = String(tekst ?? '');
  n.opslag.vuil = true;
  zet(n, { tekst: t, toestand: t !== '' || n.staat.revisie > 0 ? 'wijzigt' : 'leeg' });
  n.opslag.plan();
}

/** Saves now; resolves with the state once this save and any follow-up are done. Never rejects. */
export function opslaanNu() {
  return huidig ? bewaar(huidig) : Promise.resolve(staat);
}

/** True while something typed is not confirmed by the core. */
export function notitiesVuil() {
  return huidig ? onbevestigd(huidig) : staat.toestand === 'bezig' || staat.toestand === 'mislukt';
}

/** Stops the timers and forgets the target; the state keeps its last values. */
export function stopNotities() {
  if (!huidig) return;
  huidig.opslag.stop();
  huidig = null;
}

/** Calls `fn` with the state now and after every change; answers the function that ends it. */
export const abonneerNotities = (fn) => abonnees.abonneer(fn, staat);

export const notitieToestand = () => staat;

/** The status line of a notes state ("" for none). */
export const notitieStatusTekst = (s) => (s && Object.prototype.hasOwnProperty.call(STATUS_TEKST, s.toestand) ? STATUS_TEKST[s.toestand] : '');
