// The interface frame: it starts the page, owns navigation (hash routes and their guards), the
// shell and its bars, the reactions to native and server events, and the reconnect screen. It
// knows no screen's details: each screen is its own module, loaded the first time its route is
// shown, and a route whose module is missing shows the frame's error state.
//
// Writing a screen
// ----------------
// A screen module exports its entry, called as `scherm(host, ctx)` (the conversation screen as
// `gesprek(host, ctx, id)`); it may be async. `host` is the emptied content element (#main). The
// entry renders into `host` only. It may answer a cleanup function, which the frame calls when
// the screen is replaced (the next render, a new shell, the reconnect screen); a screen that
// keeps timers or subscriptions beyond its element ends them there. A thrown error is shown by
// the frame: a network error (see `isNetwerkFout`) as the not-connected state, anything else as
// "Dit scherm kon niet worden geladen", both with a retry that renders again.
//
// `ctx`, made anew for every render:
//   me              the signed-in user (GET /api/v1/me): role, name, device, organisatie,
//                   user_id, pin_required, heeft_pin, relay_url, zolk_versie
//   ga(route, opties)  navigate through the guards; `opties` reach the next screen as ctx.opties
//   openGesprek(id) remember the current route as `herkomst` and open conversation `id`
//   actueel()       true while this render is the newest: test it after every wait and leave
//                   the screen alone once it answers false (a newer navigation won)
//   herkomst        the route that "back" from a conversation leads to
//   organisatie     the organisation's name, or ""
//   sneltoets       the global shortcut's text ("Ctrl+Alt+Shift+R"), or null
//   opties          the options of the navigation that led here, else {}
//   herlaad()       render the current hash again, through the same guards
//   zetNavGrendel(fn)  register the leave-check of unsaved work (async fn answering true when
//                   leaving is allowed), or clear it with null; ignored once no longer current
//   opnameLoopt()   true while a recording blocks navigation
//   native          true: the page runs inside the program
//   zetOrganisatie(naam)  change the organisation's name in `me` and in the administrator shell
//
// The frame re-renders a screen on its own only when no leave-check is registered and no
// dialog, sheet or lock is open: on a "job" event for `werkdag`, `overzicht` or the open
// conversation, on the workday when the connection enters or leaves "niet_verbonden", and
// after unlocking.

import { api, auth, initTransport, invoke, isNative, koppelingVerbroken, onNative, signOut, verbinding } from './api.js';
import { escapeHtml } from './ui.js';
import { icon } from './icons.js';
import { bevestig } from './components/dialog.js';
import { $, $$, el } from './components/dom.js';
import { startVergrendeling, vergrendel, vergrendeld } from './components/lock.js';
import { wachtendeOpnames } from './components/pending.js';
import { beheerShell, medewerkerShell } from './components/shell.js';
import { foutToestand, isNetwerkFout, nietVerbondenToestand, skeletStraks } from './components/state-view.js';
import { systeemMelding, toast } from './components/toast.js';
import { abonneer, opEvent, openSse, sluitSse, startRoutePoll, verbindingsStatus, zetIngetrokken } from './state/connection.js';
import { abonneerOpname, hervatNaHerlaad, opnameActief, opnameLoopt, opnameToestand, stopOpname } from './state/recording.js';

// route -> [module, export]
const MEDEWERKER_ROUTES = Object.freeze({
  werkdag: ['./screens/workday.js', 'werkdag'],
  gesprekken: ['./screens/history.js', 'gesprekken'],
  hulp: ['./screens/help.js', 'hulp'],
  instellingen: ['./screens/settings.js', 'instellingen'],
  voorbereiden: ['./screens/prepare.js', 'voorbereiden'],
  opname: ['./screens/recording.js', 'opnameScherm'],
  gesprek: ['./screens/conversation.js', 'gesprek'],
});
const BEHEER_ROUTES = Object.freeze({
  overzicht: ['./screens/admin-overview.js', 'beheerOverzicht'],
  medewerkers: ['./screens/admin-employees.js', 'beheerMedewerkers'],
  sjablonen: ['./screens/admin-templates.js', 'beheerSjablonen'],
  woordenboek: ['./screens/admin-dictionary.js', 'beheerWoordenboek'],
  bewaarbeleid: ['./screens/admin-policy.js', 'beheerBewaarbeleid'],
  verbinding: ['./screens/admin-connection.js', 'beheerVerbinding'],
  activiteiten: ['./screens/admin-audit.js', 'beheerActiviteiten'],
  hulp: ['./screens/help.js', 'hulp'],
});
const KOPPELEN = ['./screens/pairing.js', 'koppelen'];

const RECONNECT_MS = 10000;
const SNELTOETS_WACHT_MS = 1500;
const EERST_AFRONDEN = 'Rond eerst de opname af — daarna kun je verder.';
const NIET_TIJDENS_OPNAME = 'Niet tijdens een opname.';
const ONTKOPPEL_VRAAG = 'Dit apparaat ontkoppelen? Je verslagen blijven op de Zolk staan. Om opnieuw te koppelen heb je een nieuw koppelbericht van je beheerder nodig.';

let me = null;
let shell = null;
let navNummer = 0;
let huidigeRoute = null;
let huidigGesprek = null;
let herkomst = 'werkdag';
let sneltoets = null;
let sneltoetsVraag = Promise.resolve();
let navGrendel = null;
let grendelBezig = false;
let laatsteOpties = {};
let updateInfo = null;
let verbindingsBalk = null;
let vorigeStatus = null;
let herverbindTimer = null;
let opruimen = null;
let nativeGeregistreerd = false;
let bootLoopt = null;
let titelTeller = 0;

const isBeheerder = () => !!me && me.role === 'beheerder';
const routes = () => (isBeheerder() ? BEHEER_ROUTES : MEDEWERKER_ROUTES);
const standaard = () => (isBeheerder() ? 'overzicht' : 'werkdag');
const organisatieVan = (m) => {
  if (!m) return '';
  if (typeof m.organisatie === 'string') return m.organisatie;
  return typeof m.organisation === 'string' ? m.organisation : '';
};
const wacht = (ms) => new Promise((r) => setTimeout(r, ms));

// Hashes -----------------------------------------------------------------------------------

function hashVoor(route, id) {
  if (route === 'gesprek') return `#/gesprek/${id}`;
  return isBeheerder() ? `#/beheer/${route}` : `#/${route}`;
}

// Replacing the hash never fires a hash change and adds no history entry, so that putting it
// back never renders (or asks a refused leave-check) again.
function vervangHash(hash) {
  history.replaceState(history.state, '', hash);
}

function hashTerug() {
  vervangHash(huidigeRoute ? hashVoor(huidigeRoute, huidigGesprek) : hashVoor(standaard()));
}

function leesHash() {
  const tekst = location.hash.replace(/^#/, '').replace(/^\//, '');
  if (isBeheerder() && tekst === 'verbinding') {
    vervangHash('#/beheer/verbinding');
    return { route: 'verbinding' };
  }
  const delen = tekst.split('/').filter(Boolean);
  if (delen[0] === 'beheer') return { route: delen[1] || 'overzicht' };
  if (delen[0] === 'gesprek' && /^[0-9]+$/.test(delen[1] || '')) return { route: 'gesprek', id: Number(delen[1]) };
  return delen[0] ? { route: delen[0] } : null;
}

// Navigation -------------------------------------------------------------------------------

/** Sets the current screen's leave-check (an async function answering true to allow leaving). */
export function zetNavGrendel(fn) {
  navGrendel = typeof fn === 'function' ? fn : null;
}

// One leave-check dialog at a time: while one is asked, every further request is refused.
async function magWeg() {
  if (!navGrendel) return true;
  if (grendelBezig) return false;
  grendelBezig = true;
  try {
    return !!(await navGrendel());
  } catch (e) {
    console.error(e);
    return false;
  } finally {
    grendelBezig = false;
  }
}

async function ga(route, opties = {}) {
  if (opnameLoopt() && route !== 'opname') {
    toast(EERST_AFRONDEN);
    return;
  }
  if (!(await magWeg())) return;
  navGrendel = null;
  laatsteOpties = opties && typeof opties === 'object' ? opties : {};
  const doel = hashVoor(route, laatsteOpties.id);
  if (location.hash === doel) await render();
  else location.hash = doel;
}

function openGesprek(id) {
  herkomst = !huidigeRoute || huidigeRoute === 'gesprek' ? 'werkdag' : huidigeRoute;
  return ga('gesprek', { id });
}

// No dialog, sheet or lock is open and no leave-check holds the screen: the frame may rebuild it.
const rustig = () => !navGrendel && !grendelBezig && !vergrendeld() && !document.querySelector('.dialoog-achter, .blad-achter');

function toonOpname() {
  if (!shell) return;
  const s = opnameToestand();
  shell.zetOpname(huidigeRoute === 'opname' || opnameActief(), s.toestand === 'gepauzeerd');
}

const schermFout = new Error('Dit scherm zit nog niet in deze versie van Tolmare.');

async function laadScherm([pad, naam]) {
  let module;
  try {
    module = await import(pad);
  } catch (e) {
    console.error(e);
    throw schermFout;
  }
  if (typeof module[naam] !== 'function') throw schermFout;
  return module[naam];
}

function ruimOp() {
  const fn = opruimen;
  opruimen = null;
  if (fn) {
    try { fn(); } catch (e) { console.error(e); }
  }
}

function maakCtx(nr) {
  const opties = laatsteOpties;
  laatsteOpties = {};
  return Object.freeze({
    me,
    ga,
    openGesprek,
    actueel: () => nr === navNummer,
    herkomst,
    organisatie: organisatieVan(me),
    sneltoets,
    opties,
    herlaad: () => render(),
    zetNavGrendel: (fn) => { if (nr === navNummer) zetNavGrendel(fn); },
    opnameLoopt,
    native: isNative(),
    zetOrganisatie,
  });
}

function zetOrganisatie(naam) {
  if (!me) return;
  me.organisatie = naam;
  if (shell && shell.zetOrganisatie) shell.zetOrganisatie(naam);
}

async function render() {
  if (!me || !shell) return;
  let gelezen = leesHash();
  const gelezenRoute = gelezen ? gelezen.route : null;
  if (opnameLoopt() && gelezenRoute !== 'opname') {
    if (huidigeRoute === 'opname') {
      hashTerug();
      toast(EERST_AFRONDEN);
      return;
    }
    vervangHash(hashVoor('opname'));
    gelezen = { route: 'opname' };
  }
  if (navGrendel) {
    if (!(await magWeg())) {
      hashTerug();
      return;
    }
    navGrendel = null;
  }
  let route = gelezen ? gelezen.route : null;
  const id = gelezen ? gelezen.id : undefined;
  const tabel = routes();
  if (!Object.prototype.hasOwnProperty.call(tabel, route) || (route === 'gesprek' && id === undefined)) {
    route = standaard();
    vervangHash(hashVoor(route));
  }
  const nr = ++navNummer;
  huidigeRoute = route;
  huidigGesprek = route === 'gesprek' ? id : null;
  const actueel = () => nr === navNummer && !!shell;
  shell.markeer(route === 'gesprek' ? herkomst : route);
  const host = $('#main', shell);
  host.className = `inhoud${route === 'gesprek' ? ' gesprek-inhoud' : ''}${route === 'opname' ? ' opname-inhoud' : ''}`;
  toonOpname();
  ruimOp();
  host.replaceChildren();
  const skelet = skeletStraks(host, actueel);
  const ctx = maakCtx(nr);
  try {
    const scherm = await laadScherm(tabel[route]);
    if (!actueel()) return;
    const klaar = await (route === 'gesprek' ? scherm(host, ctx, id) : scherm(host, ctx));
    if (typeof klaar === 'function') {
      if (actueel()) opruimen = klaar;
      else klaar();
    }
  } catch (e) {
    if (!actueel()) return;
    if (e !== schermFout) console.error(e);
    host.replaceChildren(isNetwerkFout(e)
      ? nietVerbondenToestand({ herstel: () => render() })
      : foutToestand({ titel: 'Dit scherm kon niet worden geladen', fout: e, behouden: 'Je gegevens op de Zolk zijn niet aangeraakt.', herstel: () => render() }));
  } finally {
    clearTimeout(skelet);
    if (actueel() && document.activeElement instanceof HTMLAnchorElement) {
      host.focus({ preventScroll: true });
    }
  }
}

// The shell and its bars ---------------------------------------------------------------------

function stopKnoppen() {
  if (shell) for (const k of $$('.verbinding-knop', shell)) if (k.stop) k.stop();
}

async function ontkoppel() {
  if (opnameLoopt()) {
    toast('Rond eerst de opname af.');
    return;
  }
  if (navGrendel && !(await magWeg())) return;
  if (!(await bevestig(ONTKOPPEL_VRAAG, { titel: 'Apparaat ontkoppelen', ok: 'Ontkoppelen', gevaar: true }))) return;
  if (await signOut()) {
    sluitSse();
    location.reload();
  } else {
    toast('Ontkoppelen is niet gelukt — de koppeling is nog actief. Probeer het opnieuw.', 'fout');
  }
}

function bouwShell(app) {
  stopKnoppen();
  ruimOp();
  const maak = isBeheerder() ? beheerShell : medewerkerShell;
  shell = maak({
    me,
    organisatie: organisatieVan(me),
    ga,
    acties: {
      instellingen: () => ga(isBeheerder() ? 'verbinding' : 'instellingen'),
      vergrendel: () => { if (opnameLoopt()) toast(NIET_TIJDENS_OPNAME); else vergrendel(); },
      ontkoppel,
    },
  });
  app.replaceChildren(shell);
  toonUpdateBanner();
  toonVerbindingsBalk(verbindingsStatus());
}

function toonUpdateBanner() {
  const balken = shell && $('#balken', shell);
  if (!balken) return;
  const oud = $('.update-balk', balken);
  if (oud) oud.remove();
  if (!updateInfo) return;
  const versie = updateInfo.versie;
  const balk = el(`<div class="melding rustig update-balk" role="status">
    ${icon('download')}
    <div class="groei">
      <p><strong>Er staat een nieuwe versie van Tolmare klaar${versie ? ` (${escapeHtml(versie)})` : ''}.</strong> Bijwerken herstart de app; doe dat niet tijdens een opname.</p>
      <div class="melding-acties">
        <button type="button" class="knop primair klein" data-nu>Nu bijwerken</button>
        <button type="button" class="knop stil klein" data-later>Later</button>
      </div>
    </div>
  </div>`);
  const nu = $('[data-nu]', balk);
  nu.addEventListener('click', async () => {
    if (opnameLoopt()) {
      toast(NIET_TIJDENS_OPNAME);
      return;
    }
    nu.disabled = true;
    nu.replaceChildren(el('<span class="spinner" aria-hidden="true"></span>'), 'Bijwerken…');
    try {
      // The program installs and restarts; the bar stays busy until then.
      await invoke('update_installeren');
    } catch (e) {
      toast(`Bijwerken lukte niet: ${e.message}`, 'fout');
      nu.disabled = false;
      nu.textContent = 'Nu bijwerken';
    }
  });
  $('[data-later]', balk).addEventListener('click', () => {
    updateInfo = null;
    balk.remove();
  });
  balken.prepend(balk);
}

function toonVerbindingsBalk(status) {
  const balken = shell && $('#balken', shell);
  if (!balken) return;
  if (status !== 'niet_verbonden') {
    if (verbindingsBalk) verbindingsBalk.remove();
    return;
  }
  if (!verbindingsBalk) {
    verbindingsBalk = el(`<div class="melding aandacht verbinding-balk" role="status">
      ${icon('verbinding')}<p><strong>Geen verbinding met de Zolk.</strong> Opnemen kan gewoon; versturen gebeurt vanzelf zodra er weer verbinding is.</p>
    </div>`);
  }
  if (verbindingsBalk.parentElement !== balken) balken.append(verbindingsBalk);
}

function opVerbinding(status) {
  if (!shell) return;
  const vorige = vorigeStatus;
  vorigeStatus = status;
  toonVerbindingsBalk(status);
  const wissel = vorige !== null && (vorige === 'niet_verbonden') !== (status === 'niet_verbonden');
  if (wissel && huidigeRoute === 'werkdag' && rustig()) render();
}

async function herberekenTitel() {
  if (!me || isBeheerder()) return;
  const nr = ++titelTeller;
  try {
    const lijst = await api.get('/api/v1/conversations');
    if (nr !== titelTeller || !Array.isArray(lijst)) return;
    const n = lijst.filter((c) => c && c.status === 'te_reviewen').length;
    document.title = n > 0 ? `(${n}) Tolmare` : 'Tolmare';
  } catch {
    // The title stays as it was.
  }
}

function opServerEvent(naam, data) {
  if (naam !== 'job' || !me || !data || typeof data !== 'object') return;
  const klaar = data.state === 'klaar' || data.state === 'transcript_klaar';
  if (shell && rustig() && (huidigeRoute === 'werkdag' || huidigeRoute === 'overzicht'
    || (huidigeRoute === 'gesprek' && huidigGesprek === Number(data.conversation_id) && klaar))) {
    render();
  }
  if (data.state === 'klaar' && typeof data.title === 'string' && data.title && !isBeheerder()) {
    toast(`Je verslag van ${data.title} staat klaar om na te kijken.`);
    systeemMelding('Er staat een verslag voor je klaar om na te kijken.');
  }
  herberekenTitel();
}

// Native events ----------------------------------------------------------------------------

function sneltoetsTekst(t) {
  if (typeof t !== 'string' || !t) return null;
  return t.split('+').map((deel) => (deel === 'CmdOrCtrl' ? 'Ctrl' : deel)).join('+');
}

function registreerNative() {
  if (nativeGeregistreerd) return;
  nativeGeregistreerd = true;
  onNative('tolmare://pairing-revoked', () => {
    zetIngetrokken();
    toast('De koppeling is ingetrokken door de beheerder — koppel dit apparaat opnieuw.', 'fout');
    koppelingVerbroken();
  });
  onNative('tolmare://update-beschikbaar', (info) => {
    updateInfo = info && typeof info === 'object' ? info : {};
    toonUpdateBanner();
  });
  onNative('tolmare://recovered-recordings', (aantal) => {
    const n = Number(aantal);
    if (n && Number.isFinite(n)) toast(`${n} opname(s) hersteld na een herstart — ze worden vanzelf verstuurd.`);
  });
  onNative('tolmare://toggle-recording', () => {
    // Administrators do not record.
    if (!auth.paired || !me || vergrendeld() || isBeheerder()) return;
    if (opnameActief()) {
      const knop = document.querySelector('.afrond-knop');
      if (knop) knop.click();
      else stopOpname();
    } else if (!opnameLoopt()) {
      ga('voorbereiden');
    }
  });
  sneltoetsVraag = invoke('toggle_shortcut').then((t) => { sneltoets = sneltoetsTekst(t); }, () => {});
}

// Boot ---------------------------------------------------------------------------------------

function startFout(app, e) {
  console.error(e);
  stopKnoppen();
  shell = null;
  const host = el('<main class="inhoud smal" id="main" tabindex="-1"></main>');
  host.append(foutToestand({ titel: 'Tolmare kon niet starten', fout: e, herstel: () => location.reload(), herstelTekst: 'Opnieuw laden' }));
  app.replaceChildren(host);
}

// The wizard runs on its own (its success calls `boot` again), so the start does not wait for it.
async function toonKoppelen(app) {
  const mislukt = (e) => {
    if (e !== schermFout) console.error(e);
    const host = el('<main class="inhoud smal" id="main" tabindex="-1"></main>');
    host.append(foutToestand({ titel: 'Dit scherm kon niet worden geladen', fout: e, herstel: () => boot() }));
    app.replaceChildren(host);
  };
  try {
    const koppelen = await laadScherm(KOPPELEN);
    Promise.resolve(koppelen(app, { naBoot: boot })).catch(mislukt);
  } catch (e) {
    mislukt(e);
  }
}

function diagnoseRegel(ok, tekst) {
  return el(`<li class="diag-regel${ok ? ' ok' : ''}">${icon(ok ? 'check' : 'waarschuwing')}<span>${escapeHtml(tekst)}</span></li>`);
}

function renderHerverbinden(app) {
  stopKnoppen();
  ruimOp();
  shell = null;
  me = null;
  const scherm = el(`<div class="app herverbinden">
    <header class="topbalk"><div class="topbalk-in"><span class="woordmerk groen">tolmare</span></div></header>
    <main class="inhoud smal" id="main" tabindex="-1">
      <ul class="diagnose" aria-live="polite"></ul>
      <details class="herverbind-details">
        <summary>Geavanceerd${icon('chevron', 'chev')}</summary>
        <p>Alleen nodig als dit apparaat bij een andere organisatie hoort of je een nieuw koppelbericht hebt gekregen. Bij een storing hoef je niet te ontkoppelen.</p>
        <button type="button" class="knop gevaar">Dit apparaat ontkoppelen</button>
      </details>
    </main>
  </div>`);
  const host = $('#main', scherm);
  host.prepend(nietVerbondenToestand({
    tekst: 'Dit apparaat is gekoppeld, maar de Zolk is nu niet bereikbaar — in de praktijk niet en op afstand niet. Tolmare probeert het vanzelf opnieuw; je hoeft niet opnieuw te koppelen.',
    herstel: () => boot(),
  }));
  $('details .knop', scherm).addEventListener('click', async () => {
    if (!(await bevestig(ONTKOPPEL_VRAAG, { titel: 'Apparaat ontkoppelen', ok: 'Ontkoppelen', gevaar: true }))) return;
    if (await signOut()) {
      clearTimeout(herverbindTimer);
      herverbindTimer = null;
      location.reload();
    } else {
      toast('Ontkoppelen is niet gelukt — probeer het opnieuw.', 'fout');
    }
  });
  app.replaceChildren(scherm);

  const lijst = $('.diagnose', scherm);
  Promise.all([verbinding(), wachtendeOpnames()]).then(([probe, wachtend]) => {
    if (!lijst.isConnected) return;
    const regels = [
      navigator.onLine === false
        ? diagnoseRegel(false, 'Dit apparaat heeft geen netwerkverbinding — controleer de wifi.')
        : diagnoseRegel(true, 'Dit apparaat heeft netwerk.'),
      probe && probe.verbonden === true
        ? diagnoseRegel(true, 'De Zolk reageert weer — je bent zo terug.')
        : diagnoseRegel(false, 'De Zolk reageert niet (in de praktijk én op afstand geprobeerd). Staat de Zolk-Mac aan? Kijk naar het Tolmare-icoon in de menubalk van die Mac.'),
    ];
    const n = wachtend.length;
    if (n > 0) {
      regels.push(diagnoseRegel(true, n === 1
        ? `${n} opname staat hier veilig versleuteld opgeslagen en wordt vanzelf verstuurd zodra de Zolk terug is.`
        : `${n} opnames staan hier veilig versleuteld opgeslagen en worden vanzelf verstuurd zodra de Zolk terug is.`));
    }
    lijst.replaceChildren(...regels);
  });
  herverbindTimer = setTimeout(() => { herverbindTimer = null; boot(); }, RECONNECT_MS);
}

async function start() {
  clearTimeout(herverbindTimer);
  herverbindTimer = null;
  await initTransport();
  registreerNative();
  const app = document.getElementById('app');
  if (!auth.paired) {
    await toonKoppelen(app);
    return;
  }
  let gebruiker;
  try {
    gebruiker = await api.get('/api/v1/me');
  } catch (e) {
    // A revoked pairing: the transport signs out and reloads into pairing.
    if (!String(e && e.message).includes('Koppeling verbroken')) renderHerverbinden(app);
    return;
  }
  try {
    if (!gebruiker || typeof gebruiker !== 'object' || Array.isArray(gebruiker)) throw new Error('De Zolk gaf geen geldige gebruiker.');
    me = gebruiker;
    await Promise.race([sneltoetsVraag, wacht(SNELTOETS_WACHT_MS)]);
    bouwShell(app);
    if (!leesHash()) vervangHash(hashVoor(standaard()));
    // A running recording is picked up before the lock is set up, so that a reload during a
    // recording never locks the page.
    if (!isBeheerder() && (await hervatNaHerlaad())) vervangHash(hashVoor('opname'));
    startVergrendeling({
      me,
      app,
      organisatie: organisatieVan(me),
      opnameLoopt,
      naOntgrendelen: () => { if (!navGrendel && !opnameLoopt()) render(); },
    });
    await render();
    openSse();
    startRoutePoll();
    herberekenTitel();
    if (me.pin_required === true && !me.heeft_pin) {
      toast(isBeheerder()
        ? 'Jullie organisatie vraagt om een pincode. Stel er een in voor jezelf via Medewerkers › Pincode.'
        : 'Jullie organisatie vraagt om een pincode. Stel er een in via Instellingen › Vergrendeling.');
    }
  } catch (e) {
    startFout(app, e);
  }
}

/** Starts the page; run at load, by the pairing wizard after pairing and by the reconnect screen. */
function boot() {
  if (!bootLoopt) bootLoopt = start().finally(() => { bootLoopt = null; });
  return bootLoopt;
}

// Reload keys are swallowed everywhere, text fields included: a reload would lose unsaved work.
window.addEventListener('keydown', (e) => {
  const herlaad = e.key === 'F5' || ((e.ctrlKey || e.metaKey) && !e.altKey && (e.code === 'KeyR' || e.key === 'r' || e.key === 'R'));
  if (herlaad) {
    e.preventDefault();
    e.stopPropagation();
  }
}, true);
document.addEventListener('contextmenu', (e) => {
  const t = e.target instanceof Element ? e.target : null;
  if (t && (t.closest('input, textarea') || t.isContentEditable)) return;
  e.preventDefault();
});
window.addEventListener('hashchange', () => { render(); });
abonneer(opVerbinding);
opEvent(opServerEvent);
abonneerOpname(toonOpname);

boot();
