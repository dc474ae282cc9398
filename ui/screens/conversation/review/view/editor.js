// The section editor, one open at a time: a text field in place of the section's text and
// actions, with "Klaar" and "Annuleren".

import { escapeHtml } from '../../../../ui.js';
import { el } from '../../../../components/dom.js';
import { tekstVan } from '../../../../components/report-document.js';
import { volgnummer } from '../ctrl.js';
import { focusOp, vindSectie } from './document.js';

const eigen = (m, k) => Object.prototype.hasOwnProperty.call(m, k);

const sluitEditorEl = (editor) => {
  const sectie = editor.closest('.onderdeel');
  editor.remove();
  if (!sectie) return;
  sectie.querySelector('.onderdeel-tekst').hidden = false;
  const acties = sectie.querySelector('.onderdeel-acties');
  acties.hidden = acties.childElementCount === 0;
};

/** The editor of the review's sections in `w.body`. Answers { open(id, focus) }. */
export function sectieEditor(ctrl, w) {
  function open(id, focus) {
    const o = ctrl.teKeuren.find((x) => x.id === id);
    const sectie = vindSectie(w.body, id);
    if (!o || !sectie) return;
    for (const ander of w.body.querySelectorAll('.onderdeel-editor')) sluitEditorEl(ander);
    ctrl.bewerk(id);
    const r = ctrl.secties()[id];
    const start = eigen(ctrl.concept, id) ? ctrl.concept[id] : r && typeof r.text === 'string' ? r.text : tekstVan(o);
    const veldId = `sectie-editor-${volgnummer()}`;
    const editor = el(`<div class="onderdeel-editor veld">
      <label class="vo" for="${veldId}">${escapeHtml(`Tekst van ${o.titel}`)}</label>
      <textarea id="${veldId}" rows="${Math.max(3, start.split('\n').length + 1)}" maxlength="20000"></textarea>
      <div class="editor-knoppen knop-rij">
        <button type="button" class="knop primair klein" data-klaar>Klaar</button>
        <button type="button" class="knop omlijnd klein" data-annuleer>Annuleren</button>
      </div>
      <p class="hulp">Bronnen gelden alleen voor tekst die je niet veranderde.</p>
    </div>`);
    const veld = editor.querySelector('textarea');
    veld.value = start;
    // A long text's value is built anew on each read: once per key.
    veld.addEventListener('input', () => ctrl.typ(id, veld.value));
    editor.querySelector('[data-klaar]').addEventListener('click', () => {
      // A refused change keeps the editor and what was typed in it.
      if (ctrl.klaar(o, veld.value)) focusOp(w.body, id, 'check');
    });
    editor.querySelector('[data-annuleer]').addEventListener('click', () => {
      ctrl.annuleer(id);
      sluitEditorEl(editor);
      focusOp(w.body, id, 'bewerk');
    });
    sectie.querySelector('.onderdeel-tekst').hidden = true;
    sectie.querySelector('.onderdeel-acties').hidden = true;
    sectie.append(editor);
    if (!focus) return;
    veld.focus();
    // Whole, above the footer that stays at the bottom of the view.
    const voet = document.querySelector('.werk-voet');
    editor.style.scrollMarginBottom = `${voet ? voet.offsetHeight : 0}px`;
    editor.scrollIntoView({ block: 'nearest' });
  }

  return { open };
}
