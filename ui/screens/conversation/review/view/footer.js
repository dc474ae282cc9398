// The review's footer, in view at the bottom: how many sections are reviewed, one progress
// segment per section, and "Verslag goedkeuren" with the reason it waits.

import { icon } from '../../../../icons.js';
import { el } from '../../../../components/dom.js';
import { allesNagekeken, reviewGeblokkeerd } from '../../../../state/review.js';
import { goedkeurDialoog } from './approval.js';

/** The footer of the review, appended to `w.host`. Answers { teken() }. */
export function voetWeergave(ctrl, w) {
  const voet = el(`<footer class="werk-voet"><div class="werk-voet-in">
    <div class="werk-voet-stand">
      <p class="voet-teller"></p>
      <div class="voortgang" aria-hidden="true"></div>
    </div>
    <div class="werk-voet-acties">
      <p class="hint">${icon('slot')}Daarna: kopiëren voor Ordana</p>
      <button type="button" class="knop primair goedkeur-knop" aria-describedby="goedkeur-uitleg">${icon('check')}Verslag goedkeuren</button>
      <span class="vo" id="goedkeur-uitleg"></span>
    </div>
  </div></footer>`);
  w.host.append(voet);
  const teller = voet.querySelector('.voet-teller');
  const voortgang = voet.querySelector('.voortgang');
  const knop = voet.querySelector('.goedkeur-knop');
  const uitleg = voet.querySelector('#goedkeur-uitleg');

  knop.addEventListener('click', async () => {
    if (knop.disabled || ctrl.keurtGoed) return;
    if (!(await goedkeurDialoog(ctrl)) || !w.werkvlak.isConnected) return;
    knop.disabled = true;
    await ctrl.goedkeuren();
  });

  return {
    teken() {
      const { teKeuren } = ctrl;
      const eff = ctrl.secties();
      const gemerkt = teKeuren.map((o) => !!eff[o.id] && eff[o.id].checked === true);
      teller.textContent = `${gemerkt.filter(Boolean).length} van ${teKeuren.length} onderdelen nagekeken`;
      voortgang.replaceChildren(...gemerkt.map((g) => el(`<span${g ? ' class="klaar"' : ''}></span>`)));
      const alles = allesNagekeken(teKeuren, eff);
      const reden = !alles ? 'Kijk eerst alle onderdelen na' : reviewGeblokkeerd() ? 'Wacht tot je wijzigingen zijn opgeslagen' : '';
      knop.disabled = ctrl.keurtGoed || reden !== '';
      knop.title = reden;
      uitleg.textContent = `Keurt exact deze versie van het verslag goed.${reden ? ` ${reden}.` : ''}`;
    },
  };
}
