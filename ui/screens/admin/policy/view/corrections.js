// The retention policy's group about the use of corrections: keeping them as training material,
// with the count of stored pairs and the way to view them.

import { $, el } from '../../../../components/dom.js';
import { isObject, trainingsparenTekst } from '../rules.js';
import { beleidSchakelaar, groep } from './row.js';
import { trainingsparenDialoog } from './training.js';

// `fw`: the settled answer about the training pairs.
export function correctiesGroep(c, fw) {
  const { staat, ctx } = c;
  const flywheel = beleidSchakelaar(c, 'flywheel', 'Correcties bewaren als trainingsmateriaal', 'Alleen op jullie eigen Zolk. Standaard uit.',
    () => staat.flywheel === true);
  const fwGeladen = fw.status === 'fulfilled' && isObject(fw.value);
  const fwAantal = (v) => (Number.isSafeInteger(v.totaal) ? v.totaal : (Array.isArray(v.paren) ? v.paren.length : 0));
  const fwRegel = el(`<div class="bb-fw">
    <p class="instelling-sub"></p>
    <button type="button" class="link-knop"${fwGeladen ? '' : ' hidden'}>Bekijken</button>
  </div>`);
  $('p', fwRegel).textContent = trainingsparenTekst(fwGeladen ? fwAantal(fw.value) : 0);
  const bekijken = $('button', fwRegel);
  bekijken.addEventListener('click', async () => {
    const n = await trainingsparenDialoog();
    if (n === undefined || !ctx.actueel()) return;
    $('p', fwRegel).textContent = trainingsparenTekst(n);
    if (bekijken.isConnected) bekijken.focus();
  });
  return groep('Gebruik van correcties', flywheel, fwRegel);
}
