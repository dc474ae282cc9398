// The interface frame's boot: it starts the page, builds the employee's or the administrator's
// shell around the router's content element, keeps the shell's bars and the window title up to
// date, and reacts to native and server events. Navigation and the screens' context live in
// router.js, the bars and the reconnect screen in components/frame-bars.js.

import { api, auth, initTransport, invoke, koppelingVerbroken, onNative, zetIngetrokkenLuisteraar } from './api.js';
import { $, $$, el } from './components/dom.js';
import { NIET_TIJDENS_OPNAME, stopHerverbinden, toonAfmeldFout, toonHerverbinden, toonUpdateBalk, toonVerbindingsBalk, zetUpdateInfo } from './components/frame-bars.js';
import { startVergrendeling, vergrendel, vergrendeld } from './components/lock.js';
import { beheerShell, medewerkerShell } from './components/shell.js';
import { foutToestand } from './components/state-view.js';
import { systeemMelding, toast } from './components/toast.js';
import { ontkoppelApparaat } from './components/unpair.js';
import { abonneer, opEvent, openSse, startRoutePoll, verbindingsStatus, zetIngetrokken } from './state/connection.js';
import { opslaanNu as bewaarNotitiesNu } from './state/notes.js';
import { abonneerOpname, hervatNaHerlaad, opnameActief, opnameLoopt, stopOpname } from './state/recording.js';
import { bewaarNu as bewaarReviewNu } from './state/review.js';
import {
  ga, hashVoor, heeftNavGrendel, huidig, laadScherm, leesHash, magWeg, organisatieVan, render, ruimOp, rustig,
  schermFout, standaard, toonOpname, verbindFrame, vervangHash,
} from './router.js';

const KOPPELEN = ['./screens/pairing.js', 'koppelen'];
const SNELTOETS_WACHT_MS = 1500;

let me = null;
let shell = null;
let sneltoets = null;
let sneltoetsVraag = Promise.resolve();
let vorigeStatus = null;
let nativeGeregistreerd = false;
let bootLoopt = null;
let titelTeller = 0;

const isBeheerder = () => !!me && me.role === 'beheerder';
const wacht = (ms) => new Promise((r) => setTimeout(r, ms));
const balken = () => shell && $('#balken', shell);

function zetOrganisatie(naam) {
  if (!me) return;
  me.organisatie = naam;
  if (shell && shell.zetOrganisatie) shell.zetOrganisatie(naam);
}

verbindFrame({ me: () => me, shell: () => shell, sneltoets: () => sneltoets, zetOrganisatie });

// The shell and its bars ---------------------------------------------------------------------

function stopKnoppen() {
  if (shell) for (const k of $$('.verbinding-knop', shell)) if (k.stop) k.stop();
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
      ontkoppel: () => ontkoppelApparaat({ magWeg }),
    },
  });
  app.replaceChildren(shell);
  toonUpdateBalk(balken());
  toonVerbindingsBalk(balken(), verbindingsStatus());
}

function opVerbinding(status) {
  if (!shell) return;
  const vorige = vorigeStatus;
  vorigeStatus = status;
  toonVerbindingsBalk(balken(), status);
  const wissel = vorige !== null && (vorige === 'niet_verbonden') !== (status === 'niet_verbonden');
  if (wissel && huidig().route === 'werkdag' && rustig()) render();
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
  const { route, id } = huidig();
  if (shell && rustig() && (route === 'werkdag' || route === 'overzicht'
    || (route === 'gesprek' && id === Number(data.conversation_id) && klaar))) {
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
    zetUpdateInfo(info && typeof info === 'object' ? info : {});
    toonUpdateBalk(balken());
  });
  // The program is about to end or to install an update: what was typed is saved first, and the
  // core hears when that is done (it waits only so long).
  onNative('tolmare://bewaar-nu', async (verzoek) => {
    await Promise.allSettled([bewaarReviewNu(), bewaarNotitiesNu()]);
    const n = verzoek && typeof verzoek === 'object' ? Number(verzoek.verzoek) : NaN;
    if (Number.isSafeInteger(n) && n > 0) invoke('pagina_bewaard', { verzoek: n }).catch(() => {});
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

function renderHerverbinden(app) {
  stopKnoppen();
  ruimOp();
  shell = null;
  me = null;
  toonHerverbinden(app, { opnieuw: () => boot() });
}

async function start() {
  stopHerverbinden();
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
      naOntgrendelen: () => { if (!heeftNavGrendel() && !opnameLoopt()) render(); },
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
zetIngetrokkenLuisteraar(toonAfmeldFout);

boot();
