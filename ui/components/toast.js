// Toasts (at most three, each for 5200 ms) and system notifications. The screen lock hands over
// a test that holds both back while the page is locked.

import { escapeHtml } from '../ui.js';
import { invoke } from '../api.js';
import { el } from './dom.js';

const MELDINGEN_SLEUTEL = 'tolmare.notify';
const DUUR_MS = 5200;
const HOOGSTENS = 3;

let grendel = null;

const onderdrukt = () => {
  try {
    return !!(grendel && grendel());
  } catch {
    return false;
  }
};

/** The screen lock's test; anything but a function lifts it. */
export function zetToastGrendel(fn) {
  grendel = typeof fn === 'function' ? fn : null;
}

/** A short message; `soort` "fout" (or "err") marks an error. */
export function toast(tekst, soort = 'info') {
  if (onderdrukt()) return;
  let host = document.querySelector('.toasts');
  if (!host) {
    host = el('<div class="toasts"></div>');
    document.body.append(host);
  }
  while (host.children.length >= HOOGSTENS) host.firstElementChild.remove();
  const fout = soort === 'fout' || soort === 'err';
  const t = el(`<div class="toast${fout ? ' fout' : ''}" role="${fout ? 'alert' : 'status'}">${escapeHtml(tekst)}</div>`);
  host.append(t);
  setTimeout(() => t.remove(), DUUR_MS);
}

/** Whether system notifications are on ("0" is off; anything else or nothing is on). */
export function meldingenAan() {
  try {
    return localStorage.getItem(MELDINGEN_SLEUTEL) !== '0';
  } catch {
    return true;
  }
}

export function zetMeldingen(aan) {
  try {
    localStorage.setItem(MELDINGEN_SLEUTEL, aan ? '1' : '0');
  } catch {
    // The setting stays as it was.
  }
}

/** A native notification, unless held back or switched off; never throws. */
export async function systeemMelding(tekst) {
  try {
    if (onderdrukt() || !meldingenAan()) return;
    await invoke('notify_native', { tekst: String(tekst) });
  } catch {
    // A notification that cannot be shown is no reason to disturb the page.
  }
}
