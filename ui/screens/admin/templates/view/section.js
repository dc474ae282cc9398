// One section of the template editor's list: its row (grip, arrows, the button that opens it, a
// mark of its errors) and, while open, its panel of fields. Dragging a row by its grip moves it.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { $, $$, el, vul } from '../../../../components/dom.js';
import { veld } from '../../../../components/field.js';
import { BEWIJS, MAX_INSTRUCTIE, MAX_TITEL, naamVan, WEERGAVEN } from '../rules.js';

const SLEEP_TYPE = 'application/x-tolmare-onderdeel';

const keuzeOpties = (lijst, gekozen) => lijst.map((x) => `<option value="${escapeHtml(x.key)}"${x.key === gekozen ? ' selected' : ''}>${escapeHtml(x.label)}</option>`).join('');

function markering(c, s) {
  const f = c.st.fouten.get(s.sleutel);
  if (!f) return '';
  return `<span class="sj-rij-fout">${icon('waarschuwing')}<span>${f.titel === 'Geef dit onderdeel een naam.' ? 'Naam ontbreekt' : 'Te lang'}</span></span>`;
}

/** Draws the head of row `rij` again from section `s`: its name, the arrows' labels, its error mark. */
export function werkRijKop(c, rij, s) {
  const titel = $('.sj-rij-titel', rij);
  titel.textContent = naamVan(s);
  titel.classList.toggle('sj-naamloos', !s.title.trim());
  $('.sj-omhoog', rij).setAttribute('aria-label', `${naamVan(s)} omhoog`);
  $('.sj-omlaag', rij).setAttribute('aria-label', `${naamVan(s)} omlaag`);
  const oud = $('.sj-rij-fout', rij);
  if (oud) oud.remove();
  const nieuw = markering(c, s);
  if (nieuw) $('.sj-chevron', rij).before(el(nieuw));
  rij.classList.toggle('fout', c.st.fouten.has(s.sleutel));
}

// The open section's fields; `rijVan(sleutel)` finds a row of the list.
function paneel(c, s, rijVan) {
  const f = c.st.fouten.get(s.sleutel) || {};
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

  naam.input.addEventListener('input', () => {
    s.title = naam.input.value;
    const t = s.title.trim();
    if (t && t.length <= MAX_TITEL) {
      c.foutWeg(s, 'titel');
      naam.zetFout('');
    }
    werkRijKop(c, rijVan(s.sleutel), s);
    c.gewijzigd();
  });
  instructie.input.addEventListener('input', () => {
    s.description = instructie.input.value;
    if (s.description.trim().length <= MAX_INSTRUCTIE) {
      c.foutWeg(s, 'instructie');
      instructie.zetFout('');
      werkRijKop(c, rijVan(s.sleutel), s);
    }
    c.gewijzigd();
  });
  $('select', weergave).addEventListener('change', (e) => { s.style = e.target.value; c.gewijzigd(); });
  $('input', altijd).addEventListener('change', (e) => { s.required = e.target.checked; c.gewijzigd(); });
  $('select', geavanceerd).addEventListener('change', (e) => { s.evidence = e.target.value; c.gewijzigd(); });
  weg.addEventListener('click', () => c.verwijder(s, weg));
  return p;
}

/** The row of section `s` at place `i`; `vak` holds the list's rows, `rijVan(sleutel)` finds one. */
export function sectieRij(c, s, i, { vak, rijVan }) {
  const { st } = c;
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
  werkRijKop(c, r, s);
  if (open) r.append(paneel(c, s, rijVan));
  $('.sj-rij-knop', r).addEventListener('click', () => c.wisselOpen(s));
  $('.sj-omhoog', r).addEventListener('click', () => c.beweeg(s, i - 1, 'sj-omhoog'));
  $('.sj-omlaag', r).addEventListener('click', () => c.beweeg(s, i + 1, 'sj-omlaag'));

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
    c.beweeg(st.werk[van], doel, null);
  });
  r.addEventListener('dragend', () => {
    st.sleept = null;
    r.draggable = false;
    for (const ander of $$('.sj-rij', vak)) ander.classList.remove('sleept', 'doel-boven', 'doel-onder');
  });
  return r;
}
