// The page's one way out: to the core through the shell's command bridge and native events, and
// to the Zolk through the local gateway. The page holds no credential: it sends an empty bearer
// and its own version, and the gateway puts in the device token and the program's version.
//
// The proxy base carries the gateway's secret path token: it lives in this module's memory only,
// never in storage, logs or error texts, and is never replaced by the page's own origin (which
// answers every path with the entry page).
//
// A revoked pairing whose sign-out the core refuses cannot reload (it would meet the same 401):
// it goes to the listener of `zetIngetrokkenLuisteraar`, which the frame sets to draw it.

export const WEB_VERSIE = 'web-1.4';
export const INGETROKKEN_SLEUTEL = 'tolmare.ingetrokken';
export const DEFAULT_ZOLK_URL = 'https://zolk.local:8443';
export const EXTENSIE = Object.freeze({ pdf: 'pdf', docx: 'docx', markdown: 'md', tekst: 'txt' });

// Keys that an earlier browser use of the same storage may have left; never written here.
const OUDE_SLEUTELS = ['tolmare.base', 'tolmare.token', 'tolmare.uid', 'tolmare.role', 'tolmare.name'];
const START_NOG_OP = 'De verbinding met de Zolk start nog op — probeer het zo opnieuw.';
const VERBROKEN = 'Koppeling verbroken';
const BASIS_POGINGEN = 10;
const BASIS_WACHT_MS = 300;

let proxyBase = null;
let gekoppeld = false;
let versie = null;
let ingetrokkenGezien = false;
let ingetrokkenLuisteraar = null;

const brug = () => window.__TOLMARE__;
const wacht = (ms) => new Promise((r) => setTimeout(r, ms));
const tekstVan = (e, anders) => (typeof e === 'string' ? e : e && e.message ? String(e.message) : anders);

export const auth = Object.freeze({
  get base() { return proxyBase; },
  get token() { return ''; },
  set token(_) { /* the page never holds a token */ },
  get paired() { return gekoppeld; },
  clear() {
    for (const k of OUDE_SLEUTELS) {
      try { localStorage.removeItem(k); } catch { /* nothing to remove */ }
    }
  },
});

/** True when the shell's command bridge is present. */
export function isNative() {
  return typeof window !== 'undefined' && !!window.__TOLMARE__;
}

/** A command of the core; a refusal rejects with the core's Dutch text as the message. */
export async function invoke(cmd, args = {}) {
  try {
    return await brug().invoke(cmd, args);
  } catch (e) {
    throw new Error(tekstVan(e, `native fout (${cmd})`));
  }
}

/** Registers `handler` for a native event (it receives the payload); answers the unlisten function. */
export async function onNative(event, handler) {
  try {
    const stop = await brug().listen(event, (payload) => handler(payload));
    return typeof stop === 'function' ? stop : () => {};
  } catch {
    return () => {};
  }
}

/** Asks the core whether the device is paired and, when it is, for the gateway's base. Never rejects. */
export async function initTransport() {
  try {
    if (localStorage.getItem('tolmare.token') !== null) auth.clear();
  } catch { /* no storage */ }
  try {
    gekoppeld = (await invoke('is_paired')) === true;
    for (let i = 0; gekoppeld && !proxyBase && i < BASIS_POGINGEN; i++) {
      const b = await invoke('proxy_base');
      const zonder = typeof b === 'string' ? b.replace(/\/+$/, '') : '';
      if (zonder) proxyBase = zonder;
      else if (i < BASIS_POGINGEN - 1) await wacht(BASIS_WACHT_MS);
    }
  } catch {
    // The state keeps what it had; the next boot asks again.
  }
}

const kopregels = () => ({ Authorization: `Bearer ${auth.token}`, 'X-Tolmare-Versie': WEB_VERSIE });

function serverFout(status, data) {
  const heeftDetail = data !== null && typeof data === 'object' && !Array.isArray(data) && 'detail' in data;
  const detail = heeftDetail ? data.detail : undefined;
  const e = new Error(typeof detail === 'string' && detail.trim() ? detail : `Fout ${status}`);
  e.status = status;
  if (heeftDetail) e.detail = detail;
  e.data = data;
  return e;
}

async function afmelden() {
  try {
    await brug().invoke('unpair', {});
  } catch (e) {
    return { ok: false, fout: tekstVan(e, 'Ontkoppelen lukte niet') };
  }
  proxyBase = null;
  gekoppeld = false;
  auth.clear();
  return { ok: true };
}

/**
 * Sets who hears a revoked pairing whose sign-out the core refused: `fn({fout, opnieuw})`, with
 * the core's error and the retry of the whole flow. Anything but a function ends the listening.
 */
export function zetIngetrokkenLuisteraar(fn) {
  ingetrokkenLuisteraar = typeof fn === 'function' ? fn : null;
}

// After a refused sign-out the page stays: a reload would meet the same 401 again.
async function meldIngetrokken() {
  const uit = await afmelden();
  if (uit.ok) {
    location.reload();
    return;
  }
  const fout = new Error(uit.fout);
  if (ingetrokkenLuisteraar) ingetrokkenLuisteraar({ fout, opnieuw: meldIngetrokken });
  else console.error(fout);
}

/**
 * The server no longer knows this device: note it for the pairing screen, sign out and reload
 * (once per page). Answers the error that the call rejects with.
 */
export function koppelingVerbroken() {
  try { sessionStorage.setItem(INGETROKKEN_SLEUTEL, '1'); } catch { /* ignored */ }
  if (!ingetrokkenGezien) {
    ingetrokkenGezien = true;
    meldIngetrokken();
  }
  return new Error(VERBROKEN);
}

async function req(method, path, body) {
  if (!proxyBase) throw new Error(START_NOG_OP);
  const headers = kopregels();
  const init = { method, headers };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  const res = await fetch(proxyBase + path, init);
  if (res.status === 401) throw koppelingVerbroken();
  const soort = res.headers.get('content-type') || '';
  let data;
  if (soort.includes('json')) {
    const tekst = await res.text();
    try {
      data = JSON.parse(tekst);
    } catch (e) {
      // A broken error body keeps its status, so that a broken 502 still counts as unreachable.
      if (res.ok) throw e;
      throw serverFout(res.status, tekst);
    }
  } else {
    data = await res.text();
  }
  if (!res.ok) throw serverFout(res.status, data);
  return data;
}

/** A file name from the header "X-Tolmare-Bestandsnaam" and the export format. */
export function bestandsnaamUit(header, format) {
  let naam = '';
  if (header !== null && header !== undefined) {
    try { naam = decodeURIComponent(header); } catch { naam = String(header); }
  }
  naam = naam.replace(/[\\/:*?"<>|\u0000-\u001f]/g, '').trim() || 'verslag';
  const ext = Object.prototype.hasOwnProperty.call(EXTENSIE, format) ? EXTENSIE[format] : null;
  if (ext && !naam.toLowerCase().endsWith(`.${ext}`)) naam += `.${ext}`;
  return naam;
}

const VEROUDERD = 'Deze Zolk kan dit bestandsformaat nog niet maken — werk de Zolk bij.';

/**
 * The error of a file the core asked the Zolk for and did not get: `{status, soort, inhoud,
 * verouderd}` as `bewaar_export` answers it, taken as a server call takes the same answer.
 */
export function zolkWeigering(antwoord) {
  const a = antwoord && typeof antwoord === 'object' ? antwoord : {};
  const status = Number.isInteger(a.status) ? a.status : 0;
  if (status === 401) return koppelingVerbroken();
  if (a.verouderd) return Object.assign(new Error(VEROUDERD), { status, data: null, verouderd: true });
  let data = null;
  if (String(a.soort || '').includes('json')) {
    try { data = JSON.parse(String(a.inhoud ?? '')); } catch { data = null; }
  }
  return serverFout(status, data);
}

/** A file from the server (report and log exports): {blob, naam, type}. */
export async function apiBestand(path, body) {
  if (!proxyBase) throw new Error(START_NOG_OP);
  const res = await fetch(proxyBase + path, {
    method: 'POST',
    headers: { ...kopregels(), 'Content-Type': 'application/json' },
    body: JSON.stringify(body ?? {}),
  });
  if (res.status === 401) throw koppelingVerbroken();
  const soort = res.headers.get('content-type') || '';
  if (!res.ok) {
    let data = null;
    if (soort.includes('json')) {
      try { data = JSON.parse(await res.text()); } catch { data = null; }
    }
    throw serverFout(res.status, data);
  }
  if (soort.includes('json') || soort.includes('text/html')) {
    const e = new Error(VEROUDERD);
    e.status = res.status;
    e.data = null;
    e.verouderd = true;
    throw e;
  }
  const blob = await res.blob();
  return { blob, naam: bestandsnaamUit(res.headers.get('X-Tolmare-Bestandsnaam'), body && body.format), type: soort };
}

async function pairNative(base, code, deviceName, fingerprint = '', relay = '') {
  let uitslag;
  try {
    uitslag = await brug().invoke('pair', {
      code, deviceName, baseUrl: base || null, relayUrl: relay || null, fingerprint: fingerprint || '',
    });
  } catch (e) {
    throw new Error(tekstVan(e, 'Koppelen mislukt'));
  }
  await initTransport();
  return uitslag;
}

const NAMEN = ['hello', 'job', 'progress'];

async function events(onEvent) {
  if (!proxyBase) throw new Error('verbindingslaag nog niet klaar');
  let query;
  try {
    const { ticket } = (await req('POST', '/api/v1/events/ticket', {})) || {};
    if (typeof ticket !== 'string' || !ticket) throw new Error('De Zolk gaf geen geldig ticket.');
    query = `?ticket=${encodeURIComponent(ticket)}`;
  } catch (e) {
    // Only a server without the ticket route gets the old form; an outage is tried again later.
    if (e.status !== 404 && e.status !== 405) throw e;
    query = `?token=${encodeURIComponent(auth.token)}`;
  }
  const bron = new EventSource(`${proxyBase}/api/v1/events${query}`);
  for (const naam of NAMEN) {
    bron.addEventListener(naam, (ev) => {
      let data;
      try { data = JSON.parse(ev.data); } catch { return; }
      onEvent(naam, data);
    });
  }
  return bron;
}

export const api = Object.freeze({
  get: (path) => req('GET', path),
  post: (path, body = {}) => req('POST', path, body),
  put: (path, body = {}) => req('PUT', path, body),
  del: (path) => req('DELETE', path),
  pairNative,
  events,
});

/** The gateway's own probe: {verbonden, route}, or null. Never rejects. */
export async function verbinding() {
  if (!proxyBase) return null;
  try {
    const res = await fetch(`${proxyBase}/__tolmare/verbinding`);
    return res.ok ? await res.json() : null;
  } catch {
    return null;
  }
}

/** Removes the pairing through the core: true when it was removed, false when `unpair` refused. */
export async function signOut() {
  return (await afmelden()).ok;
}

/** The program's version, or null; asked again until the core gives one. */
export async function appVersie() {
  if (versie) return versie;
  try {
    const v = await invoke('app_versie');
    const t = typeof v === 'string' ? v.trim() : '';
    if (t) versie = t;
    return t || null;
  } catch {
    return null;
  }
}

/** The server's version from the answer of GET /api/v1/me, or null. */
export function zolkVersie(me) {
  const v = me && typeof me.zolk_versie === 'string' ? me.zolk_versie.trim() : '';
  return v || null;
}

/** True for the answer of a server that does not know the route yet (404 "Not Found"). */
export function isOudeZolk(e) {
  if (!e || e.status !== 404) return false;
  const tekst = e.detail !== undefined ? e.detail : e.message;
  return String(tekst ?? '').trim().toLowerCase() === 'not found';
}
