// The states a screen shows instead of its content: empty, failed, not connected and loading,
// and the one test of whether an error means that the Zolk cannot be reached.

import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';

const NETWERK = ['failed to fetch', 'networkerror', 'load failed', 'network request failed', 'abort', 'niet bereikbaar', 'start nog op'];

/** True for the gateway's 502 and the 503/504 of a station in between, and for a request without answer. */
export function isNetwerkFout(e) {
  if (e && [502, 503, 504].includes(e.status)) return true;
  const tekst = String((e && e.message) || '').toLowerCase();
  return !tekst || NETWERK.some((n) => tekst.includes(n));
}

/** The user's wording of an error; never a stack trace. */
export function netteFout(e) {
  if (isNetwerkFout(e)) return 'De Zolk is op dit moment niet bereikbaar.';
  return String(e && e.message);
}

const knop = (tekst, fn) => {
  const k = el(`<button type="button" class="knop primair">${escapeHtml(tekst)}</button>`);
  k.addEventListener('click', () => fn());
  return k;
};

export function leegToestand({ titel, tekst, actie, icoon = 'document', uitnodiging = false } = {}) {
  const t = el(`<div class="toestand${uitnodiging ? ' uitnodiging' : ''}">
    ${icon(icoon, 'groot')}
    ${titel ? `<h2>${escapeHtml(titel)}</h2>` : ''}
    ${tekst ? `<p>${escapeHtml(tekst)}</p>` : ''}
  </div>`);
  if (actie) t.append(actie);
  return t;
}

export function foutToestand({ titel = 'Dat lukte niet', fout, behouden, herstel, herstelTekst = 'Opnieuw proberen' } = {}) {
  const t = el(`<div class="toestand fout" role="alert">
    ${icon('waarschuwing', 'groot')}
    <h2>${escapeHtml(titel)}</h2>
    <p>${escapeHtml(netteFout(fout))}${behouden ? ` ${escapeHtml(behouden)}` : ''}</p>
  </div>`);
  if (herstel) t.append(knop(herstelTekst, herstel));
  return t;
}

export function nietVerbondenToestand({ tekst = 'Geen verbinding met de Zolk. Wat je hier ziet is de laatst bekende stand.', herstel } = {}) {
  const t = el(`<div class="toestand niet-verbonden" role="status">
    ${icon('verbinding', 'groot')}
    <h2>Geen verbinding met de Zolk</h2>
    <p>${escapeHtml(tekst)}</p>
  </div>`);
  if (herstel) t.append(knop('Opnieuw verbinden', herstel));
  return t;
}

/**
 * After 200 ms, and only while `host` is on the page, still current and still without content,
 * fills it with a loading skeleton. Answers the timer, which the caller cancels once its content
 * is there.
 */
export function skeletStraks(host, nogActueel) {
  return setTimeout(() => {
    if (!host.isConnected || (nogActueel && !nogActueel()) || host.childElementCount > 0) return;
    host.append(el(`<div class="skelet-groep" role="status" aria-busy="true" aria-label="Laden">
      <div class="skelet titel"></div>
      <div class="skelet regel"></div>
      <div class="skelet regel kort"></div>
      <div class="skelet regel"></div>
      <div class="skelet regel kort"></div>
    </div>`));
  }, 200);
}
