// The parts of a conversation's row that the lists share: the report-status cell (also the status
// line's fallback) and the click anywhere in a row that opens its conversation.

import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { VERSLAG_STATUS } from '../words/statuses.js';

const bekend = (s) => typeof s === 'string' && Object.prototype.hasOwnProperty.call(VERSLAG_STATUS, s);

/** Markup of the status cell: the dot (or the turning icon) and the text; an unknown key shows itself. */
export function statusCel(s) {
  const entry = bekend(s) ? VERSLAG_STATUS[s] : { tekst: String(s ?? ''), stip: 'wacht' };
  const tekenHtml = entry.draait ? icon('bezig', 'draait') : `<span class="status-stip ${entry.stip}" aria-hidden="true"></span>`;
  return `<span class="status">${tekenHtml}<span>${escapeHtml(entry.tekst)}</span></span>`;
}

/**
 * A click anywhere in the row but on another link or button calls `onOpen(id)`; the row's own
 * (first) link then does not navigate itself. Answers the row.
 */
export function opentBijKlik(rij, id, onOpen) {
  const link = rij.querySelector('a');
  rij.addEventListener('click', (e) => {
    const doel = e.target instanceof Element ? e.target.closest('a, button') : null;
    if (doel && doel !== link) return;
    e.preventDefault();
    onOpen(id);
  });
  return rij;
}
