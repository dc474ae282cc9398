// The administrator's template editor: per conversation type the outline of the report the Zolk
// writes, an ordered list of sections, with a live and plainly fictitious example beside it.
// Every save becomes a new version on the Zolk, and the editor calls a template saved only once
// the Zolk confirmed it; the version history views earlier versions and loads one back into the
// editor. Unsaved work is never lost silently: leaving the screen and changing the type ask
// first. Names, instructions and server values go into the page as text.

import { api } from '../../api.js';
import { CONV_TYPES, escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { datumLang } from '../../words/dates.js';
import { bevestig, openDialoog } from '../../components/dialog.js';
import { $, $$, el, vul } from '../../components/dom.js';
import { veld } from '../../components/field.js';
import { bewaaktLaden, laadFout } from '../../components/guarded-load.js';
import { paginaKop } from '../../components/shell.js';
import { leegToestand, netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';

const keuzes = (lijst) => Object.freeze(lijst.map(([key, label]) => Object.freeze({ key, label })));

/** The display styles of a section, in the order of the choice. */
export const WEERGAVEN = keuzes([['vrij', 'Vrij'], ['bullets', 'Opsomming'], ['lopend', 'Lopende tekst'], ['kort', 'Kort']]);
/** The evidence modes of a section. */
export const BEWIJS = keuzes([['samenvatten', 'Samenvatten'], ['letterlijk', 'Letterlijk citeren']]);
export const MAX_SECTIES = 40;
export const MAX_TITEL = 120;
export const MAX_INSTRUCTIE = 2000;

const NAAMLOOS = 'Naamloos onderdeel';
const VERSIES_MAX = 50;
const SLEEP_TYPE = 'application/x-tolmare-onderdeel';

const ZINNEN = Object.freeze([
  'We spreken over hoe de afgelopen weken zijn verlopen en welke ondersteuning prettig is.',
  'De vaste contactmomenten geven overzicht.',
  'De afspraken zijn duidelijk voor alle betrokkenen.',
  'Veranderingen in de planning worden tijdig met elkaar afgestemd.',
  'Dit punt komt bij het volgende contact opnieuw aan bod.',
  'Over dit onderwerp zijn geen bijzonderheden gemeld.',
  'De huidige aanpak werkt goed en wordt voortgezet.',
]);
const OPSOMMING = Object.freeze([
  'Over twee weken opnieuw afstemmen.',
  'De begeleider maakt een vervolgafspraak.',
  'Het overzicht wordt volgende week bijgewerkt.',
  'Vragen gaan eerst via het vaste aanspreekpunt.',
  'Het plan wordt na de evaluatie aangepast.',
]);

const tekst = (v) => (v === null || v === undefined ? '' : String(v));
const uitLijst = (lijst, waarde, anders) => {
  const k = tekst(waarde).trim().toLowerCase();
  return lijst.some((x) => x.key === k) ? k : anders;
};
const labelVan = (lijst, key) => (lijst.find((x) => x.key === key) || lijst[0]).label;
const typeLabel = (ctype) => (CONV_TYPES.find((t) => t.key === ctype) || { label: ctype }).label;

/** A section in the editor's fixed form. */
export function normaliseerSectie(s) {
  const x = s && typeof s === 'object' ? s : {};
  return {
    title: tekst(x.title),
    description: tekst(x.description),
    style: uitLijst(WEERGAVEN, x.style, 'vrij'),
    evidence: uitLijst(BEWIJS, x.evidence, 'samenvatten'),
    required: x.required === true,
  };
}

/** A new list with the entry at `van` moved to `naar` (clamped); an invalid source changes nothing. */
export function verplaats(lijst, van, naar) {
  const uit = [...lijst];
  if (!Number.isInteger(van) || van < 0 || van >= uit.length) return uit;
  const doel = Math.min(Math.max(Number.isInteger(naar) ? naar : 0, 0), uit.length - 1);
  if (doel === van) return uit;
  const [x] = uit.splice(van, 1);
  uit.splice(doel, 0, x);
  return uit;
}

/** The sections as they are sent: normalised, name and instruction trimmed, the five fields only. */
export function sectiesVoorZolk(lijst) {
  return (Array.isArray(lijst) ? lijst : []).map((s) => {
    const n = normaliseerSectie(s);
    return { title: n.title.trim(), description: n.description.trim(), style: n.style, evidence: n.evidence, required: n.required };
  });
}

/** True when the editor's list differs from the stored one as it would be sent (order counts). */
export function isVuil(opgeslagen, huidig) {
  return JSON.stringify(sectiesVoorZolk(opgeslagen)) !== JSON.stringify(sectiesVoorZolk(huidig));
}

/**
 * Checks the list before saving: {geldig, melding, fouten}, where `fouten` holds per section
 * (in order) null or {titel, instructie} with the texts under the fields.
 */
export function valideerSecties(lijst) {
  const secties = Array.isArray(lijst) ? lijst : [];
  const fouten = secties.map((s) => {
    const n = normaliseerSectie(s);
    const titel = n.title.trim();
    const f = {};
    if (!titel) f.titel = 'Geef dit onderdeel een naam.';
    else if (titel.length > MAX_TITEL) f.titel = `Hooguit ${MAX_TITEL} tekens.`;
    if (n.description.trim().length > MAX_INSTRUCTIE) f.instructie = `Hooguit ${MAX_INSTRUCTIE} tekens.`;
    return Object.keys(f).length ? f : null;
  });
  let melding = '';
  if (!secties.length) melding = 'Voeg minstens één onderdeel toe.';
  else if (secties.length > MAX_SECTIES) melding = `Een sjabloon heeft hooguit ${MAX_SECTIES} onderdelen. Verwijder er ${secties.length - MAX_SECTIES}.`;
  const fout = fouten.filter(Boolean);
  if (!melding && fout.length) {
    const n = fout.length;
    const alleenNaam = fout.every((f) => f.titel === 'Geef dit onderdeel een naam.' && !f.instructie);
    if (alleenNaam) melding = n === 1 ? 'Eén onderdeel heeft nog geen naam.' : `${n} onderdelen hebben nog geen naam.`;
    else melding = n === 1 ? 'Eén onderdeel moet nog worden aangepast.' : `${n} onderdelen moeten nog worden aangepast.`;
  }
  return { geldig: !melding, melding, fouten };
}

/** A type's label as it reads inside a sentence: "MDO", "SOAP-rapportage", "oudergesprek". */
export function typeInZin(label) {
  const t = tekst(label);
  const eerste = t.split(/[ -]/)[0];
  const hoofdletters = eerste.length > 1 && eerste === eerste.toLocaleUpperCase('nl-NL') && eerste !== eerste.toLocaleLowerCase('nl-NL');
  return hoofdletters ? t : t.charAt(0).toLocaleLowerCase('nl-NL') + t.slice(1);
}

/** The example of a section at `index`: a text, or for a list style the two items. */
export function voorbeeldTekst(sectie, index) {
  const i = Math.max(0, Number(index) || 0);
  const zin = (k) => ZINNEN[(2 * i + k) % ZINNEN.length];
  const stijl = normaliseerSectie(sectie).style;
  if (stijl === 'bullets') return [OPSOMMING[i % OPSOMMING.length], OPSOMMING[(i + 1) % OPSOMMING.length]];
  if (stijl === 'kort') return zin(1);
  return `${zin(0)} ${zin(1)}`;
}

/** The line of a version in the history: "v3 · 3 maart 2026 · Bea Bakker". */
export function versieRegel(versie, namen) {
  const v = versie && typeof versie === 'object' ? versie : {};
  const delen = [`v${typeof v.version === 'number' && Number.isFinite(v.version) ? v.version : '?'}`];
  const datum = v.updated_at ? datumLang(v.updated_at) : '';
  if (datum) delen.push(datum);
  const naam = v.updated_by !== null && v.updated_by !== undefined && namen && typeof namen.get === 'function' ? namen.get(v.updated_by) : undefined;
  if (naam) delen.push(naam);
  return delen.join(' · ');
}

/** One request per key: the cached promise, or a new one from `maak()`; a failed one is forgotten. */
export function uitCache(cache, sleutel, maak) {
  if (cache.has(sleutel)) return cache.get(sleutel);
  const belofte = Promise.resolve().then(maak);
  cache.set(sleutel, belofte);
  belofte.catch(() => { if (cache.get(sleutel) === belofte) cache.delete(sleutel); });
  return belofte;
}

let sleutelTeller = 0;
const metSleutel = (s) => ({ ...normaliseerSectie(s), sleutel: `sj-${++sleutelTeller}` });
const leegOnderdeel = () => metSleutel({});
const naamVan = (s) => s.title.trim() || NAAMLOOS;

const keuzeOpties = (lijst, gekozen) => lijst.map((x) => `<option value="${escapeHtml(x.key)}"${x.key === gekozen ? ' selected' : ''}>${escapeHtml(x.label)}</option>`).join('');

/** The template editor (route `sjablonen`); the option `ctype` chooses the type to show first. */
export function beheerSjablonen(host, ctx) {
  const gevraagd = ctx.opties && ctx.opties.ctype;
  const st = {
    ctype: CONV_TYPES.some((t) => t.key === gevraagd) ? gevraagd : CONV_TYPES[0].key,
    opgeslagen: null,
    opgeslagenSecties: [],
    werk: [],
    open: null,
    geladen: false,
    bewaart: false,
    fouten: new Map(),
    sleept: null,
    namen: null,
    status: { tekst: '', fout: false },
  };
  const laden = bewaaktLaden(() => ctx.actueel());
  const vuil = () => st.geladen && isVuil(st.opgeslagenSecties, st.werk);

  host.classList.add('sj-scherm');
  const kruimel = el(`<nav class="sj-kruimel" aria-label="Kruimelpad"><ol>
    <li>Sjablonen</li><li aria-current="page"></li>
  </ol></nav>`);
  const versieKnop = el('<button type="button" class="link-knop" hidden>Versiegeschiedenis</button>');
  const kop = paginaKop({ titel: 'Opzet van het verslag', sub: ' ', acties: versieKnop });
  const raster = el(`<div class="sj-raster">
    <section class="sj-editor" aria-label="Onderdelen van het sjabloon">
      <div class="veld sj-type">
        <div class="label-rij"><label for="sj-type">Gesprekstype</label></div>
        <select id="sj-type">${CONV_TYPES.map((t) => `<option value="${escapeHtml(t.key)}">${escapeHtml(t.label)}</option>`).join('')}</select>
      </div>
      <div class="sj-kop-onderdelen"><h2>Onderdelen</h2><p class="hulp">Sleep de onderdelen om de volgorde te wijzigen.</p></div>
      <div class="sj-lijst-vak"></div>
      <p class="vo" aria-live="polite" data-aankondiging></p>
    </section>
    <aside class="sj-voorbeeld">
      <h2>Voorbeeld</h2>
      <p class="etiket">Fictieve voorbeeldtekst</p>
      <article class="sj-doc" aria-label="Fictief voorbeeld van het verslag"></article>
    </aside>
  </div>`);
  const voet = el(`<div class="sj-voet" hidden>
    <p class="sj-geldt">${icon('info')}<span>Geldt voor nieuwe verslagen. Bestaande verslagen veranderen niet.</span></p>
    <div class="sj-voet-rechts">
      <p class="sj-status" aria-live="polite"></p>
      <button type="button" class="link-knop" data-terug hidden>Terugdraaien</button>
      <button type="button" class="knop primair" data-opslaan disabled>Wijzigingen opslaan</button>
    </div>
  </div>`);
  const editor = $('.sj-editor', raster);
  const typeKeuze = $('#sj-type', raster);
  const vak = $('.sj-lijst-vak', raster);
  const aankondiging = $('[data-aankondiging]', raster);
  const doc = $('.sj-doc', raster);
  const status = $('.sj-status', voet);
  const terug = $('[data-terug]', voet);
  const opslaan = $('[data-opslaan]', voet);
  vul(host, kruimel, kop, raster, voet);

  // Footer and example ---------------------------------------------------------------------------

  function tekenVoet() {
    voet.hidden = !st.geladen;
    const v = vuil();
    opslaan.disabled = !v || st.bewaart;
    opslaan.textContent = st.bewaart ? 'Opslaan…' : 'Wijzigingen opslaan';
    terug.hidden = !v || st.bewaart;
    editor.inert = st.bewaart;
    editor.setAttribute('aria-busy', String(st.bewaart));
    typeKeuze.disabled = st.bewaart;
    versieKnop.disabled = st.bewaart;
    if (!st.status.fout) st.status.tekst = v ? 'Niet-opgeslagen wijzigingen' : '';
    status.textContent = st.status.tekst;
    status.classList.toggle('fout', st.status.fout);
    status.classList.toggle('vuil', !st.status.fout && v);
    if (st.status.fout) status.setAttribute('role', 'alert');
    else status.removeAttribute('role');
  }

  function tekenVoorbeeld() {
    const kopHtml = `<p class="datum-etiket">${escapeHtml(datumLang(new Date(), { weekdag: true }))}</p>
      <h3 class="sj-doc-titel">${escapeHtml(typeLabel(st.ctype))}</h3>`;
    if (!st.geladen || !st.werk.length) {
      vul(doc, ...el(`<div>${kopHtml}<p class="sj-doc-leeg">Voeg een onderdeel toe om hier een voorbeeld te zien.</p></div>`).children);
      return;
    }
    const blokken = st.werk.map((s, i) => {
      const voorbeeld = voorbeeldTekst(s, i);
      const titel = s.title.trim();
      return `<section class="sj-doc-blok">
        <h4${titel ? '' : ' class="sj-naamloos"'}>${escapeHtml(titel || NAAMLOOS)}</h4>
        ${Array.isArray(voorbeeld) ? `<ul>${voorbeeld.map((x) => `<li>${escapeHtml(x)}</li>`).join('')}</ul>` : `<p>${escapeHtml(voorbeeld)}</p>`}
      </section>`;
    }).join('');
    vul(doc, ...el(`<div>${kopHtml}${blokken}</div>`).children);
  }

  // A change clears an error in the status line.
  function gewijzigd() {
    if (st.status.fout) st.status = { tekst: '', fout: false };
    tekenVoet();
    tekenVoorbeeld();
  }

  // The section list -----------------------------------------------------------------------------

  const rijVan = (sleutel) => $(`.sj-rij[data-sleutel="${sleutel}"]`, vak);

  function markering(s) {
    const f = st.fouten.get(s.sleutel);
    if (!f) return '';
    return `<span class="sj-rij-fout">${icon('waarschuwing')}<span>${f.titel === 'Geef dit onderdeel een naam.' ? 'Naam ontbreekt' : 'Te lang'}</span></span>`;
  }

  function werkRijKop(rij, s) {
    const titel = $('.sj-rij-titel', rij);
    titel.textContent = naamVan(s);
    titel.classList.toggle('sj-naamloos', !s.title.trim());
    $('.sj-omhoog', rij).setAttribute('aria-label', `${naamVan(s)} omhoog`);
    $('.sj-omlaag', rij).setAttribute('aria-label', `${naamVan(s)} omlaag`);
    const oud = $('.sj-rij-fout', rij);
    if (oud) oud.remove();
    const nieuw = markering(s);
    if (nieuw) $('.sj-chevron', rij).before(el(nieuw));
    rij.classList.toggle('fout', st.fouten.has(s.sleutel));
  }

  function paneel(s) {
    const f = st.fouten.get(s.sleutel) || {};
    const p = el(`<div class="sj-paneel" id="${s.sleutel}-paneel"><div class="sj-rij-velden"></div></div>`);
    const velden = $('.sj-rij-velden', p);
    const naam = veld({ label: 'Naam onderdeel', waarde: s.title, attrs: `maxlength="${MAX_TITEL}" autocomplete="off"` });
    const instructie = veld({
      label: 'Instructie voor Tolmare', textarea: true, waarde: s.description,
      hulp: 'Deze tekst krijgt Tolmare letterlijk mee als opdracht voor dit onderdeel.', attrs: `rows="4" maxlength="${MAX_INSTRUCTIE}"`,
    });
    const weergave = el(`<div class="veld"><div class="label-rij"><label for="${s.sleutel}-weergave">Weergave</label></div>
      <select id="${s.sleutel}-weergave">${keuzeOpties(WEERGAVEN, s.style)}</select></div>`);
    const altijd = el(`<div class="sj-altijd">
      <label class="keuze"><input type="checkbox"${s.required ? ' checked' : ''} aria-describedby="${s.sleutel}-altijd"><span>Altijd tonen</span></label>
      <p class="sj-altijd-uitleg hulp" id="${s.sleutel}-altijd">Ook als het onderwerp niet besproken is.</p>
    </div>`);
    const geavanceerd = el(`<details class="sj-geavanceerd"${s.evidence !== 'samenvatten' ? ' open' : ''}>
      <summary>Geavanceerd${icon('chevron', 'chev')}</summary>
      <div class="veld"><div class="label-rij"><label for="${s.sleutel}-bewijs">Bewijs</label></div>
        <select id="${s.sleutel}-bewijs">${keuzeOpties(BEWIJS, s.evidence)}</select></div>
    </details>`);
    const weg = el('<button type="button" class="link-knop sj-verwijder">Onderdeel verwijderen</button>');
    vul(velden, naam, instructie, weergave, altijd, geavanceerd);
    p.append(weg);
    if (f.titel) naam.zetFout(f.titel);
    if (f.instructie) instructie.zetFout(f.instructie);

    const foutWeg = (veldnaam) => {
      const oud = st.fouten.get(s.sleutel);
      if (!oud || !oud[veldnaam]) return;
      const rest = { ...oud };
      delete rest[veldnaam];
      if (Object.keys(rest).length) st.fouten.set(s.sleutel, rest);
      else st.fouten.delete(s.sleutel);
    };
    naam.input.addEventListener('input', () => {
      s.title = naam.input.value;
      const t = s.title.trim();
      if (t && t.length <= MAX_TITEL) {
        foutWeg('titel');
        naam.zetFout('');
      }
      werkRijKop(rijVan(s.sleutel), s);
      gewijzigd();
    });
    instructie.input.addEventListener('input', () => {
      s.description = instructie.input.value;
      if (s.description.trim().length <= MAX_INSTRUCTIE) {
        foutWeg('instructie');
        instructie.zetFout('');
        werkRijKop(rijVan(s.sleutel), s);
      }
      gewijzigd();
    });
    $('select', weergave).addEventListener('change', (e) => { s.style = e.target.value; gewijzigd(); });
    $('input', altijd).addEventListener('change', (e) => { s.required = e.target.checked; gewijzigd(); });
    $('select', geavanceerd).addEventListener('change', (e) => { s.evidence = e.target.value; gewijzigd(); });
    weg.addEventListener('click', () => verwijder(s, weg));
    return p;
  }

  function rij(s, i) {
    const open = st.open === s.sleutel;
    const r = el(`<li class="sj-rij${open ? ' open' : ''}" data-sleutel="${s.sleutel}">
      <div class="sj-rij-balk">
        <span class="sj-greep" title="Slepen om te verplaatsen" aria-hidden="true">${icon('sleep')}</span>
        <button type="button" class="icoon-knop sj-omhoog"${i === 0 ? ' disabled' : ''}>${icon('chevron')}</button>
        <button type="button" class="icoon-knop sj-omlaag"${i === st.werk.length - 1 ? ' disabled' : ''}>${icon('chevron')}</button>
        <button type="button" class="sj-rij-knop" aria-expanded="${open}"${open ? ` aria-controls="${s.sleutel}-paneel"` : ''}>
          <span class="sj-rij-titel"></span>${icon('chevron', 'sj-chevron')}
        </button>
      </div>
    </li>`);
    werkRijKop(r, s);
    if (open) r.append(paneel(s));
    $('.sj-rij-knop', r).addEventListener('click', () => {
      st.open = st.open === s.sleutel ? null : s.sleutel;
      tekenLijst();
      $('.sj-rij-knop', rijVan(s.sleutel)).focus();
    });
    $('.sj-omhoog', r).addEventListener('click', () => beweeg(s, i - 1, 'sj-omhoog'));
    $('.sj-omlaag', r).addEventListener('click', () => beweeg(s, i + 1, 'sj-omlaag'));

    // Dragging: only from the grip, so that text in the open panel stays selectable.
    const greep = $('.sj-greep', r);
    greep.addEventListener('mousedown', () => { r.draggable = true; });
    greep.addEventListener('mouseup', () => { r.draggable = false; });
    r.addEventListener('dragstart', (e) => {
      if (e.target !== r) return;
      st.sleept = i;
      r.classList.add('sleept');
      e.dataTransfer.effectAllowed = 'move';
      e.dataTransfer.setData(SLEEP_TYPE, s.sleutel);
    });
    r.addEventListener('dragover', (e) => {
      if (st.sleept === null) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      const vak2 = r.getBoundingClientRect();
      const boven = e.clientY < vak2.top + vak2.height / 2;
      for (const ander of $$('.sj-rij', vak)) {
        ander.classList.toggle('doel-boven', ander === r && boven);
        ander.classList.toggle('doel-onder', ander === r && !boven);
      }
    });
    // Leaving a child for another child of the row is no leaving; engines differ in what they
    // give as the related target, so the pointer's place decides.
    r.addEventListener('dragleave', (e) => {
      const b = r.getBoundingClientRect();
      if (e.clientX >= b.left && e.clientX < b.right && e.clientY >= b.top && e.clientY < b.bottom) return;
      r.classList.remove('doel-boven', 'doel-onder');
    });
    r.addEventListener('drop', (e) => {
      if (st.sleept === null) return;
      e.preventDefault();
      const vak2 = r.getBoundingClientRect();
      let doel = e.clientY < vak2.top + vak2.height / 2 ? i : i + 1;
      const van = st.sleept;
      if (van < doel) doel -= 1;
      st.sleept = null;
      beweeg(st.werk[van], doel, null);
    });
    r.addEventListener('dragend', () => {
      st.sleept = null;
      r.draggable = false;
      for (const ander of $$('.sj-rij', vak)) ander.classList.remove('sleept', 'doel-boven', 'doel-onder');
    });
    return r;
  }

  function tekenLijst() {
    const ol = el('<ol class="sj-lijst"></ol>');
    ol.append(...st.werk.map(rij));
    const onder = st.werk.length >= MAX_SECTIES
      ? el(`<p class="sj-max tekst-2">Het maximum van ${MAX_SECTIES} onderdelen is bereikt.</p>`)
      : el(`<button type="button" class="link-knop sj-toevoeg">${icon('plus')}<span>Onderdeel toevoegen</span></button>`);
    if (onder.matches('button')) onder.addEventListener('click', voegToe);
    vul(vak, ol, onder);
  }

  function tekenAlles() {
    tekenLijst();
    tekenVoet();
    tekenVoorbeeld();
  }

  function voegToe() {
    const s = leegOnderdeel();
    st.werk.push(s);
    st.open = s.sleutel;
    gewijzigd();
    tekenLijst();
    const invoer = $('.sj-paneel input', rijVan(s.sleutel));
    invoer.focus({ preventScroll: true });
    invoer.scrollIntoView({ block: 'nearest' });
  }

  function beweeg(s, naar, knopSoort) {
    const van = st.werk.indexOf(s);
    if (van < 0) return;
    const nieuw = verplaats(st.werk, van, naar);
    const plek = nieuw.indexOf(s);
    if (plek === van) return;
    st.werk = nieuw;
    gewijzigd();
    tekenLijst();
    aankondiging.textContent = `${naamVan(s)} staat nu op plaats ${plek + 1} van ${st.werk.length}.`;
    const r = rijVan(s.sleutel);
    const pijl = knopSoort ? $(`.${knopSoort}`, r) : null;
    (pijl && !pijl.disabled ? pijl : $('.sj-rij-knop', r)).focus();
  }

  async function verwijder(s, knop) {
    const naam = s.title.trim();
    const vraag = naam
      ? `Het onderdeel “${naam}” uit deze opzet halen? Dat geldt pas na opslaan, en alleen voor nieuwe verslagen.`
      : 'Dit naamloze onderdeel verwijderen?';
    const ja = await bevestig(vraag, { titel: 'Onderdeel verwijderen', ok: 'Verwijderen', gevaar: true });
    if (!ja || !ctx.actueel()) {
      if (knop.isConnected) knop.focus();
      return;
    }
    const plek = st.werk.indexOf(s);
    st.werk = st.werk.filter((x) => x !== s);
    st.fouten.delete(s.sleutel);
    st.open = null;
    gewijzigd();
    tekenLijst();
    const volgende = st.werk[Math.min(plek, st.werk.length - 1)];
    (volgende ? $('.sj-rij-knop', rijVan(volgende.sleutel)) : $('.sj-toevoeg', vak)).focus();
  }

  // Loading and saving ---------------------------------------------------------------------------

  const heeftVersies = () => !!st.opgeslagen && Array.isArray(st.opgeslagen.versions) && st.opgeslagen.versions.length > 0;

  function zetEditor(secties) {
    st.opgeslagenSecties = (Array.isArray(secties) ? secties : []).map(normaliseerSectie);
    st.werk = st.opgeslagenSecties.map(metSleutel);
    st.open = null;
    st.fouten = new Map();
    st.geladen = true;
    st.status = { tekst: '', fout: false };
    versieKnop.hidden = !heeftVersies();
    tekenAlles();
  }

  async function laad(ctype) {
    const geldig = laden.nieuw();
    st.ctype = ctype;
    typeKeuze.value = ctype;
    const label = typeLabel(ctype);
    $('[aria-current]', kruimel).textContent = label;
    $('.sub', kop).textContent = `Bepaal wat er in een ${typeInZin(label)} terugkomt.`;
    st.geladen = false;
    st.opgeslagen = null;
    st.opgeslagenSecties = [];
    st.werk = [];
    st.fouten = new Map();
    st.status = { tekst: '', fout: false };
    vul(vak, el('<p class="tekst-2" role="status">Sjabloon laden…</p>'));
    tekenVoet();
    tekenVoorbeeld();
    versieKnop.hidden = true;
    let antwoord;
    try {
      antwoord = await api.get(`/api/v1/templates/${encodeURIComponent(ctype)}`);
    } catch (e) {
      if (!geldig()) return;
      if (e && e.status === 404) {
        const begin = el('<button type="button" class="knop primair">Standaardopzet beginnen</button>');
        begin.addEventListener('click', () => {
          st.opgeslagenSecties = [];
          const s = leegOnderdeel();
          st.werk = [s];
          st.open = s.sleutel;
          st.geladen = true;
          tekenAlles();
          $('.sj-paneel input', rijVan(s.sleutel)).focus();
        });
        vul(vak, leegToestand({ titel: 'Nog geen sjabloon voor dit type', tekst: 'Begin met één onderdeel en bouw de opzet van daaruit op.', icoon: 'sjablonen', actie: begin }));
      } else {
        const opnieuw = () => laad(ctype);
        vul(vak, laadFout(e, { titel: 'Het sjabloon kon niet worden geladen', behouden: 'Het sjabloon op de Zolk is niet aangeraakt.', herstel: opnieuw }));
      }
      return;
    }
    if (!geldig()) return;
    st.opgeslagen = antwoord && typeof antwoord === 'object' ? antwoord : {};
    zetEditor(st.opgeslagen.sections);
  }

  async function bewaar() {
    if (opslaan.disabled) return;
    const controle = valideerSecties(st.werk);
    if (!controle.geldig) {
      st.fouten = new Map();
      controle.fouten.forEach((f, i) => { if (f) st.fouten.set(st.werk[i].sleutel, f); });
      const eerste = st.werk.find((s) => st.fouten.has(s.sleutel));
      if (eerste) st.open = eerste.sleutel;
      st.status = { tekst: controle.melding, fout: true };
      tekenAlles();
      if (eerste) {
        const r = rijVan(eerste.sleutel);
        const doel = st.fouten.get(eerste.sleutel).titel ? $('.sj-paneel input', r) : $('.sj-paneel textarea', r);
        doel.focus({ preventScroll: true });
        doel.scrollIntoView({ block: 'center' });
      } else {
        const toevoeg = $('.sj-toevoeg', vak);
        if (toevoeg) toevoeg.focus();
      }
      return;
    }
    const secties = sectiesVoorZolk(st.werk);
    const ctype = st.ctype;
    const inZin = typeInZin(typeLabel(ctype));
    const elders = () => !ctx.actueel() || st.ctype !== ctype;
    st.bewaart = true;
    tekenVoet();
    try {
      await api.post('/api/v1/templates', { ctype, sections: secties });
    } catch (e) {
      st.bewaart = false;
      let reden = String((e && netteFout(e)) || '').trim() || 'onbekende fout';
      if (!/[.!?]$/.test(reden)) reden += '.';
      if (elders()) {
        toast(`Het sjabloon voor ${inZin} is niet opgeslagen: ${reden}`, 'fout');
        if (ctx.actueel()) tekenVoet();
        return;
      }
      st.status = { tekst: `Opslaan lukte niet: ${reden} Je wijzigingen staan er nog.`, fout: true };
      tekenVoet();
      opslaan.focus();
      return;
    }
    let vers = null;
    try {
      vers = await api.get(`/api/v1/templates/${encodeURIComponent(ctype)}`);
    } catch {
      vers = null;
    }
    st.bewaart = false;
    const versie = vers && typeof vers === 'object' && typeof vers.version === 'number' ? ` als versie ${vers.version}` : '';
    if (elders()) {
      toast(`Sjabloon voor ${inZin} opgeslagen${versie}.`);
      if (ctx.actueel()) tekenVoet();
      return;
    }
    if (vers && typeof vers === 'object') {
      st.opgeslagen = vers;
      toast(`Sjabloon opgeslagen${versie}.`);
      zetEditor(vers.sections);
    } else {
      st.opgeslagen = st.opgeslagen || {};
      toast('Sjabloon opgeslagen. De nieuwe versie kon niet worden opgehaald; laad de pagina later opnieuw.');
      zetEditor(secties);
    }
    typeKeuze.focus();
  }

  // The version history --------------------------------------------------------------------------

  async function namen() {
    if (st.namen) return st.namen;
    let map = new Map();
    try {
      const lijst = await api.get('/api/v1/admin/users');
      if (Array.isArray(lijst)) map = new Map(lijst.filter((u) => u && typeof u === 'object').map((u) => [u.id, String(u.name ?? '')]));
    } catch {
      map = new Map();
    }
    st.namen = map;
    return map;
  }

  function versieDialoog() {
    const sjabloon = st.opgeslagen || {};
    const ctype = st.ctype;
    const huidig = sjabloon.version;
    const versies = (Array.isArray(sjabloon.versions) ? sjabloon.versions : []).filter((v) => v && typeof v === 'object').slice(0, VERSIES_MAX);
    const cache = new Map();
    const opgehaald = new Map();
    const haal = (v) => uitCache(cache, String(v.version), () => api.get(`/api/v1/templates/${encodeURIComponent(ctype)}/versions/${encodeURIComponent(v.version)}`));
    const achter = el(`<div class="dialoog-achter">
      <div class="dialoog sj-versies" aria-labelledby="sj-versies-titel" aria-describedby="sj-versies-tekst">
        <h2 id="sj-versies-titel">Versiegeschiedenis</h2>
        <p class="dialoog-tekst" id="sj-versies-tekst">${escapeHtml(`${typeLabel(ctype)}. Terugzetten zet een eerdere opzet in de editor; pas na opslaan wordt het een nieuwe versie.`)}</p>
        <ul class="sj-versielijst"></ul>
        <div class="dialoog-knoppen"><button type="button" class="knop primair" data-sluiten>Sluiten</button></div>
      </div>
    </div>`);
    const lijst = $('.sj-versielijst', achter);
    const regelVan = (v) => {
      const extra = opgehaald.get(String(v.version)) || {};
      const samen = { ...v };
      if (extra.updated_at) samen.updated_at = extra.updated_at;
      if (extra.updated_by !== undefined && extra.updated_by !== null) samen.updated_by = extra.updated_by;
      return versieRegel(samen, st.namen);
    };
    const regels = [];
    const close = openDialoog(achter, () => {});

    for (const v of versies) {
      const isHuidig = v.version === huidig;
      const item = el(`<li class="sj-versie">
        <div class="sj-versie-kop">
          <span class="groei sj-versie-regel"></span>
          ${isHuidig ? '<span class="chip klaar">Huidige versie</span>' : ''}
          <div class="knop-rij">
            <button type="button" class="knop klein omlijnd" data-bekijk aria-expanded="false">Bekijken</button>
            ${isHuidig ? '' : '<button type="button" class="knop klein" data-terugzetten>Deze versie terugzetten</button>'}
          </div>
        </div>
        <div class="sj-versie-inhoud" hidden></div>
      </li>`);
      const regel = $('.sj-versie-regel', item);
      const teken = () => { regel.textContent = regelVan(v); };
      regels.push(teken);
      teken();
      const inhoud = $('.sj-versie-inhoud', item);
      const bekijk = $('[data-bekijk]', item);
      bekijk.addEventListener('click', async () => {
        if (!inhoud.hidden) {
          inhoud.hidden = true;
          bekijk.textContent = 'Bekijken';
          bekijk.setAttribute('aria-expanded', 'false');
          return;
        }
        inhoud.hidden = false;
        bekijk.textContent = 'Verbergen';
        bekijk.setAttribute('aria-expanded', 'true');
        vul(inhoud, el('<p class="tekst-2">Laden…</p>'));
        let volledig;
        try {
          volledig = await haal(v);
        } catch (e) {
          vul(inhoud, el(`<p class="sj-fouttekst">${escapeHtml(`Deze versie kon niet worden geladen: ${netteFout(e)}`)}</p>`));
          return;
        }
        opgehaald.set(String(v.version), volledig || {});
        teken();
        const secties = (volledig && Array.isArray(volledig.sections) ? volledig.sections : []).map(normaliseerSectie);
        if (!secties.length) {
          vul(inhoud, el('<p class="tekst-2">Deze versie heeft geen onderdelen.</p>'));
          return;
        }
        vul(inhoud, el(`<ol class="sj-alleen-lezen">${secties.map((s) => {
          const meta = `${labelVan(WEERGAVEN, s.style)}${s.required ? ' · altijd tonen' : ''}${s.evidence === 'letterlijk' ? ' · letterlijk citeren' : ''}`;
          const instr = s.description.trim();
          return `<li><strong>${escapeHtml(s.title.trim() || NAAMLOOS)}</strong><span class="tekst-2 klein">${escapeHtml(meta)}</span>${instr ? `<span>${escapeHtml(instr)}</span>` : ''}</li>`;
        }).join('')}</ol>`));
      });
      const zet = $('[data-terugzetten]', item);
      if (zet) {
        zet.addEventListener('click', async () => {
          zet.disabled = true;
          let volledig;
          try {
            volledig = await haal(v);
          } catch (e) {
            zet.disabled = false;
            toast(`Versie ${v.version} kon niet worden geladen: ${netteFout(e)}`, 'fout');
            return;
          }
          if (!ctx.actueel()) { close(); return; }
          if (vuil()) {
            const ja = await bevestig(`Je huidige niet-opgeslagen wijzigingen worden vervangen door versie ${v.version}. Doorgaan?`,
              { titel: 'Versie terugzetten', ok: 'Vervangen', gevaar: true });
            if (!ctx.actueel()) { close(); return; }
            if (!ja) {
              zet.disabled = false;
              zet.focus();
              return;
            }
          }
          close();
          st.werk = (volledig && Array.isArray(volledig.sections) ? volledig.sections : []).map(metSleutel);
          st.open = null;
          st.fouten = new Map();
          st.status = { tekst: '', fout: false };
          tekenAlles();
          toast(vuil() ? `Versie ${v.version} staat klaar in de editor — sla op om terug te zetten.` : `Versie ${v.version} is gelijk aan de huidige opzet.`);
          (opslaan.disabled ? typeKeuze : opslaan).focus();
        });
      }
      lijst.append(item);
      if (!v.updated_at) {
        haal(v).then((volledig) => { opgehaald.set(String(v.version), volledig || {}); teken(); }, () => {});
      }
    }
    $('[data-sluiten]', achter).addEventListener('click', () => close());
    $('[data-sluiten]', achter).focus();
    namen().then(() => { for (const teken of regels) teken(); });
  }

  // Events -------------------------------------------------------------------------------------

  typeKeuze.addEventListener('change', async () => {
    const nieuw = typeKeuze.value;
    if (vuil()) {
      const ja = await bevestig(`Je wijzigingen aan de opzet van ${typeInZin(typeLabel(st.ctype))} zijn nog niet opgeslagen. Toch wisselen? Ze gaan dan verloren.`,
        { titel: 'Niet opgeslagen', ok: 'Toch wisselen', annuleer: 'Hier blijven', gevaar: true });
      if (!ctx.actueel()) return;
      if (!ja) {
        typeKeuze.value = st.ctype;
        typeKeuze.focus();
        return;
      }
    }
    laad(nieuw);
  });
  opslaan.addEventListener('click', bewaar);
  terug.addEventListener('click', async () => {
    const ja = await bevestig('Alle niet-opgeslagen wijzigingen weggooien en terug naar de opgeslagen opzet?',
      { titel: 'Wijzigingen terugdraaien', ok: 'Terugdraaien', gevaar: true });
    if (!ja || !ctx.actueel()) {
      if (terug.isConnected && !terug.hidden) terug.focus();
      return;
    }
    if (st.opgeslagen) {
      zetEditor(st.opgeslagenSecties);
      typeKeuze.focus();
    } else {
      laad(st.ctype);
    }
  });
  versieKnop.addEventListener('click', versieDialoog);

  ctx.zetNavGrendel(async () => {
    if (st.bewaart) {
      const weg = await bevestig('Er wordt nog opgeslagen. Wacht tot de Zolk het heeft bevestigd; ga je nu weg, dan zie je alleen nog een korte melding of het gelukt is.',
        { titel: 'Er wordt nog opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true });
      if (!weg) return false;
      if (st.bewaart || !vuil()) return true;
    }
    if (!vuil()) return true;
    return bevestig('Je wijzigingen aan het sjabloon zijn nog niet op de Zolk opgeslagen. Toch weggaan? Ze gaan dan verloren.',
      { titel: 'Niet opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true });
  });

  laad(st.ctype);
}
