// The retention policy's group about the organisation: its name, shown in the head bar, beside
// the connection and on the lock screen.

import { el } from '../../../../components/dom.js';
import { NAAM_MAX, normaalNaam } from '../rules.js';
import { groep, maakRij, volgendNummer } from './row.js';

export function organisatieGroep(c) {
  const { staat, ctx } = c;
  const naamId = `bb-naam-${volgendNummer()}`;
  const naamRij = maakRij({ titel: 'Naam van de organisatie', sub: 'Staat in de kopbalk, bij de verbinding en op het vergrendelscherm. Leeg laten = geen naam tonen.', titelVoor: naamId });
  const naam = el(`<input type="text" class="bb-tekst" id="${naamId}" maxlength="${NAAM_MAX}" autocomplete="organization" spellcheck="false">`);
  const opgeslagenNaam = () => (typeof staat.organisatie_naam === 'string' ? staat.organisatie_naam : '');
  naam.value = opgeslagenNaam();
  naamRij.rechts.append(naam);
  naam.addEventListener('change', () => {
    const nieuw = normaalNaam(naam.value);
    if (nieuw === opgeslagenNaam()) {
      naam.value = nieuw;
      return;
    }
    c.wijziging(() => { naam.value = opgeslagenNaam(); }, async () => {
      if (!(await c.bewaar('organisatie_naam', nieuw, naamRij, naam))) {
        naam.value = opgeslagenNaam();
        return;
      }
      naam.value = nieuw;
      ctx.zetOrganisatie(nieuw);
      c.v.kop.vervang(nieuw);
    });
  });
  return groep('Organisatie', naamRij);
}
