// The retention policy: the agreements that hold for everyone in the organisation, stored as policy
// keys on the Zolk. The loaded policy object is the Zolk's state: a value in it changes only after
// the Zolk accepted the change, and every control that is put back is put back from it. One save
// runs at a time for the whole screen, so answers never arrive out of order; a change made while
// one runs is refused and its control put back. No term is suggested: the organisation chooses.
// Server texts go into the page as text.

import { api } from '../../api.js';
import { escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { datumLang } from '../../words/dates.js';
import { audioBewaarTekst, audioStand } from '../../words/retention.js';
import { bevestig, openDialoog } from '../../components/dialog.js';
import { $, $$, el, els, vul } from '../../components/dom.js';
import { schakelaar } from '../../components/field.js';
import { laadFout } from '../../components/guarded-load.js';
import { paginaKop } from '../../components/shell.js';
import { netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';

/** The audio choices in the order of the select. */
export const AUDIO_KEUZES = Object.freeze([
  Object.freeze({ waarde: 'on_approval', label: 'Na goedkeuring' }),
  Object.freeze({ waarde: 'days', label: 'Na een aantal dagen' }),
  Object.freeze({ waarde: 'never', label: 'Nooit (afgeraden)' }),
]);

const getal = (n) => n.toLocaleString('nl-NL');
const eigen = (o, k) => !!o && typeof o === 'object' && Object.hasOwn(o, k);

/** The transcription languages; a stored code outside the table is offered labelled with itself. */
export const TALEN = Object.freeze([
  Object.freeze({ waarde: 'nl', label: 'Nederlands' }),
  Object.freeze({ waarde: 'en', label: 'Engels' }),
]);

export const NOG_BEZIG = 'Nog bezig met opslaan…';
const NAAM_MAX = 120;
const DAGEN_MAX = 36500;

/** How long approved reports are kept: {onbeperkt: true, dagen: null} or {onbeperkt: false, dagen: n}. */
export function verslagStand(policies) {
  const v = eigen(policies, 'report_retention_days') ? policies.report_retention_days : null;
  return Number.isSafeInteger(v) && v > 0 ? { onbeperkt: false, dagen: v } : { onbeperkt: true, dagen: null };
}

/**
 * Checks a days field: {dagen} when it holds a whole number from `min` to 100 years, else {fout}.
 * `slecht` is the engine's own verdict (a number input hands the page "" for "2,5").
 */
export function valideerDagen(tekst, { min = 1, slecht = false } = {}) {
  const t = String(tekst ?? '').trim();
  if (slecht || (t && !/^[0-9]+$/.test(t))) return { fout: 'Vul een geheel aantal dagen in.' };
  if (!t) return { fout: 'Vul een aantal dagen in.' };
  const n = Number(t);
  if (n < min) return { fout: `Vul minstens ${min} in.` };
  if (n > DAGEN_MAX) return { fout: 'Dat is meer dan 100 jaar — vul een kleiner getal in.' };
  return { dagen: n };
}

/** The line about conversations under a retention block; "" when there are none. */
export function bewaarblokkadeTekst(n) {
  if (!Number.isSafeInteger(n) || n <= 0) return '';
  return n === 1
    ? '1 gesprek met een bewaarblokkade valt buiten deze termijnen.'
    : `${getal(n)} gesprekken met een bewaarblokkade vallen buiten deze termijnen.`;
}

/** The count of stored training pairs. */
export function trainingsparenTekst(n) {
  const x = Number.isSafeInteger(n) && n > 0 ? n : 0;
  if (x === 0) return 'Nog geen trainingsparen bewaard.';
  return x === 1 ? 'Nu 1 trainingspaar bewaard.' : `Nu ${getal(x)} trainingsparen bewaard.`;
}

/**
 * One save at a time: `met(fn)` runs `fn` holding the slot and answers {waarde} with its result,
 * or null without running it while the slot is taken. The slot is free again however `fn` ends.
 */
export function maakSlot() {
  let bezig = false;
  return {
    get bezig() { return bezig; },
    async met(fn) {
      if (bezig) return null;
      bezig = true;
      try {
        return { waarde: await fn() };
      } finally {
        bezig = false;
      }
    },
  };
}

const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
const normaalNaam = (t) => String(t ?? '').replace(/\s+/g, ' ').trim();
const kopSub = (naam) => (naam ? `Afspraken voor iedereen in ${naam}.` : 'Afspraken voor iedereen in deze organisatie.');
const lezen = (input) => ({ tekst: input.value, slecht: !!(input.validity && input.validity.badInput) });
const aantalVan = (v) => (v && typeof v === 'object' && Number.isSafeInteger(Number(v.aantal)) ? Number(v.aantal) : 0);
// A pair's id goes into a path only as a whole number: anything else could name another route.
const padNummer = (v) => (typeof v === 'number' ? Number.isSafeInteger(v) && v >= 0 : typeof v === 'string' && /^[0-9]+$/.test(v));

let teller = 0;

// A row of the screen: title, subtitle, warning and error under the title, controls on the right.
function maakRij({ titel, sub = '', waarschuwing = '', titelVoor = '' }) {
  const id = `bb-${++teller}`;
  const r = el(`<div class="instelling bb-rij">
    <div class="groei">
      ${titelVoor
        ? `<label class="instelling-titel" id="${id}-titel" for="${titelVoor}">${escapeHtml(titel)}</label>`
        : `<span class="instelling-titel" id="${id}-titel">${escapeHtml(titel)}</span>`}
      <p class="instelling-sub" id="${id}-sub">${escapeHtml(sub)}</p>
      ${waarschuwing ? `<p class="bb-waarschuwing" hidden>${icon('waarschuwing')}<span>${escapeHtml(waarschuwing)}</span></p>` : ''}
      <p class="bb-fout" id="${id}-fout" role="alert" hidden></p>
    </div>
    <div class="instelling-rechts"></div>
  </div>`);
  const fout = $('.bb-fout', r);
  r.rechts = $('.instelling-rechts', r);
  r.sub = $('.instelling-sub', r);
  r.waarschuwing = $('.bb-waarschuwing', r);
  // Shows (a text) or clears (empty) the row's error, linked to `velden` (default: all of the row's).
  r.zetFout = (tekst, velden) => {
    const alle = $$('input, select', r.rechts);
    for (const v of alle) {
      v.removeAttribute('aria-invalid');
      const ids = (v.getAttribute('aria-describedby') || '').split(/\s+/).filter((x) => x && x !== fout.id);
      if (ids.length) v.setAttribute('aria-describedby', ids.join(' '));
      else v.removeAttribute('aria-describedby');
    }
    if (!tekst) {
      fout.hidden = true;
      fout.replaceChildren();
      return;
    }
    vul(fout, els(`${icon('waarschuwing')}<span>${escapeHtml(tekst)}</span>`));
    fout.hidden = false;
    for (const v of [velden || alle].flat().filter(Boolean)) {
      v.setAttribute('aria-invalid', 'true');
      const ids = (v.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
      v.setAttribute('aria-describedby', [...ids, fout.id].join(' '));
    }
  };
  return r;
}

function keuzeLijst(label, keuzes) {
  const s = el(`<select class="keuze bb-select" aria-label="${escapeHtml(label)}"></select>`);
  for (const k of keuzes) s.append(el(`<option value="${escapeHtml(k.waarde)}">${escapeHtml(k.label)}</option>`));
  return s;
}

// A days field. Text the engine cannot read as a number leaves its value empty, so no change
// event comes when it was empty before: leaving the field then reports it as a change too.
function dagenVeld(label, min) {
  const id = `bb-dagen-${++teller}`;
  const v = el(`<span class="bb-dagen">
    <label class="vo" for="${id}">${escapeHtml(label)}</label>
    <input type="number" id="${id}" min="${min}" step="1" inputmode="numeric">
    <span aria-hidden="true">dagen</span>
  </span>`);
  v.input = $('input', v);
  let gemeld = false;
  v.input.addEventListener('change', () => { gemeld = true; });
  v.input.addEventListener('focus', () => { gemeld = false; });
  v.input.addEventListener('blur', () => {
    if (!gemeld && v.input.validity.badInput) v.input.dispatchEvent(new Event('change'));
  });
  return v;
}

// The training material: answers the count when closed, or undefined when it could not be loaded.
async function trainingsparenDialoog() {
  let antwoord;
  try {
    antwoord = await api.get('/api/v1/admin/flywheel');
  } catch (e) {
    toast(netteFout(e), 'fout');
    return undefined;
  }
  let paren = (isObject(antwoord) && Array.isArray(antwoord.paren) ? antwoord.paren : []).filter(isObject);
  let aantal = isObject(antwoord) && Number.isSafeInteger(antwoord.totaal) ? antwoord.totaal : paren.length;
  const achter = el(`<div class="dialoog-achter">
    <div class="dialoog" aria-labelledby="bb-fw-titel" aria-describedby="bb-fw-tekst">
      <h2 id="bb-fw-titel">Trainingsmateriaal</h2>
      <p class="dialoog-tekst" id="bb-fw-tekst">Gecorrigeerde verslagen die op jullie Zolk bewaard zijn als trainingsmateriaal. Je ziet hier alleen metagegevens, nooit de tekst.</p>
      <ul class="bb-fw-lijst lijst" aria-label="Trainingsparen"></ul>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-sluit>Sluiten</button>
        <button type="button" class="knop gevaar" data-alles>Alles wissen</button>
      </div>
    </div>
  </div>`);
  const lijst = $('.bb-fw-lijst', achter);
  const sluit = $('[data-sluit]', achter);
  const alles = $('[data-alles]', achter);
  let bezig = false;

  const teken = () => {
    alles.disabled = paren.length === 0;
    if (!paren.length) {
      vul(lijst, el('<li class="bb-fw-geen">Geen trainingsparen bewaard.</li>'));
      return;
    }
    vul(lijst, paren.map((p, i) => {
      const nummer = String(p.conversation_id ?? '');
      const meta = [
        typeof p.gebruiker === 'string' ? p.gebruiker : '',
        datumLang(p.created_at),
        Number.isSafeInteger(p.verslag_tekens) ? `${getal(p.verslag_tekens)} tekens` : '',
      ].filter(Boolean).join(' · ');
      const rij = el(`<li class="rij">
        <div class="groei"><p class="titel">${escapeHtml(`Gesprek #${nummer}`)}</p>${meta ? `<p class="meta">${escapeHtml(meta)}</p>` : ''}</div>
        <div class="actie">${padNummer(p.id) ? `<button type="button" class="link-knop" data-wis="${i}" aria-label="${escapeHtml(`Trainingspaar van gesprek #${nummer} wissen`)}">Wissen</button>` : ''}</div>
      </li>`);
      return rij;
    }));
  };

  const wis = async (i) => {
    const p = paren[i];
    const nummer = String(p.conversation_id ?? '');
    if (bezig || !(await bevestig(`Het trainingspaar van gesprek #${nummer} definitief wissen?`, { ok: 'Wissen', gevaar: true }))) return;
    if (!achter.isConnected || bezig) return;
    bezig = true;
    try {
      await api.post(`/api/v1/admin/flywheel/${encodeURIComponent(p.id)}/delete`);
    } catch (e) {
      toast(netteFout(e), 'fout');
      return;
    } finally {
      bezig = false;
    }
    paren = paren.filter((x) => x !== p);
    aantal = paren.length;
    if (!achter.isConnected) return;
    teken();
    const knoppen = $$('[data-wis]', lijst);
    (knoppen[Math.min(i, knoppen.length - 1)] || sluit).focus();
    toast('Trainingspaar gewist.');
  };

  return new Promise((resolve) => {
    const close = openDialoog(achter, () => resolve(aantal));
    sluit.addEventListener('click', () => close());
    lijst.addEventListener('click', (e) => {
      const knop = e.target instanceof Element ? e.target.closest('[data-wis]') : null;
      if (knop) wis(Number(knop.dataset.wis));
    });
    alles.addEventListener('click', async () => {
      const n = paren.length;
      if (bezig || !n) return;
      if (!(await bevestig(`Alle ${n} trainingsparen definitief wissen? Dit kan niet ongedaan worden gemaakt.`, { ok: 'Alles wissen', gevaar: true }))) return;
      if (!achter.isConnected || bezig) return;
      bezig = true;
      let uit;
      try {
        uit = await api.post('/api/v1/admin/flywheel/delete_all');
      } catch (e) {
        toast(netteFout(e), 'fout');
        return;
      } finally {
        bezig = false;
      }
      paren = [];
      aantal = 0;
      if (achter.isConnected) {
        teken();
        sluit.focus();
      }
      const weg = isObject(uit) && Number.isSafeInteger(uit.verwijderd) ? uit.verwijderd : n;
      toast(`${weg} trainingsparen gewist.`);
    });
    teken();
    sluit.focus();
  });
}

/** The retention policy screen (route `bewaarbeleid`). */
export async function beheerBewaarbeleid(host, ctx) {
  host.classList.add('bb-scherm');
  let kop = paginaKop({ titel: 'Bewaarbeleid', sub: kopSub(ctx.organisatie) });
  host.replaceChildren(kop);
  const [beleid, blokkades, fw] = await Promise.allSettled([
    api.get('/api/v1/admin/policies'), api.get('/api/v1/admin/bewaarblokkades'), api.get('/api/v1/admin/flywheel')]);
  if (!ctx.actueel()) return;
  if (beleid.status === 'rejected') {
    const e = beleid.reason;
    host.append(laadFout(e, { titel: 'Het bewaarbeleid kon niet worden geladen', behouden: 'De instellingen op de Zolk zijn niet aangeraakt.', herstel: () => ctx.herlaad() }));
    return;
  }
  // The Zolk's state: changed only once the Zolk accepted a change.
  const staat = isObject(beleid.value) ? { ...beleid.value } : {};
  const slot = maakSlot();
  const voet = el(`<div class="bb-voet">
    <p class="bb-status" role="status" aria-live="polite"></p>
    <button type="button" class="link-knop">Wijzigingen bekijken in Activiteiten${icon('pijl')}</button>
  </div>`);
  const status = $('.bb-status', voet);
  $('button', voet).addEventListener('click', () => ctx.ga('activiteiten'));

  const zetStatus = (soort, tekst) => {
    status.className = `bb-status${soort ? ` ${soort}` : ''}`;
    if (!soort) {
      status.replaceChildren();
      return;
    }
    const teken = soort === 'bezig' ? '<span class="spinner" aria-hidden="true"></span>' : icon(soort === 'ok' ? 'check' : 'waarschuwing');
    vul(status, els(`${teken}<span>${escapeHtml(tekst)}</span>`));
  };
  // A validation error stands alone: no earlier "saved" beside it.
  const validatieFout = (rij, tekst, velden) => {
    rij.zetFout(tekst, velden);
    zetStatus('', '');
  };

  // Saves one key; true once the Zolk accepted it.
  async function bewaar(key, waarde, rij, velden) {
    if (rij) rij.zetFout('');
    zetStatus('bezig', 'Opslaan…');
    try {
      await api.post('/api/v1/admin/policies', { key, value: waarde });
    } catch (e) {
      if (ctx.actueel()) {
        zetStatus('fout', `Niet opgeslagen: ${netteFout(e)}`);
        if (rij) rij.zetFout(netteFout(e), velden);
      }
      return false;
    }
    if (!ctx.actueel()) return false;
    staat[key] = waarde;
    zetStatus('ok', 'Instellingen opgeslagen');
    return true;
  }

  // A change runs in the one slot; while another runs it is refused and its control put back.
  function wijziging(terugzetten, fn) {
    if (slot.bezig) {
      terugzetten();
      zetStatus('bezig', NOG_BEZIG);
      return;
    }
    slot.met(fn);
  }

  // Organisation ---------------------------------------------------------------------------------

  const naamId = `bb-naam-${++teller}`;
  const naamRij = maakRij({ titel: 'Naam van de organisatie', sub: 'Staat in de kopbalk, bij de verbinding en op het vergrendelscherm. Leeg laten = geen naam tonen.', titelVoor: naamId });
  const naam = el(`<input type="text" class="bb-tekst" id="${naamId}" maxlength="${NAAM_MAX}" autocomplete="organization" spellcheck="false">`);
  const opgeslagenNaam = () => (typeof staat.organisatie_naam === 'string' ? staat.organisatie_naam : '');
  naam.value = opgeslagenNaam();
  naamRij.rechts.append(naam);
  naam.addEventListener('change', () => {
    const nieuw = normaalNaam(naam.value);
    if (nieuw === opgeslagenNaam()) {
      naam.value = nieuw;
      return;
    }
    wijziging(() => { naam.value = opgeslagenNaam(); }, async () => {
      if (!(await bewaar('organisatie_naam', nieuw, naamRij, naam))) {
        naam.value = opgeslagenNaam();
        return;
      }
      naam.value = nieuw;
      ctx.zetOrganisatie(nieuw);
      const nieuweKop = paginaKop({ titel: 'Bewaarbeleid', sub: kopSub(nieuw) });
      kop.replaceWith(nieuweKop);
      kop = nieuweKop;
    });
  });

  // Recordings and reports -----------------------------------------------------------------------

  const audioRij = maakRij({ titel: 'Audio wissen', waarschuwing: "Met 'Nooit' blijft de opname onbeperkt op de Zolk staan. Dat is voor de AVG het grootste risico." });
  const audioKeuze = keuzeLijst('Wanneer de audio wordt gewist', AUDIO_KEUZES);
  const audioDagen = dagenVeld('Na hoeveel dagen de audio wordt gewist', 1);
  const audioTerm = () => (Number.isSafeInteger(staat.audio_retention_days) && staat.audio_retention_days > 0 ? staat.audio_retention_days : null);
  audioDagen.input.value = audioTerm() === null ? '' : String(audioTerm());
  audioRij.rechts.append(audioKeuze, audioDagen);
  const tekenAudio = ({ toonDagen = false } = {}) => {
    const stand = audioStand(staat);
    audioKeuze.value = stand;
    audioRij.sub.textContent = audioBewaarTekst(staat).lang;
    audioRij.waarschuwing.hidden = stand !== 'never';
    audioDagen.hidden = !(stand === 'days' || toonDagen);
  };
  const dagenThenKeuze = async (n) => {
    if (!(await bewaar('audio_retention_days', n, audioRij, audioDagen.input))) {
      audioDagen.input.value = audioTerm() === null ? '' : String(audioTerm());
      tekenAudio();
      return;
    }
    if (audioStand(staat) !== 'days') await bewaar('audio_retention', 'days', audioRij, audioKeuze);
    tekenAudio();
  };
  audioKeuze.addEventListener('change', () => {
    const keuze = audioKeuze.value;
    if (keuze === 'never') {
      wijziging(tekenAudio, async () => {
        const ja = await bevestig('Audio nooit automatisch wissen? De opnames blijven dan onbeperkt op de Zolk staan, ook na goedkeuring.',
          { titel: 'Audio bewaren', ok: 'Nooit wissen', gevaar: true });
        if (ja && ctx.actueel()) await bewaar('audio_retention', 'never', audioRij, audioKeuze);
        tekenAudio();
      });
    } else if (keuze === 'days') {
      const v = valideerDagen(lezen(audioDagen.input).tekst, { slecht: lezen(audioDagen.input).slecht });
      if (v.fout) {
        tekenAudio({ toonDagen: true });
        validatieFout(audioRij, 'Vul eerst het aantal dagen in; de instelling wordt dan opgeslagen.', audioDagen.input);
        audioDagen.input.focus();
        return;
      }
      // Both saves under one hold of the slot: the second is no new change.
      wijziging(tekenAudio, async () => {
        if (!(await bewaar('audio_retention_days', v.dagen, audioRij, audioDagen.input))) {
          tekenAudio();
          return;
        }
        await bewaar('audio_retention', 'days', audioRij, audioKeuze);
        tekenAudio();
      });
    } else {
      wijziging(tekenAudio, async () => {
        await bewaar('audio_retention', keuze, audioRij, audioKeuze);
        tekenAudio();
      });
    }
  });
  audioDagen.input.addEventListener('change', () => {
    const invoer = lezen(audioDagen.input);
    const v = valideerDagen(invoer.tekst, { slecht: invoer.slecht });
    if (v.fout) {
      tekenAudio({ toonDagen: true });
      validatieFout(audioRij, v.fout, audioDagen.input);
      return;
    }
    wijziging(() => {
      audioDagen.input.value = audioTerm() === null ? '' : String(audioTerm());
      tekenAudio();
    }, () => dagenThenKeuze(v.dagen));
  });
  tekenAudio();

  const verslagRij = maakRij({ titel: 'Verslagen bewaren', sub: 'Kies de termijn volgens jullie eigen organisatiebeleid.' });
  const verslagKeuze = keuzeLijst('Hoe lang goedgekeurde verslagen bewaard blijven',
    [{ waarde: 'onbeperkt', label: 'Onbeperkt' }, { waarde: 'termijn', label: 'Volgens ingestelde termijn' }]);
  const verslagDagen = dagenVeld('Aantal dagen dat verslagen bewaard blijven', 1);
  verslagRij.rechts.append(verslagKeuze, verslagDagen, el('<p class="bb-hint">Dit is jullie huidige instelling.</p>'));
  // `veld`: false keeps what was typed, so that a refused text stays beside its error.
  const tekenVerslag = ({ toonDagen = false, veld = true } = {}) => {
    const stand = verslagStand(staat);
    verslagKeuze.value = stand.onbeperkt ? 'onbeperkt' : 'termijn';
    if (!stand.onbeperkt && veld) verslagDagen.input.value = String(stand.dagen);
    verslagDagen.hidden = stand.onbeperkt && !toonDagen;
  };
  verslagKeuze.addEventListener('change', () => {
    if (verslagKeuze.value === 'onbeperkt') {
      if (verslagStand(staat).onbeperkt) {
        tekenVerslag();
        verslagRij.zetFout('');
        return;
      }
      wijziging(tekenVerslag, async () => {
        const ja = await bevestig('Goedgekeurde verslagen onbeperkt bewaren? De ingestelde termijn vervalt dan.',
          { titel: 'Bewaartermijn', ok: 'Onbeperkt bewaren' });
        if (ja && ctx.actueel()) await bewaar('report_retention_days', 0, verslagRij, verslagKeuze);
        tekenVerslag();
      });
      return;
    }
    const invoer = lezen(verslagDagen.input);
    const v = valideerDagen(invoer.tekst, { slecht: invoer.slecht });
    if (v.fout) {
      tekenVerslag({ toonDagen: true, veld: false });
      validatieFout(verslagRij, 'Vul het aantal dagen in; de termijn wordt dan opgeslagen.', verslagDagen.input);
      verslagDagen.input.focus();
      return;
    }
    wijziging(tekenVerslag, async () => {
      await bewaar('report_retention_days', v.dagen, verslagRij, verslagDagen.input);
      tekenVerslag();
    });
  });
  verslagDagen.input.addEventListener('change', () => {
    const invoer = lezen(verslagDagen.input);
    const v = valideerDagen(invoer.tekst, { slecht: invoer.slecht });
    if (v.fout) {
      tekenVerslag({ toonDagen: true, veld: false });
      validatieFout(verslagRij, v.fout, verslagDagen.input);
      return;
    }
    wijziging(() => tekenVerslag(), async () => {
      await bewaar('report_retention_days', v.dagen, verslagRij, verslagDagen.input);
      tekenVerslag();
    });
  });
  tekenVerslag();

  const blokTekst = bewaarblokkadeTekst(blokkades.status === 'fulfilled' ? aantalVan(blokkades.value) : 0);
  const blokRegel = blokTekst ? el(`<p class="bb-blokkades">${icon('slot')}<span>${escapeHtml(blokTekst)}</span></p>`) : null;

  const weesRij = maakRij({ titel: 'Opnames zonder verslag', sub: 'Opnames die nooit een verslag halen, worden na dit aantal dagen alsnog gewist. 0 = niet automatisch wissen.' });
  const weesDagen = dagenVeld('Na hoeveel dagen opnames zonder verslag worden gewist', 0);
  const weesWaarde = () => (Number.isSafeInteger(staat.orphan_audio_days) && staat.orphan_audio_days > 0 ? staat.orphan_audio_days : 0);
  weesDagen.input.value = String(weesWaarde());
  weesRij.rechts.append(weesDagen);
  weesDagen.input.addEventListener('change', () => {
    const invoer = lezen(weesDagen.input);
    const v = valideerDagen(invoer.tekst, { min: 0, slecht: invoer.slecht });
    if (v.fout) {
      validatieFout(weesRij, v.fout, weesDagen.input);
      return;
    }
    wijziging(() => { weesDagen.input.value = String(weesWaarde()); }, async () => {
      if (!(await bewaar('orphan_audio_days', v.dagen, weesRij, weesDagen.input))) weesDagen.input.value = String(weesWaarde());
    });
  });

  // Consent and access ---------------------------------------------------------------------------

  const schakel = (key, label, uitleg, stand) => schakelaar({
    label, uitleg, aan: stand(),
    onWissel: (aan, invoer) => {
      // Afterwards the switch shows what the Zolk holds: a change refused meanwhile put it back.
      wijziging(() => { invoer.checked = stand(); }, async () => {
        await bewaar(key, aan, null);
        invoer.checked = stand();
      });
    },
  });
  const toestemming = schakel('consent_required', 'Toestemming voor opname vragen', 'Een medewerker bevestigt dit vóór de opname.',
    () => staat.consent_required !== false);
  const pincode = schakel('pin_required', 'Pincode bij openen', 'Vergrendel het scherm na inactiviteit. Geldt voor alle apparaten van de organisatie.',
    () => staat.pin_required === true);

  const taalRij = maakRij({ titel: 'Taal van de transcriptie', sub: 'De taal waarin de Zolk gesprekken uitschrijft.' });
  const taalVan = () => (typeof staat.language === 'string' && staat.language ? staat.language : 'nl');
  const talen = [...TALEN];
  if (!talen.some((t) => t.waarde === taalVan())) talen.push({ waarde: taalVan(), label: taalVan() });
  const taal = keuzeLijst('Taal van de transcriptie', talen);
  taal.value = taalVan();
  taalRij.rechts.append(taal);
  taal.addEventListener('change', () => {
    const nieuw = taal.value;
    wijziging(() => { taal.value = taalVan(); }, async () => {
      await bewaar('language', nieuw, taalRij, taal);
      taal.value = taalVan();
    });
  });

  // Use of corrections ---------------------------------------------------------------------------

  const flywheel = schakel('flywheel', 'Correcties bewaren als trainingsmateriaal', 'Alleen op jullie eigen Zolk. Standaard uit.',
    () => staat.flywheel === true);
  const fwGeladen = fw.status === 'fulfilled' && isObject(fw.value);
  const fwAantal = (v) => (Number.isSafeInteger(v.totaal) ? v.totaal : (Array.isArray(v.paren) ? v.paren.length : 0));
  const fwRegel = el(`<div class="bb-fw">
    <p class="instelling-sub"></p>
    <button type="button" class="link-knop"${fwGeladen ? '' : ' hidden'}>Bekijken</button>
  </div>`);
  $('p', fwRegel).textContent = trainingsparenTekst(fwGeladen ? fwAantal(fw.value) : 0);
  const bekijken = $('button', fwRegel);
  bekijken.addEventListener('click', async () => {
    const n = await trainingsparenDialoog();
    if (n === undefined || !ctx.actueel()) return;
    $('p', fwRegel).textContent = trainingsparenTekst(n);
    if (bekijken.isConnected) bekijken.focus();
  });

  const groep = (titel, ...inhoud) => {
    const g = el(`<section class="instelling-groep"><h2>${escapeHtml(titel)}</h2></section>`);
    g.append(...inhoud.filter(Boolean));
    return g;
  };
  host.append(
    groep('Organisatie', naamRij),
    groep('Opnames en verslagen', audioRij, verslagRij, blokRegel, weesRij),
    groep('Toestemming en toegang', toestemming, pincode, taalRij),
    groep('Gebruik van correcties', flywheel, fwRegel),
    voet,
  );
  return undefined;
}
