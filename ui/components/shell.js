// The two shells around every screen (the employee's top bar, the administrator's side bar),
// the user menu they share, and the page and section headings.

import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { verbindingsKnop } from './connection-status.js';
import { $, $$, el, initialen } from './dom.js';
import { opMenu } from './menu.js';

export const MEDEWERKER_NAV = Object.freeze([
  Object.freeze({ route: 'werkdag', label: 'Mijn werkdag' }),
  Object.freeze({ route: 'gesprekken', label: 'Gesprekken' }),
  Object.freeze({ route: 'hulp', label: 'Hulp' }),
]);

export const BEHEER_NAV = Object.freeze([
  Object.freeze({ route: 'overzicht', label: 'Overzicht', icoon: 'overzicht' }),
  Object.freeze({ route: 'medewerkers', label: 'Medewerkers', icoon: 'mensen' }),
  Object.freeze({ route: 'sjablonen', label: 'Sjablonen', icoon: 'sjablonen' }),
  Object.freeze({ route: 'woordenboek', label: 'Woordenboek', icoon: 'woordenboek' }),
  Object.freeze({ route: 'bewaarbeleid', label: 'Bewaarbeleid', icoon: 'beleid' }),
  Object.freeze({ route: 'verbinding', label: 'Verbinding', icoon: 'verbinding' }),
  Object.freeze({ route: 'activiteiten', label: 'Activiteiten', icoon: 'activiteiten' }),
]);

// Routes whose screens belong to the workday in the employee's navigation; the settings (behind
// the avatar) belong to no tab.
const BIJ_WERKDAG = new Set(['voorbereiden', 'opname']);

const gebruikersMenu = (anker, me, acties) =>
  opMenu(anker, {
    label: 'Gebruikersmenu',
    kopHtml: `<strong>${escapeHtml(me.name)}</strong><span class="tekst-2">${escapeHtml(me.device)}</span>`,
    items: [
      { icoon: 'instellingen', tekst: 'Instellingen', fn: acties.instellingen },
      me.pin_required && me.heeft_pin ? { icoon: 'slot', tekst: 'Vergrendelen', fn: acties.vergrendel } : null,
      { icoon: 'uitloggen', tekst: 'Dit apparaat ontkoppelen', fn: acties.ontkoppel, gevaar: true },
    ],
  });

const bindLinks = (links, ga, naKlik) => {
  for (const a of links) {
    a.addEventListener('click', (e) => {
      e.preventDefault();
      naKlik();
      ga(a.dataset.route);
    });
  }
};

/** The employee's shell: top bar, bar area and content element. */
export function medewerkerShell({ me, organisatie, ga, acties }) {
  const s = el(`<div class="app medewerker">
    <header class="topbalk">
      <div class="topbalk-in">
        <button type="button" class="icoon-knop menu-knop" aria-label="Menu openen" aria-expanded="false" aria-controls="topnav">${icon('menu')}</button>
        <a class="woordmerk groen" href="#/werkdag" aria-label="Tolmare, naar Mijn werkdag">tolmare</a>
        <nav class="topnav" id="topnav" aria-label="Hoofdnavigatie">
          ${MEDEWERKER_NAV.map((n) => `<a href="#/${n.route}" data-route="${n.route}">${escapeHtml(n.label)}</a>`).join('')}
        </nav>
        <div class="opname-indicator" role="status" hidden><span class="opname-stip"></span><span class="opname-tekst">Opname loopt</span></div>
        <div class="topbalk-rechts">
          <button type="button" class="avatar-knop" aria-haspopup="menu" aria-expanded="false" aria-label="Gebruikersmenu van ${escapeHtml(me.name)}">${escapeHtml(initialen(me.name))}</button>
        </div>
      </div>
    </header>
    <div id="balken" class="balken"></div>
    <main id="main" class="inhoud" tabindex="-1"></main>
  </div>`);
  const menuKnop = $('.menu-knop', s);
  const nav = $('.topnav', s);
  const indicator = $('.opname-indicator', s);
  const avatar = $('.avatar-knop', s);
  avatar.before(verbindingsKnop({ organisatie, onKlik: () => ga('instellingen', { verbinding: true }) }));
  avatar.addEventListener('click', () => gebruikersMenu(avatar, me, acties));

  // Escape closes the open menu; the listener is there only while it is open, as every key
  // typed in the page would pass it.
  const sluitOpEscape = (e) => {
    if (e.key === 'Escape') {
      zetMenu(false);
      menuKnop.focus();
    }
  };
  const zetMenu = (openen) => {
    nav.classList.toggle('open', openen);
    (openen ? s.addEventListener : s.removeEventListener).call(s, 'keydown', sluitOpEscape);
    menuKnop.setAttribute('aria-expanded', String(openen));
    menuKnop.setAttribute('aria-label', openen ? 'Menu sluiten' : 'Menu openen');
    if (openen) $('a', nav).focus();
  };
  menuKnop.addEventListener('click', () => zetMenu(!nav.classList.contains('open')));
  bindLinks($$('a', nav), ga, () => zetMenu(false));
  $('.woordmerk', s).addEventListener('click', (e) => {
    e.preventDefault();
    if (!s.classList.contains('opname-loopt')) ga('werkdag');
  });

  s.markeer = (route) => {
    const doel = BIJ_WERKDAG.has(route) ? 'werkdag' : route;
    for (const a of $$('a', nav)) {
      if (a.dataset.route === doel) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
  };
  s.zetOpname = (aan, gepauzeerd = false) => {
    s.classList.toggle('opname-loopt', !!aan);
    indicator.hidden = !aan;
    indicator.classList.toggle('gepauzeerd', !!aan && !!gepauzeerd);
    $('.opname-tekst', indicator).textContent = gepauzeerd ? 'Opname gepauzeerd' : 'Opname loopt';
    menuKnop.hidden = !!aan;
    if (aan) zetMenu(false);
  };
  return s;
}

/** The administrator's shell: side bar (a drawer in narrow windows), bar area and content element. */
export function beheerShell({ me, organisatie, ga, acties }) {
  const s = el(`<div class="app beheer">
    <aside class="zijbalk" id="zijbalk">
      <div class="merk">
        <a class="woordmerk groen" href="#/beheer/overzicht" aria-label="Tolmare, naar Overzicht">tolmare</a>
        <p class="sub"></p>
      </div>
      <nav class="zijnav" aria-label="Beheernavigatie">
        ${BEHEER_NAV.map((n) => `<a href="#/beheer/${n.route}" data-route="${n.route}">${icon(n.icoon)}<span>${escapeHtml(n.label)}</span></a>`).join('')}
      </nav>
      <div class="zijbalk-voet">
        <nav aria-label="Hulp"><a href="#/beheer/hulp" data-route="hulp">${icon('hulp')}<span>Hulp</span></a></nav>
        <button type="button" class="gebruiker" aria-haspopup="menu" aria-expanded="false" aria-label="Gebruikersmenu van ${escapeHtml(me.name)}">
          <span class="avatar" aria-hidden="true">${escapeHtml(initialen(me.name))}</span><span class="groei">${escapeHtml(me.name)}</span>${icon('chevron')}
        </button>
      </div>
    </aside>
    <div class="zijbalk-achter" hidden></div>
    <div class="beheer-inhoud">
      <div class="beheer-top">
        <button type="button" class="icoon-knop menu-knop" aria-label="Menu openen" aria-expanded="false" aria-controls="zijbalk">${icon('menu')}</button>
        <div class="topbalk-rechts"></div>
      </div>
      <div id="balken" class="balken"></div>
      <main id="main" class="inhoud" tabindex="-1"></main>
    </div>
  </div>`);
  const zijbalk = $('.zijbalk', s);
  const achter = $('.zijbalk-achter', s);
  const menuKnop = $('.menu-knop', s);
  const gebruiker = $('.gebruiker', s);
  const links = $$('nav a', zijbalk);
  $('.topbalk-rechts', s).append(verbindingsKnop({ onKlik: () => ga('verbinding') }));
  gebruiker.addEventListener('click', () => gebruikersMenu(gebruiker, me, acties));

  const isOpen = () => zijbalk.classList.contains('open');
  const zetLade = (openen) => {
    const was = isOpen();
    zijbalk.classList.toggle('open', openen);
    achter.hidden = !openen;
    menuKnop.setAttribute('aria-expanded', String(openen));
    menuKnop.setAttribute('aria-label', openen ? 'Menu sluiten' : 'Menu openen');
    if (openen) links[0].focus();
    else if (was) menuKnop.focus();
  };
  menuKnop.addEventListener('click', () => zetLade(!isOpen()));
  achter.addEventListener('click', () => zetLade(false));
  zijbalk.addEventListener('keydown', (e) => {
    if (!isOpen()) return;
    if (e.key === 'Escape') {
      zetLade(false);
    } else if (e.key === 'Tab') {
      const lijst = $$('a[href], button', zijbalk).filter((n) => n.getClientRects().length > 0);
      const i = lijst.indexOf(document.activeElement);
      e.preventDefault();
      lijst[e.shiftKey ? (i <= 0 ? lijst.length - 1 : i - 1) : (i + 1) % lijst.length].focus();
    }
  });
  bindLinks(links, ga, () => { if (isOpen()) zetLade(false); });
  $('.woordmerk', s).addEventListener('click', (e) => {
    e.preventDefault();
    ga('overzicht');
  });

  s.zetOrganisatie = (naam) => {
    $('.merk .sub', s).textContent = naam ? `Beheer · ${naam}` : 'Beheer';
  };
  s.zetOrganisatie(organisatie);
  s.markeer = (route) => {
    for (const a of links) {
      if (a.dataset.route === route) a.setAttribute('aria-current', 'page');
      else a.removeAttribute('aria-current');
    }
  };
  s.zetOpname = () => {};
  return s;
}

/** The page heading: optional date label, title, optional sub line and actions. */
export function paginaKop({ etiket, titel, sub, acties } = {}) {
  const k = el(`<div class="pagina-kop">
    <div class="groei">
      ${etiket ? `<p class="datum-etiket">${escapeHtml(etiket)}</p>` : ''}
      <h1>${escapeHtml(titel)}</h1>
      ${sub ? `<p class="sub">${escapeHtml(sub)}</p>` : ''}
    </div>
  </div>`);
  const lijst = [acties].flat().filter(Boolean);
  if (lijst.length) {
    const box = el('<div class="acties"></div>');
    box.append(...lijst);
    k.append(box);
  }
  return k;
}

/** A section heading with an optional counter and an element on the right. */
export function sectieKop(titel, { teller, rechts } = {}) {
  const n = Number(teller);
  const k = el(`<div class="sectie-kop">
    <h2>${escapeHtml(titel)}</h2>
    ${n > 0 ? `<span class="teller" aria-label="${n} items">${n}</span>` : ''}
  </div>`);
  if (rechts) {
    rechts.classList.add('rechts');
    k.append(rechts);
  }
  return k;
}
