// The report document: the server's report text as sections with stable ids, drawn for review
// or for reading, with the report lines the server linked to the transcript made clickable, the
// transcript lines behind such a line in a side panel or a bottom sheet, and the full
// transcript. It does no network traffic: the screen hands in the data and the actions.
//
// Section ids come from the headings alone, so the same report version always yields the same
// ids, and a review draft keyed by them finds its sections again. Every text from the server or
// the user goes in escaped; the only markup added is the document's own.

import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, vulMetHtml } from './dom.js';
import { openBlad } from './dialog.js';
import { leegToestand } from './state-view.js';

/** The narrowest window that shows a source beside the document instead of in a sheet. */
export const PANEEL_VANAF = 1200;

const BOTSEND_UITLEG = 'Deze kop botst met een later onderdeel. Aanpassen en nakijken gebeurt daar; deze tekst blijft zoals hij is.';
const GEEN_BRON = 'Voor deze passage is geen bronfragment gekoppeld. Open het volledige transcript om het gesprek terug te lezen.';
const GEEN_TRANSCRIPT = 'Er is geen transcript beschikbaar voor dit gesprek.';
const ONDUIDELIJK_HTML = '<span class="onduidelijk" title="Onduidelijk in de opname — controleer de bron">[onduidelijk in de opname]</span>';

const eigen = (m, k) => Object.prototype.hasOwnProperty.call(m, k);
// Most lines hold single spaces only: the test spares them a copy of the whole text.
const RUIMTE = /\s\s|[^\S ]/;
const normaal = (t) => {
  const s = String(t ?? '');
  return (RUIMTE.test(s) ? s.replace(/\s+/g, ' ') : s).trim().toLowerCase();
};

// A value of a Map or of a plain object map; undefined when absent.
function uit(map, key) {
  if (!map) return undefined;
  if (map instanceof Map) return map.get(key);
  return typeof map === 'object' && eigen(map, key) ? map[key] : undefined;
}

const alsSet = (v) => (v instanceof Set ? new Set([...v].map(String)) : new Set(Array.isArray(v) ? v.map(String) : []));

/**
 * The section id of a heading; `gezien` (a Map, or an object, of base id to count) counts the
 * repeats within one document: the second "A" gets "a-2".
 */
export function sectieId(titel, gezien = new Map()) {
  const basis = normaal(titel).replace(/[^a-z0-9\u00e0-\u00ff]+/g, '-').replace(/^-/, '').replace(/-$/, '') || 'onderdeel';
  const eerder = Number(uit(gezien, basis)) || 0;
  const n = eerder + 1;
  if (gezien instanceof Map) gezien.set(basis, n);
  else if (gezien && typeof gezien === 'object') gezien[basis] = n;
  return n === 1 ? basis : `${basis}-${n}`;
}

const LIJSTTEKEN = /^\s*[-*]\s/;

// One body line: a list item without its marker, or a paragraph kept as it is.
const regelVan = (regel) => (LIJSTTEKEN.test(regel)
  ? { soort: 'li', tekst: regel.replace(/^\s*[-*]\s+/, '') }
  : { soort: 'p', tekst: regel });

const regelsVan = (tekst) => String(tekst ?? '').split('\n').map((r) => (r.endsWith('\r') ? r.slice(0, -1) : r));

/**
 * Report Markdown as a list of sections {id, titel, regels: [{soort: "p"|"li", tekst}]}. One to
 * three "#" make a heading; a single "#" before any section is the document's title. Lines before
 * the first heading go into a section "Samenvatting".
 */
export function parseVerslag(md) {
  const onderdelen = [];
  const gezien = new Map();
  let huidig = null;
  const begin = (titel) => {
    huidig = { id: sectieId(titel, gezien), titel, regels: [] };
    onderdelen.push(huidig);
  };
  for (const regel of regelsVan(md)) {
    const kop = /^(#{1,3})\s/.exec(regel);
    if (kop) {
      if (kop[1].length === 1 && onderdelen.length === 0) continue;
      begin(regel.replace(/^#+\s*/, '').trim());
    } else if (regel.trim() !== '') {
      if (!huidig) begin('Samenvatting');
      huidig.regels.push(regelVan(regel));
    }
  }
  return onderdelen;
}

/** The indexes of the sections whose id comes again later: the last one with an id wins. */
export function botsendeOnderdelen(onderdelen) {
  const laatste = new Map();
  (onderdelen || []).forEach((o, i) => laatste.set(o.id, i));
  const eerder = new Set();
  (onderdelen || []).forEach((o, i) => { if (laatste.get(o.id) !== i) eerder.add(i); });
  return eerder;
}

/** Free text (an edited section) as lines, by the parser's rules but without headings. */
export function regelsUit(tekst) {
  return regelsVan(tekst).filter((r) => r.trim() !== '').map(regelVan);
}

/** A section as editable text: its lines joined by line breaks, list items after "- ". */
export function tekstVan(onderdeel) {
  return ((onderdeel && onderdeel.regels) || []).map((r) => (r.soort === 'li' ? `- ${r.tekst}` : r.tekst)).join('\n');
}

// The annotations indexed by their normalised line text, lists that hold something only.
function bronIndex(annotations) {
  const index = new Map();
  const paren = annotations instanceof Map ? [...annotations] : Object.entries(annotations || {});
  for (const [tekst, ids] of paren) {
    if (Array.isArray(ids) && ids.length) index.set(normaal(tekst), ids.map(String));
  }
  return index;
}

// One line's markup: escaped, "**…**" bold, "[onduidelijk]" marked, and the whole line a claim
// when the server linked its text to transcript lines (its link mark comes from the style sheet).
function regelHtml(tekst, index) {
  let binnen = escapeHtml(tekst);
  if (binnen.includes('**')) binnen = binnen.replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>');
  if (binnen.includes('[onduidelijk]')) binnen = binnen.replace(/\[onduidelijk\]/g, ONDUIDELIJK_HTML);
  const ids = index.size ? index.get(normaal(tekst)) : undefined;
  if (!ids) return binnen;
  return `<span class="claim" role="button" tabindex="0" data-refs="${escapeHtml(ids.join(','))}" aria-label="Bron in het gesprek tonen">${binnen}</span>`;
}

// The body lines: consecutive list items make one list.
function regelsHtml(regels, index) {
  let out = '';
  let inLijst = false;
  for (const r of regels) {
    if (r.soort === 'li') {
      if (!inLijst) { out += '<ul>'; inLijst = true; }
      out += `<li>${regelHtml(r.tekst, index)}</li>`;
    } else {
      if (inLijst) { out += '</ul>'; inLijst = false; }
      out += `<p>${regelHtml(r.tekst, index)}</p>`;
    }
  }
  return inLijst ? `${out}</ul>` : out;
}

function botsendHtml(o, i, index, lezen) {
  const id = escapeHtml(`${o.id}--eerder-${i}`);
  // No white space between the tags: a long report parses and lays out fewer nodes so.
  return `<section class="onderdeel botsend" id="onderdeel-${id}" data-id="${escapeHtml(o.id)}" aria-labelledby="kop-${id}">`
    + `<div class="onderdeel-kop"><h2 id="kop-${id}">${escapeHtml(o.titel)}</h2></div>`
    + `${lezen ? '' : `<p class="botsend-uitleg">${escapeHtml(BOTSEND_UITLEG)}</p>`}`
    + `<div class="onderdeel-tekst">${regelsHtml(o.regels, index)}</div></section>`;
}

function onderdeelHtml(o, i, { index, klaar, aangepast, lezen, bewerkteTekst, toggle }) {
  const id = escapeHtml(o.id);
  const klassen = ['onderdeel', klaar ? '' : 'nakijken', aangepast ? 'aangepast' : ''].filter(Boolean).join(' ');
  const vo = lezen ? '' : `<span class="vo">${klaar ? ', nagekeken' : ', nog nakijken'}${aangepast ? ', aangepast' : ''}</span>`;
  let vink = '';
  if (!lezen && toggle) {
    vink = `<button type="button" class="check-knop" data-index="${i}" aria-pressed="${klaar}" aria-label="${escapeHtml(`${o.titel} klopt`)}" title="${klaar ? 'Nagekeken — klik om weer open te zetten' : 'Onderdeel klopt'}"></button>`;
  } else if (!lezen) {
    vink = `<span class="check${klaar ? '' : ' open'}"></span>`;
  }
  return `<section class="${klassen}" id="onderdeel-${id}" data-id="${id}" aria-labelledby="kop-${id}">`
    + `<div class="onderdeel-kop"><h2 id="kop-${id}">${escapeHtml(o.titel)}${vo}</h2>`
    + `${aangepast ? '<span class="aangepast-label" aria-hidden="true">Aangepast</span>' : ''}`
    + `<div class="onderdeel-acties" hidden></div>${vink}</div>`
    + `<div class="onderdeel-tekst">${regelsHtml(aangepast ? regelsUit(bewerkteTekst) : o.regels, index)}</div></section>`;
}

// What a claim does, per host: the handlers of the last drawing only.
const claimHandlers = new WeakMap();

const claimIds = (claim) => String(claim.dataset.refs || '').split(',').filter((x) => x !== '');

/**
 * Draws the document into `host`, replacing what it held. Options: `onderdelen`, `annotations`
 * (line text → transcript line ids), `nagekeken` (ids marked as correct), `onBron(refs, claimEl)`,
 * `acties(onderdeel, klaar)` (an element for the section's header), `intro`, `bewerkt` (id →
 * edited text), `onToggle(onderdeel, nuKlaar)` and `lezen` (the reading view).
 */
export function renderDocument(host, {
  onderdelen = [], annotations = {}, nagekeken = new Set(), onBron, acties, intro, bewerkt = {}, onToggle, lezen = false,
} = {}) {
  const index = bronIndex(annotations);
  const klaarSet = alsSet(nagekeken);
  const lijst = onderdelen || [];
  const introHtml = intro ? `<p class="document-intro">${escapeHtml(intro)}</p>` : '';
  if (!lijst.length) {
    const leeg = leegToestand({ titel: 'Nog geen verslag', tekst: 'Het verslag verschijnt hier zodra de Zolk klaar is.', icoon: 'document' });
    host.replaceChildren(...(introHtml ? [el(introHtml)] : []), leeg);
    return;
  }
  const botsend = botsendeOnderdelen(lijst);
  const staat = [];
  let html = introHtml;
  lijst.forEach((o, i) => {
    if (botsend.has(i)) {
      html += botsendHtml(o, i, index, lezen);
      staat.push(null);
      return;
    }
    const tekst = uit(bewerkt, o.id);
    const klaar = lezen || klaarSet.has(String(o.id));
    const aangepast = !lezen && typeof tekst === 'string';
    html += onderdeelHtml(o, i, { index, klaar, aangepast, lezen, bewerkteTekst: tekst, toggle: !!onToggle });
    staat.push({ klaar });
  });
  // Parsed in place: a long report's nodes are made once, in the page's own document.
  vulMetHtml(host, html);
  if (!lezen && typeof acties === 'function') {
    const secties = host.children;
    const eerste = introHtml ? 1 : 0;
    staat.forEach((s, i) => {
      if (!s) return;
      const extra = acties(lijst[i], s.klaar);
      if (!extra) return;
      const plek = secties[eerste + i].querySelector('.onderdeel-acties');
      plek.append(extra);
      plek.hidden = false;
    });
  }

  const vorige = claimHandlers.get(host);
  if (vorige) {
    host.removeEventListener('click', vorige.klik);
    host.removeEventListener('keydown', vorige.toets);
  }
  const kies = (claim, e) => {
    e.preventDefault();
    e.stopPropagation();
    for (const c of host.querySelectorAll('.claim.actief')) if (c !== claim) c.classList.remove('actief');
    claim.classList.add('actief');
    if (onBron) onBron(claimIds(claim), claim);
  };
  const handlers = {
    klik(e) {
      const t = e.target instanceof Element ? e.target : null;
      const knop = t && t.closest('.check-knop');
      if (knop && host.contains(knop)) {
        const i = Number(knop.dataset.index);
        if (onToggle && staat[i]) onToggle(lijst[i], !staat[i].klaar);
        return;
      }
      const claim = t && t.closest('.claim');
      if (claim && host.contains(claim)) kies(claim, e);
    },
    toets(e) {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      const t = e.target instanceof Element ? e.target : null;
      if (t && t.matches('.claim') && host.contains(t)) kies(t, e);
    },
  };
  host.addEventListener('click', handlers.klik);
  host.addEventListener('keydown', handlers.toets);
  claimHandlers.set(host, handlers);
}

const zoekbaar = (t) => t.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

// The line's text with the first occurrence of `fragment` (any case) marked. The match is found
// in the raw text and each piece is escaped on its own, so that no entity is ever cut in two.
function citaatHtml(tekst, fragment) {
  const raw = String(tekst ?? '');
  const f = String(fragment ?? '');
  const m = f ? new RegExp(zoekbaar(f), 'iu').exec(raw) : null;
  if (!m) return escapeHtml(raw);
  const eind = m.index + m[0].length;
  return `${escapeHtml(raw.slice(0, m.index))}<mark>${escapeHtml(m[0])}</mark>${escapeHtml(raw.slice(eind))}`;
}

/**
 * The source panel's content: the transcript lines `regels` whose id is among `refs`, in
 * transcript order, with `fragment` marked; a button to the full transcript (`onTranscript(refs)`)
 * and, when `sluitbaar`, a close button.
 */
export function bronInhoud({ regels = [], refs = [], fragment = '', onTranscript, sluitbaar = true } = {}) {
  const gezocht = alsSet(refs);
  const gevonden = (regels || []).filter((r) => r && gezocht.has(String(r.id)));
  const lijnen = gevonden.length
    ? gevonden.map((r) => `<div class="bronregel">
        <p class="spreker">${icon('persoon')}<span class="ts">${escapeHtml(r.ts)}</span>${r.speaker ? ` · ${escapeHtml(r.speaker)}` : ''}</p>
        <p class="citaat">“${citaatHtml(r.text, fragment)}”</p>
      </div>`).join('')
    : `<p class="leeg">${escapeHtml(GEEN_BRON)}</p>`;
  const paneel = el(`<section class="bronpaneel" aria-label="Bron bij je selectie">
    <div class="bron-kop">
      <div class="groei"><h2>Terug naar het gesprek</h2><p class="sub">Bron bij je selectie</p></div>
      ${sluitbaar ? `<button type="button" class="icoon-knop" aria-label="Bron sluiten" data-sluit>${icon('sluit')}</button>` : ''}
    </div>
    <div class="bron-lijst">${lijnen}</div>
    <div class="bron-voet"><button type="button" class="knop omlijnd">Volledig transcript openen${icon('pijl')}</button></div>
  </section>`);
  const lijst = [...gezocht];
  paneel.querySelector('.bron-voet .knop').addEventListener('click', () => { if (onTranscript) onTranscript(lijst); });
  return paneel;
}

// What a panel host shows now: the element to give the focus back to.
const paneelTerug = new WeakMap();

const laatLos = (terug, behalve) => {
  if (terug && terug !== behalve && terug.classList && terug.classList.contains('claim')) terug.classList.remove('actief');
};

/**
 * Shows panel content (a source or the ask panel): in `paneelHost` beside the document on a
 * window of at least 1200 px, else in a bottom sheet. Resolves once shown in the panel, or when
 * the sheet closes. An element of the content with `data-sluit` closes it.
 */
export function toonBron(paneelHost, inhoud) {
  const terug = document.activeElement;
  if (paneelHost && window.matchMedia(`(min-width: ${PANEEL_VANAF}px)`).matches) {
    laatLos(paneelTerug.get(paneelHost), terug);
    paneelHost.replaceChildren(inhoud);
    paneelHost.hidden = false;
    paneelTerug.set(paneelHost, terug);
    for (const sluiter of inhoud.querySelectorAll('[data-sluit]')) {
      sluiter.addEventListener('click', () => {
        if (!paneelHost.contains(inhoud)) return;
        paneelHost.hidden = true;
        paneelHost.replaceChildren();
        paneelTerug.delete(paneelHost);
        laatLos(terug, null);
        if (terug && terug !== document.body && terug.isConnected && typeof terug.focus === 'function') terug.focus();
      });
    }
    return Promise.resolve();
  }
  return openBlad(inhoud).then(() => { laatLos(terug, null); });
}

/** The full transcript, with the lines whose ids are in `hlRefs` highlighted. */
export function transcriptWeergave(regels, hlRefs = []) {
  const hl = alsSet(hlRefs);
  const lijst = regels || [];
  if (!lijst.length) {
    return el(`<div class="transcript" role="region" aria-label="Volledig transcript"><p class="leeg">${escapeHtml(GEEN_TRANSCRIPT)}</p></div>`);
  }
  const rijen = lijst.map((r) => `<p id="tr-${escapeHtml(r.id)}"${hl.has(String(r.id)) ? ' class="hl"' : ''}><span class="ts">${escapeHtml(r.ts)}</span><span class="tr-tekst">${r.speaker ? `<strong>${escapeHtml(r.speaker)}:</strong> ` : ''}${escapeHtml(r.text)}</span></p>`).join('');
  return el(`<div class="transcript" role="region" aria-label="Volledig transcript">${rijen}</div>`);
}
