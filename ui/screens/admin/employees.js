// The administrator's employees screen: who may pair a device with the organisation's Zolk. The
// list with search and archive, each row opening to its devices and actions, adding an employee,
// the PIN dialog, and the pairing panel that hands over one complete pairing message. The
// signed-in administrator's own row and the last active administrator can neither be deleted nor
// archived. The pairing code and the message live in the panel's memory only: never stored or
// logged; the PIN field is masked and its value dropped with the dialog. Names, device names and
// server texts go into the page as text.

import { api, DEFAULT_ZOLK_URL } from '../../api.js';
import { escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { adressenUitVerbinding, koppelberichtTekst } from '../../koppelbericht.js';
import { dagenTerug, dagMaand, leesMoment } from '../../words/dates.js';
import { bevestig, openBlad } from '../../components/dialog.js';
import { $, $$, el, initialen, kopieerTekst, vul } from '../../components/dom.js';
import { veld } from '../../components/field.js';
import { formDialoog } from '../../components/form-dialog.js';
import { zetHeeftPin } from '../../components/lock.js';
import { geldigePin, PIN_FOUT, pinVeld } from '../../components/pin-field.js';
import { zoekVeld } from '../../components/search-field.js';
import { paginaKop } from '../../components/shell.js';
import { leegToestand, netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';

const NAAM_MAX = 80;
const STANDAARD_MINUTEN = 10;
const ZIJPANEEL_VANAF = '(min-width: 1200px)';
const PANEEL_TITEL = 'Nieuw apparaat koppelen';

const ROL_HULP = Object.freeze({
  medewerker: 'Neemt gesprekken op en kijkt de eigen verslagen na.',
  beheerder: 'Beheert medewerkers, sjablonen en instellingen — ziet nooit de inhoud van andermans verslagen.',
});

const voornaam = (naam) => String(naam ?? '').split(' ')[0];
const aantal = (n) => (Number.isFinite(Number(n)) ? Number(n) : 0);
const tweeCijfers = (n) => String(n).padStart(2, '0');
const isBeheerder = (u) => u.role === 'beheerder';
const apparaatNaam = (d) => (typeof d.name === 'string' && d.name ? d.name : 'Apparaat');
const gekoppeld = (u) => (Array.isArray(u.devices) ? u.devices : []).filter((d) => d && !d.revoked_at);

/** The devices text of a row: "1 apparaat", "3 apparaten". */
export const apparatenTekst = (n) => `${n} ${n === 1 ? 'apparaat' : 'apparaten'}`;

/** When a device was last seen, in words, measured against `nu`. */
export function laatstGezien(moment, nu = new Date()) {
  const d = leesMoment(moment);
  if (!d) return 'Nog niet gezien';
  const dagen = dagenTerug(d, nu);
  if (dagen === 0) return 'Laatst gezien vandaag';
  if (dagen === 1) return 'Laatst gezien gisteren';
  return `Laatst gezien ${dagMaand(d)}`;
}

/** The code as the panel shows it: six digits, left-padded with zeros, in two groups of three. */
export function codeGroepen(code) {
  const c = String(code ?? '').padStart(6, '0');
  return `${c.slice(0, 3)} ${c.slice(3)}`;
}

/** The countdown line for `seconden` of validity left. */
export function klokTekst(seconden) {
  const s = Math.max(0, Math.round(seconden));
  return `Nog ${tweeCijfers(Math.floor(s / 60))}:${tweeCijfers(s % 60)} geldig`;
}

/** The validity the copied message states: the remaining time in whole minutes, at least 1. */
export const geldigeMinuten = (ms) => Math.max(1, Math.round(ms / 60000));

// The pairing panel of one user. `sluit` gives the side column its close button; the countdown
// starts with `start()` (once the panel is on the page) and ends with `stop()`.
function koppelPaneel({ gebruiker, antwoord, adres, opAfstand, sluit }) {
  const naam = String(gebruiker.name ?? '');
  const eerste = voornaam(naam);
  const code = String(antwoord.code ?? '').padStart(6, '0');
  const getal = typeof antwoord.controlegetal === 'string' ? antwoord.controlegetal.trim() : '';
  const minuten = Number(antwoord.expires_min) > 0 ? Number(antwoord.expires_min) : STANDAARD_MINUTEN;
  const groepen = codeGroepen(code);
  const p = el(`<section class="koppelpaneel" aria-labelledby="koppelpaneel-titel">
    <div class="bron-kop">
      <div class="groei">
        <h2 id="koppelpaneel-titel">${escapeHtml(PANEEL_TITEL)}</h2>
        <p class="tekst-2">${escapeHtml(`Voor ${naam}`)}</p>
      </div>
      ${sluit ? `<button type="button" class="icoon-knop" data-sluit-paneel aria-label="Paneel sluiten">${icon('sluit')}</button>` : ''}
    </div>
    <p class="etiket">Koppelcode</p>
    <p class="koppelcode" role="img" aria-label="${escapeHtml(`Koppelcode ${groepen}`)}">${escapeHtml(groepen)}</p>
    <p class="klok">${icon('klok')}<span>${escapeHtml(klokTekst(minuten * 60))}</span></p>
    <p class="vo" role="status"></p>
    <p>${escapeHtml(`Geef ${eerste} het volledige koppelbericht. ${eerste} plakt dit in de Tolmare-app op het nieuwe apparaat.`)}</p>
    <button type="button" class="knop primair breed" data-kopieer>${icon('kopieer')}<span>Kopieer koppelbericht</span></button>
    <p class="hulp">Het bericht bevat het adres, de code en het controlegetal.</p>
    <details class="tech">
      <summary>Technische gegevens bekijken${icon('chevron', 'chev')}</summary>
      <dl class="tech-lijst">
        <dt>Adres in de praktijk</dt><dd class="mono">${escapeHtml(adres)}</dd>
        ${opAfstand ? `<dt>Adres op afstand</dt><dd class="mono">${escapeHtml(opAfstand)}</dd>` : ''}
        <dt>Controlegetal</dt>
        <dd${getal ? ' class="mono"' : ''}>${escapeHtml(getal || 'Niet beschikbaar — de desktop-app kan dan niet koppelen. Vraag je Tolmare-beheerder om hulp.')}</dd>
      </dl>
    </details>
    <h3>Zo koppel je een nieuw apparaat</h3>
    <ol class="stappen-lijst">
      <li><strong>Kopieer het bericht</strong><span>Kopieer het volledige koppelbericht.</span></li>
      <li><strong>${escapeHtml(`Deel het met ${eerste}`)}</strong><span>Stuur het bericht via een veilige weg, bijvoorbeeld persoonlijk of via jullie interne chat.</span></li>
      <li><strong>${escapeHtml(`${eerste} plakt het in de app`)}</strong><span>${escapeHtml(`In de Tolmare-app op het nieuwe apparaat, daarna rondt ${eerste} de koppeling af.`)}</span></li>
    </ol>
    <div class="melding rustig">${icon('info')}<p>${escapeHtml(`Ook voor een apparaat buiten kantoor${opAfstand ? '' : ' zodra toegang van buiten is ingesteld (Verbinding)'}.`)}</p></div>
  </section>`);
  const klok = $('.klok', p);
  const status = $('[role="status"]', p);
  const kopieer = $('[data-kopieer]', p);
  let einde = 0;
  let timer = null;
  const stop = () => {
    clearInterval(timer);
    timer = null;
  };
  const tik = () => {
    if (!p.isConnected) {
      stop();
      return;
    }
    const rest = Math.round((einde - Date.now()) / 1000);
    if (rest > 0) {
      $('span', klok).textContent = klokTekst(rest);
      return;
    }
    stop();
    klok.classList.add('verlopen');
    $('span', klok).textContent = 'Deze code is verlopen — maak een nieuwe.';
    status.textContent = 'De koppelcode is verlopen — maak een nieuwe.';
    kopieer.disabled = true;
  };
  kopieer.addEventListener('click', async () => {
    if (kopieer.disabled) return;
    const bericht = koppelberichtTekst({
      naam, adres, adresOpAfstand: opAfstand, code, controlegetal: getal, geldigMin: geldigeMinuten(einde - Date.now()),
    });
    if (await kopieerTekst(bericht)) toast(`Koppelbericht gekopieerd — deel het met ${eerste}.`);
    else toast('Kopiëren lukte niet.', 'fout');
  });
  if (sluit) $('[data-sluit-paneel]', p).addEventListener('click', sluit);
  p.start = () => {
    einde = Date.now() + minuten * 60000;
    timer = setInterval(tik, 1000);
  };
  p.stop = stop;
  p.kopieerKnop = kopieer;
  return p;
}

// The dialog that adds an employee: answers {name, role}, or null when cancelled.
function toevoegDialoog() {
  const naam = veld({ label: 'Naam', placeholder: 'Bijv. Sanne Jansen', attrs: `maxlength="${NAAM_MAX}" autocomplete="off" spellcheck="false"` });
  const achter = el(`<div class="dialoog-achter">
    <form class="dialoog" aria-labelledby="mw-toevoegen-titel" novalidate>
      <h2 id="mw-toevoegen-titel">Medewerker toevoegen</h2>
      <fieldset class="rol-keuze">
        <legend>Rol</legend>
        <label class="keuze"><input type="radio" name="mw-rol" value="medewerker" checked><span>Medewerker</span></label>
        <label class="keuze"><input type="radio" name="mw-rol" value="beheerder"><span>Beheerder</span></label>
      </fieldset>
      <p class="hulp" id="mw-rol-hulp">${escapeHtml(ROL_HULP.medewerker)}</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-annuleer>Annuleren</button>
        <button type="submit" class="knop primair">Toevoegen</button>
      </div>
    </form>
  </div>`);
  const form = $('form', achter);
  form.insertBefore(naam, $('.rol-keuze', form));
  const hulp = $('#mw-rol-hulp', form);
  const rol = () => $('input[name="mw-rol"]:checked', form).value;
  for (const r of $$('input[name="mw-rol"]', form)) {
    r.setAttribute('aria-describedby', 'mw-rol-hulp');
    r.addEventListener('change', () => { hulp.textContent = ROL_HULP[rol()]; });
  }
  naam.input.addEventListener('input', () => naam.zetFout(''));
  return formDialoog(achter, {
    annuleer: $('[data-annuleer]', form),
    uitkomst: (v) => (v && typeof v === 'object' ? v : null),
    verstuur: (close) => {
      const tekst = naam.input.value.trim();
      if (!tekst) {
        naam.zetFout('Vul een naam in.');
        naam.input.focus();
        return;
      }
      close({ name: tekst, role: rol() });
    },
    focus: naam.input,
  }).antwoord;
}

// The PIN dialog of one user: answers {heeftPin} once the Zolk confirmed a change, else null.
function adminPinDialoog(gebruiker) {
  const naam = String(gebruiker.name ?? '');
  const pin = pinVeld({ label: 'Nieuwe pincode', extra: 'pattern="[0-9]*"' });
  const achter = el(`<div class="dialoog-achter">
    <form class="dialoog" aria-labelledby="mw-pin-titel" aria-describedby="mw-pin-tekst" novalidate>
      <h2 id="mw-pin-titel">${escapeHtml(`Pincode voor ${naam}`)}</h2>
      <p class="dialoog-tekst" id="mw-pin-tekst">Stel een pincode in van 4 tot 6 cijfers, of wis de huidige. De pincode wordt alleen als hash op de Zolk bewaard — geef hem persoonlijk door.</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop gevaar" data-wis>Pincode wissen</button>
        <button type="button" class="knop omlijnd" data-annuleer>Annuleren</button>
        <button type="submit" class="knop primair">Instellen</button>
      </div>
    </form>
  </div>`);
  const form = $('form', achter);
  form.insertBefore(pin, $('.dialoog-knoppen', form));
  const knoppen = $$('button', form);
  const bezig = (ja) => { for (const k of knoppen) k.disabled = ja; };
  pin.input.addEventListener('input', () => pin.zetFout(''));
  const stuur = async (waarde) => {
    bezig(true);
    try {
      await api.post('/api/v1/admin/users/pin', { user_id: gebruiker.id, pin: waarde });
    } catch (e) {
      bezig(false);
      if (achter.isConnected) pin.zetFout(netteFout(e));
      return false;
    }
    return true;
  };
  const d = formDialoog(achter, {
    annuleer: $('[data-annuleer]', form),
    uitkomst: (v) => {
      pin.input.value = '';
      return v && typeof v === 'object' ? v : null;
    },
    verstuur: async (close) => {
      if (knoppen[0].disabled) return;
      const waarde = pin.input.value.trim();
      if (!geldigePin(waarde)) {
        pin.zetFout(PIN_FOUT);
        pin.input.focus();
        return;
      }
      if (await stuur(waarde)) {
        toast(`Pincode ingesteld voor ${naam}.`);
        close({ heeftPin: true });
      }
    },
    focus: pin.input,
  });
  $('[data-wis]', form).addEventListener('click', async () => {
    const ja = await bevestig(`De pincode van ${naam} wissen? Zonder pincode kan ${naam} het scherm niet vergrendelen zolang jullie organisatie er een vraagt.`,
      { ok: 'Wissen', gevaar: true });
    if (!ja || !achter.isConnected) return;
    if (await stuur(null)) {
      toast('Pincode gewist.');
      d.close({ heeftPin: false });
    }
  });
  return d.antwoord;
}

/** The employees screen (route `medewerkers`); options `koppel` (a user id) and `nieuw`. */
export async function beheerMedewerkers(host, ctx) {
  const antwoord = await api.get('/api/v1/admin/users');
  if (!ctx.actueel()) return undefined;
  const gebruikers = (Array.isArray(antwoord) ? antwoord : []).filter((u) => u && typeof u === 'object');
  const eigenId = ctx.me ? ctx.me.user_id : undefined;
  const staat = {
    open: new Set(),
    archief: false,
    paneel: null,
    bezig: false,
    beheerders: gebruikers.filter((u) => isBeheerder(u) && u.active).length,
  };
  const beschermd = (u) => u.id === eigenId || (isBeheerder(u) && u.active && staat.beheerders <= 1);

  host.classList.add('medewerkers-scherm');
  const scherm = el(`<div class="beheer-tweekolom">
    <div class="beheer-hoofd"></div>
    <aside class="beheer-zijpaneel" aria-label="${escapeHtml(PANEEL_TITEL)}" hidden></aside>
  </div>`);
  const hoofd = $('.beheer-hoofd', scherm);
  const zij = $('.beheer-zijpaneel', scherm);
  const toevoegen = el(`<button type="button" class="knop omlijnd mw-toevoegen">${icon('medewerker_toevoegen')}<span>Medewerker toevoegen</span></button>`);
  const zoek = zoekVeld({ id: 'mw-zoek', label: 'Zoek op naam', opZoek: tekenLijst });
  const zoekInvoer = zoek.input;
  const tabel = el(`<div class="medewerkers-tabel">
    <div class="tabel-kop" aria-hidden="true"><span>Medewerker</span><span>Apparaten</span></div>
    <ul class="mw-lijst" aria-label="Medewerkers"></ul>
  </div>`);
  const lijst = $('.mw-lijst', tabel);
  const wissel = el(`<button type="button" class="link-knop mw-archief"><span></span>${icon('pijl')}</button>`);
  vul(hoofd, paginaKop({ titel: 'Medewerkers', sub: 'Beheer wie een apparaat mag koppelen.' }), toevoegen, zoek, tabel, wissel);
  host.replaceChildren(scherm);

  // The pairing panel --------------------------------------------------------------------------

  function sluitPaneel({ focus = false } = {}) {
    const open = staat.paneel;
    staat.paneel = null;
    if (!open) return;
    open.element.stop();
    if (open.blad) {
      const knop = document.querySelector('.blad [data-blad-sluit]');
      if (knop && knop.closest('.blad').contains(open.element)) knop.click();
      return;
    }
    zij.hidden = true;
    zij.replaceChildren();
    for (const r of $$('.mw-rij.gekozen', lijst)) r.classList.remove('gekozen');
    if (focus) {
      const knop = $(`.mw-rij[data-id="${Number(open.id)}"] [data-koppel]`, lijst);
      if (knop) knop.focus();
    }
  }

  async function startKoppelen(gebruiker) {
    if (staat.bezig) return;
    staat.bezig = true;
    try {
      let code;
      try {
        code = await api.post('/api/v1/pair/start', { user_id: gebruiker.id });
      } catch (e) {
        toast(netteFout(e), 'fout');
        return;
      }
      if (!ctx.actueel()) return;
      let adressen;
      try {
        adressen = adressenUitVerbinding(await api.get('/api/v1/admin/verbinding'), DEFAULT_ZOLK_URL);
      } catch {
        adressen = { adres: DEFAULT_ZOLK_URL, opAfstand: '' };
      }
      if (!ctx.actueel()) return;
      sluitPaneel();
      toonPaneel(gebruiker, code && typeof code === 'object' ? code : {}, adressen);
    } finally {
      staat.bezig = false;
    }
  }

  function toonPaneel(gebruiker, code, { adres, opAfstand }) {
    const zijkant = window.matchMedia(ZIJPANEEL_VANAF).matches;
    const paneel = koppelPaneel({
      gebruiker, antwoord: code, adres, opAfstand, sluit: zijkant ? () => sluitPaneel({ focus: true }) : null,
    });
    const open = { id: gebruiker.id, element: paneel, blad: !zijkant };
    staat.paneel = open;
    if (zijkant) {
      zij.replaceChildren(paneel);
      zij.hidden = false;
      markeerGekozen();
      paneel.start();
      paneel.kopieerKnop.focus();
      return;
    }
    openBlad(paneel, { titel: PANEEL_TITEL, sluitTekst: 'Sluiten' }).then(() => {
      paneel.stop();
      if (staat.paneel === open) staat.paneel = null;
    });
    paneel.start();
  }

  function markeerGekozen() {
    const id = staat.paneel && !staat.paneel.blad ? staat.paneel.id : null;
    for (const r of $$('.mw-rij', lijst)) r.classList.toggle('gekozen', id !== null && r.dataset.id === String(id));
  }

  // Actions --------------------------------------------------------------------------------------

  async function voer(pad, gelukt) {
    try {
      await api.post(pad);
    } catch (e) {
      toast(netteFout(e), 'fout');
      return;
    }
    toast(gelukt);
    if (ctx.actueel()) ctx.herlaad();
  }

  async function intrekken(gebruiker, apparaat) {
    const tekst = `Het apparaat "${apparaatNaam(apparaat)}" van ${gebruiker.name} intrekken? Dat apparaat kan daarna niets meer versturen of ophalen; opnieuw koppelen kan met een nieuw koppelbericht.`;
    if (!(await bevestig(tekst, { titel: 'Apparaat intrekken', ok: 'Intrekken', gevaar: true }))) return;
    await voer(`/api/v1/admin/devices/${encodeURIComponent(apparaat.id)}/revoke`, 'Apparaat ingetrokken.');
  }

  async function verwijderen(gebruiker) {
    const tekst = `${gebruiker.name} definitief verwijderen? Dit kan niet ongedaan worden gemaakt.`;
    if (!(await bevestig(tekst, { ok: 'Verwijderen', gevaar: true }))) return;
    await voer(`/api/v1/admin/users/${encodeURIComponent(gebruiker.id)}/delete`, 'Medewerker verwijderd.');
  }

  async function archiveren(gebruiker) {
    const tekst = `${gebruiker.name} heeft ${aantal(gebruiker.conversations)} gesprek(ken) die bewaard blijven. De medewerker verdwijnt uit de actieve lijst en de apparaten worden losgekoppeld.`;
    if (!(await bevestig(tekst, { ok: 'Archiveren' }))) return;
    await voer(`/api/v1/admin/users/${encodeURIComponent(gebruiker.id)}/deactivate`, 'Medewerker gearchiveerd.');
  }

  async function pincode(gebruiker) {
    const uitkomst = await adminPinDialoog(gebruiker);
    if (!uitkomst || gebruiker.id !== eigenId) return;
    zetHeeftPin(uitkomst.heeftPin);
    if (ctx.actueel()) ctx.herlaad();
  }

  async function nieuweMedewerker() {
    const gegevens = await toevoegDialoog();
    if (!gegevens) return;
    let uit;
    try {
      uit = await api.post('/api/v1/admin/users', gegevens);
    } catch (e) {
      toast(netteFout(e), 'fout');
      return;
    }
    toast(`${gegevens.name} is toegevoegd.`);
    if (ctx.actueel()) ctx.ga('medewerkers', { koppel: uit && uit.user_id });
  }

  // Drawing ----------------------------------------------------------------------------------------

  const knop = (klasse, inhoudHtml, fn, data = '') => {
    const k = el(`<button type="button" class="knop klein${klasse ? ` ${klasse}` : ''}"${data}>${inhoudHtml}</button>`);
    k.addEventListener('click', () => fn(k));
    return k;
  };

  function detail(u, id) {
    const d = el(`<div class="mw-detail" id="${escapeHtml(id)}"></div>`);
    const apparaten = gekoppeld(u);
    if (apparaten.length) {
      const ul = el('<ul class="mw-apparaten-lijst"></ul>');
      for (const a of apparaten) {
        const platform = typeof a.platform === 'string' && a.platform ? ` · ${a.platform}` : '';
        const rij = el(`<li class="apparaat-rij">
          ${icon('laptop')}
          <div class="groei">
            <span>${escapeHtml(apparaatNaam(a))}</span><span class="tekst-2">${escapeHtml(platform)}</span>
            <span class="tekst-2 klein">${escapeHtml(laatstGezien(a.last_seen))}</span>
          </div>
        </li>`);
        rij.append(knop('stil', 'Intrekken', () => intrekken(u, a)));
        ul.append(rij);
      }
      d.append(ul);
    } else if (u.active) {
      d.append(el('<p class="tekst-2">Nog geen gekoppeld apparaat.</p>'));
    }
    const acties = el('<div class="mw-acties"></div>');
    if (u.active) {
      acties.append(
        knop('primair', `${icon('link')}<span>Apparaat koppelen</span>`, () => startKoppelen(u), ' data-koppel'),
        knop('', 'Pincode', () => pincode(u)),
      );
      if (!beschermd(u)) {
        acties.append(u.conversations === 0
          ? knop('gevaar', 'Verwijderen', () => verwijderen(u))
          : knop('', `${icon('archief')}<span>Archiveren</span>`, () => archiveren(u)));
      }
    } else {
      acties.append(
        knop('primair', 'Heractiveren', () => voer(`/api/v1/admin/users/${encodeURIComponent(u.id)}/reactivate`, 'Medewerker geheractiveerd.')),
        el(`<span class="tekst-2">${escapeHtml(`${aantal(u.conversations)} gesprek(ken) bewaard`)}</span>`),
      );
    }
    d.append(acties);
    return d;
  }

  function rij(u) {
    const id = `mw-detail-${Number(u.id)}`;
    const open = staat.open.has(u.id);
    const n = gekoppeld(u).length;
    const r = el(`<li class="mw-rij${open ? ' open' : ''}" data-id="${escapeHtml(u.id)}">
      <button type="button" class="mw-kop" aria-expanded="${open}" aria-controls="${escapeHtml(id)}">
        <span class="avatar" aria-hidden="true">${escapeHtml(initialen(u.name))}</span>
        <span class="groei">
          <span class="mw-naam"><span>${escapeHtml(u.name)}</span>${u.id === eigenId ? '<span class="chip">jij</span>' : ''}</span>
          <span class="mw-rol">${escapeHtml(`${isBeheerder(u) ? 'Beheerder' : 'Medewerker'}${u.active ? '' : ' · gearchiveerd'}`)}</span>
        </span>
        <span class="mw-apparaten">${escapeHtml(apparatenTekst(n))}</span>
        ${icon('chevron', 'chev')}
      </button>
    </li>`);
    if (open) r.append(detail(u, id));
    $('.mw-kop', r).addEventListener('click', () => {
      if (staat.open.has(u.id)) staat.open.delete(u.id);
      else staat.open.add(u.id);
      const nieuw = rij(u);
      r.replaceWith(nieuw);
      markeerGekozen();
      $('.mw-kop', nieuw).focus();
    });
    return r;
  }

  function tekenLijst() {
    const vraag = zoekInvoer.value.trim().toLowerCase();
    zoek.toonWis();
    $('span', wissel).textContent = staat.archief ? 'Actieve medewerkers bekijken' : 'Gearchiveerde medewerkers bekijken';
    const zichtbaar = gebruikers.filter((u) => !!u.active === !staat.archief && String(u.name ?? '').toLowerCase().includes(vraag));
    if (!zichtbaar.length) {
      const leeg = staat.archief
        ? { titel: 'Geen gearchiveerde medewerkers' }
        : vraag
          ? { titel: 'Geen medewerker gevonden', tekst: 'Probeer een andere naam.' }
          : { titel: 'Nog geen medewerkers', tekst: 'Voeg de eerste medewerker toe en geef een koppelbericht voor het apparaat.' };
      const li = el('<li class="mw-leeg"></li>');
      li.append(leegToestand({ ...leeg, icoon: 'persoon' }));
      vul(lijst, li);
      return;
    }
    vul(lijst, zichtbaar.map(rij));
    markeerGekozen();
  }

  toevoegen.addEventListener('click', nieuweMedewerker);
  wissel.addEventListener('click', () => {
    staat.archief = !staat.archief;
    tekenLijst();
  });
  tekenLijst();

  const opties = ctx.opties || {};
  const koppel = gebruikers.find((u) => u.id === opties.koppel);
  if (koppel) {
    staat.open.add(koppel.id);
    tekenLijst();
    startKoppelen(koppel);
  } else if (opties.nieuw) {
    nieuweMedewerker();
  }
  return () => sluitPaneel();
}
