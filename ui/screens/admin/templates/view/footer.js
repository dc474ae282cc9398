// The template editor's footer: the note that a template holds for new reports, the status line
// and the buttons to revert and to save.

import { icon } from '../../../../icons.js';
import { $, el } from '../../../../components/dom.js';

export function voetVak(c) {
  const { st } = c;
  const element = el(`<div class="sj-voet" hidden>
    <p class="sj-geldt">${icon('info')}<span>Geldt voor nieuwe verslagen. Bestaande verslagen veranderen niet.</span></p>
    <div class="sj-voet-rechts">
      <p class="sj-status" aria-live="polite"></p>
      <button type="button" class="link-knop" data-terug hidden>Terugdraaien</button>
      <button type="button" class="knop primair" data-opslaan disabled>Wijzigingen opslaan</button>
    </div>
  </div>`);
  const status = $('.sj-status', element);
  const terug = $('[data-terug]', element);
  const opslaan = $('[data-opslaan]', element);
  opslaan.addEventListener('click', c.bewaar);
  terug.addEventListener('click', c.terugdraaien);

  function teken() {
    element.hidden = !st.geladen;
    const v = c.vuil();
    opslaan.disabled = !v || st.bewaart;
    opslaan.textContent = st.bewaart ? 'Opslaan…' : 'Wijzigingen opslaan';
    terug.hidden = !v || st.bewaart;
    status.textContent = st.status.tekst;
    status.classList.toggle('fout', st.status.fout);
    status.classList.toggle('vuil', !st.status.fout && v);
    if (st.status.fout) status.setAttribute('role', 'alert');
    else status.removeAttribute('role');
  }

  return { element, teken, opslaan, terug };
}
