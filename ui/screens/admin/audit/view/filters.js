// The activity log's filters: period (with its own dates), employee and event, applied with the
// button and cleared with the link; on an older Zolk only the period, with a notice why.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { $, el } from '../../../../components/dom.js';
import { GEBEURTENISSEN, PERIODES } from '../rules.js';

export function filterVak(c) {
  const { staat } = c;
  const form = el(`<form class="ac-filters filters" novalidate>
      <div class="filter veld"><label for="ac-periode">Periode</label><select id="ac-periode" class="keuze">
        ${PERIODES.map((p) => `<option value="${p.key}"${p.key === 'alles' ? ' selected' : ''}>${escapeHtml(p.label)}</option>`).join('')}
      </select></div>
      <div class="ac-datums" hidden>
        <div class="filter veld"><label for="ac-van">Van</label><input type="date" id="ac-van"></div>
        <div class="filter veld"><label for="ac-tot">Tot en met</label><input type="date" id="ac-tot"></div>
      </div>
      <div class="filter veld"><label for="ac-wie">Medewerker</label><select id="ac-wie" class="keuze"><option value="">Alle medewerkers</option></select></div>
      <div class="filter veld"><label for="ac-wat">Gebeurtenis</label><select id="ac-wat" class="keuze"><option value="">Alle gebeurtenissen</option>
        ${Object.entries(GEBEURTENISSEN).sort((a, b) => a[1].label.localeCompare(b[1].label, 'nl'))
    .map(([k, g]) => `<option value="${k}">${escapeHtml(g.label)}</option>`).join('')}
      </select></div>
      <div class="ac-knoppen">
        <button type="submit" class="knop primair">${icon('zoek')}<span>Filters toepassen</span></button>
        <button type="button" class="link-knop ac-wis" hidden>Filters wissen</button>
      </div>
    </form>`);
  const melding = el('<div class="ac-melding"></div>');
  const periode = $('#ac-periode', form);
  const datums = $('.ac-datums', form);
  const van = $('#ac-van', form);
  const tot = $('#ac-tot', form);
  const wie = $('#ac-wie', form);
  const wat = $('#ac-wat', form);
  const wis = $('.ac-wis', form);

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (staat.geladen) c.toepassen();
  });
  periode.addEventListener('change', () => {
    datums.hidden = periode.value !== 'aangepast';
    if (!datums.hidden) van.focus();
  });
  wis.addEventListener('click', () => {
    periode.value = 'alles';
    datums.hidden = true;
    van.value = '';
    tot.value = '';
    wie.value = '';
    wat.value = '';
    c.toepassen();
  });

  return {
    elementen: [form, melding],
    wisKnop: wis,
    lees() {
      const p = periode.value;
      return {
        periode: p, van: p === 'aangepast' ? van.value : '', tot: p === 'aangepast' ? tot.value : '',
        actor: staat.oud ? '' : wie.value, event: staat.oud ? '' : wat.value,
      };
    },
    voegMedewerkerToe(u, naam) {
      wie.append(el(`<option value="${escapeHtml(String(u.id))}">${escapeHtml(naam + (u.active === false ? ' (gearchiveerd)' : ''))}</option>`));
    },
    zetOud() {
      wie.disabled = true;
      wat.disabled = true;
    },
    meldOud() {
      melding.append(el(`<div class="melding rustig">${icon('info')}<p>Filteren op medewerker of gebeurtenis en exporteren vragen een nieuwere Zolk. Je ziet hier de nieuwste regels per periode.</p></div>`));
    },
  };
}
