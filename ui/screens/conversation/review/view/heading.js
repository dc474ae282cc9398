// The review's part of the document heading: "Titel aanpassen" beside the title, the title in
// the heading and the bar as the draft has it, and the draft's save status.

import { icon } from '../../../../icons.js';
import { vraagTekst } from '../../../../components/dialog.js';
import { el } from '../../../../components/dom.js';
import { reviewStatusTekst, reviewToestand } from '../../../../state/review.js';

/** The heading of the review (`w.titelRij`, `w.titels`, `w.reviewStatus`). Answers { teken(s) }. */
export function kopWeergave(ctrl, w) {
  const { c } = ctrl;
  const titelKnop = el(`<button type="button" class="link-knop titel-knop">${icon('potlood')}Titel aanpassen</button>`);
  w.titelRij.append(titelKnop);
  titelKnop.addEventListener('click', async () => {
    const nieuw = await vraagTekst('Titel aanpassen', { waarde: reviewToestand().titel || (typeof c.title === 'string' ? c.title : ''), maxlength: 120, ok: 'Opslaan' });
    if (!nieuw || !w.werkvlak.isConnected) return;
    ctrl.hernoem(nieuw);
  });

  return {
    /** Draws the save status of review state `s` and the title. */
    teken(s) {
      w.reviewStatus.textContent = s.toestand === 'oude_zolk' ? '' : reviewStatusTekst(s);
      w.reviewStatus.className = `review-status${['mislukt', 'laadfout'].includes(s.toestand) ? ' fout' : s.toestand === 'opgeslagen' ? ' ok' : ''}`;
      for (const t of w.titels) t.textContent = ctrl.titel();
    },
  };
}
