// The activity log's head: the page heading with the button that exports the selection, which
// shows a spinner while the export runs.

import { icon } from '../../../../icons.js';
import { el, els, vul } from '../../../../components/dom.js';
import { paginaKop } from '../../../../components/shell.js';

export function kopVak(c) {
  const exportKnop = el(`<button type="button" class="knop omlijnd ac-export">${icon('download')}<span>Exporteer deze selectie</span></button>`);
  const exportLabel = [...exportKnop.childNodes];
  exportKnop.addEventListener('click', c.exporteren);
  return {
    element: paginaKop({ titel: 'Activiteiten', sub: 'Wie heeft wat gedaan binnen Tolmare?', acties: exportKnop }),
    exportKnop,
    bezig(ja) {
      if (ja) {
        exportKnop.disabled = true;
        vul(exportKnop, ...els('<span class="spinner" aria-hidden="true"></span><span>Bezig…</span>'));
      } else {
        vul(exportKnop, ...exportLabel);
      }
    },
  };
}
