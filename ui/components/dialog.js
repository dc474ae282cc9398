// In-page dialogs and the bottom sheet. The web view's own alert, confirm and prompt are never
// used. A dialog keeps the focus inside itself, closes on Escape and on a press that both began
// and ended on its backdrop, and gives the focus back to the element that opened it.

import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';

const FOCUSBAAR = 'button, input, select, textarea, a[href], [tabindex]';
const open = [];
let titelTeller = 0;

const focusbaar = (root) =>
  [...root.querySelectorAll(FOCUSBAAR)].filter(
    (n) => !n.disabled && n.getAttribute('tabindex') !== '-1' && n.getClientRects().length > 0,
  );

// Listens only while a dialog is open: every key typed anywhere in the page would pass it.
const toetsVoorDialoog = (e) => {
  const boven = open[open.length - 1];
  if (boven && !e.defaultPrevented) boven.toets(e);
};

/**
 * Shows `achter` (a backdrop whose first child is the dialog) and answers `close(value)`.
 * @param {HTMLElement} achter
 * @param {(value: unknown) => void} onClose
 * @param {{escapeSluit?: boolean}} options
 */
export function openDialoog(achter, onClose, { escapeSluit = true } = {}) {
  const dialoog = achter.firstElementChild;
  dialoog.setAttribute('role', 'dialog');
  dialoog.setAttribute('aria-modal', 'true');
  const opener = document.activeElement;
  let dicht = false;
  let drukOpAchter = false;

  const close = (value) => {
    if (dicht) return;
    dicht = true;
    open.splice(open.indexOf(eigen), 1);
    if (!open.length) document.removeEventListener('keydown', toetsVoorDialoog);
    achter.remove();
    if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    if (onClose) onClose(value);
  };
  const eigen = {
    toets(e) {
      if (e.key === 'Escape') {
        if (!escapeSluit) return;
        e.preventDefault();
        close(undefined);
      } else if (e.key === 'Tab') {
        const lijst = focusbaar(dialoog);
        if (!lijst.length) { e.preventDefault(); return; }
        const i = lijst.indexOf(document.activeElement);
        const volgende = e.shiftKey ? (i <= 0 ? lijst.length - 1 : i - 1) : (i < 0 || i === lijst.length - 1 ? 0 : i + 1);
        e.preventDefault();
        lijst[volgende].focus();
      }
    },
  };
  achter.addEventListener('mousedown', (e) => { drukOpAchter = e.target === achter; });
  achter.addEventListener('click', (e) => {
    const beide = drukOpAchter && e.target === achter;
    drukOpAchter = false;
    if (beide && escapeSluit) close(undefined);
  });
  if (open.push(eigen) === 1) document.addEventListener('keydown', toetsVoorDialoog);
  document.body.append(achter);
  return close;
}

/**
 * A question with a cancel and a confirm button; true only for the confirm button.
 * A dangerous action starts with the focus on cancel, so that one Enter never destroys.
 */
export function bevestig(tekst, { ok = 'Doorgaan', annuleer = 'Annuleren', gevaar = false, titel } = {}) {
  const id = `dialoog-titel-${++titelTeller}`;
  const kop = titel ? `<h2 id="${id}">${escapeHtml(titel)}</h2>` : '';
  const achter = el(`<div class="dialoog-achter">
    <div class="dialoog" aria-labelledby="${id}"${titel ? ` aria-describedby="${id}-tekst"` : ''}>
      ${kop}<p class="dialoog-tekst" id="${titel ? `${id}-tekst` : id}">${escapeHtml(tekst)}</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-antwoord="nee">${escapeHtml(annuleer)}</button>
        <button type="button" class="knop ${gevaar ? 'gevaar' : 'primair'}" data-antwoord="ja">${escapeHtml(ok)}</button>
      </div>
    </div>
  </div>`);
  return new Promise((resolve) => {
    const close = openDialoog(achter, (v) => resolve(v === true));
    const [nee, ja] = achter.querySelectorAll('[data-antwoord]');
    nee.addEventListener('click', () => close(false));
    ja.addEventListener('click', () => close(true));
    (gevaar ? nee : ja).focus();
  });
}

/** Asks for one line of text; the trimmed text, or null when it is empty or cancelled. */
export function vraagTekst(titel, { placeholder, ok = 'Opslaan', waarde, maxlength = 0, hulp } = {}) {
  const id = `dialoog-titel-${++titelTeller}`;
  const achter = el(`<div class="dialoog-achter">
    <form class="dialoog" aria-labelledby="${id}" novalidate>
      <h2 id="${id}">${escapeHtml(titel)}</h2>
      <div class="veld">
        <label class="vo" for="${id}-invoer">${escapeHtml(titel)}</label>
        <input id="${id}-invoer" type="text" autocomplete="off" spellcheck="false"${placeholder ? ` placeholder="${escapeHtml(placeholder)}"` : ''}${waarde !== undefined && waarde !== null ? ` value="${escapeHtml(waarde)}"` : ''}${maxlength > 0 ? ` maxlength="${Number(maxlength)}"` : ''}${hulp ? ` aria-describedby="${id}-hulp"` : ''}>
        ${hulp ? `<p class="hulp" id="${id}-hulp">${escapeHtml(hulp)}</p>` : ''}
      </div>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-antwoord="nee">Annuleren</button>
        <button type="submit" class="knop primair">${escapeHtml(ok)}</button>
      </div>
    </form>
  </div>`);
  return new Promise((resolve) => {
    const invoer = achter.querySelector('input');
    const close = openDialoog(achter, (v) => resolve(typeof v === 'string' && v ? v : null));
    achter.querySelector('[data-antwoord="nee"]').addEventListener('click', () => close(null));
    achter.querySelector('form').addEventListener('submit', (e) => {
      e.preventDefault();
      close(invoer.value.trim());
    });
    invoer.focus();
  });
}

/**
 * The bottom sheet around `inhoud` (an element); true when closed by its button or by an element
 * of the content with `data-sluit`, null on Escape or the backdrop.
 */
export function openBlad(inhoud, { sluitTekst = 'Sluiten en verder nakijken', titel = 'Bron' } = {}) {
  const achter = el(`<div class="blad-achter">
    <div class="blad" aria-label="${escapeHtml(titel)}">
      <div class="greep" aria-hidden="true"></div>
      <button type="button" class="knop primair breed" data-blad-sluit>${escapeHtml(sluitTekst)}${icon('pijl')}</button>
    </div>
  </div>`);
  const blad = achter.firstElementChild;
  const knop = blad.querySelector('[data-blad-sluit]');
  if (inhoud) blad.insertBefore(inhoud, knop);
  return new Promise((resolve) => {
    const close = openDialoog(achter, (v) => resolve(v === true ? true : null));
    knop.addEventListener('click', () => close(true));
    blad.addEventListener('click', (e) => {
      if (e.target instanceof Element && e.target.closest('[data-sluit]') && blad.contains(e.target)) close(true);
    });
    // The button stands below the content: the sheet opens at its top all the same.
    knop.focus({ preventScroll: true });
  });
}
