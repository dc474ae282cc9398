// The retention policy's group about consent and access: asking consent before a recording, the
// PIN when opening, and the language the Zolk transcribes in.

import { TALEN } from '../rules.js';
import { beleidSchakelaar, groep, keuzeLijst, maakRij } from './row.js';

export function toegangGroep(c) {
  const { staat } = c;
  const toestemming = beleidSchakelaar(c, 'consent_required', 'Toestemming voor opname vragen', 'Een medewerker bevestigt dit vóór de opname.',
    () => staat.consent_required !== false);
  const pincode = beleidSchakelaar(c, 'pin_required', 'Pincode bij openen', 'Vergrendel het scherm na inactiviteit. Geldt voor alle apparaten van de organisatie.',
    () => staat.pin_required === true);

  const taalRij = maakRij({ titel: 'Taal van de transcriptie', sub: 'De taal waarin de Zolk gesprekken uitschrijft.' });
  const taalVan = () => (typeof staat.language === 'string' && staat.language ? staat.language : 'nl');
  const talen = [...TALEN];
  if (!talen.some((t) => t.waarde === taalVan())) talen.push({ waarde: taalVan(), label: taalVan() });
  const taal = keuzeLijst('Taal van de transcriptie', talen);
  taal.value = taalVan();
  taalRij.rechts.append(taal);
  taal.addEventListener('change', () => {
    const nieuw = taal.value;
    c.wijziging(() => { taal.value = taalVan(); }, async () => {
      await c.bewaar('language', nieuw, taalRij, taal);
      taal.value = taalVan();
    });
  });
  return groep('Toestemming en toegang', toestemming, pincode, taalRij);
}
