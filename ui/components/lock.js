// The screen lock: a curtain against people looking over the user's shoulder, not a second
// factor. While locked everything else is inert and invisible, toasts and notifications are
// dropped and the focus stays inside the lock. The PIN is checked by the Zolk only; the page
// keeps no copy of it, and without a connection nobody gets past the lock.

import { api } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { abonneer, statusTekst } from '../state/connection.js';
import { bezigeKnop } from './busy-button.js';
import { openBlad } from './dialog.js';
import { $, el } from './dom.js';
import { geldigePin, PIN_FOUT, pinVeld } from './pin-field.js';
import { isNetwerkFout, netteFout } from './state-view.js';
import { zetToastGrendel } from './toast.js';

export const INACTIVITEIT_MS = 600000;
const ACTIVITEIT = ['pointerdown', 'keydown', 'wheel', 'touchstart'];
const FOCUSBAAR = 'button, input, [tabindex]';

let gebruiker = null;
let appEl = null;
let organisatie = '';
let opnameLoopt = () => false;
let naOntgrendelen = () => {};
let slot = null;
let timer = null;
let luistert = false;
const inertGemaakt = [];
let stopStatus = null;

export const pinVergrendelingActief = () => !!gebruiker && gebruiker.pin_required === true && gebruiker.heeft_pin === true;
export const vergrendeld = () => slot !== null;

/** Stores the user and the page's hooks, and locks at once (`meteen`) or starts the idle timer. */
export function startVergrendeling({ me, app, organisatie: org = '', opnameLoopt: loopt, naOntgrendelen: na, meteen = true } = {}) {
  gebruiker = me || null;
  appEl = app || null;
  organisatie = typeof org === 'string' ? org : '';
  if (typeof loopt === 'function') opnameLoopt = loopt;
  if (typeof na === 'function') naOntgrendelen = na;
  if (!gebruiker || gebruiker.pin_required !== true) return;
  if (!luistert) {
    // Scrolling counts: reading a long report with the wheel alone does not lock the page.
    for (const ev of ACTIVITEIT) document.addEventListener(ev, resetInactiviteit, { passive: true });
    luistert = true;
  }
  if (gebruiker.heeft_pin === true && meteen) vergrendel();
  if (!vergrendeld()) resetInactiviteit();
}

export function zetHeeftPin(v) {
  if (gebruiker) gebruiker.heeft_pin = !!v;
  resetInactiviteit();
}

export function resetInactiviteit() {
  clearTimeout(timer);
  timer = null;
  if (!pinVergrendelingActief() || vergrendeld()) return;
  timer = setTimeout(() => {
    timer = null;
    // The page never locks in the middle of a conversation.
    if (opnameLoopt()) resetInactiviteit();
    else vergrendel();
  }, INACTIVITEIT_MS);
}

const statusRegel = (status) => {
  if (status === 'lokaal' || status === 'op_afstand') return `Verbonden met ${organisatie || 'jullie Zolk'}`;
  if (status === 'niet_verbonden') return 'Geen verbinding met de Zolk — ontgrendelen kan zodra de verbinding terug is.';
  return statusTekst(status);
};

function hulpBlad() {
  openBlad(el(`<div class="hulp-inhoud">
    <h2>Pincode vergeten?</h2>
    <p>Je beheerder kan een nieuwe pincode voor je instellen bij <strong>Medewerkers</strong>. Daarna kies je zelf een andere bij Instellingen › Vergrendeling.</p>
    <h3>Let op</h3>
    <p>Na vijf verkeerde pogingen wordt dit apparaat ontkoppeld. Je verslagen op de Zolk blijven bewaard; je hebt dan wel een nieuw koppelbericht nodig.</p>
  </div>`), { titel: 'Pincode vergeten', sluitTekst: 'Terug' });
}

function bouwSlot() {
  const voornaam = String((gebruiker && gebruiker.name) ?? '').trim().split(/\s+/)[0];
  const s = el(`<div class="lock-scherm" role="dialog" aria-modal="true" aria-labelledby="lock-titel">
    <header class="topbalk"><div class="topbalk-in">
      <span class="woordmerk groen">tolmare</span>
      <div class="topbalk-rechts"><button type="button" class="link-knop kop-hulp">${icon('hulp')}<span>Hulp</span></button></div>
    </div></header>
    <main class="lock-midden">
      <div class="lock-kaart">
        <span class="lock-icoon">${icon('slot', 'groot')}</span>
        <h1 id="lock-titel">Welkom terug${voornaam ? `, ${escapeHtml(voornaam)}` : ''}</h1>
        <p class="lock-sub">Vul je pincode in om verder te werken.</p>
        <form class="lock-form" novalidate></form>
        <p class="lock-vergeten"><button type="button" class="link-knop">Pincode vergeten?</button> <span class="tekst-2">Je beheerder kan je helpen.</span></p>
      </div>
    </main>
    <footer class="lock-voet">
      <p class="lock-verbonden">${icon('schild')}<span class="lock-status">${escapeHtml(statusRegel('lokaal'))}</span></p>
      <p class="klein tekst-2">Je apparaat blijft gekoppeld.</p>
    </footer>
  </div>`);
  const pin = pinVeld({ label: 'Pincode', id: 'lock-pin', extra: 'aria-describedby="lock-pin-fout"' });
  $('.veld-fout', pin).setAttribute('role', 'alert');
  const knop = el(`<button type="submit" class="knop primair breed">Ontgrendelen${icon('pijl')}</button>`);
  const form = $('.lock-form', s);
  form.append(pin, knop);

  const toonFout = (tekst) => {
    pin.zetFout(tekst);
    pin.input.value = '';
    pin.input.focus();
  };
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (knop.disabled) return;
    const code = pin.input.value.trim();
    if (!geldigePin(code)) {
      toonFout(PIN_FOUT);
      return;
    }
    await bezigeKnop(knop, async () => {
      try {
        await api.post('/api/v1/pin/verify', { pin: code });
        ontgrendel();
      } catch (fout) {
        // A 401 has started the transport's revoked flow; the page reloads into pairing.
        toonFout(isNetwerkFout(fout)
          ? 'Ontgrendelen lukt alleen met verbinding met de Zolk. Tolmare probeert opnieuw te verbinden; probeer het zo nog eens.'
          : netteFout(fout));
      }
    });
  });
  for (const b of [$('.kop-hulp', s), $('.lock-vergeten button', s)]) b.addEventListener('click', hulpBlad);
  s.pin = pin.input;
  return s;
}

// Tab and Shift+Tab go round the lock's own controls, unless its help sheet is open (which
// keeps the focus itself); Escape closes nothing behind the lock.
function kooi(e) {
  if (!slot || (e.key !== 'Tab' && e.key !== 'Escape')) return;
  if (document.querySelector('body > .blad-achter:not([inert])')) return;
  e.preventDefault();
  if (e.key === 'Escape') return;
  const lijst = [...slot.querySelectorAll(FOCUSBAAR)].filter((n) => !n.disabled && n.getAttribute('tabindex') !== '-1');
  if (!lijst.length) return;
  const i = lijst.indexOf(document.activeElement);
  const volgende = e.shiftKey ? (i <= 0 ? lijst.length - 1 : i - 1) : (i < 0 || i === lijst.length - 1 ? 0 : i + 1);
  lijst[volgende].focus();
}

/** Shows the lock; nothing when it is shown, not active, or a recording runs. */
export function vergrendel() {
  if (slot || !pinVergrendelingActief() || opnameLoopt()) return;
  clearTimeout(timer);
  timer = null;
  slot = bouwSlot();
  for (const kind of [...document.body.children]) {
    if (kind.inert) continue;
    kind.inert = true;
    kind.setAttribute('aria-hidden', 'true');
    inertGemaakt.push(kind);
  }
  if (appEl) appEl.hidden = true;
  document.body.append(slot);
  zetToastGrendel(() => true);
  document.body.classList.add('vergrendeld');
  document.addEventListener('keydown', kooi, true);
  const regel = $('.lock-status', slot);
  const s = slot;
  stopStatus = abonneer((status) => {
    regel.textContent = statusRegel(status);
    s.classList.toggle('geen-verbinding', status === 'niet_verbonden');
  });
  slot.pin.focus();
}

function ontgrendel() {
  if (!slot) return;
  slot.remove();
  slot = null;
  if (stopStatus) stopStatus();
  stopStatus = null;
  document.removeEventListener('keydown', kooi, true);
  for (const kind of inertGemaakt.splice(0)) {
    if (!kind.isConnected) continue;
    kind.inert = false;
    kind.removeAttribute('aria-hidden');
  }
  if (appEl) appEl.hidden = false;
  document.body.classList.remove('vergrendeld');
  zetToastGrendel(null);
  resetInactiviteit();
  try {
    naOntgrendelen();
  } catch (e) {
    console.error(e);
  }
}
