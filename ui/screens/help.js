// The help page for employees and administrators: pairing, the daily task, where things are and
// the shortcuts; for an administrator also how a colleague is paired, and no recording shortcut
// (administrators do not record). No outside links.

import { escapeHtml } from '../ui.js';
import { el, vul } from '../components/dom.js';
import { paginaKop } from '../components/shell.js';

const blok = (titel, inhoudHtml) => el(`<section class="hulp-blok"><h2>${escapeHtml(titel)}</h2>${inhoudHtml}</section>`);

const punten = (lijst) => lijst.map(([naam, regel]) => `<li><strong>${escapeHtml(naam)}</strong> ${escapeHtml(regel)}</li>`).join('');

const KOPPELEN = `<p>Je beheerder geeft je een koppelbericht met het adres van jullie organisatie, een persoonlijke koppelcode en een controlegetal. Plak het hele bericht in de app. Tijdens het verbinden controleert de app of dit echt de Zolk van jullie organisatie is.</p>
  <ul><li>Een koppelcode is tien minuten geldig. Verlopen? Vraag een nieuwe.</li>
  <li>Vergrendelen laat het apparaat gekoppeld; ontkoppelen is een aparte, bewuste handeling in het gebruikersmenu.</li></ul>`;

const COLLEGA = `<p>Ga naar <strong>Medewerkers</strong>, voeg de medewerker toe en maak een koppelbericht. Kopieer het hele bericht (adres, code en controlegetal) voor je collega. Alleen de zes cijfers zijn niet genoeg.</p>
  <p>Je ziet als beheerder nooit de gespreksinhoud van medewerkers — alleen status en metagegevens.</p>`;

const TAAK = `<ol>${punten([
  ['Voorbereiden', '— kies het gesprekstype en bevestig dat je toestemming hebt gevraagd.'],
  ['Opnemen en noteren', '— de opname loopt; je kunt zelf steekwoorden meeschrijven.'],
  ['Concept nakijken', '— lees elk onderdeel, pas aan wat anders moet en bevestig per onderdeel.'],
  ['Goedkeuren', '— pas als alle onderdelen zijn nagekeken keur je het verslag goed.'],
  ['Overzetten', '— kopieer de goedgekeurde tekst naar het dossier, of bewaar hem als bestand.'],
])}</ol>`;

const WAAR = `<ul>${punten([
  ['Mijn werkdag', '— wat nu je aandacht vraagt.'],
  ['Gesprekken', '— al je eigen gesprekken terugvinden en doorzoeken.'],
  ['Gebruikersmenu', '— rechtsboven: instellingen, vergrendelen en ontkoppelen.'],
  ['Verbinding', '— naast je naam: of je in de praktijk of op afstand werkt.'],
])}</ul>`;

function sneltoetsen(beheerder, sneltoets) {
  const regels = [];
  if (!beheerder) {
    regels.push(sneltoets
      ? `<li><kbd>${escapeHtml(sneltoets)}</kbd> — start of stopt een opname, vanuit elke app.</li>`
      : '<li>Er is geen systeembrede sneltoets op dit apparaat. Start een opname vanaf Mijn werkdag, of via het Tolmare-icoon in het systeemvak.</li>');
  }
  regels.push('<li><kbd>Esc</kbd> — sluit een dialoog of bronblad zonder je werk weg te gooien.</li>');
  return `<ul class="sneltoets-lijst">${regels.join('')}</ul>`;
}

/** The help page (route `hulp`, for both roles). */
export function hulp(host, ctx) {
  const beheerder = !!ctx.me && ctx.me.role === 'beheerder';
  const blokken = [
    blok('Koppelen', KOPPELEN),
    beheerder ? blok('Een collega aansluiten', COLLEGA) : null,
    blok('Je dagelijkse taak', TAAK),
    blok('Waar staat wat', WAAR),
    blok('Sneltoetsen', sneltoetsen(beheerder, ctx.sneltoets)),
  ];
  vul(host, paginaKop({ titel: 'Hulp', sub: 'Kort en concreet: koppelen, je dagelijkse taak en waar alles staat.' }), blokken);
}
