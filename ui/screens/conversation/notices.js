// The work document's fixed sentences and notices, each a pure function of what the Zolk sent:
// skipped tracks, a report cut off at the model's length limit, headings that collide, and the
// status line. Every server text goes in escaped.

import { escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { dagMaand } from '../../words/dates.js';
import { VERSLAG_STATUS } from '../../words/statuses.js';
import { statusCel } from '../../components/conversation-row.js';
import { el } from '../../components/dom.js';
import { botsendeOnderdelen } from '../../components/report-document.js';

/** A report that contains this text was cut off at the model's length limit. */
export const AFKAP_TEKEN = 'Let op: dit verslag is mogelijk onvolledig';

const SPOOR_NAAM = Object.freeze({ mic: 'de microfoon', microfoon: 'de microfoon', system: 'het systeemgeluid' });
const eigen = (m, k) => Object.prototype.hasOwnProperty.call(m, k);
const spoorNaam = (s) => (eigen(SPOOR_NAAM, s) ? SPOOR_NAAM[s] : `'${s}'`);

/** A notice: `soort` "aandacht" or "rustig", an icon, markup the caller escaped, and the alert role. */
export function melding(soort, icoon, inhoudHtml, { alert = false, extraKlasse = '' } = {}) {
  return el(`<div class="melding ${soort}${extraKlasse ? ` ${extraKlasse}` : ''}"${alert ? ' role="alert"' : ''}>${icon(icoon)}<div class="groei"><p>${inhoudHtml}</p></div></div>`);
}

/** The notice about tracks the Zolk skipped as silent, or null. */
export function sporenMelding(c) {
  const ruw = c && Array.isArray(c.overgeslagen_sporen) ? c.overgeslagen_sporen : [];
  const namen = [...new Set(ruw.filter((s) => typeof s === 'string' && s.trim() !== '').map(spoorNaam))];
  if (!namen.length) return null;
  const een = namen.length === 1;
  const onderwerp = een ? `het spoor van ${namen[0]}` : `de sporen van ${namen.join(' en ')}`;
  return melding('aandacht', 'waarschuwing', `<strong>Een deel van de opname is niet verwerkt:</strong> ${escapeHtml(onderwerp)} ${een ? 'leek' : 'leken'} stil en ${een ? 'is' : 'zijn'} overgeslagen. Controleer het verslag extra op wat daar ontbreekt.`);
}

/** The notice of a report that may have been cut off, or null; approval stays possible. */
export function afkapMelding(c) {
  if (!c || typeof c.report !== 'string' || !c.report.includes(AFKAP_TEKEN)) return null;
  const vervolg = c.status === 'goedgekeurd'
    ? 'Het is zo goedgekeurd; de melding staat ook in elke export.'
    : 'Controleer of de laatste onderdelen (zoals actiepunten en afspraken) ontbreken en vul ze zo nodig aan vanuit het transcript. Goedkeuren kan gewoon; de melding gaat mee in de export.';
  return melding('aandacht', 'waarschuwing', `<strong>Dit verslag is mogelijk onvolledig.</strong> Het model bereikte bij het maken zijn lengtegrens. ${vervolg}`);
}

/** The notice of earlier sections whose heading collides with a later one (review only), or null. */
export function dubbeleKopMelding(onderdelen) {
  const lijst = onderdelen || [];
  const koppen = [...new Set([...botsendeOnderdelen(lijst)].sort((a, b) => a - b).map((i) => lijst[i].titel))];
  if (!koppen.length) return null;
  const een = koppen.length === 1;
  return melding('aandacht', 'waarschuwing', `<strong>${een ? 'Een kop' : 'Enkele koppen'} in dit verslag ${een ? 'botst' : 'botsen'} met een later onderdeel</strong> (${koppen.map((k) => `‘${escapeHtml(k)}’`).join(', ')}). Aanpassen en het vinkje gelden voor het laatste onderdeel met die kop; het eerdere blijft zoals het is en staat zo in het goedgekeurde verslag.`);
}

/** The status line's markup: approval with reviewer, date and version, the concept, or the report status. */
export function statusRegelHtml(c) {
  const stip = (soort) => `<span class="status-stip ${soort}" aria-hidden="true"></span>`;
  if (c.status === 'goedgekeurd') {
    const a = c.approved && typeof c.approved === 'object' ? c.approved : null;
    if (!a) return `${stip('klaar')}<span>Goedgekeurd</span>`;
    const door = typeof a.reviewer_name === 'string' && a.reviewer_name ? ` door ${a.reviewer_name}` : '';
    const versie = a.report_version !== undefined && a.report_version !== null && a.report_version !== '' ? `versie ${a.report_version}` : '';
    const delen = [`Goedgekeurd${door}`, dagMaand(a.approved_at), versie].filter(Boolean);
    return `${stip('klaar')}<span>${escapeHtml(delen.join(' · '))}</span>`;
  }
  if (c.status === 'te_reviewen') return `${stip('concept')}<span>Concept · nog niet goedgekeurd</span>`;
  if (typeof c.status === 'string' && eigen(VERSLAG_STATUS, c.status)) return statusCel(c.status);
  return `${stip('wacht')}<span>${escapeHtml(c.status)}</span>`;
}
