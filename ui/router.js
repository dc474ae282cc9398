// The frame's hash router: the route tables and their hashes, navigation through the guards (a
// running recording, the current screen's leave-check), and the render of one screen at a time
// into the shell's content element. It knows no screen's details: each screen is its own module,
// loaded the first time its route is shown, and a route whose module is missing shows the error
// state. The boot (app.js) owns the user and the shell and hands the router readers of them.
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

import { isNative } from './api.js';
import { $ } from './components/dom.js';
import { vergrendeld } from './components/lock.js';
import { foutToestand, isNetwerkFout, nietVerbondenToestand, skeletStraks } from './components/state-view.js';
import { toast } from './components/toast.js';
import { opnameActief, opnameLoopt, opnameToestand } from './state/recording.js';

// route -> [module, export]
const MEDEWERKER_ROUTES = Object.freeze({
  werkdag: ['./screens/workday.js', 'werkdag'],
  gesprekken: ['./screens/history.js', 'gesprekken'],
  hulp: ['./screens/help.js', 'hulp'],
  instellingen: ['./screens/settings.js', 'instellingen'],
  voorbereiden: ['./screens/prepare.js', 'voorbereiden'],
  opname: ['./screens/recording.js', 'opnameScherm'],
  gesprek: ['./screens/conversation/index.js', 'gesprek'],
});
const BEHEER_ROUTES = Object.freeze({
  overzicht: ['./screens/admin/overview.js', 'beheerOverzicht'],
  medewerkers: ['./screens/admin/employees/index.js', 'beheerMedewerkers'],
  sjablonen: ['./screens/admin/templates/index.js', 'beheerSjablonen'],
  woordenboek: ['./screens/admin/dictionary.js', 'beheerWoordenboek'],
  bewaarbeleid: ['./screens/admin/policy/index.js', 'beheerBewaarbeleid'],
  verbinding: ['./screens/admin/connection.js', 'beheerVerbinding'],
  activiteiten: ['./screens/admin/audit/index.js', 'beheerActiviteiten'],
  hulp: ['./screens/help.js', 'hulp'],
});

export const EERST_AFRONDEN = 'Rond eerst de opname af — daarna kun je verder.';

let frame = {
  me: () => null,
  shell: () => null,
  sneltoets: () => null,
  zetOrganisatie: () => {},
};
let navNummer = 0;
let huidigeRoute = null;
let huidigGesprek = null;
let herkomst = 'werkdag';
let navGrendel = null;
let grendelBezig = false;
let laatsteOpties = {};
let opruimen = null;

/**
 * Hands the router its readers of the boot's state: `me()` and `shell()` (null while there is
 * none), `sneltoets()`, and `zetOrganisatie(naam)` for the screens.
 */
export function verbindFrame(readers) {
  frame = { ...frame, ...readers };
}

const isBeheerder = () => {
  const me = frame.me();
  return !!me && me.role === 'beheerder';
};
const routes = () => (isBeheerder() ? BEHEER_ROUTES : MEDEWERKER_ROUTES);
export const standaard = () => (isBeheerder() ? 'overzicht' : 'werkdag');

/** The route shown now, or null; for the conversation route also its id. */
export const huidig = () => ({ route: huidigeRoute, id: huidigGesprek });

export function organisatieVan(m) {
  if (!m) return '';
  if (typeof m.organisatie === 'string') return m.organisatie;
  return typeof m.organisation === 'string' ? m.organisation : '';
}

// Hashes -----------------------------------------------------------------------------------

export function hashVoor(route, id) {
  if (route === 'gesprek') return `#/gesprek/${id}`;
  return isBeheerder() ? `#/beheer/${route}` : `#/${route}`;
}

// Replacing the hash never fires a hash change and adds no history entry, so that putting it
// back never renders (or asks a refused leave-check) again.
export function vervangHash(hash) {
  history.replaceState(history.state, '', hash);
}

function hashTerug() {
  vervangHash(huidigeRoute ? hashVoor(huidigeRoute, huidigGesprek) : hashVoor(standaard()));
}

export function leesHash() {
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

export const heeftNavGrendel = () => navGrendel !== null;

/**
 * Asks the current screen's leave-check, when there is one. One leave-check dialog at a time:
 * while one is asked, every further request is refused.
 */
export async function magWeg() {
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

export async function ga(route, opties = {}) {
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

/** No dialog, sheet or lock is open and no leave-check holds the screen: the frame may rebuild it. */
export const rustig = () => !navGrendel && !grendelBezig && !vergrendeld() && !document.querySelector('.dialoog-achter, .blad-achter');

/** Shows in the shell whether a recording runs (or its screen is shown), and whether it is paused. */
export function toonOpname() {
  const shell = frame.shell();
  if (!shell) return;
  const s = opnameToestand();
  shell.zetOpname(huidigeRoute === 'opname' || opnameActief(), s.toestand === 'gepauzeerd');
}

export const schermFout = new Error('Dit scherm zit nog niet in deze versie van Tolmare.');

/** The export `naam` of the module at `pad`; rejects with `schermFout` when either is missing. */
export async function laadScherm([pad, naam]) {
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

/** Calls the cleanup of the screen shown, once. */
export function ruimOp() {
  const fn = opruimen;
  opruimen = null;
  if (fn) {
    try { fn(); } catch (e) { console.error(e); }
  }
}

function maakCtx(nr) {
  const opties = laatsteOpties;
  laatsteOpties = {};
  const me = frame.me();
  return Object.freeze({
    me,
    ga,
    openGesprek,
    actueel: () => nr === navNummer,
    herkomst,
    organisatie: organisatieVan(me),
    sneltoets: frame.sneltoets(),
    opties,
    herlaad: () => render(),
    zetNavGrendel: (fn) => { if (nr === navNummer) zetNavGrendel(fn); },
    opnameLoopt,
    native: isNative(),
    zetOrganisatie: (naam) => frame.zetOrganisatie(naam),
  });
}

/** Renders the screen of the current hash through the guards. */
export async function render() {
  const shell = frame.shell();
  if (!frame.me() || !shell) return;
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
  const actueel = () => nr === navNummer && !!frame.shell();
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
