// The work document's dialog and sheets: the full transcript, the version history with each
// version's first concept, and the comparison with a draft saved on another device.

import { api } from '../../api.js';
import { escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { dagMaand, fmtTijd, leesMoment } from '../../words/dates.js';
import { openBlad, openDialoog } from '../../components/dialog.js';
import { el } from '../../components/dom.js';
import { parseVerslag, renderDocument, tekstVan, transcriptWeergave } from '../../components/report-document.js';
import { netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';

let teller = 0;

/** The full transcript in a dialog, the lines of `ids` highlighted and the first one in view. */
export function transcriptDialoog(regels, ids = []) {
  const kop = `transcript-kop-${++teller}`;
  const achter = el(`<div class="dialoog-achter">
    <div class="dialoog transcript-dialoog" aria-labelledby="${kop}">
      <div class="dialoog-kop"><h2 id="${kop}">Volledig transcript</h2><button type="button" class="knop omlijnd klein" data-sluit>Sluiten</button></div>
    </div>
  </div>`);
  const dialoog = achter.firstElementChild;
  const weergave = transcriptWeergave(regels, ids);
  dialoog.append(weergave);
  const sluit = openDialoog(achter, null);
  const knop = dialoog.querySelector('[data-sluit]');
  knop.addEventListener('click', () => sluit(true));
  knop.focus();
  const eerste = (ids || []).length ? weergave.querySelector(`[id="tr-${CSS.escape(String(ids[0]))}"]`) : null;
  if (eerste) eerste.scrollIntoView({ block: 'center' });
}

/** A sheet with `titel` as its heading and the Markdown `md` drawn for reading, without sources. */
export function toonVersieTekst(titel, md) {
  const inhoud = el(`<div class="versie-tekst"><h2>${escapeHtml(titel)}</h2><div class="document-inhoud"></div></div>`);
  renderDocument(inhoud.querySelector('.document-inhoud'), { onderdelen: parseVerslag(typeof md === 'string' ? md : ''), lezen: true });
  return openBlad(inhoud, { titel, sluitTekst: 'Sluiten' });
}

/** The version history of conversation `cid`; a failure is a toast and nothing opens. */
export async function toonVersies(cid) {
  let versies;
  try {
    versies = await api.get(`/api/v1/conversations/${Number(cid)}/reports`);
  } catch (e) {
    toast(netteFout(e), 'fout');
    return;
  }
  const lijst = Array.isArray(versies) ? versies.filter((v) => v && typeof v === 'object') : [];
  const inhoud = el(`<div class="versies">
    <h2>Versiegeschiedenis</h2>
    <p class="tekst-2">Elke verwerking maakt een nieuwe versie. De export leest altijd de hoogste goedgekeurde versie (met jouw correcties); hieronder staat per versie het oorspronkelijke concept van de Zolk.</p>
    <ul class="versie-lijst"></ul>
  </div>`);
  const ul = inhoud.querySelector('.versie-lijst');
  for (const v of lijst) {
    const goedgekeurd = !!v.approved_at;
    const chip = goedgekeurd
      ? `<span class="chip klaar">${icon('check')}Goedgekeurd${v.approved_snapshot === false ? ' (zonder correctiesnapshot)' : ''}</span>`
      : '<span class="chip">Concept</span>';
    const datum = dagMaand(v.created_at);
    const rij = el(`<li class="versie-rij">
      <p><strong>Versie ${escapeHtml(v.version)}</strong>${datum ? ` · ${escapeHtml(datum)}` : ''}</p>
      ${chip}
      <button type="button" class="link-knop">Oorspronkelijk concept bekijken</button>
    </li>`);
    rij.querySelector('button').addEventListener('click', () => toonVersieTekst(`Versie ${v.version} — oorspronkelijk concept`, v.markdown));
    ul.append(rij);
  }
  await openBlad(inhoud, { titel: 'Versiegeschiedenis', sluitTekst: 'Sluiten' });
}

function uurMinuut(s) {
  const d = typeof s === 'string' ? leesMoment(s) : null;
  return d ? fmtTijd(d) : '';
}

const record = (secties, id) => (secties && typeof secties === 'object' && Object.prototype.hasOwnProperty.call(secties, id) ? secties[id] : null);

/**
 * Beside each section of the current report: the text here (the local draft's, else the
 * section's own) and the other device's, or "gelijk" when they agree.
 */
export function toonVergelijking(onderdelen, hier, ander) {
  const anderSecties = ander && typeof ander === 'object' ? ander.sections : null;
  const tijd = uurMinuut(ander && ander.updated_at);
  const inhoud = el(`<div class="vergelijking">
    <h2>Andere versie</h2>
    <p class="tekst-2">Opgeslagen op een ander apparaat${tijd ? ` om ${tijd}` : ''}. Sluit dit blad en kies wat je behoudt.</p>
  </div>`);
  for (const o of onderdelen || []) {
    const eigenTekst = tekstVan(o);
    const lokaal = record(hier, o.id);
    const anders = record(anderSecties, o.id);
    const links = lokaal && typeof lokaal.text === 'string' ? lokaal.text : eigenTekst;
    const rechts = anders && typeof anders.text === 'string' ? anders.text : eigenTekst;
    if (links === rechts) {
      inhoud.append(el(`<section class="vergelijking-rij"><h3 class="kop">${escapeHtml(o.titel)} — gelijk</h3></section>`));
      continue;
    }
    inhoud.append(el(`<section class="vergelijking-rij">
      <h3 class="kop">${escapeHtml(o.titel)}</h3>
      <div class="twee">
        <div><h4>Hier</h4><p class="tekst">${escapeHtml(links)}</p></div>
        <div><h4>Ander apparaat${anders && anders.checked === true ? ' · nagekeken' : ''}</h4><p class="tekst">${escapeHtml(rechts)}</p></div>
      </div>
    </section>`));
  }
  return openBlad(inhoud, { titel: 'Andere versie', sluitTekst: 'Sluiten' });
}
