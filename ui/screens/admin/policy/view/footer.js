// The retention policy's footer: the status line of the last save and the way to the changes in
// the activity log.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { $, el, els, vul } from '../../../../components/dom.js';

export function voetVak(c) {
  const element = el(`<div class="bb-voet">
    <p class="bb-status" role="status" aria-live="polite"></p>
    <button type="button" class="link-knop">Wijzigingen bekijken in Activiteiten${icon('pijl')}</button>
  </div>`);
  const status = $('.bb-status', element);
  $('button', element).addEventListener('click', () => c.ctx.ga('activiteiten'));
  return {
    element,
    // `soort`: "bezig", "ok" or "fout"; none clears the line.
    zetStatus(soort, tekst) {
      status.className = `bb-status${soort ? ` ${soort}` : ''}`;
      if (!soort) {
        status.replaceChildren();
        return;
      }
      const teken = soort === 'bezig' ? '<span class="spinner" aria-hidden="true"></span>' : icon(soort === 'ok' ? 'check' : 'waarschuwing');
      vul(status, els(`${teken}<span>${escapeHtml(tekst)}</span>`));
    },
  };
}
