// The employee's settings, recovery first: the connection row that follows the connection state
// with its check and the routes, then the microphone with its test, the shortcut and the
// notifications, the PIN and the screen lock when the organisation asks for a PIN, and folded
// away the device name, the relay address, unpairing and the versions. The PIN goes to the Zolk
// only: the page never stores or logs it, and the dialog's fields are emptied when it closes.

import { api, appVersie, verbinding, zolkVersie } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { bezigeKnop } from '../components/busy-button.js';
import { openBlad } from '../components/dialog.js';
import { el, kopieerTekst, vul } from '../components/dom.js';
import { schakelKnop } from '../components/field.js';
import { formDialoog } from '../components/form-dialog.js';
import { NIET_TIJDENS_OPNAME } from '../components/frame-bars.js';
import { pinVergrendelingActief, vergrendel, zetHeeftPin } from '../components/lock.js';
import { geldigePin, PIN_FOUT, pinVeld } from '../components/pin-field.js';
import { bewaardeMic, bewaarMic, meterDeel, micApparaten, micCheck, piek, vulMicKeuze } from '../components/mic-check.js';
import { paginaKop } from '../components/shell.js';
import { isNetwerkFout, netteFout } from '../components/state-view.js';
import { meldingenAan, toast, zetMeldingen } from '../components/toast.js';
import { ontkoppelApparaat } from '../components/unpair.js';
import { abonneer, openSse, routeVanProbe, statusTekst, verbindingsStatus } from '../state/connection.js';

const LEVEND_MS = 5000;
const OPBOUW = 'Verbinding wordt opgebouwd.';
const NIET_BEREIKBAAR = 'De Zolk is nu niet bereikbaar. Controleer het netwerk en of de Zolk-Mac aanstaat.';

// The connection row per status: dot, text and sub line.
const RIJ_STAND = Object.freeze({
  lokaal: ['klaar', 'Verbonden', 'Verbonden in de praktijk met jullie Zolk'],
  op_afstand: ['klaar', 'Verbonden', 'Verbonden op afstand met jullie Zolk'],
  niet_verbonden: ['fout', 'Geen verbinding', 'De Zolk is nu niet bereikbaar. Tolmare probeert het vanzelf opnieuw.'],
  ingetrokken: ['fout', 'Verbinden…', OPBOUW],
});
const standVan = (s) => (Object.prototype.hasOwnProperty.call(RIJ_STAND, s) ? RIJ_STAND[s] : ['wacht', 'Verbinden…', OPBOUW]);

let dialoogTeller = 0;

/** One settings row: icon, title, optional sub line and the controls on the right (one element or a list). */
export function instellingRij({ icoon, titel, sub, rechts, id } = {}) {
  const rij = el(`<div class="instelling"${id ? ` id="${escapeHtml(id)}"` : ''}>
    <span class="instelling-icoon" aria-hidden="true">${icon(icoon)}</span>
    <div class="groei">
      <p class="instelling-titel">${escapeHtml(titel)}</p>
      ${sub ? `<p class="instelling-sub">${escapeHtml(sub)}</p>` : ''}
    </div>
  </div>`);
  const lijst = [rechts].flat().filter(Boolean);
  if (lijst.length) {
    const box = el('<div class="instelling-rechts"></div>');
    box.append(...lijst);
    rij.append(box);
  }
  return rij;
}

const knop = (klasse, inhoudHtml, fn) => {
  const k = el(`<button type="button" class="${klasse}">${inhoudHtml}</button>`);
  k.addEventListener('click', () => fn(k));
  return k;
};

const groep = (titel, ...rijen) => {
  const g = el(`<section class="instelling-groep"><h2>${escapeHtml(titel)}</h2></section>`);
  g.append(...rijen);
  return g;
};

/**
 * The dialog that sets the PIN (or changes it, when the user has one); resolves true after the
 * Zolk saved it, otherwise false.
 */
export function pinWijzigDialoog(me) {
  const wijzigen = !!(me && me.heeft_pin === true);
  const id = `pin-dialoog-${++dialoogTeller}`;
  const achter = el(`<div class="dialoog-achter">
    <form class="dialoog pin-dialoog" aria-labelledby="${id}" novalidate>
      <h2 id="${id}">${wijzigen ? 'Pincode wijzigen' : 'Pincode instellen'}</h2>
      <p class="dialoog-tekst">De pincode wordt alleen op de Zolk bewaard, nooit op dit apparaat. Kies 4 tot 6 cijfers.</p>
      <div class="pin-velden"></div>
      <p class="veld-fout pin-fout" role="alert" hidden></p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-antwoord="nee">Annuleren</button>
        <button type="submit" class="knop primair">Opslaan</button>
      </div>
    </form>
  </div>`);
  const huidig = wijzigen ? pinVeld({ label: 'Huidige pincode' }) : null;
  const nieuw = pinVeld({ label: 'Nieuwe pincode' });
  const velden = [huidig, nieuw].filter(Boolean);
  achter.querySelector('.pin-velden').append(...velden);
  const form = achter.querySelector('form');
  const fout = achter.querySelector('.pin-fout');
  const opslaan = achter.querySelector('[type="submit"]');
  const toonFout = (tekst) => {
    vul(fout, el(`<span>${escapeHtml(tekst)}</span>`));
    fout.hidden = false;
  };
  let bezig = false;
  return formDialoog(achter, {
    annuleer: achter.querySelector('[data-antwoord="nee"]'),
    geannuleerd: false,
    uitkomst: (v) => {
      for (const v2 of velden) v2.input.value = '';
      return v === true;
    },
    verstuur: async (close) => {
      if (bezig) return;
      const pin = nieuw.input.value.trim();
      if (!geldigePin(pin)) {
        toonFout(PIN_FOUT);
        nieuw.input.focus();
        return;
      }
      const body = wijzigen ? { pin, huidige_pin: huidig.input.value.trim() } : { pin };
      bezig = true;
      try {
        await bezigeKnop(opslaan, () => api.post('/api/v1/pin', body), { alleenBijFout: true });
      } catch (e2) {
        bezig = false;
        toonFout(netteFout(e2));
        return;
      }
      // The Zolk has the PIN now, also when the dialog was closed meanwhile.
      if (me) me.heeft_pin = true;
      zetHeeftPin(true);
      toast(wijzigen ? 'Pincode gewijzigd.' : 'Pincode ingesteld.');
      close(true);
    },
    focus: velden[0].input,
  }).antwoord;
}

function routeBlad(me) {
  const route = routeVanProbe();
  const relay = typeof me.relay_url === 'string' ? me.relay_url.trim() : '';
  const inGebruik = `<span class="chip klaar">${icon('check')}Nu in gebruik</span>`;
  const rij = (actief, icoon, naam, regel) => `<li class="route-rij${actief ? ' actief' : ''}">
    ${icon(icoon)}<div class="groei"><p class="instelling-titel">${escapeHtml(naam)}</p><p class="instelling-sub">${escapeHtml(regel)}</p></div>${actief ? inGebruik : ''}
  </li>`;
  return openBlad(el(`<div class="hulp-inhoud">
    <h2>${escapeHtml(statusTekst(verbindingsStatus()))}</h2>
    <p>In de praktijk verbindt de app rechtstreeks met de Zolk via jullie eigen netwerk. Op een andere locatie of thuis loopt de verbinding via een versleuteld doorgeefluik dat de inhoud nooit kan lezen: de versleuteling loopt van jouw app tot de Zolk. Tolmare probeert altijd eerst het praktijknetwerk.</p>
    <h3>Routes</h3>
    <ul class="route-lijst">
      ${rij(route === 'LAN', 'gebouw', 'In de praktijk', 'Via jullie eigen netwerk')}
      ${rij(route === 'relay', 'extern', 'Op afstand', relay || 'Niet ingesteld door je beheerder')}
    </ul>
    <h3>Wat je zelf kunt doen</h3>
    <p>Geen verbinding? Controleer de wifi en of de Zolk-Mac aanstaat. Ontkoppelen is niet nodig: zodra de Zolk terug is, verbindt Tolmare vanzelf.</p>
  </div>`), { titel: 'Verbinding', sluitTekst: 'Sluiten' });
}

// "Verbinding controleren": the user's own call (the token and the reachability at once), the
// gateway's probe, and the event stream opened again.
async function controleerVerbinding(k) {
  await bezigeKnop(k, async () => {
    try {
      await api.get('/api/v1/me');
      const probe = await verbinding();
      await openSse();
      toast(probe && probe.route === 'relay' ? 'De Zolk is bereikbaar — op afstand.' : 'De Zolk is bereikbaar.');
    } catch (e) {
      toast(isNetwerkFout(e) ? NIET_BEREIKBAAR : String(e && e.message), 'fout');
    }
  }, { tekst: 'Controleren…' });
}

function verbindingsRij(ctx) {
  const stand = el('<span class="status verbinding-stand"><span class="status-stip wacht" aria-hidden="true"></span><span></span></span>');
  const check = knop('knop primair', 'Verbinding controleren', controleerVerbinding);
  const rij = instellingRij({ icoon: 'gebouw', titel: ctx.organisatie || 'Jullie Zolk', sub: OPBOUW, rechts: [stand, check], id: 'verbinding-rij' });
  const sub = rij.querySelector('.instelling-sub');
  rij.volg = () => {
    const stop = abonneer((status) => {
      const [stip, tekst, regel] = standVan(status);
      stand.firstElementChild.className = `status-stip ${stip}`;
      stand.lastElementChild.textContent = tekst;
      sub.textContent = regel;
    });
    const wachter = setInterval(() => {
      if (rij.isConnected) return;
      stop();
      clearInterval(wachter);
    }, LEVEND_MS);
    return () => {
      stop();
      clearInterval(wachter);
    };
  };
  rij.check = check;
  return rij;
}

// The microphone row with its test: while a test runs the meter shows the microphone's peak on the
// preparation's scale.
function micRij() {
  const keuze = el('<select class="keuze mic-keuze" aria-label="Microfoon"><option value="">Automatisch (systeemstandaard)</option></select>');
  const meter = el('<div class="meter-rij"><div class="meter"><span></span></div></div>');
  const balk = meter.querySelector('.meter > span');
  let test = null;
  const testKnop = knop('knop omlijnd klein', 'Testen', async (k) => {
    if (test) {
      test.stop();
      return;
    }
    const t = micCheck({ naStop: () => {
      if (test === t) test = null;
      balk.style.width = '0%';
      k.textContent = 'Testen';
    } });
    test = t;
    k.textContent = 'Stop';
    let spoor;
    try {
      spoor = await t.open(keuze.value);
    } catch {
      if (test !== t) return;
      test = null;
      k.textContent = 'Testen';
      toast('Geen toegang tot de microfoon.', 'fout');
      return;
    }
    if (spoor === undefined) return;
    const bytes = new Uint8Array(512);
    t.luister((analyser) => {
      analyser.getByteTimeDomainData(bytes);
      balk.style.width = `${meterDeel(piek(bytes)) * 100}%`;
    }, () => meter.isConnected, bytes.length);
  });
  keuze.addEventListener('change', () => bewaarMic(keuze.value));
  const bediening = el('<div class="mic-bediening"></div>');
  bediening.append(keuze, testKnop);
  const rij = instellingRij({ icoon: 'microfoon', titel: 'Microfoon', rechts: bediening });
  rij.querySelector('.groei').append(meter);
  rij.vulApparaten = async () => {
    const apparaten = await micApparaten();
    if (apparaten) vulMicKeuze(keuze, apparaten);
    const bewaard = bewaardeMic() || '';
    keuze.value = bewaard;
    if (keuze.value !== bewaard) keuze.value = '';
  };
  rij.stop = () => { if (test) test.stop(); };
  return rij;
}

function sneltoetsRij(sneltoets) {
  return sneltoets
    ? instellingRij({ icoon: 'toetsenbord', titel: 'Sneltoets', sub: 'Start of stop een opname vanuit elke app.',
      rechts: el(`<kbd class="sneltoets">${escapeHtml(sneltoets)}</kbd>`) })
    : instellingRij({ icoon: 'toetsenbord', titel: 'Sneltoets',
      sub: 'Geen systeembrede sneltoets beschikbaar op dit apparaat (de combinatie kon niet worden geregistreerd).' });
}

function meldingenRij() {
  const schakel = schakelKnop({ label: 'Meldingen', aan: meldingenAan() });
  schakel.input.addEventListener('change', () => zetMeldingen(schakel.input.checked));
  return instellingRij({ icoon: 'bel', titel: 'Meldingen', sub: 'Een stille systeemmelding zodra een verslag klaar is om na te kijken.', rechts: schakel });
}

function vergrendelingGroep(ctx) {
  const heeftPin = ctx.me.heeft_pin === true;
  const pinLink = knop('link-knop', `${heeftPin ? 'Pincode wijzigen' : 'Pincode instellen'}${icon('pijl')}`, async () => {
    if (await pinWijzigDialoog(ctx.me)) ctx.herlaad();
  });
  const actief = pinVergrendelingActief();
  const slot = knop('knop primair klein', 'Vergrendelen', () => {
    if (ctx.opnameLoopt()) toast(NIET_TIJDENS_OPNAME);
    else vergrendel();
  });
  slot.disabled = !actief;
  return groep('Vergrendeling',
    instellingRij({ icoon: 'slot', titel: 'Pincode', sub: heeftPin ? 'Gevraagd door je organisatie' : 'Je organisatie vraagt een pincode. Stel er nu een in.', rechts: pinLink }),
    instellingRij({ icoon: 'scherm', titel: 'Dit scherm vergrendelen', sub: actief ? 'Je apparaat blijft gekoppeld.' : 'Stel eerst een pincode in.', rechts: slot }));
}

function geavanceerd(me, appV) {
  const details = el(`<details class="instelling-details">
    <summary class="instelling">
      <span class="instelling-icoon" aria-hidden="true">${icon('instellingen')}</span>
      <span class="groei"><span class="instelling-titel">Geavanceerd</span><span class="instelling-sub">Apparaatnaam en koppeling beheren</span></span>
      ${icon('chevron', 'chev')}
    </summary>
    <div class="instelling-details-inhoud"></div>
  </details>`);
  const device = typeof me.device === 'string' && me.device.trim() ? me.device : 'Onbekend apparaat';
  const relay = typeof me.relay_url === 'string' ? me.relay_url.trim() : '';
  const rijen = [instellingRij({ icoon: 'laptop', titel: 'Naam van dit apparaat', sub: `${device} · Een andere naam kies je bij het opnieuw koppelen.` })];
  if (relay) {
    const kopieer = knop('knop klein', `${icon('kopieer')}Kopieer adres`, async () => {
      if (await kopieerTekst(relay)) toast('Adres gekopieerd.');
      else toast('Kopiëren lukte niet.', 'fout');
    });
    rijen.push(instellingRij({ icoon: 'extern', titel: 'Adres op afstand', sub: `${relay} · Vul dit in als adres in de desktop-app op een andere locatie.`, rechts: kopieer }));
  }
  const ontkoppel = knop('knop gevaar klein', 'Dit apparaat ontkoppelen', () => ontkoppelApparaat());
  rijen.push(instellingRij({ icoon: 'uitloggen', titel: 'Koppeling', sub: 'Bij een tijdelijke storing hoef je niet te ontkoppelen: Tolmare verbindt vanzelf opnieuw.', rechts: ontkoppel }));
  const zolkV = zolkVersie(me);
  const versie = [appV ? `App ${appV}` : '', zolkV ? `Zolk ${zolkV}` : ''].filter(Boolean).join(' · ') || 'Desktop-app';
  const over = instellingRij({ icoon: 'info', titel: 'Over Tolmare', sub: 'Lokale AI-gespreksverslagen voor de zorg. Alles blijft op jullie eigen Zolk.' });
  over.querySelector('.groei').append(el(`<p class="instelling-sub over-versie">${escapeHtml(versie)}</p>`));
  rijen.push(over);
  details.querySelector('.instelling-details-inhoud').append(...rijen);
  return details;
}

/** The settings (route `instellingen`). */
export async function instellingen(host, ctx) {
  host.classList.add('instellingen-scherm');
  const me = ctx.me || {};
  const terug = el(`<a class="terug-link link-knop" href="#/werkdag">${icon('terug')}Mijn werkdag</a>`);
  const kop = paginaKop({ titel: 'Jouw instellingen', sub: [me.name, me.device].filter((x) => typeof x === 'string' && x.trim()).join(' · ') });
  const verbindingRij = verbindingsRij(ctx);
  const routes = instellingRij({ icoon: 'huis', titel: 'Werken in de praktijk en thuis', sub: 'Tolmare kiest vanzelf een beschikbare verbinding.',
    rechts: knop('link-knop', `Details bekijken${icon('pijl')}`, () => routeBlad(me)) });
  const mic = micRij();
  await mic.vulApparaten();
  if (!ctx.actueel()) return undefined;
  const delen = [terug, kop, groep('Verbinding', verbindingRij, routes), groep('Opnemen', mic, sneltoetsRij(ctx.sneltoets), meldingenRij())];
  if (me.pin_required === true) delen.push(vergrendelingGroep(ctx));
  const appV = await appVersie();
  if (!ctx.actueel()) return undefined;
  delen.push(geavanceerd(me, appV), el(`<p class="voet-belofte">${icon('schild')}Tolmare desktopapp</p>`));
  vul(host, delen);
  const stopVolgen = verbindingRij.volg();
  if (ctx.opties && ctx.opties.verbinding) {
    verbindingRij.scrollIntoView({ block: 'center' });
    verbindingRij.check.focus({ preventScroll: true });
  }
  return () => {
    stopVolgen();
    mic.stop();
  };
}
