// The pairing wizard of an unpaired device: paste the message (step 1), check what it held and
// add what is missing (step 2) or type it all over (the manual form), connect through the core,
// and start (step 3). The page holds no secret: the core checks the server against the check
// number, claims the device and keeps the pairing. The pasted text holds a valid code, so it is
// never logged; names, addresses and codes go into the page as text only.

import { api, INGETROKKEN_SLEUTEL, invoke, isNative } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { NIEUW_SLEUTEL, NIEUW_VERS } from '../nieuw.js';
import { CONTROLEGETAL_HEX, controlegetalGeldig, formatteerControlegetal, parseKoppelbericht } from '../koppelbericht.js';
import { bezigeKnop } from '../components/busy-button.js';
import { openBlad } from '../components/dialog.js';
import { $, el, vul } from '../components/dom.js';
import { veld } from '../components/field.js';
import { netteFout } from '../components/state-view.js';

const STAPPEN = ['Bericht plakken', 'Verbinden', 'Aan de slag'];
const WELKOM = 'Welkom bij Tolmare';
const TITEL = 'Verbind met je organisatie.';
const VOORBEELD_NAAM = 'bijv. Laptop van Sanne';

const FOUT = Object.freeze({
  onherkend: 'Dit lijkt geen koppelbericht. Plak het volledige bericht van je beheerder, of vul de gegevens handmatig in.',
  klembord: 'Plak het bericht met Ctrl+V.',
  adres: 'Vul het adres van de organisatie in.',
  code: 'De koppelcode bestaat uit 6 cijfers.',
  getalLeeg: 'Vul het controlegetal in dat naast de koppelcode staat.',
  getal: `Het controlegetal bestaat uit ${CONTROLEGETAL_HEX} tekens in vier groepjes (cijfers en letters A–F). Toont de Zolk er maar 12? Werk dan eerst de Zolk bij.`,
});

const VELD = Object.freeze({
  adres: { label: 'Adres van de organisatie', placeholder: 'https://…', attrs: 'autocomplete="off" spellcheck="false" inputmode="url"' },
  code: { label: 'Persoonlijke koppelcode', placeholder: '6 cijfers', attrs: 'class="mono" inputmode="numeric" maxlength="6" autocomplete="one-time-code"' },
  getal: {
    label: 'Controlegetal voor veilige koppeling', placeholder: 'A1B2C-3D4E5-F6A7B-8C9D0',
    attrs: 'class="mono" maxlength="23" autocapitalize="characters" autocomplete="off" spellcheck="false"',
  },
});

const voornaam = (naam) => String(naam ?? '').trim().split(/\s+/)[0] || '';
const zonderSlash = (t) => t.trim().replace(/\/$/, '');
const zonderScheiding = (t) => t.replace(/[\s-]/g, '');

/** The content of the help sheet. */
export function hulpBijKoppelen() {
  return el(`<div class="hulp-inhoud">
    <h2>Zo koppel je dit apparaat</h2>
    <ol>
      <li>Vraag je beheerder om het <strong>koppelbericht</strong>. Daarin staan het adres van jullie Zolk, je persoonlijke koppelcode en het controlegetal.</li>
      <li>Plak het hele bericht in het vak. Tolmare haalt de gegevens eruit; wat ontbreekt vul je aan.</li>
      <li>Kies <strong>Verbinden</strong>. Tolmare controleert dan of dit echt de Zolk van je organisatie is.</li>
    </ol>
    <h3>Alleen de zes cijfers gekregen?</h3>
    <p>Dat is niet genoeg: zonder adres en controlegetal kan Tolmare niet veilig verbinden. Vraag je beheerder om het volledige bericht.</p>
    <h3>Is je code verlopen?</h3>
    <p>Een koppelcode is tien minuten geldig. Vraag je beheerder dan om een nieuwe.</p>
    <h3>Werk je thuis of op een andere locatie?</h3>
    <p>Gebruik dan de Tolmare desktop-app; die kent het adres "op afstand" uit het bericht. In de browser werkt alleen het adres in de praktijk.</p>
  </div>`);
}

const openHulp = () => openBlad(hulpBijKoppelen(), { titel: 'Hulp bij koppelen', sluitTekst: 'Terug naar koppelen' });

function leesIngetrokken() {
  try {
    const ja = sessionStorage.getItem(INGETROKKEN_SLEUTEL) === '1';
    sessionStorage.removeItem(INGETROKKEN_SLEUTEL);
    return ja;
  } catch {
    return false;
  }
}

function stappenLijst(huidig) {
  const items = STAPPEN.map((naam, i) => {
    const nr = i + 1;
    const soort = nr < huidig ? ' klaar' : nr === huidig ? ' huidig' : '';
    return `<li class="stap${soort}"${nr === huidig ? ' aria-current="step"' : ''}>
      <span class="bol" aria-hidden="true">${nr < huidig ? icon('check') : nr}</span><span>${escapeHtml(naam)}</span>
    </li>`;
  }).join('');
  return el(`<nav class="koppel-stappen" aria-label="Stappen"><p class="etiket">Je eerste keer</p><ol>${items}</ol></nav>`);
}

const blok = (titel, tekst) => `<div class="blok"><h3>${escapeHtml(titel)}</h3><p>${escapeHtml(tekst)}</p></div>`;

function zijKolom(huidig) {
  if (huidig === 1) {
    const z = el(`<aside class="koppel-zij">
      ${blok('Je hebt dit één keer nodig', 'Daarna herkent Tolmare dit apparaat, in de praktijk en thuis.')}
      <div class="blok hulp-blok"><h3>Nog geen koppelbericht?</h3>
        <p>Vraag je beheerder om de volledige instructies. Alleen de zes cijfers zijn niet genoeg.</p>
        <button type="button" class="link-knop">Hulp bij koppelen${icon('pijl')}</button>
      </div>
    </aside>`);
    $('.hulp-blok button', z).addEventListener('click', openHulp);
    return z;
  }
  if (huidig === 2) {
    return el(`<aside class="koppel-zij">
      <div class="blok"><p class="etiket">Ook buiten kantoor</p><p>Na het koppelen gebruik je dezelfde app in de praktijk en thuis.</p></div>
      ${blok('Je eigen organisatie', 'Gesprekken worden verwerkt op jullie eigen Zolk.')}
      ${blok('Geen koppelbericht?', 'Vraag je beheerder om een nieuwe koppelcode met de volledige instructies.')}
      ${blok('Is je code verlopen?', 'Een koppelcode is tien minuten geldig. Vraag dan een nieuwe.')}
    </aside>`);
  }
  return el(`<aside class="koppel-zij">${blok('Klaar om te beginnen', 'Bereid je eerste gesprek voor, neem op en kijk het concept na. Alles blijft op jullie eigen Zolk.')}</aside>`);
}

const kop = (welkom, intro) => `<p class="welkom">${escapeHtml(welkom)}</p><h1>${escapeHtml(TITEL)}</h1><p class="intro">${escapeHtml(intro)}</p>`;

const foutVak = () => el(`<div class="melding fout koppel-fout" role="alert" tabindex="-1" hidden>${icon('waarschuwing')}<p></p></div>`);

const vertrouwen = (tekst) => `<p class="vertrouwen">${icon('schild')}<span>${escapeHtml(tekst)}</span></p>`;

const verbindKnop = () => el(`<button type="submit" class="knop koppel breed">Verbinden${icon('pijl')}</button>`);

function getalVeld(hulp, waarde = '') {
  const v = veld({ ...VELD.getal, hulp, waarde: formatteerControlegetal(waarde) });
  v.input.addEventListener('input', () => { v.input.value = formatteerControlegetal(v.input.value); });
  return v;
}

// Reads and checks the given fields (each may be absent): their values, and the errors in the
// fields' order.
function leesVelden({ adres, code, getal }) {
  const waarden = {};
  const fouten = [];
  if (adres) {
    waarden.adres = zonderSlash(adres.input.value);
    if (!waarden.adres) fouten.push([adres, FOUT.adres]);
  }
  if (code) {
    waarden.code = code.input.value.trim();
    if (!/^\d{6}$/.test(waarden.code)) fouten.push([code, FOUT.code]);
  }
  if (getal) {
    waarden.getal = zonderScheiding(getal.input.value);
    const fout = !waarden.getal ? FOUT.getalLeeg : controlegetalGeldig(waarden.getal) ? '' : FOUT.getal;
    if (fout) fouten.push([getal, fout]);
  }
  return { waarden, fouten };
}

// Shows the errors under their fields with the focus on the first; true when there are none.
function zonderFouten(fouten) {
  for (const [v, tekst] of fouten) v.zetFout(tekst);
  if (fouten.length) fouten[0][0].input.focus();
  return !fouten.length;
}

/** Shows the wizard in `host` (the page's application element); `naBoot` starts the application. */
export function koppelen(host, { naBoot } = {}) {
  const staat = { tekst: '', uitslag: null, apparaat: '', ingetrokken: leesIngetrokken() };

  const scherm = el(`<div class="koppel-scherm">
    <header class="koppel-kop"><span class="woordmerk">tolmare</span>
      <button type="button" class="link-knop kop-hulp">${icon('hulp')}<span>Hulp bij koppelen</span></button>
    </header>
    <div class="koppel-grid"></div>
    <footer class="koppel-voet">Tolmare voor Linux</footer>
  </div>`);
  $('.kop-hulp', scherm).addEventListener('click', openHulp);
  const grid = $('.koppel-grid', scherm);
  host.replaceChildren(scherm);

  const toon = (huidig, midden, focus) => {
    const main = el('<main class="koppel-midden" id="main" tabindex="-1"></main>');
    main.append(...midden);
    vul(grid, stappenLijst(huidig), main, zijKolom(huidig));
    (focus || main).focus();
  };

  // Connects through the core; the button shows that it works and the box what went wrong.
  async function verbind(knop, vak, { adres, opAfstand, code, getal, naam }) {
    let uitslag;
    try {
      uitslag = await bezigeKnop(knop, () => api.pairNative(adres, code, staat.apparaat || 'Onbekend apparaat', getal, opAfstand),
        { tekst: 'Verbinden…', alleenBijFout: true });
    } catch (e) {
      $('p', vak).textContent = netteFout(e);
      vak.hidden = false;
      vak.focus();
      return;
    }
    try { localStorage.setItem(NIEUW_SLEUTEL, NIEUW_VERS); } catch { /* the news card then shows once */ }
    stap3(naam, uitslag && uitslag.route);
  }

  // What another program copied: in the window the core reads the desktop's clipboard (the engine
  // may refuse the page's own read), elsewhere the browser's clipboard; '' when neither gives text.
  async function klembordTekst() {
    if (isNative()) {
      try {
        const t = await invoke('klembord_lezen');
        if (typeof t === 'string' && t) return t;
      } catch { /* the browser's read below */ }
    }
    try {
      const t = await navigator.clipboard.readText();
      return typeof t === 'string' ? t : '';
    } catch {
      return '';
    }
  }

  function stap1() {
    const tekstVeld = veld({
      label: 'Koppelbericht', textarea: true, waarde: staat.tekst,
      placeholder: 'Plak hier het volledige bericht van je beheerder…',
      hulp: 'Het bericht bevat je code en de gegevens van jullie Zolk.',
      attrs: 'rows="8" autocomplete="off" spellcheck="false"',
      rechts: `<button type="button" class="link-knop plak-knop">${icon('plakken')}<span>Plakken</span></button>`,
    });
    tekstVeld.classList.add('koppel-tekst');
    const form = el(`<form class="koppel-form" novalidate></form>`);
    const controleer = el(`<button type="submit" class="knop koppel breed">Bericht controleren${icon('pijl')}</button>`);
    const handmatig = el('<button type="button" class="link-knop">Liever handmatig invullen</button>');
    form.append(tekstVeld, controleer);
    const invoer = tekstVeld.input;
    const knopStand = () => { controleer.disabled = !invoer.value.trim(); };
    knopStand();
    invoer.addEventListener('input', () => {
      staat.tekst = invoer.value;
      tekstVeld.zetFout('');
      knopStand();
    });
    $('.plak-knop', tekstVeld).addEventListener('click', async () => {
      const tekst = await klembordTekst();
      if (!host.contains(invoer)) return;
      if (typeof tekst === 'string' && tekst) {
        invoer.value = tekst;
        staat.tekst = tekst;
        tekstVeld.zetFout('');
        knopStand();
        controleer.focus();
      } else {
        tekstVeld.zetFout(FOUT.klembord);
        invoer.focus();
      }
    });
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (controleer.disabled) return;
      staat.tekst = invoer.value;
      const uitslag = parseKoppelbericht(staat.tekst);
      if (!uitslag.herkend) {
        tekstVeld.zetFout(FOUT.onherkend);
        invoer.focus();
        return;
      }
      staat.uitslag = uitslag;
      stap2();
    });
    handmatig.addEventListener('click', handmatigForm);
    const melding = staat.ingetrokken
      ? el(`<div class="melding aandacht" role="status">${icon('waarschuwing')}<p><strong>De koppeling van dit apparaat is ingetrokken.</strong> Je gegevens op de Zolk zijn er nog. Vraag je beheerder om een nieuw koppelbericht om verder te werken.</p></div>`)
      : null;
    const midden = [...el(`<div>${kop(WELKOM, 'Je beheerder heeft je een koppelbericht gegeven. Plak het hieronder om te beginnen.')}</div>`).children];
    toon(1, [...midden, melding, form, handmatig].filter(Boolean), invoer);
  }

  function gegevensRij(label, aanwezig, waarde, adressen = '') {
    return `<li class="gegevens-rij${aanwezig ? '' : ' ontbreekt'}">
      ${icon(aanwezig ? 'check' : 'waarschuwing')}
      <div class="groei"><span>${escapeHtml(label)}</span>${adressen ? `<span class="gegevens-sub mono">${escapeHtml(adressen)}</span>` : ''}</div>
      <span class="gegevens-waarde">${escapeHtml(waarde)}</span>
    </li>`;
  }

  function stap2() {
    const u = staat.uitslag;
    const heeftAdres = !!(u.adres || u.adresOpAfstand);
    const adresWaarde = u.adres && u.adresOpAfstand ? 'In de praktijk en op afstand' : heeftAdres ? 'Herkend' : 'Ontbreekt';
    const gegevens = el(`<ul class="gegevens">
      ${gegevensRij('Adres van de organisatie', heeftAdres, adresWaarde, [u.adres, u.adresOpAfstand].filter(Boolean).join(' · '))}
      ${gegevensRij('Persoonlijke koppelcode', !!u.code, u.code ? '6 cijfers' : 'Ontbreekt')}
      ${gegevensRij('Controlegetal voor veilige koppeling', !!u.controlegetal, u.controlegetal ? 'Aanwezig' : 'Ontbreekt')}
    </ul>`);
    const adresVeld = heeftAdres ? null : veld({ ...VELD.adres, hulp: "Staat in het koppelbericht als 'Adres van de Zolk'." });
    const codeVeld = u.code ? null : veld({ ...VELD.code });
    const getalV = u.controlegetal ? null : getalVeld('Staat naast de koppelcode. Hiermee controleert Tolmare dat dit de juiste Zolk is.');
    const toegevoegd = [adresVeld, codeVeld, getalV].filter(Boolean);

    if (!staat.apparaat) staat.apparaat = voornaam(u.naam) ? `Laptop van ${voornaam(u.naam)}` : '';
    const apparaat = el(`<div class="apparaat-blok">${icon('laptop')}
      <div class="groei"><p class="etiket">Dit apparaat</p>
        <div class="apparaat-veld">
          <input type="text" aria-label="Naam van dit apparaat" placeholder="${escapeHtml(VOORBEELD_NAAM)}" autocomplete="off" maxlength="60" value="${escapeHtml(staat.apparaat)}">
          <button type="button" class="icoon-knop" aria-label="Naam wijzigen">${icon('potlood')}</button>
        </div>
      </div>
    </div>`);
    const naamInvoer = $('input', apparaat);
    naamInvoer.addEventListener('input', () => { staat.apparaat = naamInvoer.value.trim(); });
    $('button', apparaat).addEventListener('click', () => { naamInvoer.focus(); naamInvoer.select(); });

    const form = el('<form class="koppel-form" novalidate></form>');
    const knop = verbindKnop();
    const vak = foutVak();
    form.append(...toegevoegd, apparaat, el(vertrouwen('Bij het verbinden controleert Tolmare of dit de juiste Zolk van je organisatie is.')), knop, vak);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (knop.disabled) return;
      vak.hidden = true;
      for (const v of toegevoegd) v.zetFout('');
      staat.apparaat = naamInvoer.value.trim();
      const { waarden, fouten } = leesVelden({ adres: adresVeld, code: codeVeld, getal: getalV });
      if (!zonderFouten(fouten)) return;
      verbind(knop, vak, { adres: u.adres, opAfstand: u.adresOpAfstand, code: u.code, getal: u.controlegetal, naam: u.naam, ...waarden });
    });

    const wijzig = el('<button type="button" class="link-knop">Bericht wijzigen</button>');
    wijzig.addEventListener('click', stap1);
    const handmatig = el('<button type="button" class="link-knop">Liever handmatig invullen</button>');
    handmatig.addEventListener('click', handmatigForm);
    const ontvangen = el('<div class="ontvangen-kop"><h2>Ontvangen gegevens</h2></div>');
    ontvangen.append(wijzig);
    const intro = u.ontbreekt.length
      ? 'Je koppelbericht is herkend, maar niet alles staat erin. Vul aan wat ontbreekt en verbind.'
      : 'Je koppelbericht is herkend. Verbind om op dit apparaat aan de slag te gaan.';
    const naam = voornaam(u.naam);
    const midden = [...el(`<div>${kop(naam ? `Welkom, ${naam}` : WELKOM, intro)}</div>`).children];
    toon(2, [...midden, ontvangen, gegevens, form, handmatig], toegevoegd.length ? toegevoegd[0].input : knop);
  }

  function handmatigForm() {
    const u = staat.uitslag || parseKoppelbericht('');
    const adresVeld = veld({ ...VELD.adres, waarde: u.adres, hulp: 'Uit het koppelbericht: het adres in de praktijk.' });
    const afstandVeld = veld({
      ...VELD.adres, label: 'Adres op afstand (als dat in het bericht staat)', waarde: u.adresOpAfstand,
      hulp: 'Voor thuis of een andere locatie. Mag leeg blijven.',
    });
    const naamVeld = veld({ label: 'Naam van dit apparaat', waarde: staat.apparaat, placeholder: VOORBEELD_NAAM, attrs: 'autocomplete="off" maxlength="60"' });
    const codeVeld = veld({ ...VELD.code, waarde: u.code });
    const getalV = getalVeld('Hiermee controleert Tolmare dat dit de juiste Zolk van je organisatie is.', u.controlegetal);
    naamVeld.input.addEventListener('input', () => { staat.apparaat = naamVeld.input.value.trim(); });

    const velden = [adresVeld, afstandVeld, naamVeld, codeVeld, getalV];
    const form = el('<form class="koppel-form" novalidate></form>');
    const knop = verbindKnop();
    const vak = foutVak();
    form.append(...velden, el(vertrouwen('Bij het verbinden controleert Tolmare of dit de juiste Zolk van je organisatie is.')), knop, vak);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      if (knop.disabled) return;
      vak.hidden = true;
      for (const v of velden) v.zetFout('');
      staat.apparaat = naamVeld.input.value.trim();
      const { waarden, fouten } = leesVelden({ adres: adresVeld, code: codeVeld, getal: getalV });
      if (!zonderFouten(fouten)) return;
      verbind(knop, vak, { ...waarden, opAfstand: zonderSlash(afstandVeld.input.value), naam: '' });
    });
    const terug = el('<button type="button" class="link-knop">Toch het koppelbericht plakken</button>');
    terug.addEventListener('click', stap1);
    const midden = [...el(`<div>${kop(WELKOM, 'Neem de gegevens uit je koppelbericht over.')}</div>`).children];
    toon(2, [...midden, form, terug], adresVeld.input.value ? naamVeld.input : adresVeld.input);
  }

  function stap3(naam, route) {
    const v = voornaam(naam);
    const waar = route === 'relay' ? 'Verbonden op afstand.' : 'Verbonden in de praktijk.';
    const start = el(`<button type="button" class="knop primair breed">Aan de slag${icon('pijl')}</button>`);
    start.addEventListener('click', () => {
      start.disabled = true;
      Promise.resolve(naBoot && naBoot()).catch((e) => console.error(e));
    });
    const midden = [...el(`<div>
      <p class="welkom">${escapeHtml(v ? `Welkom, ${v}` : 'Gelukt')}</p>
      <h1>Dit apparaat is gekoppeld.</h1>
      <p class="intro">${escapeHtml(`${waar} Tolmare herkent dit apparaat voortaan vanzelf; je hoeft niet opnieuw te koppelen.`)}</p>
      ${vertrouwen('Gesprekken worden verwerkt op jullie eigen Zolk.')}
    </div>`).children];
    toon(3, [...midden, start], start);
  }

  stap1();
}
