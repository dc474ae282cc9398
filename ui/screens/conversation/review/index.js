// The review of a concept report in the work document: a mark per section, the section editor
// (one at a time), the title, the footer with its counter and the approval of exactly the
// reviewed version, the review notices (conflict, new version, refusals), the leave-check, and
// a version check when a new processing finishes. The draft itself lives in state/review.js; a
// draft of another report version is never shown over a text the employee did not see.
// Its state and actions are in ctrl.js, its own calls to the Zolk in xhr.js, and each region it
// draws in view/.

import { reviewToestand } from '../../../state/review.js';
import { reviewCtrl } from './ctrl.js';
import { documentWeergave } from './view/document.js';
import { sectieEditor } from './view/editor.js';
import { voetWeergave } from './view/footer.js';
import { kopWeergave } from './view/heading.js';
import { meldingenWeergave } from './view/notices.js';

/**
 * Review mode of concept `w.c`: `w` holds ctx, onderdelen, annotations, onBron, and the work
 * document's elements (werkvlak, host, body, meldingen, titels, titelRij, reviewStatus).
 * Answers the cleanup of its subscriptions.
 */
export async function reviewModus(w) {
  const ctrl = reviewCtrl(w);
  const meldingen = meldingenWeergave(ctrl, w);
  meldingen.goedgekeurd();

  await ctrl.start();
  if (!w.ctx.actueel()) return undefined;
  meldingen.naStart();
  ctrl.herstelEditor();

  const kop = kopWeergave(ctrl, w);
  const voet = voetWeergave(ctrl, w);
  const weergave = documentWeergave(ctrl, w, sectieEditor(ctrl, w));
  ctrl.teken = weergave.teken;
  ctrl.inBeeld = weergave.inBeeld;
  ctrl.tekenVoet = () => {
    if (!w.werkvlak.isConnected) return;
    const s = reviewToestand();
    voet.teken();
    kop.teken(s);
    meldingen.teken(s);
  };

  w.ctx.zetNavGrendel(ctrl.magWeg);
  ctrl.volgEvents();
  ctrl.teken();
  return ctrl.volgStaat();
}
