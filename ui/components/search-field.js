// The search field above a list that filters as the user types.
//
//   const zoek = zoekVeld({ id: 'wb-zoek', label: 'Zoek een woord', maxlength: 80, opZoek: teken });
//   box.append(zoek);
//   function teken() { zoek.toonWis(); const vraag = zoek.input.value; … }
//
// Every keystroke calls `opZoek`; the clear button empties the field, calls `opZoek` and gives the
// focus back to the field. The list's own drawing shows the clear button (`toonWis`), so that a
// value set by code shows it too.

import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';

/** The field; the element carries `input`, `wis` (the clear button) and `toonWis()`. */
export function zoekVeld({ id, label, maxlength = 0, opZoek } = {}) {
  const v = el(`<div class="zoekveld">
    ${icon('zoek')}
    <label class="vo" for="${escapeHtml(id)}">${escapeHtml(label)}</label>
    <input type="search" id="${escapeHtml(id)}" placeholder="${escapeHtml(label)}"${maxlength > 0 ? ` maxlength="${Number(maxlength)}"` : ''} autocomplete="off" spellcheck="false">
    <button type="button" class="icoon-knop" aria-label="Zoekopdracht wissen" hidden>${icon('sluit')}</button>
  </div>`);
  v.input = v.querySelector('input');
  v.wis = v.querySelector('button');
  v.toonWis = () => { v.wis.hidden = !v.input.value; };
  v.input.addEventListener('input', () => opZoek());
  v.wis.addEventListener('click', () => {
    v.input.value = '';
    opZoek();
    v.input.focus();
  });
  return v;
}
