// The template editor's left column: the type to edit, the list of sections (or the state of
// loading it) with the button that adds one, and the spoken announcement of a move.

import { CONV_TYPES, escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { $, el, vul } from '../../../../components/dom.js';
import { laadFout } from '../../../../components/guarded-load.js';
import { leegToestand } from '../../../../components/state-view.js';
import { MAX_SECTIES } from '../rules.js';
import { sectieRij } from './section.js';

export function editorVak(c) {
  const { st } = c;
  const element = el(`<section class="sj-editor" aria-label="Onderdelen van het sjabloon">
      <div class="veld sj-type">
        <div class="label-rij"><label for="sj-type">Gesprekstype</label></div>
        <select id="sj-type">${CONV_TYPES.map((t) => `<option value="${escapeHtml(t.key)}">${escapeHtml(t.label)}</option>`).join('')}</select>
      </div>
      <div class="sj-kop-onderdelen"><h2>Onderdelen</h2><p class="hulp">Sleep de onderdelen om de volgorde te wijzigen.</p></div>
      <div class="sj-lijst-vak"></div>
      <p class="vo" aria-live="polite" data-aankondiging></p>
    </section>`);
  const typeKeuze = $('#sj-type', element);
  const vak = $('.sj-lijst-vak', element);
  const aankondiging = $('[data-aankondiging]', element);
  const rijVan = (sleutel) => $(`.sj-rij[data-sleutel="${sleutel}"]`, vak);

  typeKeuze.addEventListener('change', () => c.wisselType(typeKeuze.value));

  function teken() {
    const ol = el('<ol class="sj-lijst"></ol>');
    ol.append(...st.werk.map((s, i) => sectieRij(c, s, i, { vak, rijVan })));
    const onder = st.werk.length >= MAX_SECTIES
      ? el(`<p class="sj-max tekst-2">Het maximum van ${MAX_SECTIES} onderdelen is bereikt.</p>`)
      : el(`<button type="button" class="link-knop sj-toevoeg">${icon('plus')}<span>Onderdeel toevoegen</span></button>`);
    if (onder.matches('button')) onder.addEventListener('click', c.voegToe);
    vul(vak, ol, onder);
  }

  return {
    element,
    typeKeuze,
    teken,
    laadt: () => vul(vak, el('<p class="tekst-2" role="status">Sjabloon laden…</p>')),
    geenSjabloon() {
      const begin = el('<button type="button" class="knop primair">Standaardopzet beginnen</button>');
      begin.addEventListener('click', c.begin);
      vul(vak, leegToestand({ titel: 'Nog geen sjabloon voor dit type', tekst: 'Begin met één onderdeel en bouw de opzet van daaruit op.', icoon: 'sjablonen', actie: begin }));
    },
    laadFout: (e, opnieuw) => vul(vak, laadFout(e, { titel: 'Het sjabloon kon niet worden geladen', behouden: 'Het sjabloon op de Zolk is niet aangeraakt.', herstel: opnieuw })),
    // While a save runs the list takes no input.
    zetBezig(bezig) {
      element.inert = bezig;
      element.setAttribute('aria-busy', String(bezig));
      typeKeuze.disabled = bezig;
    },
    kondigAan: (tekst) => { aankondiging.textContent = tekst; },
    rijKnop: (sleutel) => $('.sj-rij-knop', rijVan(sleutel)),
    pijl: (sleutel, soort) => $(`.${soort}`, rijVan(sleutel)),
    naamInvoer: (sleutel) => $('.sj-paneel input', rijVan(sleutel)),
    instructieInvoer: (sleutel) => $('.sj-paneel textarea', rijVan(sleutel)),
    toevoegKnop: () => $('.sj-toevoeg', vak),
  };
}
