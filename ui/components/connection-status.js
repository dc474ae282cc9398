// The small connection button in both shells: the status's label, and the organisation's name
// on a second line. Whoever removes the button calls its `stop`.

import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { abonneer, statusTekst } from '../state/connection.js';
import { $, el } from './dom.js';

export function verbindingsKnop({ organisatie, onKlik } = {}) {
  const naam = typeof organisatie === 'string' ? organisatie : '';
  const k = el(`<button type="button" class="verbinding-knop onbekend" aria-live="polite">
    ${icon('schild')}<span class="verbinding-regels"><span class="regel1">${escapeHtml(statusTekst('onbekend'))}</span>${naam ? `<span class="regel2">${escapeHtml(naam)}</span>` : ''}</span>
  </button>`);
  if (typeof onKlik === 'function') k.addEventListener('click', onKlik);
  const regel1 = $('.regel1', k);
  k.stop = abonneer((status) => {
    const label = statusTekst(status);
    regel1.textContent = label;
    k.classList.toggle('niet-verbonden', status === 'niet_verbonden' || status === 'ingetrokken');
    k.classList.toggle('onbekend', status === 'onbekend' || status === 'verbinden');
    k.setAttribute('aria-label', `Verbinding: ${label}. Details bekijken`);
  });
  return k;
}
