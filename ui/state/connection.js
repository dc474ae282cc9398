// The one connection status of the page, the page's one event stream and the gateway's route
// probe. The status changes only on facts: connected needs a live stream and a probe that names
// a route at the same time, so a probe never shows a stream that has just dropped as connected.
// "ingetrokken" is final until the page reloads.

import { api, verbinding } from '../api.js';

const STATUS_TEKST = Object.freeze({
  onbekend: 'Verbinding controleren',
  verbinden: 'Verbinden…',
  lokaal: 'Verbonden in de praktijk',
  op_afstand: 'Verbonden op afstand',
  niet_verbonden: 'Geen verbinding met de Zolk',
  ingetrokken: 'Koppeling ingetrokken',
});

const START_WACHT_MS = 5000;
const HOOGSTE_WACHT_MS = 30000;
const PROBE_MS = 15000;

let status = 'onbekend';
let ingetrokken = false;
let stroomLeeft = false;
let laatsteProbe = null;
const statusAbonnees = new Set();
const eventAbonnees = new Set();
const probeAbonnees = new Set();

let bron = null;
let wachttijd = START_WACHT_MS;
let bezigMetOpenen = false;
let herprobeerTimer = null;
let mislukt = 0;
let probeTimer = null;

// Each subscriber gets its own entry, so that one function subscribed twice ends twice.
function voegToe(lijst, fn) {
  const entry = { fn };
  lijst.add(entry);
  return () => { lijst.delete(entry); };
}

function roep(fn, ...args) {
  try {
    fn(...args);
  } catch (e) {
    console.error(e);
  }
}

const meld = (lijst, ...args) => { for (const { fn } of [...lijst]) roep(fn, ...args); };

function zet(nieuw) {
  if (nieuw === status) return;
  status = nieuw;
  meld(statusAbonnees, status);
}

function herbereken() {
  if (ingetrokken) zet('ingetrokken');
  else if (!stroomLeeft) zet(status === 'onbekend' || status === 'verbinden' ? 'verbinden' : 'niet_verbonden');
  else if (laatsteProbe && laatsteProbe.verbonden === false) zet('niet_verbonden');
  else if (laatsteProbe && laatsteProbe.route === 'relay') zet('op_afstand');
  else if (laatsteProbe && laatsteProbe.route === 'LAN') zet('lokaal');
  else zet('verbinden');
}

export const verbindingsStatus = () => status;

/** "LAN" or "relay" from the last probe, or null. */
export function routeVanProbe() {
  const r = laatsteProbe && laatsteProbe.route;
  return r === 'LAN' || r === 'relay' ? r : null;
}

/** Calls `fn` with the status now and on every change; answers the function that ends it. */
export function abonneer(fn) {
  const stop = voegToe(statusAbonnees, fn);
  roep(fn, status);
  return stop;
}

export function zetIngetrokken() {
  ingetrokken = true;
  herbereken();
}

export function meldOnbereikbaar() {
  stroomLeeft = false;
  herbereken();
}

/** `fn(name, data)` for every event of the stream ("hello", "job", "progress"). */
export const opEvent = (fn) => voegToe(eventAbonnees, fn);

/** `fn(result)` for every probe result, also null. */
export const opProbe = (fn) => voegToe(probeAbonnees, fn);

function herprobeer() {
  mislukt += 1;
  // A second failure in a row is no longer a connection under way but a fact.
  if (mislukt >= 2 && (status === 'verbinden' || status === 'onbekend')) zet('niet_verbonden');
  clearTimeout(herprobeerTimer);
  herprobeerTimer = setTimeout(() => { herprobeerTimer = null; openSse(); }, wachttijd);
  wachttijd = Math.min(wachttijd * 2, HOOGSTE_WACHT_MS);
}

/** Opens (or reopens) the event stream; never rejects, and never opens a second one. */
export async function openSse() {
  if (bezigMetOpenen) return;
  clearTimeout(herprobeerTimer);
  herprobeerTimer = null;
  if (bron) {
    bron.close();
    bron = null;
  }
  bezigMetOpenen = true;
  try {
    const b = await api.events((naam, data) => {
      if (naam === 'hello') {
        stroomLeeft = true;
        mislukt = 0;
        herbereken();
      }
      meld(eventAbonnees, naam, data);
    });
    bron = b;
    b.addEventListener('open', () => {
      if (bron !== b) return;
      wachttijd = START_WACHT_MS;
      stroomLeeft = true;
      mislukt = 0;
      herbereken();
    });
    b.addEventListener('error', () => {
      b.close();
      if (bron !== b) return;
      stroomLeeft = false;
      herbereken();
      herprobeer();
    });
  } catch {
    herprobeer();
  } finally {
    bezigMetOpenen = false;
  }
}

export function sluitSse() {
  clearTimeout(herprobeerTimer);
  herprobeerTimer = null;
  if (bron) {
    bron.close();
    bron = null;
  }
}

async function probeer() {
  const antwoord = await verbinding();
  laatsteProbe = antwoord && typeof antwoord === 'object' ? antwoord : null;
  herbereken();
  for (const { fn } of [...probeAbonnees]) {
    try { fn(laatsteProbe); } catch { /* a probe listener never stops the probe */ }
  }
}

/** Probes the gateway now and then every 15 s, once per page. */
export function startRoutePoll() {
  if (probeTimer !== null) return;
  probeTimer = setInterval(probeer, PROBE_MS);
  probeer();
}

export function statusTekst(s) {
  return Object.prototype.hasOwnProperty.call(STATUS_TEKST, s) ? STATUS_TEKST[s] : s;
}

window.addEventListener('offline', () => {
  stroomLeeft = false;
  herbereken();
});
window.addEventListener('online', () => {
  wachttijd = START_WACHT_MS;
  openSse();
});
