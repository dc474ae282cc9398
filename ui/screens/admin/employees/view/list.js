// The employees screen's list: the heading, the button that adds an employee, the search, one
// row per user (opening to its devices and actions) and the switch between the active and the
// archived employees.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { $, $$, el, initialen, vul } from '../../../../components/dom.js';
import { zoekVeld } from '../../../../components/search-field.js';
import { paginaKop } from '../../../../components/shell.js';
import { leegToestand } from '../../../../components/state-view.js';
import { aantal, apparatenTekst, apparaatNaam, gekoppeld, isBeheerder, laatstGezien } from '../rules.js';

export function lijstVak(c) {
  const { staat, gebruikers, eigenId, beschermd } = c;
  const toevoegen = el(`<button type="button" class="knop omlijnd mw-toevoegen">${icon('medewerker_toevoegen')}<span>Medewerker toevoegen</span></button>`);
  const zoek = zoekVeld({ id: 'mw-zoek', label: 'Zoek op naam', opZoek: tekenLijst });
  const zoekInvoer = zoek.input;
  const tabel = el(`<div class="medewerkers-tabel">
    <div class="tabel-kop" aria-hidden="true"><span>Medewerker</span><span>Apparaten</span></div>
    <ul class="mw-lijst" aria-label="Medewerkers"></ul>
  </div>`);
  const lijst = $('.mw-lijst', tabel);
  const wissel = el(`<button type="button" class="link-knop mw-archief"><span></span>${icon('pijl')}</button>`);
  const elementen = [paginaKop({ titel: 'Medewerkers', sub: 'Beheer wie een apparaat mag koppelen.' }), toevoegen, zoek, tabel, wissel];
  toevoegen.addEventListener('click', c.nieuweMedewerker);
  wissel.addEventListener('click', c.wisselArchief);

  function markeerGekozen() {
    const id = staat.paneel && !staat.paneel.blad ? staat.paneel.id : null;
    for (const r of $$('.mw-rij', lijst)) r.classList.toggle('gekozen', id !== null && r.dataset.id === String(id));
  }

  const knop = (klasse, inhoudHtml, fn, data = '') => {
    const k = el(`<button type="button" class="knop klein${klasse ? ` ${klasse}` : ''}"${data}>${inhoudHtml}</button>`);
    k.addEventListener('click', () => fn(k));
    return k;
  };

  function detail(u, id) {
    const d = el(`<div class="mw-detail" id="${escapeHtml(id)}"></div>`);
    const apparaten = gekoppeld(u);
    if (apparaten.length) {
      const ul = el('<ul class="mw-apparaten-lijst"></ul>');
      for (const a of apparaten) {
        const platform = typeof a.platform === 'string' && a.platform ? ` · ${a.platform}` : '';
        const rij = el(`<li class="apparaat-rij">
          ${icon('laptop')}
          <div class="groei">
            <span>${escapeHtml(apparaatNaam(a))}</span><span class="tekst-2">${escapeHtml(platform)}</span>
            <span class="tekst-2 klein">${escapeHtml(laatstGezien(a.last_seen))}</span>
          </div>
        </li>`);
        rij.append(knop('stil', 'Intrekken', () => c.intrekken(u, a)));
        ul.append(rij);
      }
      d.append(ul);
    } else if (u.active) {
      d.append(el('<p class="tekst-2">Nog geen gekoppeld apparaat.</p>'));
    }
    const acties = el('<div class="mw-acties"></div>');
    if (u.active) {
      acties.append(
        knop('primair', `${icon('link')}<span>Apparaat koppelen</span>`, () => c.startKoppelen(u), ' data-koppel'),
        knop('', 'Pincode', () => c.pincode(u)),
      );
      if (!beschermd(u)) {
        acties.append(u.conversations === 0
          ? knop('gevaar', 'Verwijderen', () => c.verwijderen(u))
          : knop('', `${icon('archief')}<span>Archiveren</span>`, () => c.archiveren(u)));
      }
    } else {
      acties.append(
        knop('primair', 'Heractiveren', () => c.heractiveren(u)),
        el(`<span class="tekst-2">${escapeHtml(`${aantal(u.conversations)} gesprek(ken) bewaard`)}</span>`),
      );
    }
    d.append(acties);
    return d;
  }

  function rij(u) {
    const id = `mw-detail-${Number(u.id)}`;
    const open = staat.open.has(u.id);
    const n = gekoppeld(u).length;
    const r = el(`<li class="mw-rij${open ? ' open' : ''}" data-id="${escapeHtml(u.id)}">
      <button type="button" class="mw-kop" aria-expanded="${open}" aria-controls="${escapeHtml(id)}">
        <span class="avatar" aria-hidden="true">${escapeHtml(initialen(u.name))}</span>
        <span class="groei">
          <span class="mw-naam"><span>${escapeHtml(u.name)}</span>${u.id === eigenId ? '<span class="chip">jij</span>' : ''}</span>
          <span class="mw-rol">${escapeHtml(`${isBeheerder(u) ? 'Beheerder' : 'Medewerker'}${u.active ? '' : ' · gearchiveerd'}`)}</span>
        </span>
        <span class="mw-apparaten">${escapeHtml(apparatenTekst(n))}</span>
        ${icon('chevron', 'chev')}
      </button>
    </li>`);
    if (open) r.append(detail(u, id));
    $('.mw-kop', r).addEventListener('click', () => {
      if (staat.open.has(u.id)) staat.open.delete(u.id);
      else staat.open.add(u.id);
      const nieuw = rij(u);
      r.replaceWith(nieuw);
      markeerGekozen();
      $('.mw-kop', nieuw).focus();
    });
    return r;
  }

  function tekenLijst() {
    const vraag = zoekInvoer.value.trim().toLowerCase();
    zoek.toonWis();
    $('span', wissel).textContent = staat.archief ? 'Actieve medewerkers bekijken' : 'Gearchiveerde medewerkers bekijken';
    const zichtbaar = gebruikers.filter((u) => !!u.active === !staat.archief && String(u.name ?? '').toLowerCase().includes(vraag));
    if (!zichtbaar.length) {
      const leeg = staat.archief
        ? { titel: 'Geen gearchiveerde medewerkers' }
        : vraag
          ? { titel: 'Geen medewerker gevonden', tekst: 'Probeer een andere naam.' }
          : { titel: 'Nog geen medewerkers', tekst: 'Voeg de eerste medewerker toe en geef een koppelbericht voor het apparaat.' };
      const li = el('<li class="mw-leeg"></li>');
      li.append(leegToestand({ ...leeg, icoon: 'persoon' }));
      vul(lijst, li);
      return;
    }
    vul(lijst, zichtbaar.map(rij));
    markeerGekozen();
  }

  return {
    elementen,
    teken: tekenLijst,
    markeerGekozen,
    ontkies() {
      for (const r of $$('.mw-rij.gekozen', lijst)) r.classList.remove('gekozen');
    },
    koppelKnop: (id) => $(`.mw-rij[data-id="${Number(id)}"] [data-koppel]`, lijst),
  };
}
