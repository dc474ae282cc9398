// A button that is busy while its action runs.
//
//   await bezigeKnop(knop, () => api.post(…));                            // disabled while it runs
//   await bezigeKnop(knop, actie, { tekst: 'Controleren…' });             // with a spinner and a text
//   await bezigeKnop(knop, actie, { alleenBijFout: true });               // stays busy after success
//
// The button comes back as it was, enabled and with its own content, once the action ends, also
// when it throws; the throw then goes on to the caller. With `alleenBijFout` it comes back only
// after a throw: a success leads elsewhere (a reload, the next step, a restart), and a second
// press before that must not repeat the action.

import { el } from './dom.js';

/** Runs `actie` with `knop` busy; answers what `actie` answers. */
export async function bezigeKnop(knop, actie, { tekst, alleenBijFout = false } = {}) {
  const inhoud = tekst === undefined ? null : [...knop.childNodes];
  knop.disabled = true;
  if (inhoud) knop.replaceChildren(el('<span class="spinner" aria-hidden="true"></span>'), tekst);
  const herstel = () => {
    if (inhoud) knop.replaceChildren(...inhoud);
    knop.disabled = false;
  };
  let uitkomst;
  try {
    uitkomst = await actie();
  } catch (e) {
    herstel();
    throw e;
  }
  if (!alleenBijFout) herstel();
  return uitkomst;
}
