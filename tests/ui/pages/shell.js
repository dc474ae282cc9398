// One shell (?rol=beheer for the administrator's) with a page heading and a list, recording what
// it is asked to do in window.proefGa and window.proefActies.
import { el, vul } from '/components/dom.js';
import { beheerShell, medewerkerShell, paginaKop, sectieKop } from '/components/shell.js';

window.proefGa = [];
window.proefActies = [];
const beheer = new URLSearchParams(location.search).get('rol') === 'beheer';
const me = { name: 'Anna de <b>Vries</b>', device: 'Laptop van Anna', role: beheer ? 'beheerder' : 'medewerker', pin_required: true, heeft_pin: true };
const acties = Object.fromEntries(['instellingen', 'vergrendel', 'ontkoppel'].map((a) => [a, () => window.proefActies.push(a)]));
const shell = (beheer ? beheerShell : medewerkerShell)({
  me, organisatie: 'Zorggroep De Linde', acties, ga: (route, opties) => window.proefGa.push([route, opties ?? null]),
});
document.getElementById('app').append(shell);
shell.markeer(beheer ? 'overzicht' : 'werkdag');
vul(shell.querySelector('#main'),
  paginaKop({ etiket: 'DINSDAG 3 MAART', titel: beheer ? 'Overzicht' : 'Mijn werkdag', sub: 'Twee gesprekken wachten op je.' }),
  sectieKop('Vandaag', { teller: 2 }),
  el('<ul class="lijst"><li class="rij"><div class="groei"><p class="titel">Intake</p><p class="meta">09:30 · 42 min</p></div></li></ul>'),
);
window.proefShell = shell;
document.body.dataset.klaar = '1';
