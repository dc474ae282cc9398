// The preparation of a conversation: its type, title, goal and participants, the sound, the
// consent, and a microphone check that only listens (nothing of it reaches the core or the
// server). The start goes through the recording state, which hands over to the recording
// screen. While the screen is shown the check holds the microphone; it lets go when a start
// begins, before every new check, and when the screen leaves the document.

import { CONV_TYPES, escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { openBlad } from '../components/dialog.js';
import { el, els, vul } from '../components/dom.js';
import { veld, zetVeldFout } from '../components/field.js';
import { bewaardeMic, bewaarMic, micApparaten, micCheck, piek, vulMicKeuze } from '../components/mic-check.js';
import { netteFout } from '../components/state-view.js';
import { toast } from '../components/toast.js';
import { opnameLoopt, startOpname } from '../state/recording.js';

export const SNEL = Object.freeze(['intake', 'oudergesprek', 'begeleiding']);
export const TYPE_ICOON = Object.freeze({ intake: 'persoon', oudergesprek: 'twee_personen', begeleiding: 'document_regels' });

const BALKJES = 10;
const WACHTER_MS = 1000;
const STIL_MS = 3000;
const GEHOORD = 0.006;

const STATUS = Object.freeze({
  bezig: 'Microfoon wordt gecontroleerd…',
  hoort: 'Je microfoon hoort je.',
  stil: 'We horen nog niets — zeg iets, of kies een andere microfoon.',
  geen: 'Geen toegang tot de microfoon. Geef Tolmare toegang in de instellingen van je apparaat of browser.',
});

const labelVan = (key) => (CONV_TYPES.find((t) => t.key === key) || { label: key }).label;
const ofNull = (v) => (v.trim() === '' ? null : v.trim());

export { piek };

/** How many of the ten bars a peak lights. */
export const litBalkjes = (p) => Math.min(BALKJES, Math.round(30 * p));

function uitlegToestemming() {
  return openBlad(el(`<div class="hulp-inhoud">
    <h3>Waarvoor je het gesprek opneemt</h3>
    <p>Tolmare neemt het gesprek op om er een conceptverslag van te maken. De opname en het verslag blijven op de Zolk van jullie organisatie; er gaat geen woord van het gesprek naar buiten.</p>
    <p>Vertel de cliënt of ouder vooraf dat je opneemt, waarvoor, en dat de opname na goedkeuring van het verslag volgens het bewaarbeleid van jullie organisatie wordt gewist. Zonder toestemming neem je niet op.</p>
  </div>`), { titel: 'Toestemming', sluitTekst: 'Sluiten' });
}

function bouw() {
  const snelHtml = SNEL.map((key) => `<button type="button" role="radio" aria-checked="false" tabindex="-1" data-type="${escapeHtml(key)}">${icon(TYPE_ICOON[key] || 'document')}<span>${escapeHtml(labelVan(key))}</span></button>`).join('');
  const meerHtml = CONV_TYPES.filter((t) => !SNEL.includes(t.key))
    .map((t) => `<option value="${escapeHtml(t.key)}">${escapeHtml(t.label)}</option>`).join('');
  const balkjesHtml = '<span></span>'.repeat(BALKJES);
  const kop = els(`<a class="terug-link link-knop" href="#/werkdag">${icon('terug')}Mijn werkdag</a>
  <div class="voorbereiden">
    <div class="voorbereiden-hoofd">
      <ol class="flow-stappen" aria-label="Stappen"><li aria-current="step">Voorbereiden</li><li>Opnemen</li><li>Nakijken</li></ol>
      <h1>Een nieuw gesprek</h1>
      <p class="intro">Kies de opzet. De rest kan ook later.</p>
      <h2 class="veld-kop">Wat voor gesprek voer je?</h2>
      <div class="type-keuze" role="radiogroup" aria-label="Gesprekstype">${snelHtml}</div>
      <div class="meer-typen">
        <select aria-label="Meer gesprekstypen"><option value="">Meer gesprekstypen</option>${meerHtml}</select>
        ${icon('chevron', 'chev')}
      </div>
      <div class="titel-plek"></div>
      <details class="uitklap-rij">
        <summary>${icon('plus')}Doel en deelnemers toevoegen</summary>
        <div class="uitklap-inhoud"></div>
      </details>
      <h2 class="veld-kop">Geluid</h2>
      <div class="geluid-keuze" role="radiogroup" aria-label="Geluid">
        <label class="keuze"><input type="radio" name="geluid" value="ruimte" checked><span>In dezelfde ruimte · microfoon</span></label>
        <label class="keuze"><input type="radio" name="geluid" value="online"><span>Online gesprek · microfoon en computer</span></label>
      </div>
      <div class="toestemming-blok">
        <label class="keuze toestemming"><input type="checkbox"><span>Ik heb toestemming gevraagd voor deze opname.</span></label>
        <button type="button" class="link-knop toestemming-uitleg">Leg uit waarvoor je het gesprek opneemt.</button>
        <p class="veld-fout toestemming-fout" id="toestemming-fout" hidden></p>
      </div>
      <div class="knop-rij start-rij">
        <button type="button" class="knop primair start-knop"></button>
        <button type="button" class="knop annuleer-knop">Annuleren</button>
      </div>
    </div>
    <aside class="voorbereiden-zij">
      <h2 class="veld-kop">Microfoon controleren</h2>
      <select class="keuze mic-keuze" aria-label="Microfoon"><option value="">Ingebouwde microfoon (standaard)</option></select>
      <div class="balkjes" aria-hidden="true">${balkjesHtml}</div>
      <p class="mic-status" aria-live="polite"><span>${escapeHtml(STATUS.bezig)}</span></p>
      <button type="button" class="link-knop andere-mic">Andere microfoon</button>
      <p class="zij-voet">${icon('slot')}De verwerking gebeurt op jullie eigen Zolk.</p>
    </aside>
  </div>`);
  return kop;
}

/** Screen S04: the form, the check, the start. */
export function voorbereiden(host, ctx) {
  if (opnameLoopt()) {
    ctx.ga('opname');
    return undefined;
  }
  host.classList.add('voorbereiden-scherm');
  const delen = bouw();
  host.replaceChildren(...delen);
  const scherm = delen.find((n) => n.classList && n.classList.contains('voorbereiden'));
  const $ = (s) => scherm.querySelector(s);

  const titel = veld({ label: 'Titel', hulp: 'Je kunt de titel na afloop aanpassen.', attrs: 'maxlength="120" autocomplete="off"' });
  titel.classList.add('titel-veld');
  $('.titel-plek').replaceWith(titel);
  const doel = veld({ label: 'Wat wil je uit dit gesprek halen?', placeholder: 'bijv. afspraken over de begeleiding', attrs: 'maxlength="1000" autocomplete="off"' });
  const deelnemers = veld({ label: 'Deelnemers', placeholder: 'bijv. moeder, vader', attrs: 'maxlength="1000" autocomplete="off"' });
  $('.uitklap-inhoud').append(doel, deelnemers);

  const snel = [...scherm.querySelectorAll('.type-keuze [role="radio"]')];
  const meer = $('.meer-typen select');
  const toestemming = $('.toestemming input');
  const startKnop = $('.start-knop');
  const micKeuze = $('.mic-keuze');
  const status = $('.mic-status');
  const balkjes = [...scherm.querySelectorAll('.balkjes > span')];

  let ctype = 'oudergesprek';
  let titelBewerkt = false;
  let bezig = false;

  function kiesType(key) {
    ctype = key;
    for (const k of snel) {
      const ja = k.dataset.type === ctype;
      k.setAttribute('aria-checked', String(ja));
      k.classList.toggle('gekozen', ja);
    }
    // The roving focus stop: the chosen quick type, else the first.
    const stop = snel.find((k) => k.dataset.type === ctype) || snel[0];
    for (const k of snel) k.tabIndex = k === stop ? 0 : -1;
    meer.value = SNEL.includes(ctype) ? '' : ctype;
    if (!titelBewerkt) titel.input.value = labelVan(ctype);
  }

  for (const k of snel) {
    k.addEventListener('click', () => kiesType(k.dataset.type));
    k.addEventListener('keydown', (e) => {
      const stap = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
      if (!stap) return;
      e.preventDefault();
      const volgende = snel[(snel.indexOf(k) + stap + snel.length) % snel.length];
      kiesType(volgende.dataset.type);
      volgende.focus();
    });
  }
  meer.addEventListener('change', () => { if (meer.value) kiesType(meer.value); });
  titel.input.addEventListener('input', () => { titelBewerkt = titel.input.value.trim() !== ''; });

  const zetToestemmingFout = (aan) => zetVeldFout($('.toestemming-blok'), aan ? 'Bevestig eerst dat je toestemming hebt gevraagd.' : '');
  $('.toestemming-uitleg').addEventListener('click', () => uitlegToestemming());
  toestemming.addEventListener('change', () => { if (toestemming.checked) zetToestemmingFout(false); });
  $('.annuleer-knop').addEventListener('click', () => ctx.ga('werkdag'));
  $('.andere-mic').addEventListener('click', () => micKeuze.focus());

  function toonStartKnop() {
    startKnop.disabled = bezig;
    vul(startKnop, ...els(bezig ? '<span class="spinner" aria-hidden="true"></span><span>Opname starten…</span>' : `${icon('microfoon')}<span>Opname starten</span>`));
  }
  toonStartKnop();

  // ---- The microphone check ----------------------------------------------------------------

  let controle = null;
  let micNaam = '';
  // The device the last successful check opened, with its track's label.
  let geopend = null;

  const zetBalkjes = (n) => balkjes.forEach((b, i) => b.classList.toggle('aan', i < n));
  // A status never by colour alone: what was heard, or what went wrong, carries its icon.
  const STATUS_ICOON = { [STATUS.hoort]: 'check', [STATUS.stil]: 'info', [STATUS.geen]: 'waarschuwing' };
  function zetStatus(tekst) {
    if (status.textContent === tekst) return;
    vul(status, ...els(`${STATUS_ICOON[tekst] ? icon(STATUS_ICOON[tekst]) : ''}<span>${escapeHtml(tekst)}</span>`));
    status.classList.toggle('fout', tekst === STATUS.geen);
  }

  function stopControle() {
    const c = controle;
    if (!c) return;
    controle = null;
    c.stop();
  }

  const optieTekst = (id) => {
    const o = [...micKeuze.options].find((x) => x.value === id);
    return o ? o.textContent : '';
  };

  async function controleer() {
    stopControle();
    if (!scherm.isConnected) return;
    const begin = performance.now();
    const c = micCheck({ naStop: () => { if (controle === c) controle = null; zetBalkjes(0); } });
    controle = c;
    const id = micKeuze.value;
    let spoor;
    try {
      spoor = await c.open(id);
    } catch {
      if (controle !== c) return;
      controle = null;
      zetStatus(STATUS.geen);
      return;
    }
    // Undefined: a newer check (or the screen's end) stopped this one meanwhile.
    if (spoor === undefined) return;
    status.classList.remove('fout');
    micNaam = (spoor && spoor.label) || optieTekst(id) || 'Microfoon';
    geopend = { id, naam: (spoor && spoor.label) || '' };

    // A failed list stays as it was.
    const apparaten = await micApparaten();
    if (controle !== c) return;
    if (apparaten) {
      const gekozen = micKeuze.value;
      vulMicKeuze(micKeuze, apparaten);
      micKeuze.value = gekozen;
      if (micKeuze.value !== gekozen) micKeuze.value = '';
      const bewaard = bewaardeMic();
      if (micKeuze.value === '' && bewaard && apparaten.some((d) => d.deviceId === bewaard)) {
        micKeuze.value = bewaard;
        controleer();
        return;
      }
    }

    const bytes = new Uint8Array(512);
    let gehoord = false;
    c.luister((analyser) => {
      analyser.getByteTimeDomainData(bytes);
      const p = piek(bytes);
      zetBalkjes(litBalkjes(p));
      if (p >= GEHOORD) gehoord = true;
      if (gehoord) zetStatus(STATUS.hoort);
      else if (performance.now() - begin > STIL_MS) zetStatus(STATUS.stil);
    }, () => scherm.isConnected, bytes.length);
  }

  micKeuze.addEventListener('change', () => {
    bewaarMic(micKeuze.value);
    controleer();
  });

  // The label the core records from: for a chosen device the one this device's own check
  // opened, else the device's own name in the list; for the default the last opened one.
  function naamVoorStart(id) {
    if (!id || id === 'default') return micNaam;
    return (geopend && geopend.id === id && geopend.naam) || optieTekst(id);
  }

  async function start() {
    if (bezig || opnameLoopt()) return;
    if (!toestemming.checked) {
      zetToestemmingFout(true);
      toestemming.focus();
      return;
    }
    zetToestemmingFout(false);
    bezig = true;
    toonStartKnop();
    stopControle();
    const micId = micKeuze.value || null;
    try {
      await startOpname({
        ctype,
        title: ofNull(titel.input.value),
        goal: ofNull(doel.input.value),
        participants: ofNull(deelnemers.input.value),
        consent: true,
        systeem: $('.geluid-keuze input[value="online"]').checked,
        micId,
        micNaam: naamVoorStart(micId),
      });
    } catch (e) {
      bezig = false;
      if (!scherm.isConnected) return;
      toast(netteFout(e), 'fout');
      toonStartKnop();
      controleer();
      return;
    }
    bezig = false;
    ctx.ga('opname');
  }
  startKnop.addEventListener('click', () => start());

  kiesType(ctype);
  controleer();
  const wachter = setInterval(() => {
    if (scherm.isConnected) return;
    stopControle();
    clearInterval(wachter);
  }, WACHTER_MS);

  return () => {
    clearInterval(wachter);
    stopControle();
  };
}
