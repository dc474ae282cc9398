// Form fields and switches. `attrs` and `rechts` are inserted as markup unchanged: callers pass
// only fixed texts there; server and user data go through `waarde` and `placeholder`.

import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, els, vul } from './dom.js';

let teller = 0;
const nieuwId = () => `veld-${++teller}`;

/** A labelled field; the element carries `input` and `zetFout(tekst)`. */
export function veld({ label = '', id, type = 'text', waarde = '', placeholder = '', hulp = '', attrs = '', rechts = '', textarea = false } = {}) {
  const vid = id || nieuwId();
  const gemeen = `id="${escapeHtml(vid)}"${placeholder ? ` placeholder="${escapeHtml(placeholder)}"` : ''}${hulp ? ` aria-describedby="${escapeHtml(vid)}-hulp"` : ''}${attrs ? ` ${attrs}` : ''}`;
  const invoer = textarea
    ? `<textarea ${gemeen}>${escapeHtml(waarde)}</textarea>`
    : `<input type="${escapeHtml(type)}" value="${escapeHtml(waarde)}" ${gemeen}>`;
  const v = el(`<div class="veld">
    <div class="label-rij"><label for="${escapeHtml(vid)}">${escapeHtml(label)}</label>${rechts}</div>
    ${invoer}
    ${hulp ? `<p class="hulp" id="${escapeHtml(vid)}-hulp">${escapeHtml(hulp)}</p>` : ''}
    <p class="veld-fout" id="${escapeHtml(vid)}-fout" hidden></p>
  </div>`);
  v.input = v.querySelector(textarea ? 'textarea' : ':scope > input');
  v.zetFout = (tekst) => zetVeldFout(v, tekst);
  return v;
}

/** Shows (a text) or clears (empty) the field's error. */
export function zetVeldFout(veldEl, tekst) {
  const regel = veldEl.querySelector('.veld-fout');
  const invoer = veldEl.input || veldEl.querySelector('input, textarea, select');
  if (tekst) {
    vul(regel, els(`${icon('waarschuwing')}<span>${escapeHtml(tekst)}</span>`));
    regel.hidden = false;
    veldEl.classList.add('fout');
    invoer.setAttribute('aria-invalid', 'true');
    const ids = (invoer.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
    if (!ids.includes(regel.id)) invoer.setAttribute('aria-describedby', [...ids, regel.id].join(' '));
  } else {
    regel.hidden = true;
    regel.replaceChildren();
    veldEl.classList.remove('fout');
    invoer.removeAttribute('aria-invalid');
  }
}

/** An on/off switch: a checkbox with the switch role; the element carries `input`. */
export function schakelKnop({ id, label = '', labelId = '', aan = false } = {}) {
  const sid = id || nieuwId();
  const naam = labelId ? `aria-labelledby="${escapeHtml(labelId)}"` : `aria-label="${escapeHtml(label)}"`;
  const s = el(`<label class="schakel">
    <input type="checkbox" role="switch" class="schakel-invoer" id="${escapeHtml(sid)}" ${naam}${aan ? ' checked' : ''}>
    <span class="schakel-stand" aria-hidden="true"><span class="schakel-aan">Aan</span><span class="schakel-uit">Uit</span></span>
  </label>`);
  s.input = s.querySelector('input');
  return s;
}

/** A settings row: title, optional explanation and a switch; `onWissel(aan, checkbox)` on every change. */
export function schakelaar({ label, uitleg = '', aan = false, onWissel } = {}) {
  const sid = nieuwId();
  const rij = el(`<div class="schakelaar">
    <div class="groei">
      <label class="instelling-titel" id="${sid}-titel" for="${sid}">${escapeHtml(label)}</label>
      ${uitleg ? `<p class="instelling-sub" id="${sid}-uitleg">${escapeHtml(uitleg)}</p>` : ''}
    </div>
  </div>`);
  const knop = schakelKnop({ id: sid, labelId: `${sid}-titel`, aan });
  if (uitleg) knop.input.setAttribute('aria-describedby', `${sid}-uitleg`);
  rij.append(knop);
  rij.input = knop.input;
  knop.input.addEventListener('change', () => {
    if (onWissel) onWissel(knop.input.checked, knop.input);
  });
  return rij;
}
