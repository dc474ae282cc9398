// The review's sections: each with its mark, "Aanpassen" and, once rewritten, "Origineel
// terugzetten", drawn anew from the draft; the focus stays on the button it was on, and an open
// editor comes back. Also the lookups of a drawn section and its buttons.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { el } from '../../../../components/dom.js';
import { renderDocument } from '../../../../components/report-document.js';
import { bewerkteTeksten, nagekekenSet } from '../../../../state/review.js';

const INTRO = 'Lees het verslag na. Pas aan wat anders moet, en zet per onderdeel een vinkje als het klopt.';

/** The drawn section `id` in `body` (an earlier one with a colliding heading never), or null. */
export const vindSectie = (body, id) => [...body.querySelectorAll('.onderdeel:not(.botsend)')].find((s) => s.dataset.id === String(id)) || null;

const vindKnop = (body, id, soort) => {
  const s = vindSectie(body, id);
  return s ? s.querySelector(soort === 'check' ? '.check-knop' : soort === 'origineel' ? '[data-origineel]' : '[data-bewerk]') : null;
};

/** Focuses section `id`'s button of `soort` ("check", "bewerk" or "origineel") without scrolling. */
export const focusOp = (body, id, soort) => {
  const k = vindKnop(body, id, soort);
  if (k) k.focus({ preventScroll: true });
};

/** The sections of the review in `w.body`; `editor` opens a section's editor. Answers { teken, inBeeld }. */
export function documentWeergave(ctrl, w, editor) {
  function acties(o, bewerkt) {
    const deel = document.createDocumentFragment();
    if (typeof bewerkt[o.id] === 'string') {
      const terug = el(`<button type="button" class="link-knop" data-origineel aria-label="${escapeHtml(`${o.titel}: origineel terugzetten`)}">Origineel terugzetten</button>`);
      terug.addEventListener('click', () => {
        ctrl.origineel(o);
        focusOp(w.body, o.id, 'bewerk');
      });
      deel.append(terug);
    }
    const bewerk = el(`<button type="button" class="link-knop" data-bewerk aria-label="${escapeHtml(`${o.titel} aanpassen`)}">${icon('potlood')}Aanpassen</button>`);
    bewerk.addEventListener('click', () => editor.open(o.id, true));
    deel.append(bewerk);
    return deel;
  }

  function teken() {
    if (!w.werkvlak.isConnected) return;
    const actief = document.activeElement;
    let focus = null;
    if (actief instanceof Element && w.body.contains(actief)) {
      const sectie = actief.closest('.onderdeel');
      const soort = actief.matches('.check-knop') ? 'check' : actief.matches('[data-bewerk]') ? 'bewerk' : actief.matches('[data-origineel]') ? 'origineel' : null;
      if (sectie && soort) focus = { id: sectie.dataset.id, soort };
    }
    const s = ctrl.secties();
    const bewerkt = bewerkteTeksten(s);
    ctrl.getekendVerouderd = ctrl.verouderd();
    renderDocument(w.body, {
      onderdelen: ctrl.onderdelen,
      annotations: w.annotations,
      nagekeken: nagekekenSet(s),
      bewerkt,
      onBron: w.onBron,
      intro: INTRO,
      onToggle: (o, nu) => ctrl.vink(o, nu),
      acties: (o) => acties(o, bewerkt),
    });
    if (ctrl.bewerkOpen !== null) editor.open(ctrl.bewerkOpen, false);
    if (focus) focusOp(w.body, focus.id, focus.soort);
    ctrl.tekenVoet();
  }

  const inBeeld = (id) => {
    const sectie = vindSectie(w.body, id);
    if (sectie) sectie.scrollIntoView({ block: 'center' });
  };

  return { teken, inBeeld };
}
