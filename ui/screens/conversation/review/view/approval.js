// The approval's dialog: what is approved, the conversation's date and what the retention
// policy then does with the recording.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { dagMaand } from '../../../../words/dates.js';
import { beleidTekst } from '../../../../words/retention.js';
import { openDialoog } from '../../../../components/dialog.js';
import { el } from '../../../../components/dom.js';
import { volgnummer } from '../ctrl.js';

/** Asks to approve the review's report; answers true for "Goedkeuren". */
export function goedkeurDialoog(ctrl) {
  const { c } = ctrl;
  const kop = `goedkeur-kop-${volgnummer()}`;
  const datum = dagMaand(c.started_at);
  const achter = el(`<div class="dialoog-achter">
    <div class="dialoog goedkeur-dialoog" aria-labelledby="${kop}">
      <div class="dialoog-kop"><h2 id="${kop}">Verslag goedkeuren?</h2><button type="button" class="icoon-knop" aria-label="Sluiten" data-nee>${icon('sluit')}</button></div>
      <p class="dialoog-tekst">Je hebt alle onderdelen nagekeken. Na goedkeuring kun je het verslag kopiëren of downloaden.</p>
      <div class="goedkeur-item">${icon('document')}<span class="groei">${escapeHtml(ctrl.titel())}${datum ? ` <span class="punt" aria-hidden="true">·</span> ${escapeHtml(datum)}` : ''}</span></div>
      <div class="melding aandacht">${icon('info')}<p>${escapeHtml(beleidTekst(c.policy, c.audio_deleted_at))}</p></div>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-nee>Terug naar verslag</button>
        <button type="button" class="knop primair" data-ja>Goedkeuren</button>
      </div>
    </div>
  </div>`);
  return new Promise((resolve) => {
    const sluit = openDialoog(achter, (v) => resolve(v === true));
    for (const nee of achter.querySelectorAll('[data-nee]')) nee.addEventListener('click', () => sluit(false));
    achter.querySelector('[data-ja]').addEventListener('click', () => sluit(true));
    achter.querySelector('.dialoog-knoppen [data-nee]').focus();
  });
}
