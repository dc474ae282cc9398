// The retention policy's controls: a row with its title, subtitle, warning and error, a select,
// a days field, a switch saved as one policy key, and a titled group of rows. Their ids are
// numbered across the screen.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { $, $$, el, els, vul } from '../../../../components/dom.js';
import { schakelaar } from '../../../../components/field.js';

let teller = 0;
/** The next number of the screen's ids. */
export const volgendNummer = () => ++teller;

/** A row of the screen: title, subtitle, warning and error under the title, controls on the right. */
export function maakRij({ titel, sub = '', waarschuwing = '', titelVoor = '' }) {
  const id = `bb-${volgendNummer()}`;
  const r = el(`<div class="instelling bb-rij">
    <div class="groei">
      ${titelVoor
        ? `<label class="instelling-titel" id="${id}-titel" for="${titelVoor}">${escapeHtml(titel)}</label>`
        : `<span class="instelling-titel" id="${id}-titel">${escapeHtml(titel)}</span>`}
      <p class="instelling-sub" id="${id}-sub">${escapeHtml(sub)}</p>
      ${waarschuwing ? `<p class="bb-waarschuwing" hidden>${icon('waarschuwing')}<span>${escapeHtml(waarschuwing)}</span></p>` : ''}
      <p class="bb-fout" id="${id}-fout" role="alert" hidden></p>
    </div>
    <div class="instelling-rechts"></div>
  </div>`);
  const fout = $('.bb-fout', r);
  r.rechts = $('.instelling-rechts', r);
  r.sub = $('.instelling-sub', r);
  r.waarschuwing = $('.bb-waarschuwing', r);
  // Shows (a text) or clears (empty) the row's error, linked to `velden` (default: all of the row's).
  r.zetFout = (tekst, velden) => {
    const alle = $$('input, select', r.rechts);
    for (const v of alle) {
      v.removeAttribute('aria-invalid');
      const ids = (v.getAttribute('aria-describedby') || '').split(/\s+/).filter((x) => x && x !== fout.id);
      if (ids.length) v.setAttribute('aria-describedby', ids.join(' '));
      else v.removeAttribute('aria-describedby');
    }
    if (!tekst) {
      fout.hidden = true;
      fout.replaceChildren();
      return;
    }
    vul(fout, els(`${icon('waarschuwing')}<span>${escapeHtml(tekst)}</span>`));
    fout.hidden = false;
    for (const v of [velden || alle].flat().filter(Boolean)) {
      v.setAttribute('aria-invalid', 'true');
      const ids = (v.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
      v.setAttribute('aria-describedby', [...ids, fout.id].join(' '));
    }
  };
  return r;
}

/** A select of `keuzes` ({waarde, label}) labelled `label`. */
export function keuzeLijst(label, keuzes) {
  const s = el(`<select class="keuze bb-select" aria-label="${escapeHtml(label)}"></select>`);
  for (const k of keuzes) s.append(el(`<option value="${escapeHtml(k.waarde)}">${escapeHtml(k.label)}</option>`));
  return s;
}

// A days field. Text the engine cannot read as a number leaves its value empty, so no change
// event comes when it was empty before: leaving the field then reports it as a change too.
export function dagenVeld(label, min) {
  const id = `bb-dagen-${volgendNummer()}`;
  const v = el(`<span class="bb-dagen">
    <label class="vo" for="${id}">${escapeHtml(label)}</label>
    <input type="number" id="${id}" min="${min}" step="1" inputmode="numeric">
    <span aria-hidden="true">dagen</span>
  </span>`);
  v.input = $('input', v);
  let gemeld = false;
  v.input.addEventListener('change', () => { gemeld = true; });
  v.input.addEventListener('focus', () => { gemeld = false; });
  v.input.addEventListener('blur', () => {
    if (!gemeld && v.input.validity.badInput) v.input.dispatchEvent(new Event('change'));
  });
  return v;
}

/** A switch saved at once as the policy key `key`; `stand()` answers what the Zolk holds. */
export const beleidSchakelaar = (c, key, label, uitleg, stand) => schakelaar({
  label, uitleg, aan: stand(),
  onWissel: (aan, invoer) => {
    // Afterwards the switch shows what the Zolk holds: a change refused meanwhile put it back.
    c.wijziging(() => { invoer.checked = stand(); }, async () => {
      await c.bewaar(key, aan, null);
      invoer.checked = stand();
    });
  },
});

/** A titled group of rows; empty places (null) are left out. */
export const groep = (titel, ...inhoud) => {
  const g = el(`<section class="instelling-groep"><h2>${escapeHtml(titel)}</h2></section>`);
  g.append(...inhoud.filter(Boolean));
  return g;
};
