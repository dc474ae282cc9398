// The employee's workday: what needs the employee first (reports to review, reports being made,
// recordings still on this device, what is new after an update), and the view that replaces it
// while the Zolk cannot be reached. It keeps no state: each render starts from the server's list
// and the vault's.

import { api, appVersie, verbinding } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { NIEUW_SLEUTEL, beslisNieuw, versieDelen } from '../nieuw.js';
import { fmtDatumEtiket } from '../words/dates.js';
import { opentBijKlik, statusCel } from '../components/conversation-row.js';
import { el, vul } from '../components/dom.js';
import { metaTekst, wachtendeOpnames, wachtrijLijst } from '../components/pending.js';
import { paginaKop, sectieKop } from '../components/shell.js';
import { isNetwerkFout, leegToestand } from '../components/state-view.js';
import { openSse, verbindingsStatus } from '../state/connection.js';
import { opnameLoopt } from '../state/recording.js';

const startVan = (c) => new Date(typeof c.started_at === 'string' ? c.started_at : NaN);

/** One clickable conversation row; a click anywhere but on another link or button opens it. */
export function gesprekRij(c, { actieTekst, onOpen }) {
  const id = Number(c.id);
  const rij = el(`<li class="rij klikbaar">
    ${icon('document', 'rij-icoon')}
    <div class="groei">
      <div class="titel">${escapeHtml(typeof c.title === 'string' && c.title ? c.title : 'Gesprek')}</div>
      <div class="meta">${escapeHtml(metaTekst(startVan(c), c.duration_sec))}</div>
    </div>
    ${statusCel(c.status)}
    <div class="actie"><a class="link-knop" href="#/gesprek/${escapeHtml(id)}">${escapeHtml(actieTekst)}${icon('pijl')}</a></div>
  </li>`);
  return opentBijKlik(rij, id, onOpen);
}

function leesOpslag() {
  try {
    return { werkt: true, waarde: localStorage.getItem(NIEUW_SLEUTEL) };
  } catch {
    return { werkt: false, waarde: null };
  }
}

function schrijfOpslag(waarde) {
  try {
    localStorage.setItem(NIEUW_SLEUTEL, waarde);
  } catch {
    // Storage that refuses to write shows the card again next time; nothing else depends on it.
  }
}

/** The card of what is new in this version, or null; closing it marks the version as seen. */
export async function nieuwKaart() {
  const huidig = await appVersie();
  const opslag = leesOpslag();
  const besluit = beslisNieuw({ opslagWerkt: opslag.werkt, opgeslagen: opslag.waarde, huidig });
  if (besluit.opslaan) schrijfOpslag(besluit.opslaan);
  if (!besluit.tonen) return null;
  const versie = versieDelen(huidig).join('.');
  const kaart = el(`<section class="melding rustig nieuw-kaart" aria-labelledby="nieuw-titel">
    ${icon('vonk')}
    <div class="groei">
      <h2 class="nieuw-titel" id="nieuw-titel">Nieuw in Tolmare ${escapeHtml(versie)}</h2>
      <ul class="nieuw-lijst">${besluit.regels.map((r) => `<li>${escapeHtml(r)}</li>`).join('')}</ul>
    </div>
    <button type="button" class="icoon-knop nieuw-sluit" aria-label="Sluiten">${icon('sluit')}</button>
  </section>`);
  kaart.querySelector('.nieuw-sluit').addEventListener('click', () => {
    schrijfOpslag(versie);
    kaart.remove();
  });
  return kaart;
}

const knop = (klasse, inhoudHtml, fn) => {
  const k = el(`<button type="button" class="knop ${klasse}">${inhoudHtml}</button>`);
  k.addEventListener('click', () => fn(k));
  return k;
};

const voornaam = (me) => String((me && me.name) || '').split(' ')[0];

/** The workday (route `werkdag`). */
export async function werkdag(host, ctx) {
  if (opnameLoopt()) {
    ctx.ga('opname');
    return;
  }
  let lijst;
  try {
    lijst = await api.get('/api/v1/conversations');
  } catch (e) {
    if (!isNetwerkFout(e)) throw e;
    if (ctx.actueel()) await geenVerbinding(host, ctx);
    return;
  }
  if (!ctx.actueel()) return;
  if (verbindingsStatus() === 'niet_verbonden') {
    await geenVerbinding(host, ctx);
    return;
  }
  // Anything but a list is no answer to build a day from; the frame shows its error state.
  if (!Array.isArray(lijst)) throw new Error('De Zolk gaf geen geldige lijst van gesprekken.');
  const gesprekken = lijst.filter((c) => c && typeof c === 'object');
  const nakijken = gesprekken.filter((c) => c.status === 'te_reviewen');
  const bezig = gesprekken.filter((c) => ['opgenomen', 'in_wachtrij', 'verwerken'].includes(c.status));
  const mislukt = gesprekken.filter((c) => c.status === 'mislukt');
  const goedgekeurd = gesprekken.filter((c) => c.status === 'goedgekeurd').length;

  const [kaart, wachtend] = await Promise.all([nieuwKaart(), wachtendeOpnames()]);
  if (!ctx.actueel()) return;

  const naam = voornaam(ctx.me);
  const delen = [paginaKop({
    etiket: fmtDatumEtiket(new Date()),
    titel: 'Mijn werkdag',
    sub: naam ? `Fijn dat je er bent, ${naam}.` : '',
    acties: knop('primair', `${icon('microfoon')}Nieuw gesprek`, () => ctx.ga('voorbereiden')),
  }), kaart];
  if (wachtend.length) {
    delen.push(sectieKop('Wacht op verzending', { teller: wachtend.length }), wachtrijLijst(wachtend, { naActie: () => ctx.herlaad() }));
  }
  const rijen = (lijstje, actieTekst) => {
    const ul = el('<ul class="lijst"></ul>');
    ul.append(...lijstje.map((c) => gesprekRij(c, { actieTekst, onOpen: ctx.openGesprek })));
    return ul;
  };
  if (!gesprekken.length) {
    delen.push(leegToestand({
      icoon: 'microfoon',
      uitnodiging: true,
      titel: 'Begin je eerste gesprek',
      tekst: 'Bereid het gesprek voor, neem op en kijk daarna het concept na. Het verslag wordt op jullie eigen Zolk gemaakt.',
      actie: knop('primair', `${icon('microfoon')}Begin je eerste gesprek`, () => ctx.ga('voorbereiden')),
    }));
  } else {
    if (nakijken.length) delen.push(sectieKop('Nog nakijken', { teller: nakijken.length }), rijen(nakijken, 'Nakijken'));
    if (bezig.length || mislukt.length) delen.push(sectieKop('Wordt voor je gemaakt'), rijen([...bezig, ...mislukt], 'Bekijken'));
    if (!nakijken.length && !bezig.length && !mislukt.length) {
      delen.push(leegToestand({
        icoon: 'check',
        titel: 'Alles is nagekeken',
        tekst: 'Er wacht nu niets op je. Start een nieuw gesprek of kijk eerder werk terug bij Gesprekken.',
      }));
    }
    delen.push(afgerondVlak(goedgekeurd, ctx));
  }
  delen.push(el(`<p class="voet-belofte">${icon('schild')}Verwerking op jullie eigen Zolk</p>`));
  vul(host, delen);
}

function afgerondVlak(aantal, ctx) {
  const tekst = aantal === 0 ? 'Goedgekeurde verslagen vind je straks bij Gesprekken.'
    : `Je ${aantal} ${aantal === 1 ? 'goedgekeurde verslag vind' : 'goedgekeurde verslagen vind'} je bij Gesprekken.`;
  const vlak = el(`<div class="vlak">
    <div class="rij-kop">${icon('check')}<strong>Eerder afgeronde verslagen</strong></div>
    <p class="tekst-2">${escapeHtml(tekst)}</p>
    <a class="link-knop vlak-actie" href="#/gesprekken">Gesprekken openen${icon('pijl')}</a>
  </div>`);
  vlak.querySelector('a').addEventListener('click', (e) => {
    e.preventDefault();
    ctx.ga('gesprekken');
  });
  return vlak;
}

const kanItem = (icoon, tekst) => `<li>${icon(icoon)}<span>${escapeHtml(tekst)}</span></li>`;

// The view while the Zolk cannot be reached: what still works, what waits on this device.
async function geenVerbinding(host, ctx) {
  const wachtend = await wachtendeOpnames();
  if (!ctx.actueel()) return;
  host.classList.add('offline-scherm');
  const hoofd = el(`<div class="offline-hoofd">
    <p class="datum-etiket">${escapeHtml(fmtDatumEtiket(new Date()))}</p>
    <h1>Je opnames blijven bewaard</h1>
    <p class="sub">De Zolk is even niet bereikbaar. Tolmare probeert opnieuw te verbinden.</p>
    <div class="wachtrij-blok"></div>
    <div class="knop-rij offline-acties"></div>
  </div>`);
  const blok = hoofd.querySelector('.wachtrij-blok');
  if (wachtend.length) {
    blok.append(
      sectieKop('Wacht op verzending', { teller: wachtend.length }),
      wachtrijLijst(wachtend, { naActie: () => ctx.herlaad() }),
      el('<p class="tekst-2">Zodra de verbinding terug is, worden deze opnames automatisch verstuurd.</p>'),
    );
  } else {
    blok.append(el('<p class="tekst-2">Er wacht op dit apparaat niets op verzending.</p>'));
  }
  const controleer = knop('primair', `Mijn verbinding controleren${icon('pijl')}`, async (k) => {
    const eerste = [...k.childNodes];
    k.disabled = true;
    k.replaceChildren(el('<span class="spinner" aria-hidden="true"></span>'), 'Controleren…');
    const probe = await verbinding();
    await openSse();
    if (probe && probe.verbonden === true) {
      if (ctx.actueel()) ctx.herlaad();
      return;
    }
    k.replaceChildren(...eerste);
    k.disabled = false;
  });
  const opnemen = el('<div class="stapel"></div>');
  opnemen.append(
    knop('omlijnd', 'Nieuw gesprek opnemen', () => ctx.ga('voorbereiden')),
    el('<p class="tekst-2 klein">Opnemen kan op dit ontgrendelde apparaat.</p>'),
  );
  hoofd.querySelector('.offline-acties').append(controleer, opnemen);
  const zij = el(`<aside class="offline-zij">
    <h2>Wat kan nu wel?</h2>
    <ul class="kan-lijst">${kanItem('check', 'Een gesprek opnemen')}${kanItem('check', 'Je eigen notities bewaren')}</ul>
    <h2>Wat moet even wachten?</h2>
    <ul class="kan-lijst wacht">${kanItem('klok', 'Bestaande verslagen openen')}${kanItem('klok', 'Een nieuw verslag laten maken')}</ul>
    <p class="offline-voet">Je hoeft niet opnieuw te koppelen.</p>
  </aside>`);
  const binnen = el('<div class="offline-in"></div>');
  binnen.append(hoofd, zij);
  vul(host, binnen);
}
