// The ask panel: questions about one conversation, answered by the Zolk as a stream of NDJSON
// lines that are shown as they arrive. It makes up no quotes and no sources; its only check is
// the way to the transcript. A failure shows in the panel, never as an empty answer, and an
// answer nobody reads any more (the panel left the document) is aborted at once.
//
// The request goes to the gateway like every server call, with the page's headers, but not
// through the shared request function: that one reads the whole body before it answers.
//
// What a Zolk sends is bounded: no piece for STIL_MS ends the answer as incomplete, and a line
// over MAX_REGEL or an answer over MAX_ANTWOORD characters ends it as too long. Each piece is
// looked at once and drawn by adding it, so a long answer costs in proportion to its length.

import { WEB_VERSIE, auth } from '../api.js';
import { escapeHtml, mdToHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, els } from './dom.js';

/** History entries (not pairs) sent along with a question. */
export const MAX_HISTORIE = 6;
export const MAX_VRAAG = 2000;
/** Characters of one answer, and of one line of the stream (the last one repeats the answer). */
export const MAX_ANTWOORD = 200000;
export const MAX_REGEL = 4 * MAX_ANTWOORD;
/** Milliseconds without a piece after which the answer counts as stopped. */
export const STIL_MS = 60000;

const START_NOG_OP = 'De verbinding met de Zolk start nog op — probeer het zo opnieuw.';
const VERBROKEN = 'De koppeling met de Zolk is verbroken. Koppel dit apparaat opnieuw.';
const ONVOLLEDIG = 'Het antwoord kwam niet volledig binnen — probeer het opnieuw.';
const TE_LANG = 'Het antwoord is te lang om te tonen en is afgebroken.';
const GEEN_ANTWOORD = 'Er kwam geen antwoord.';
const ONBEREIKBAAR = 'De Zolk is op dit moment niet bereikbaar.';
const AFGEBROKEN = 'Het antwoord is afgebroken.';

const fout = (tekst, velden = {}) => Object.assign(new Error(tekst), velden);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const heeft = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const tekstOf = (v) => (typeof v === 'string' ? v : '');

/** The default alarm: `fn` after `ms`; answers the function that clears it. */
export function wekker(ms, fn) {
  const h = setTimeout(fn, ms);
  return () => clearTimeout(h);
}

/**
 * Cuts a stream's text into lines as it comes: `voeg(stuk)` hands every completed line (without
 * its line end) to `opRegel`, `rest()` answers what is left after the last line end. Each
 * character is looked at once; a line over `max` characters throws `teLang()`.
 */
export function regelSnijder(opRegel, max = MAX_REGEL, teLang = () => fout(TE_LANG, { grens: true })) {
  let delen = [];
  let lengte = 0;
  const bij = (t) => {
    if (lengte + t.length > max) throw teLang();
    if (t) { delen.push(t); lengte += t.length; }
  };
  return {
    voeg(stuk) {
      let begin = 0;
      for (let eind = stuk.indexOf('\n'); eind >= 0; eind = stuk.indexOf('\n', begin)) {
        bij(stuk.slice(begin, eind));
        const regel = delen.length === 1 ? delen[0] : delen.join('');
        delen = [];
        lengte = 0;
        opRegel(regel);
        begin = eind + 1;
      }
      bij(stuk.slice(begin));
    },
    rest() {
      const r = delen.join('');
      delen = [];
      lengte = 0;
      return r;
    },
  };
}

/**
 * Sends one question about conversation `cid` and resolves to the whole answer; `onDeel(deel)`
 * hears each streamed piece of the answer, `signal` aborts the request. `opties.wekker` sets
 * the alarm of the idle limit (a test's own clock).
 */
export async function stelVraag(cid, vraag, historie = [], onDeel, signal, opties = {}) {
  const base = auth.base;
  if (!base) throw fout(START_NOG_OP);
  const zet = typeof opties.wekker === 'function' ? opties.wekker : wekker;
  const eigen = new AbortController();
  const volg = () => eigen.abort();
  if (signal) {
    if (signal.aborted) eigen.abort();
    else signal.addEventListener('abort', volg, { once: true });
  }
  let stil = false;
  let wis = () => {};
  const wacht = () => {
    wis();
    wis = zet(STIL_MS, () => { stil = true; eigen.abort(); });
  };
  // What ends the request when something went wrong: the caller's abort as it came, the idle
  // limit and a broken stream as incomplete, a bound as what it is.
  const uitleg = (e, anders) => {
    if (signal && signal.aborted) return e;
    if (stil) return fout(ONVOLLEDIG);
    if (e && e.grens) return e;
    return fout(anders);
  };
  try {
    wacht();
    let res;
    try {
      res = await fetch(`${base}/api/v1/conversations/${Number(cid)}/chat?stream=1`, {
        method: 'POST',
        headers: { Authorization: `Bearer ${auth.token}`, 'Content-Type': 'application/json', 'X-Tolmare-Versie': WEB_VERSIE },
        body: JSON.stringify({ question: String(vraag ?? ''), history: (historie || []).slice(-MAX_HISTORIE) }),
        signal: eigen.signal,
      });
    } catch (e) {
      throw uitleg(e, ONBEREIKBAAR);
    }
    if (res.status === 401) throw fout(VERBROKEN, { status: 401 });
    if (!res.ok) {
      let data = null;
      try { data = JSON.parse(await res.text()); } catch { data = null; }
      if (stil) throw fout(ONVOLLEDIG);
      const detail = isObject(data) && typeof data.detail === 'string' && data.detail.trim() ? data.detail : '';
      throw fout(detail || `De Zolk gaf status ${res.status}.`, { status: res.status });
    }

    let antwoord = '';
    let slot = null;
    const teLang = () => fout(TE_LANG, { grens: true });
    const regel = (tekst) => {
      const t = tekst.trim();
      if (!t) return;
      let bericht;
      try { bericht = JSON.parse(t); } catch { return; }
      if (!isObject(bericht)) return;
      const deel = tekstOf(bericht.delta);
      if (deel) {
        if (antwoord.length + deel.length > MAX_ANTWOORD) throw teLang();
        antwoord += deel;
        if (onDeel) onDeel(deel);
      }
      if (heeft(bericht, 'ok')) slot = bericht;
    };

    const snijder = regelSnijder(regel, MAX_REGEL, teLang);
    try {
      if (res.body && typeof res.body.getReader === 'function') {
        const lezer = res.body.getReader();
        const decoder = new TextDecoder('utf-8');
        for (;;) {
          const { value, done } = await lezer.read();
          if (done) break;
          wacht();
          snijder.voeg(decoder.decode(value, { stream: true }));
        }
        snijder.voeg(decoder.decode());
      } else {
        snijder.voeg(await res.text());
      }
      // A last line without its line break still counts.
      const laatste = snijder.rest();
      if (!slot && laatste.trim()) regel(laatste);
    } catch (e) {
      eigen.abort();
      throw uitleg(e, ONVOLLEDIG);
    }

    if (!slot) throw fout(ONVOLLEDIG);
    if (slot.ok === false) throw fout(tekstOf(slot.error).trim() ? slot.error : GEEN_ANTWOORD);
    const klaar = tekstOf(slot.answer) || antwoord;
    if (klaar.length > MAX_ANTWOORD) throw fout(TE_LANG);
    // An answer without any text is no answer.
    if (!klaar.trim()) throw fout(GEEN_ANTWOORD);
    return klaar;
  } finally {
    wis();
    if (signal) signal.removeEventListener('abort', volg);
  }
}

let teller = 0;

/**
 * The ask panel for conversation `cid`: `onTranscript(refs)` opens the full transcript, and
 * `sluitbaar` (default true) gives it a close button (an element with `data-sluit`), and
 * `wekker` replaces the idle limit's alarm (see stelVraag). Its history lives with the panel
 * only.
 */
export function chatPaneel({ cid, onTranscript, sluitbaar = true, wekker: eigenWekker } = {}) {
  const id = `chat-vraag-${++teller}`;
  const paneel = el(`<section class="bronpaneel chat" aria-label="Vraag het gesprek">
    <div class="bron-kop">
      <div class="groei"><h2>Vraag het gesprek</h2><p class="sub">Antwoorden gaan alleen over dit gesprek.</p></div>
      ${sluitbaar ? `<button type="button" class="icoon-knop" aria-label="Vraagpaneel sluiten" data-sluit>${icon('sluit')}</button>` : ''}
    </div>
    <div class="chat-berichten" role="log" aria-live="polite" aria-busy="false"></div>
    <form class="chat-invoer veld" novalidate>
      <label class="vo" for="${id}">Stel een vraag over dit gesprek</label>
      <input id="${id}" type="text" placeholder="Stel een vraag over dit gesprek…" autocomplete="off" maxlength="${MAX_VRAAG}">
      <button type="submit" class="knop primair">Versturen</button>
    </form>
    <p class="chat-hint">Controleer het transcript als je twijfelt. <button type="button" class="link-knop">Transcript openen${icon('pijl')}</button></p>
  </section>`);
  const log = paneel.querySelector('.chat-berichten');
  const form = paneel.querySelector('form');
  const veld = form.querySelector('input');
  const knop = form.querySelector('button[type="submit"]');
  const historie = [];
  let bezig = false;
  let afbreken = null;

  const naarEinde = () => { log.scrollTop = log.scrollHeight; };
  // Scrolling asks for a layout of the whole answer: once a frame, never once a piece.
  let eindGepland = false;
  const straksNaarEinde = () => {
    if (eindGepland) return;
    eindGepland = true;
    requestAnimationFrame(() => { eindGepland = false; naarEinde(); });
  };

  // Once the panel left the document, an answer still coming is of no use to anyone.
  let gezien = false;
  const wacht = new MutationObserver(() => {
    if (paneel.isConnected) { gezien = true; return; }
    if (!gezien) return;
    wacht.disconnect();
    if (afbreken) afbreken.abort();
  });
  wacht.observe(document.documentElement, { childList: true, subtree: true });

  paneel.querySelector('.chat-hint .link-knop').addEventListener('click', () => { if (onTranscript) onTranscript([]); });

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const vraag = veld.value.trim();
    if (!vraag || bezig) return;
    bezig = true;
    knop.disabled = true;
    veld.value = '';
    log.append(el(`<div class="bericht vraag">${escapeHtml(vraag)}</div>`));
    const bericht = el('<div class="bericht antwoord"><span class="spinner" aria-hidden="true"></span> Even lezen…</div>');
    log.append(bericht);
    naarEinde();
    log.setAttribute('aria-busy', 'true');
    const handvat = new AbortController();
    afbreken = handvat;
    try {
      let eerste = true;
      // Each piece is added as text of its own; the text drawn so far is never set again.
      const antwoord = await stelVraag(cid, vraag, historie.slice(-MAX_HISTORIE), (deel) => {
        if (eerste) { eerste = false; bericht.replaceChildren(); }
        bericht.append(deel);
        straksNaarEinde();
      }, handvat.signal, { wekker: eigenWekker });
      bericht.replaceChildren(...els(mdToHtml(antwoord)));
      historie.push({ role: 'user', text: vraag }, { role: 'assistant', text: antwoord });
    } catch (err) {
      const tekst = handvat.signal.aborted ? AFGEBROKEN : (err && err.message) || GEEN_ANTWOORD;
      bericht.classList.add('fout');
      bericht.replaceChildren(...els(`${icon('waarschuwing')}<span>${escapeHtml(tekst)}</span>`));
    } finally {
      log.setAttribute('aria-busy', 'false');
      afbreken = null;
      bezig = false;
      knop.disabled = false;
      if (paneel.isConnected) veld.focus();
      naarEinde();
    }
  });

  // The panel is placed by its caller right after it is built; the field gets the focus then.
  queueMicrotask(() => { if (paneel.isConnected) veld.focus(); });
  return paneel;
}
