// The employee's history: finding back their own conversations with a search the Zolk does in
// titles, reports and transcripts, filters on type, status and period, true result counts, and
// pages of 50 behind "Meer laden", so that a partial list never passes for everything. Only the
// newest search's answer is shown (a request counter drops late ones). The last search stays
// for the next visit until the page is loaded again. A Zolk without the search gets the plain
// list, and the screen says so.

import { api } from '../api.js';
import { CONV_TYPES, escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { periodeGrenzen } from '../words/dates.js';
import { VERSLAG_STATUS } from '../words/statuses.js';
import { opentBijKlik, statusCel } from '../components/conversation-row.js';
import { el, vul } from '../components/dom.js';
import { bewaaktLaden, laadFout } from '../components/guarded-load.js';
import { metaTekst } from '../components/pending.js';
import { paginaKop } from '../components/shell.js';
import { leegToestand } from '../components/state-view.js';

/** The page size asked of the server. */
export const PAGINA = 50;
const MAX_ZOEKTERM = 200;
const WACHT_MS = 300;

/** The period filter, in the order of its choices. */
export const PERIODES = Object.freeze([
  ['alles', 'Alle datums'],
  ['vandaag', 'Vandaag'],
  ['week', 'Deze week'],
  ['maand', 'Deze maand'],
  ['jaar', 'Dit jaar'],
].map(([key, label]) => Object.freeze({ key, label })));

// The last search since the page was loaded.
let laatste = { q: '', ctype: '', status: '', periode: 'alles' };

// The first code points of the trimmed term, trimmed again.
const zoekterm = (q) => [...String(q ?? '').trim()].slice(0, MAX_ZOEKTERM).join('').trim();

// A cursor counts when it is a whole number of at least 0, given as a number or as digits.
function cursorVan(v) {
  const n = typeof v === 'number' ? v : (typeof v === 'string' && /^\s*\d+\s*$/.test(v) ? Number(v) : NaN);
  return Number.isInteger(n) && n >= 0 ? n : null;
}

/** The query string of a search: q, ctype, status, van, tot, before_id (each when set) and limit. */
export function zoekParams({ q = '', ctype = '', status = '', periode = 'alles', beforeId = null, limit = PAGINA } = {}, nu = new Date()) {
  const p = new URLSearchParams();
  const term = zoekterm(q);
  if (term) p.set('q', term);
  if (ctype) p.set('ctype', String(ctype));
  if (status) p.set('status', String(status));
  const { van, tot } = periodeGrenzen(periode, nu);
  if (van) p.set('van', van);
  if (tot) p.set('tot', tot);
  const cursor = cursorVan(beforeId);
  if (cursor !== null) p.set('before_id', String(cursor));
  p.set('limit', String(limit));
  return p.toString();
}

// Decomposed, without combining marks, in lower case: the server's folding of its index.
const vouw = (s) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();

/**
 * The text as markup with the query's words marked: words of two or more letters or digits,
 * found without regard to case and accents. Every piece is escaped on its own, so that a word
 * never matches inside an entity and the query brings in no markup.
 */
export function markeer(tekst, q) {
  const bron = [...String(tekst ?? '').normalize('NFC')];
  const termen = [...new Set(vouw([...String(q ?? '')].slice(0, MAX_ZOEKTERM).join(''))
    .split(/[^\p{L}\p{N}]+/u).filter((w) => [...w].length >= 2))]
    .sort((a, b) => b.length - a.length);
  if (!termen.length) return escapeHtml(bron.join(''));
  // The folded text, and for each of its characters the code point of the source it came from.
  let gevouwen = '';
  const herkomst = [];
  bron.forEach((teken, i) => {
    const f = vouw(teken);
    gevouwen += f;
    for (let k = 0; k < f.length; k++) herkomst.push(i);
  });
  const patroon = new RegExp(termen.map((w) => w.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('|'), 'gu');
  let uit = '';
  let vorigEind = 0;
  for (const m of gevouwen.matchAll(patroon)) {
    const begin = herkomst[m.index];
    const eind = herkomst[m.index + m[0].length - 1] + 1;
    if (begin < vorigEind) continue;
    uit += `${escapeHtml(bron.slice(vorigEind, begin).join(''))}<mark>${escapeHtml(bron.slice(begin, eind).join(''))}</mark>`;
    vorigEind = eind;
  }
  return uit + escapeHtml(bron.slice(vorigEind).join(''));
}

const groepeer = (n) => String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, '.');

/** The count line of a result. */
export function resultaatTekst(total, q, gefilterd) {
  const n = Number(total) || 0;
  if (n === 0) return String(q ?? '').trim() || gefilterd ? 'Geen gesprekken gevonden' : 'Nog geen gesprekken';
  return `${groepeer(n)} ${n === 1 ? 'resultaat' : 'resultaten'}`;
}

const linkTekst = (status) => {
  if (status === 'te_reviewen') return 'Nakijken';
  return status === 'goedgekeurd' ? 'Openen' : 'Bekijken';
};

// One result row; a click anywhere but on another link or button opens the conversation.
function zoekRij(c, q, openGesprek) {
  const id = Number(c.id);
  const start = new Date(typeof c.started_at === 'string' ? c.started_at : NaN);
  const snippetHtml = typeof c.snippet === 'string' && c.snippet ? `<p class="snippet">${markeer(c.snippet, q)}</p>` : '';
  const rij = el(`<li class="rij klikbaar zoekrij">
    ${icon('document', 'rij-icoon')}
    <div class="groei">
      <div class="titel">${escapeHtml(typeof c.title === 'string' && c.title ? c.title : 'Gesprek')}</div>
      <div class="meta">${escapeHtml(metaTekst(start, c.duration_sec))} · ${statusCel(c.status)}</div>
      ${snippetHtml}
    </div>
    <div class="actie"><a class="link-knop" href="#/gesprek/${escapeHtml(id)}">${escapeHtml(linkTekst(c.status))}${icon('pijl')}</a></div>
  </li>`);
  return opentBijKlik(rij, id, openGesprek);
}

const opties = (lijst) => lijst.map(([waarde, tekst]) => `<option value="${escapeHtml(waarde)}">${escapeHtml(tekst)}</option>`).join('');

function bouw() {
  const typen = [['', 'Alle gesprekstypen'], ...CONV_TYPES.map((t) => [t.key, t.label])];
  const statussen = [['', 'Alle statussen'], ...Object.entries(VERSLAG_STATUS).map(([k, s]) => [k, s.tekst])];
  return el(`<div class="zoek-scherm">
    <div class="zoek-blok">
      <label class="vo" for="zoek-invoer">Zoeken in je eigen titels, verslagen en transcripten</label>
      <div class="zoekveld">
        ${icon('zoek')}
        <input type="search" id="zoek-invoer" maxlength="${MAX_ZOEKTERM}" autocomplete="off" spellcheck="false" placeholder="Zoek op naam, onderwerp of afspraak…" aria-describedby="zoek-hint">
        <button type="button" class="icoon-knop zoek-wis" aria-label="Zoekterm wissen" hidden>${icon('sluit')}</button>
      </div>
      <p class="zoek-hint" id="zoek-hint">Zoekt in je eigen titels, verslagen en transcripten.</p>
      <div class="filters">
        <div class="filter"><label class="vo" for="zoek-type">Gesprekstype</label><select class="keuze" id="zoek-type">${opties(typen)}</select></div>
        <div class="filter"><label class="vo" for="zoek-status">Status</label><select class="keuze" id="zoek-status">${opties(statussen)}</select></div>
        <div class="filter"><label class="vo" for="zoek-periode">Periode</label><select class="keuze" id="zoek-periode">${opties(PERIODES.map((p) => [p.key, p.label]))}</select></div>
        <button type="button" class="link-knop filters-wis" hidden>Filters wissen</button>
      </div>
    </div>
    <p class="resultaten-kop" aria-live="polite"></p>
    <div class="zoek-uitslag"><ul class="lijst zoek-lijst"></ul></div>
    <div class="meer-blok"></div>
    <p class="eigen tekst-2 klein">Je ziet alleen je eigen gesprekken.</p>
  </div>`);
}

/** The history (route `gesprekken`). */
export async function gesprekken(host, ctx) {
  const scherm = bouw();
  const $ = (s) => scherm.querySelector(s);
  const invoer = $('#zoek-invoer');
  const wis = $('.zoek-wis');
  const type = $('#zoek-type');
  const status = $('#zoek-status');
  const periode = $('#zoek-periode');
  const filtersWis = $('.filters-wis');
  const telRegel = $('.resultaten-kop');
  const uitslag = $('.zoek-uitslag');
  const lijst = $('.zoek-lijst');
  const meerBlok = $('.meer-blok');

  invoer.value = laatste.q;
  type.value = laatste.ctype;
  status.value = laatste.status;
  periode.value = laatste.periode;
  // A stored choice the lists no longer hold counts as none.
  if (type.value !== laatste.ctype) type.value = '';
  if (status.value !== laatste.status) status.value = '';
  if (periode.value !== laatste.periode) periode.value = 'alles';

  let weg = false;
  const laden = bewaaktLaden(() => !weg && ctx.actueel());
  let timer = null;
  let cursor = null;
  let kanZoekenVraag = null;

  const gefilterd = () => type.value !== '' || status.value !== '' || periode.value !== 'alles';
  const toonKnoppen = () => {
    wis.hidden = invoer.value === '';
    filtersWis.hidden = !gefilterd();
  };
  // Asked once per screen: a 404 means no search; any other failure lets the search itself say it.
  const kanZoeken = () => {
    if (!kanZoekenVraag) {
      kanZoekenVraag = api.get('/api/v1/capabilities').then((c) => !!(c && typeof c === 'object' && c.search), (e) => e.status !== 404);
    }
    return kanZoekenVraag;
  };

  async function zoek(meer) {
    const geldig = laden.nieuw();
    toonKnoppen();
    if (!meer) {
      lijst.replaceChildren();
      uitslag.replaceChildren(lijst);
      cursor = null;
      telRegel.textContent = 'Zoeken…';
    }
    meerBlok.replaceChildren();
    const zoekopdracht = { q: invoer.value, ctype: type.value, status: status.value, periode: periode.value };
    laatste = zoekopdracht;
    const term = invoer.value.trim();
    let antwoord;
    let verouderd = false;
    try {
      if (await kanZoeken()) {
        if (!geldig()) return;
        antwoord = await api.get(`/api/v1/conversations/zoeken?${zoekParams({ ...zoekopdracht, beforeId: meer ? cursor : null })}`);
      } else {
        if (!geldig()) return;
        const oud = await api.get(`/api/v1/conversations${term ? `?q=${encodeURIComponent(term)}` : ''}`);
        antwoord = { items: Array.isArray(oud) ? oud : [], total: null, has_more: false, next_before_id: null };
        verouderd = true;
      }
    } catch (e) {
      if (!geldig()) return;
      const opnieuw = () => zoek(meer);
      const blok = laadFout(e, { titel: meer ? 'Meer laden lukte niet' : 'Zoeken lukte niet', behouden: 'Je gesprekken op de Zolk zijn niet aangeraakt.', herstel: opnieuw });
      if (meer) {
        meerBlok.replaceChildren(blok);
      } else {
        telRegel.textContent = '';
        uitslag.replaceChildren(blok);
      }
      return;
    }
    if (!geldig()) return;
    const reeks = antwoord && typeof antwoord === 'object' && Array.isArray(antwoord.items) ? antwoord.items : [];
    const rijen = reeks.filter((c) => c && typeof c === 'object').map((c) => zoekRij(c, term, ctx.openGesprek));
    lijst.append(...rijen);
    if (meer && rijen.length) rijen[0].querySelector('a').focus();
    cursor = antwoord ? cursorVan(antwoord.next_before_id) : null;

    const getoond = lijst.childElementCount;
    const total = antwoord && typeof antwoord.total === 'number' && Number.isFinite(antwoord.total) ? antwoord.total : null;
    if (total !== null) telRegel.textContent = resultaatTekst(total, term, gefilterd());
    else if (getoond > 0) telRegel.textContent = `${getoond} getoond${verouderd ? ' — filteren en verder zoeken vraagt een nieuwere Zolk' : ''}`;
    else telRegel.textContent = resultaatTekst(0, term, gefilterd());

    if (getoond === 0) {
      uitslag.replaceChildren(leegToestand({
        icoon: 'zoek',
        tekst: term || gefilterd() ? 'Probeer een ander woord of zet een filter uit.' : 'Begin je eerste gesprek via Nieuw gesprek.',
      }));
    }
    if (antwoord && antwoord.has_more === true && cursor !== null) {
      const knop = el(`<button type="button" class="knop omlijnd">Meer laden (${getoond} van ${total !== null ? groepeer(total) : 'meer'})</button>`);
      knop.addEventListener('click', () => {
        knop.disabled = true;
        zoek(true);
      });
      meerBlok.append(knop);
    }
  }

  const nuZoeken = () => {
    clearTimeout(timer);
    timer = null;
    return zoek(false);
  };
  invoer.addEventListener('input', () => {
    toonKnoppen();
    clearTimeout(timer);
    timer = setTimeout(() => { timer = null; zoek(false); }, WACHT_MS);
  });
  invoer.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    nuZoeken();
  });
  wis.addEventListener('click', () => {
    invoer.value = '';
    invoer.focus();
    nuZoeken();
  });
  for (const s of [type, status, periode]) s.addEventListener('change', () => nuZoeken());
  filtersWis.addEventListener('click', () => {
    type.value = '';
    status.value = '';
    periode.value = 'alles';
    nuZoeken();
  });

  const nieuw = el(`<button type="button" class="knop primair">${icon('plus')}Nieuw gesprek</button>`);
  nieuw.addEventListener('click', () => ctx.ga('voorbereiden'));

  await zoek(false);
  if (!ctx.actueel()) return undefined;
  vul(host, paginaKop({ titel: 'Gesprekken', acties: nieuw }), scherm);
  return () => {
    weg = true;
    clearTimeout(timer);
  };
}
