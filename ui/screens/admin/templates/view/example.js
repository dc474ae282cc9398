// The template editor's example beside the list: a plainly fictitious report of today in the
// outline being edited, one block per section.

import { escapeHtml } from '../../../../ui.js';
import { datumLang } from '../../../../words/dates.js';
import { $, el, vul } from '../../../../components/dom.js';
import { NAAMLOOS, typeLabel, voorbeeldTekst } from '../rules.js';

export function voorbeeldVak(c) {
  const { st } = c;
  const element = el(`<aside class="sj-voorbeeld">
      <h2>Voorbeeld</h2>
      <p class="etiket">Fictieve voorbeeldtekst</p>
      <article class="sj-doc" aria-label="Fictief voorbeeld van het verslag"></article>
    </aside>`);
  const doc = $('.sj-doc', element);

  function teken() {
    const kopHtml = `<p class="datum-etiket">${escapeHtml(datumLang(new Date(), { weekdag: true }))}</p>
      <h3 class="sj-doc-titel">${escapeHtml(typeLabel(st.ctype))}</h3>`;
    if (!st.geladen || !st.werk.length) {
      vul(doc, ...el(`<div>${kopHtml}<p class="sj-doc-leeg">Voeg een onderdeel toe om hier een voorbeeld te zien.</p></div>`).children);
      return;
    }
    const blokken = st.werk.map((s, i) => {
      const voorbeeld = voorbeeldTekst(s, i);
      const titel = s.title.trim();
      return `<section class="sj-doc-blok">
        <h4${titel ? '' : ' class="sj-naamloos"'}>${escapeHtml(titel || NAAMLOOS)}</h4>
        ${Array.isArray(voorbeeld) ? `<ul>${voorbeeld.map((x) => `<li>${escapeHtml(x)}</li>`).join('')}</ul>` : `<p>${escapeHtml(voorbeeld)}</p>`}
      </section>`;
    }).join('');
    vul(doc, ...el(`<div>${kopHtml}${blokken}</div>`).children);
  }

  return { element, teken };
}
