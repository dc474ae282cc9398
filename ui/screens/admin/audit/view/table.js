// The activity log's table: the counter, one row per entry (newest first) with "Beheren…" on an
// entry about an existing conversation, the empty and failed states, the paging buttons and the
// note that the log cannot be changed here.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { $, $$, el, vul } from '../../../../components/dom.js';
import { laadFout } from '../../../../components/guarded-load.js';
import { detailsTekst, gebeurtenisIcoon, gebeurtenisLabel, GEEN_VERBINDING, gegeven, GESPREK_EVENTS, getal, nummerVan, PAGINA, tijdCel } from '../rules.js';

export function tabelVak(c) {
  const { staat } = c;
  const teller = el('<p class="ac-teller" role="status" aria-live="polite" tabindex="-1"></p>');
  const vlak = el(`<div class="ac-tabel-vlak">
      <table class="tabel ac-tabel" aria-label="Activiteiten">
        <thead><tr class="ac-kop"><th scope="col">Tijd</th><th scope="col">Medewerker</th><th scope="col">Gebeurtenis</th><th scope="col">Details</th><th scope="col"><span class="vo">Acties</span></th></tr></thead>
        <tbody></tbody>
      </table>
    </div>`);
  const voet = el(`<div class="ac-voet">
      <p class="tekst-2">Metagegevens, zonder gesprekinhoud.</p>
      <div class="ac-blader">
        <button type="button" class="knop omlijnd" data-vorige disabled>${icon('terug')}<span>Vorige</span></button>
        <button type="button" class="knop omlijnd" data-volgende disabled><span>Volgende</span>${icon('pijl')}</button>
      </div>
    </div>`);
  const onveranderlijk = el(`<p class="ac-onveranderlijk">${icon('schild')}<span>Activiteiten kunnen hier niet worden aangepast of verwijderd.</span></p>`);
  const tabel = $('.ac-tabel', vlak);
  const tbody = $('tbody', tabel);
  const vorige = $('[data-vorige]', voet);
  const volgende = $('[data-volgende]', voet);

  volgende.addEventListener('click', c.volgende);
  vorige.addEventListener('click', c.vorige);
  tbody.addEventListener('click', (e) => {
    const knop = e.target instanceof Element ? e.target.closest('[data-beheer]') : null;
    if (!knop || staat.beheer) return;
    c.beheer(knop.dataset.beheer, knop.closest('.ac-rij').dataset.id);
  });

  function rijVan(entry) {
    const event = String(entry.event ?? '');
    const actor = entry.actor;
    const wieTekst = actor === null || actor === undefined
      ? 'Zolk'
      : (staat.namen.get(String(actor)) || `medewerker #${actor}`);
    const nummer = GESPREK_EVENTS.includes(event) ? nummerVan(entry.subject) : null;
    const r = el(`<tr class="ac-rij">
      <td class="ac-tijd">${escapeHtml(tijdCel(entry.ts, new Date()))}</td>
      <td class="ac-wie">${escapeHtml(wieTekst)}</td>
      <td class="ac-wat">${icon(gebeurtenisIcoon(event))}<span>${escapeHtml(gebeurtenisLabel(event))}</span></td>
      <td class="ac-details">${escapeHtml(detailsTekst(entry, staat.namen))}</td>
      <td class="ac-acties">${nummer ? `<button type="button" class="link-knop" data-beheer="${escapeHtml(nummer)}" aria-label="${escapeHtml(`Gesprek #${nummer} beheren`)}">Beheren…</button>` : ''}</td>
    </tr>`);
    if (gegeven(entry.id)) r.dataset.id = String(entry.id);
    return r;
  }

  return {
    elementen: [teller, vlak, voet, onveranderlijk],
    // A page is loading: an empty table and no paging.
    laadt(focus) {
      if (focus) teller.focus();
      vlak.replaceChildren(tabel);
      tbody.replaceChildren();
      teller.textContent = 'Laden…';
      vorige.disabled = true;
      volgende.disabled = true;
    },
    fout(e, opnieuw, focus) {
      teller.textContent = '';
      const toestand = laadFout(e, { tekst: GEEN_VERBINDING, titel: 'De activiteiten konden niet worden geladen', behouden: 'Het auditlog op de Zolk is niet aangeraakt.', herstel: opnieuw });
      vlak.replaceChildren(toestand);
      if (focus) {
        const knop = $('button', toestand);
        if (knop) knop.focus();
      }
    },
    toon(rijen, { totaal, meer, gefilterd }) {
      if (rijen.length) {
        vul(tbody, rijen.map(rijVan));
      } else {
        vul(tbody, el(`<tr class="ac-leeg"><td colspan="5"><p class="ac-geen">${icon('audit')}<span>${gefilterd ? 'Geen activiteiten in deze selectie.' : 'Nog geen activiteiten.'}</span></p></td></tr>`));
      }
      if (totaal !== null) {
        teller.textContent = `${getal(totaal)} ${totaal === 1 ? 'gebeurtenis' : 'gebeurtenissen'}${totaal > PAGINA ? ` · pagina ${staat.stapel.length + 1}` : ''}`;
      } else {
        teller.textContent = rijen.length ? `${rijen.length} getoond${meer ? ' — er is meer; blader verder' : ''}` : '';
      }
      vorige.disabled = staat.stapel.length === 0;
      volgende.disabled = staat.volgendeCursor === null;
    },
    // `focus`: "eerste" (the first row), or a function that finds the element; else the counter.
    zetFocus(focus) {
      let doel = null;
      if (focus === 'eerste') {
        doel = $('.ac-rij', tbody);
        if (doel) doel.tabIndex = -1;
      } else if (typeof focus === 'function') {
        doel = focus();
      }
      (doel && doel.isConnected ? doel : teller).focus();
    },
    beheerKnop: (id) => $$('.ac-rij', tbody).find((r) => r.dataset.id === id)?.querySelector('[data-beheer]'),
  };
}
