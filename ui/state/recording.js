// The recording state of the page, apart from routes and rendering, so that no navigation or
// new render ever ends a recording. The core records; this state drives its commands, follows
// its track events, keeps the seconds for the clock and picks a running recording up again
// after a reload. Every change replaces the state object and tells the subscribers at once.

import { invoke, onNative } from '../api.js';
import { luisteraars } from './listeners.js';

export const OPNAME_LOOPT = Object.freeze(['voorbereiden', 'opnemen', 'gepauzeerd', 'afronden']);
export const SPOORNAAM = Object.freeze({ mic: 'de microfoon', system: 'het systeemgeluid' });

const TIK_MS = 1000;
const PEIL_ELKE = 5;
const GRATIE_MS = 6000;
// The level bars follow the microphone's newest tenth of a second this often.
const NIVEAU_MS = 250;

const LEEG = Object.freeze({
  toestand: 'rust', localId: null, meta: null, seconden: 0, level: 0, micNaam: '', systeem: false,
  meldingen: new Map(), fout: null, uitkomst: null, gestart: null,
});

let staat = LEEG;
const abonnees = luisteraars();
let adapter = null;
let klok = null;
let niveauKlok = null;
let tikken = 0;
let laatsteWissel = -Infinity;

function zet(velden, { leeg = false } = {}) {
  const basis = leeg ? LEEG : staat;
  if (!leeg && Object.keys(velden).every((k) => Object.is(basis[k], velden[k]))) return;
  staat = Object.freeze({ ...basis, ...velden });
  abonnees.meld(staat);
}

export const opnameToestand = () => staat;
export const opnameLoopt = () => OPNAME_LOOPT.includes(staat.toestand);
export const opnameActief = () => staat.toestand === 'opnemen' || staat.toestand === 'gepauzeerd';

/** Calls `fn` with the state now and after every change; answers the function that ends it. */
export const abonneerOpname = (fn) => abonnees.abonneer(fn, staat);

// The one way to the core's recording commands and events, made at each start and pick-up.
function nativeAdapter() {
  const stops = [];
  let opgeruimd = false;
  return {
    start: (meta, mic) => invoke('start_recording', { meta, mic }),
    pauzeer: () => invoke('pause_recording'),
    hervat: () => invoke('resume_recording'),
    stop: () => invoke('stop_recording'),
    status: () => invoke('recording_status'),
    async luister(handlers) {
      for (const [naam, fn] of Object.entries(handlers)) {
        const stop = await onNative(naam, fn);
        // Cleaned up while still subscribing: the late subscription ends at once.
        if (opgeruimd) stop(); else stops.push(stop);
      }
    },
    opruimen() {
      opgeruimd = true;
      for (const stop of stops.splice(0)) {
        try { stop(); } catch { /* already gone */ }
      }
    },
  };
}

function stopKlok() {
  clearInterval(klok);
  clearInterval(niveauKlok);
  klok = null;
  niveauKlok = null;
}

function startKlok() {
  stopKlok();
  tikken = 0;
  klok = setInterval(tik, TIK_MS);
  niveauKlok = setInterval(peilNiveau, NIVEAU_MS);
}

/** The core's level, between 0 and 1; 0 for anything else and while paused. */
const niveauVan = (s) => {
  const n = Number(s && s.level);
  return s && s.paused !== true && Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0;
};

// Only the level: the time and the state keep their own poll.
async function peilNiveau() {
  const a = adapter;
  if (!a || staat.toestand !== 'opnemen') return;
  let s;
  try {
    s = await a.status();
  } catch {
    return;
  }
  if (adapter !== a || !s || s.recording !== true || staat.toestand !== 'opnemen') return;
  zet({ level: niveauVan(s) });
}

function tik() {
  tikken += 1;
  if (staat.toestand === 'opnemen') zet({ seconden: staat.seconden + 1 });
  if (tikken % PEIL_ELKE === 0) peil();
}

// The core is the source of truth for the time; within the grace after the user's own switch an
// answer that left before the switch cannot turn the state back.
async function peil() {
  const a = adapter;
  if (!a) return;
  let s;
  try {
    s = await a.status();
  } catch {
    return;
  }
  if (adapter !== a || !s || s.recording !== true || !opnameActief()) return;
  const velden = {};
  const verstreken = Number(s.elapsed_sec);
  if (s.elapsed_sec !== null && Number.isFinite(verstreken)) velden.seconden = Math.trunc(verstreken);
  if (Date.now() - laatsteWissel >= GRATIE_MS && typeof s.paused === 'boolean') velden.toestand = s.paused ? 'gepauzeerd' : 'opnemen';
  velden.level = (velden.toestand || staat.toestand) === 'opnemen' ? niveauVan(s) : 0;
  zet(velden);
}

const metHoofdletter = (t) => t.charAt(0).toUpperCase() + t.slice(1);
const naamVan = (spoor) => (Object.prototype.hasOwnProperty.call(SPOORNAAM, spoor) ? metHoofdletter(SPOORNAAM[spoor]) : spoor);

function wijzigMeldingen(fn) {
  const m = new Map(staat.meldingen);
  fn(m);
  zet({ meldingen: m });
}

function luisterNaarKern(a) {
  return a.luister({
    'tolmare://opname-spoor-weg': (p) => wijzigMeldingen((m) => {
      m.set(`spoor-${p}`, `${naamVan(String(p))} is weggevallen. Tolmare probeert het automatisch opnieuw; controleer je headset of geluidsinstellingen.`);
    }),
    'tolmare://opname-spoor-terug': (p) => wijzigMeldingen((m) => {
      m.delete(`spoor-${p}`);
      m.set(`spoor-terug-${p}`, `${naamVan(String(p))} is terug en de opname loopt door. Wat er in de tussentijd is gezegd, ontbreekt.`);
    }),
    'tolmare://opname-spoor-stil': (p) => wijzigMeldingen((m) => {
      m.set(`stil-${p}`, `${naamVan(String(p))} levert alleen stilte. Staat hij gedempt (knop op de headset), of blokkeren de privacy- of geluidsinstellingen van de computer de microfoon?`);
    }),
    'tolmare://opname-spoor-geluid': (p) => wijzigMeldingen((m) => { m.delete(`stil-${p}`); }),
    'tolmare://opname-afgekapt': () => { if (opnameActief()) stopOpname(); },
  });
}

function laatAdapterLos() {
  if (adapter) adapter.opruimen();
  adapter = null;
}

const ofNull = (v) => (v === undefined || v === null || v === '' ? null : v);

/** Starts a recording; resolves once the core records, rejects with the core's error. */
export async function startOpname(meta = {}) {
  if (opnameLoopt()) throw new Error('Er loopt al een opname — rond die eerst af.');
  stopKlok();
  laatAdapterLos();
  const micNaam = typeof meta.micNaam === 'string' ? meta.micNaam : '';
  zet({ toestand: 'voorbereiden', meta, gestart: Date.now(), micNaam }, { leeg: true });
  const a = nativeAdapter();
  adapter = a;
  try {
    const antwoord = await a.start({
      ctype: meta.ctype,
      goal: ofNull(meta.goal),
      participants: ofNull(meta.participants),
      consent: !!meta.consent,
      title: ofNull(meta.title),
      capture_system: meta.systeem === true,
    }, meta.micId && meta.micId !== 'default' && micNaam ? micNaam : null);
    const systeem = !!(antwoord && antwoord.capture_system === true);
    const meldingen = new Map();
    if (meta.systeem === true && !systeem) {
      meldingen.set('geensysteem', 'Systeemgeluid is op dit apparaat niet beschikbaar; alleen de microfoon wordt opgenomen.');
    }
    zet({ localId: antwoord ? antwoord.local_id ?? null : null, systeem, meldingen });
    await luisterNaarKern(a);
  } catch (e) {
    if (adapter === a) laatAdapterLos();
    zet({ toestand: 'rust', fout: e });
    throw e;
  }
  zet({ toestand: 'opnemen' });
  startKlok();
}

async function wissel(van, naar, opdracht) {
  if (staat.toestand !== van || !adapter) return false;
  await opdracht(adapter);
  laatsteWissel = Date.now();
  if (staat.toestand !== van) return false;
  zet({ toestand: naar, level: 0 });
  return true;
}

/** True when it paused; false when the state did not allow it; rejects with the core's error. */
export const pauzeerOpname = () => wissel('opnemen', 'gepauzeerd', (a) => a.pauzeer());
export const hervatOpname = () => wissel('gepauzeerd', 'opnemen', (a) => a.hervat());

/** Stops an active recording; answers the state after the stop (or unchanged when none ran). */
export async function stopOpname() {
  if (!opnameActief()) return staat;
  stopKlok();
  zet({ toestand: 'afronden' });
  try {
    zet({ toestand: 'lokaal_bewaard', uitkomst: await adapter.stop() });
  } catch (e) {
    zet({ toestand: 'mislukt', fout: e });
  }
  return staat;
}

/** Back to the empty state once the screen has dealt with the outcome. */
export function opnameAfgehandeld() {
  if (opnameLoopt()) return;
  stopKlok();
  laatAdapterLos();
  zet({}, { leeg: true });
}

/** Picks up a recording that the core still runs after a reload; true when it did. */
export async function hervatNaHerlaad() {
  if (opnameLoopt()) return false;
  const a = nativeAdapter();
  let s;
  try {
    s = await a.status();
  } catch {
    return false;
  }
  if (!s || s.recording !== true || opnameLoopt()) return false;
  stopKlok();
  laatAdapterLos();
  adapter = a;
  const verstreken = Number.isFinite(Number(s.elapsed_sec)) ? Number(s.elapsed_sec) : 0;
  zet({
    toestand: s.paused === true ? 'gepauzeerd' : 'opnemen',
    localId: s.local_id ?? null,
    seconden: Math.trunc(verstreken),
    gestart: Date.now() - verstreken * 1000,
  }, { leeg: true });
  await luisterNaarKern(a);
  startKlok();
  return true;
}
