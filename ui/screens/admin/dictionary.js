// The administrator's dictionary: pairs of a spoken term and the written form the Zolk's
// transcription and reports are to use for it, added, replaced and removed one at a time. The
// table always shows the Zolk's state after a change (it is loaded again), never a guess of it.
// The Zolk keys an entry by its spoken term trimmed and in lower case, so case does not count and
// accents do; searching folds both. Terms go into the page as text.

import { api } from '../../api.js';
import { escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { bezigeKnop } from '../../components/busy-button.js';
import { bevestig } from '../../components/dialog.js';
import { $, el, vul } from '../../components/dom.js';
import { veld } from '../../components/field.js';
import { bewaaktLaden, laadFout } from '../../components/guarded-load.js';
import { zoekVeld } from '../../components/search-field.js';
import { paginaKop } from '../../components/shell.js';
import { netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';

export const MAX_WOORD = 200;
export const STAAT_ER_AL = 'Deze schrijfwijze staat er al.';

// A dot segment never goes into a path: the URL parser would drop it (also percent-encoded) and
// the request would reach another resource.
const PUNT_SEGMENT = new Set(['.', '..']);
const ALLEEN_NIEUWERE_ZOLK = 'dit woord kan alleen een nieuwere Zolk verwijderen';

const vouw = (t) => String(t ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
const sleutel = (t) => String(t ?? '').trim().toLowerCase();

/** The entries whose spoken term or written form holds the query, both folded for case and accents. */
export function filterWoorden(entries, query) {
  const lijst = Array.isArray(entries) ? entries : [];
  const q = vouw(query).trim();
  if (!q) return [...lijst];
  return lijst.filter((e) => vouw(e && e.spoken).includes(q) || vouw(e && e.written).includes(q));
}

/**
 * Checks a new entry: {spoken, written} as they are sent, {fouten: {spoken, written}} with the
 * texts under the fields, and the loaded entry with the same key (`bestaand`, or null).
 */
export function valideerWoord(spoken, written, entries) {
  const s = String(spoken ?? '').trim().replace(/\s+/g, ' ');
  const w = String(written ?? '').trim();
  const fouten = {};
  if (!s) fouten.spoken = 'Vul in wat er gezegd wordt.';
  else if (s.length > MAX_WOORD) fouten.spoken = `Hooguit ${MAX_WOORD} tekens.`;
  if (!w) fouten.written = 'Vul de gewenste schrijfwijze in.';
  else if (w.length > MAX_WOORD) fouten.written = `Hooguit ${MAX_WOORD} tekens.`;
  else if (s === w) fouten.written = 'De schrijfwijze is gelijk aan wat er gezegd wordt.';
  const key = sleutel(s);
  const bestaand = (Array.isArray(entries) ? entries : []).find((e) => e && sleutel(e.spoken) === key) || null;
  return { spoken: s, written: w, fouten, bestaand };
}

/** What submitting the checked entry does: "fout", "nieuw", "staat-er-al" or "vervangen". */
export function woordActie(uitslag) {
  if (Object.keys(uitslag.fouten || {}).length) return 'fout';
  if (!uitslag.bestaand) return 'nieuw';
  return String(uitslag.bestaand.written ?? '') === uitslag.written ? 'staat-er-al' : 'vervangen';
}

/** "Nog geen woorden", "1 woord", "1.234 woorden". */
export function aantalTekst(n) {
  if (n === 0) return 'Nog geen woorden';
  if (n === 1) return '1 woord';
  return `${Number(n).toLocaleString('nl-NL')} woorden`;
}

/** Removes one entry; the term goes in the body, and only on a server without that route in the path. */
export async function verwijderWoord(spoken) {
  try {
    return await api.post('/api/v1/dictionary/verwijderen', { spoken });
  } catch (e) {
    if (!e || (e.status !== 404 && e.status !== 405)) throw e;
    if (PUNT_SEGMENT.has(String(spoken))) throw new Error(ALLEEN_NIEUWERE_ZOLK);
    return api.del(`/api/v1/dictionary/${encodeURIComponent(spoken)}`);
  }
}

/** The dictionary screen (route `woordenboek`). */
export function beheerWoordenboek(host, ctx) {
  let woorden = [];
  const laden = bewaaktLaden(() => ctx.actueel());

  const nieuwKnop = el(`<button type="button" class="knop primair">${icon('plus')}<span>Woord toevoegen</span></button>`);
  const zoekVak = zoekVeld({ id: 'wb-zoek', label: 'Zoek een woord', maxlength: MAX_WOORD, opZoek: tekenTabel });
  const blok = el(`<section class="wb-blok">
    <p class="wb-teller tekst-2" aria-live="polite"></p>
    <table class="tabel wb-tabel" aria-label="Woordenboek">
      <thead class="wb-kop"><tr><th scope="col">Als je zegt</th><th scope="col">Schrijf dan</th><th scope="col"><span class="vo">Acties</span></th></tr></thead>
      <tbody></tbody>
    </table>
  </section>`);
  blok.prepend(zoekVak);
  const zoek = zoekVak.input;
  const teller = $('.wb-teller', blok);
  const rijen = $('tbody', blok);

  const gesproken = veld({ label: 'Gesproken term', placeholder: 'bijvoorbeeld: ouder gesprek', attrs: `maxlength="${MAX_WOORD}" autocomplete="off"` });
  const geschreven = veld({ label: 'Gewenste schrijfwijze', placeholder: 'bijvoorbeeld: oudergesprek', attrs: `maxlength="${MAX_WOORD}" autocomplete="off"` });
  const form = el(`<form class="wb-form" novalidate aria-labelledby="wb-form-titel">
    <h2 id="wb-form-titel">Een schrijfwijze toevoegen</h2>
    <div class="wb-velden"></div>
    <p class="hulp">Geldt voor nieuwe verwerkingen. Bestaande verslagen blijven zoals ze zijn.</p>
    <div class="knop-rij">
      <button type="button" class="knop omlijnd" data-annuleer>Annuleren</button>
      <button type="submit" class="knop primair">Toevoegen</button>
    </div>
  </form>`);
  vul($('.wb-velden', form), gesproken, geschreven);
  const toevoegen = $('button[type="submit"]', form);

  vul(host, paginaKop({ titel: 'Woordenboek', sub: 'Laat Tolmare jullie termen consequent schrijven.', acties: nieuwKnop }), blok, form);

  const volleRij = (inhoud) => {
    const tr = el('<tr class="wb-leeg"><td colspan="3"></td></tr>');
    $('td', tr).append(inhoud);
    return tr;
  };

  function tekenTabel() {
    const vraag = zoek.value.trim();
    zoekVak.toonWis();
    const zichtbaar = filterWoorden(woorden, zoek.value);
    teller.textContent = vraag
      ? (zichtbaar.length ? `${aantalTekst(zichtbaar.length)} gevonden` : 'Geen woorden gevonden')
      : aantalTekst(woorden.length);
    if (!woorden.length) {
      vul(rijen, volleRij(el(`<p class="wb-geen">${icon('woordenboek')}<span>Nog geen woorden. Voeg hieronder de eerste schrijfwijze toe.</span></p>`)));
      return;
    }
    if (!zichtbaar.length) {
      vul(rijen, volleRij(el(`<p class="wb-geen">${escapeHtml(`Geen woorden gevonden voor “${vraag}”.`)}</p>`)));
      return;
    }
    vul(rijen, zichtbaar.map((w) => {
      const tr = el(`<tr class="wb-rij">
        <td>${escapeHtml(w.spoken)}</td>
        <td class="wb-written">${escapeHtml(w.written)}</td>
        <td class="wb-acties"><button type="button" class="link-knop" aria-label="${escapeHtml(`${w.spoken} verwijderen`)}">Verwijderen</button></td>
      </tr>`);
      const knop = $('button', tr);
      knop.addEventListener('click', () => verwijder(w, knop));
      return tr;
    }));
  }

  async function laad() {
    const geldig = laden.nieuw();
    let antwoord;
    try {
      antwoord = await api.get('/api/v1/dictionary');
    } catch (e) {
      if (!geldig()) return;
      woorden = [];
      teller.textContent = '';
      vul(rijen, volleRij(laadFout(e, { titel: 'Het woordenboek kon niet worden geladen', behouden: 'Het woordenboek op de Zolk is niet aangeraakt.', herstel: laad })));
      return;
    }
    if (!geldig()) return;
    woorden = (Array.isArray(antwoord) ? antwoord : []).filter((w) => w && typeof w === 'object');
    tekenTabel();
  }

  async function verwijder(w, knop) {
    const vraag = `“${w.spoken}” → “${w.written}” uit het woordenboek halen? Nieuwe verwerkingen gebruiken deze schrijfwijze dan niet meer.`;
    if (!(await bevestig(vraag, { titel: 'Woord verwijderen', ok: 'Verwijderen', gevaar: true }))) {
      if (knop.isConnected) knop.focus();
      return;
    }
    let uit;
    try {
      uit = await verwijderWoord(w.spoken);
    } catch (e) {
      toast(`Verwijderen lukte niet: ${netteFout(e)}`, 'fout');
      if (knop.isConnected) knop.focus();
      return;
    }
    if (!ctx.actueel()) return;
    toast(uit && uit.verwijderd === false ? 'Dit woord stond al niet meer in het woordenboek.' : 'Verwijderd uit het woordenboek.');
    await laad();
    if (ctx.actueel()) zoek.focus();
  }

  function leegForm() {
    gesproken.input.value = '';
    geschreven.input.value = '';
    gesproken.zetFout('');
    geschreven.zetFout('');
  }

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (toevoegen.disabled) return;
    const uitslag = valideerWoord(gesproken.input.value, geschreven.input.value, woorden);
    gesproken.zetFout(uitslag.fouten.spoken || '');
    geschreven.zetFout(uitslag.fouten.written || '');
    const actie = woordActie(uitslag);
    if (actie === 'fout') {
      (uitslag.fouten.spoken ? gesproken : geschreven).input.focus();
      return;
    }
    if (actie === 'staat-er-al') {
      geschreven.zetFout(STAAT_ER_AL);
      geschreven.input.focus();
      return;
    }
    if (actie === 'vervangen') {
      const b = uitslag.bestaand;
      const ja = await bevestig(`“${b.spoken}” staat al in het woordenboek als “${b.written}”. Vervangen door “${uitslag.written}”?`,
        { titel: 'Schrijfwijze vervangen', ok: 'Vervangen' });
      if (!ja) {
        geschreven.input.focus();
        return;
      }
    }
    try {
      await bezigeKnop(toevoegen, () => api.post('/api/v1/dictionary', { spoken: uitslag.spoken, written: uitslag.written }));
    } catch (err) {
      geschreven.zetFout(`Toevoegen lukte niet: ${netteFout(err)}`);
      geschreven.input.focus();
      return;
    }
    if (!ctx.actueel()) return;
    toast(actie === 'vervangen' ? 'Schrijfwijze vervangen. Geldt voor nieuwe verwerkingen.' : 'Toegevoegd. Geldt voor nieuwe verwerkingen.');
    leegForm();
    zoek.value = '';
    await laad();
    if (ctx.actueel()) gesproken.input.focus();
  });
  $('[data-annuleer]', form).addEventListener('click', () => {
    leegForm();
    gesproken.input.focus();
  });
  nieuwKnop.addEventListener('click', () => {
    form.scrollIntoView({ behavior: 'smooth', block: 'start' });
    gesproken.input.focus({ preventScroll: true });
  });
  for (const v of [gesproken, geschreven]) v.input.addEventListener('input', () => v.zetFout(''));

  teller.textContent = '';
  laad();
}
