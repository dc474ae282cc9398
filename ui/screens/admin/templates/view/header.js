// The template editor's head: the breadcrumb with the type shown, the page heading with its line
// about the type, and the button that opens the version history.

import { $, el } from '../../../../components/dom.js';
import { paginaKop } from '../../../../components/shell.js';
import { typeInZin } from '../rules.js';

export function kopVak() {
  const kruimel = el(`<nav class="sj-kruimel" aria-label="Kruimelpad"><ol>
    <li>Sjablonen</li><li aria-current="page"></li>
  </ol></nav>`);
  const versieKnop = el('<button type="button" class="link-knop" hidden>Versiegeschiedenis</button>');
  const kop = paginaKop({ titel: 'Opzet van het verslag', sub: ' ', acties: versieKnop });
  return {
    elementen: [kruimel, kop],
    versieKnop,
    zetType(label) {
      $('[aria-current]', kruimel).textContent = label;
      $('.sub', kop).textContent = `Bepaal wat er in een ${typeInZin(label)} terugkomt.`;
    },
  };
}
