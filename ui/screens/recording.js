// The recording screen: clock, source, level bars and warnings beside the employee's own notes,
// pausing apart from finishing, and after the stop the outcome, the immediate send and the way
// to the conversation the Zolk made of it (or the workday while it cannot be found yet). It
// shows only what the recording and notes states confirm; the recording itself lives in the core
// and survives this screen, a new render and a reload.

import { api, invoke } from '../api.js';
import { CONV_TYPES, escapeHtml, fmtElapsed } from '../ui.js';
import { icon } from '../icons.js';
import { fmtDatumEtiket } from '../words/dates.js';
import { bezigeKnop } from '../components/busy-button.js';
import { bevestig } from '../components/dialog.js';
import { el, els, vul } from '../components/dom.js';
import { meldSyncRapport } from '../components/pending.js';
import { netteFout } from '../components/state-view.js';
import { toast } from '../components/toast.js';
import { abonneerNotities, notitieStatusTekst, notitiesVuil, opslaanNu, startNotities, stopNotities, zetNotitieTekst } from '../state/notes.js';
import {
  SPOORNAAM, abonneerOpname, hervatOpname, opnameActief, opnameAfgehandeld, opnameLoopt, opnameToestand, pauzeerOpname, stopOpname,
} from '../state/recording.js';

const BALKJES = 14;
const ZOEK_VENSTER_MS = 600000;
const NOG_BEZIG = ['opgenomen', 'in_wachtrij', 'verwerken'];
const WACHT_MS = 1000;

// A button's sign and text.
// A button's face is put in only when it changes. The clock's tick draws the screen every
// second, and a face replaced between a press and its release takes the click with it.
const gezichten = new WeakMap();
function opschrift(knop, tekenHtml, tekst) {
  const html = `${tekenHtml}<span>${escapeHtml(tekst)}</span>`;
  if (gezichten.get(knop) === html) return;
  gezichten.set(knop, html);
  vul(knop, els(html));
}
const tekstVan = (e) => String(e && e.message ? e.message : e);
const spoorLabel = (t) => (Object.prototype.hasOwnProperty.call(SPOORNAAM, t) ? SPOORNAAM[t] : String(t));

function titelVan(meta) {
  if (meta && typeof meta.title === 'string' && meta.title.trim()) return meta.title;
  const type = meta ? CONV_TYPES.find((t) => t.key === meta.ctype) : null;
  return type ? type.label : 'Gesprek';
}

// The toasts of a stop's outcome; a recording is called safely saved only when nothing was lost
// and it was not cut off.
function meldUitkomst(uitkomst) {
  const u = uitkomst && typeof uitkomst === 'object' ? uitkomst : {};
  const sporen = Array.isArray(u.mislukte_sporen) ? u.mislukte_sporen : [];
  if (u.afgekapt === true) {
    toast('Deze opname heeft de maximale duur bereikt en is automatisch afgerond. Wat is opgenomen, is opgeslagen en wordt verstuurd.', 'fout');
  }
  if (sporen.length) {
    toast(`Let op: ${sporen.map(spoorLabel).join(' en ')} is tijdens dit gesprek weggevallen. Wat wél is opgenomen is opgeslagen en wordt verstuurd, maar het verslag mist dat deel.`, 'fout');
  }
  if (u.afgekapt !== true && !sporen.length) toast('Je gesprek is veilig op dit apparaat opgeslagen en wordt naar de Zolk verstuurd.');
}

const nietVerstuurd = (e) => toast(`Versturen naar de Zolk lukte nog niet: ${netteFout(e)} De opname blijft op dit apparaat bewaard.`, 'fout');

// The newest conversation still on its way to a report that started within the window; a start
// slightly ahead of this device's clock still counts, one hours ahead is someone else's.
function nieuwsteGesprek(lijst, nu) {
  let beste = null;
  let besteStart = -Infinity;
  for (const c of Array.isArray(lijst) ? lijst : []) {
    if (!c || typeof c !== 'object' || !NOG_BEZIG.includes(c.status) || typeof c.started_at !== 'string') continue;
    const start = Date.parse(c.started_at);
    if (!Number.isFinite(start) || Math.abs(nu - start) >= ZOEK_VENSTER_MS || start <= besteStart) continue;
    beste = c;
    besteStart = start;
  }
  return beste ? beste.id : null;
}

// The conversation of the finished recording: the one its note is linked to, else, when the
// send uploaded something, the newest fitting one of the Zolk's list.
async function zoekGesprek(localId, rapport) {
  try {
    const notitie = await invoke('notitie_lezen', { localId });
    if (notitie && typeof notitie === 'object' && notitie.conversation_id !== null && notitie.conversation_id !== undefined) {
      return notitie.conversation_id;
    }
  } catch {
    // No link to follow; the list may still know it.
  }
  if (!rapport || !(Number(rapport.uploaded) > 0)) return null;
  try {
    return nieuwsteGesprek(await api.get('/api/v1/conversations'), Date.now());
  } catch (e) {
    nietVerstuurd(e);
    return null;
  }
}

// What is not saved yet is saved once more; notes the core still has not confirmed keep
// retrying on their own, the others are stopped.
async function sluitNotities() {
  if (notitiesVuil()) await opslaanNu();
  if (notitiesVuil()) toast('Je notities zijn nog niet opgeslagen — Tolmare blijft het proberen zolang dit venster open is.', 'fout');
  else stopNotities();
}

function bouw(s) {
  return el(`<div class="opname-scherm">
    <section class="opname-links">
      <p class="datum-etiket">${escapeHtml(fmtDatumEtiket(s.gestart ?? new Date()))}</p>
      <h1>${escapeHtml(titelVan(s.meta))}</h1>
      <p class="opname-bron"></p>
      <p class="klok" role="timer"><span class="tijd">0:00</span><span class="vo"> opgenomen</span></p>
      <div class="geluid-regel">
        <span class="geluid-tekst">Geluid komt binnen</span>
        <div class="balkjes groot" aria-hidden="true">${'<span></span>'.repeat(BALKJES)}</div>
      </div>
      <div class="opname-meldingen" aria-live="polite"></div>
    </section>
    <section class="opname-rechts" aria-labelledby="notities-kop">
      <div class="notities-kop">
        <h2 id="notities-kop">Mijn notities</h2>
        <span class="chip">Optioneel</span>
      </div>
      <p class="tekst-2">Schrijf gerust steekwoorden op. Ze gaan niet naar het verslagmodel: je ziet ze straks naast het verslag, en ze blijven van jou.</p>
      <label class="vo" for="notities-veld">Mijn notities</label>
      <textarea id="notities-veld" class="notities-veld" spellcheck="true" maxlength="20000"></textarea>
      <p class="notities-status" aria-live="polite"></p>
    </section>
    <footer class="opname-voet">
      <div class="voet-links">${icon('slot')}<span>Opname wordt op dit apparaat bewaard</span></div>
      <div class="voet-rechts">
        <span class="voet-hint">Na afloop maakt Tolmare een conceptverslag.</span>
        <button type="button" class="knop omlijnd pauze-knop" disabled>${icon('pauze')}Pauzeren</button>
        <button type="button" class="knop primair afrond-knop" disabled>${icon('stop')}Afronden</button>
      </div>
    </footer>
  </div>`);
}

/** The recording screen (route `opname`). */
export async function opnameScherm(host, ctx) {
  const begin = opnameToestand();
  if (!opnameLoopt() && begin.toestand !== 'mislukt' && begin.toestand !== 'lokaal_bewaard') {
    ctx.ga('werkdag');
    return undefined;
  }
  host.classList.add('opname-scherm-inhoud');
  const localId = begin.localId;
  const view = bouw(begin);
  vul(host, view);
  const q = (sel) => view.querySelector(sel);
  const [tijd, klok, bron, geluid, meldingen, veld, status, hint, pauze, afrond] = ['.tijd', '.klok', '.opname-bron', '.geluid-tekst',
    '.opname-meldingen', '.notities-veld', '.notities-status', '.voet-hint', '.pauze-knop', '.afrond-knop'].map(q);
  const balkjes = [...view.querySelectorAll('.balkjes > span')];

  // Listened to before the stored note is read: what is typed meanwhile counts as the newest
  // text, and the note read later does not replace it.
  veld.addEventListener('input', () => zetNotitieTekst(veld.value));
  await startNotities({ localId });
  if (!ctx.actueel()) return undefined;

  // Busy: one pause, resume or finish at a time. Own: the finish this screen started, so that a
  // stop it did not start (the cut-off, a stop from elsewhere) gets the same handling here.
  let bezig = false;
  let vraagt = false;
  let eigen = false;
  let afgehandeld = false;
  let getoondeMeldingen = '';

  const stopNotitiesKijk = abonneerNotities((n) => {
    if (document.activeElement !== veld && veld.value !== n.tekst) veld.value = n.tekst;
    const tekst = notitieStatusTekst(n);
    const tekenHtml = n.toestand === 'opgeslagen' ? icon('check') : n.toestand === 'mislukt' ? icon('waarschuwing') : '';
    vul(status, tekst ? els(`${tekenHtml}<span>${escapeHtml(tekst)}</span>`) : []);
    status.classList.toggle('ok', n.toestand === 'opgeslagen');
    status.classList.toggle('fout', n.toestand === 'mislukt');
  });

  function toonAfronden() {
    pauze.hidden = true;
    afrond.disabled = true;
    opschrift(afrond, '<span class="spinner" aria-hidden="true"></span>', 'Opslaan…');
  }

  function toon(s) {
    const gepauzeerd = s.toestand === 'gepauzeerd';
    tijd.textContent = fmtElapsed(s.seconden);
    klok.setAttribute('aria-label', `${fmtElapsed(s.seconden)} opgenomen${gepauzeerd ? ', gepauzeerd' : ''}`);
    view.classList.toggle('gepauzeerd', gepauzeerd);
    const aan = gepauzeerd ? 0 : Math.min(BALKJES, Math.round(40 * (Number(s.level) || 0)));
    balkjes.forEach((b, i) => b.classList.toggle('aan', i < aan));
    geluid.textContent = gepauzeerd ? 'Opname gepauzeerd — er wordt nu niets opgenomen' : 'Opname loopt';
    bron.textContent = s.systeem ? 'Microfoon en computergeluid' : `Microfoon${s.micNaam ? ` · ${s.micNaam}` : ''}`;
    const blokken = [...s.meldingen.values()].map((tekst) => el(`<div class="melding aandacht">${icon('waarschuwing')}<p>${escapeHtml(tekst)}</p></div>`));
    if (s.toestand === 'opnemen' || gepauzeerd) {
      pauze.hidden = false;
      pauze.setAttribute('aria-pressed', String(gepauzeerd));
      if (gepauzeerd) opschrift(pauze, icon('hervat'), 'Hervatten');
      else opschrift(pauze, icon('pauze'), 'Pauzeren');
      afrond.disabled = false;
      opschrift(afrond, icon('stop'), 'Afronden');
    } else if (s.toestand === 'afronden') {
      toonAfronden();
    } else if (s.toestand === 'mislukt') {
      pauze.hidden = true;
      afrond.disabled = false;
      opschrift(afrond, icon('opnieuw'), 'Opnieuw versturen');
      hint.textContent = '';
      blokken.push(el(`<div class="melding fout" role="alert">${icon('waarschuwing')}<p>${escapeHtml(
        `Versturen is onderbroken — je opname staat nog in dit venster. Laat het open en probeer het zo opnieuw; we gaan verder waar we gebleven waren. (${netteFout(s.fout)})`)}</p></div>`));
    }
    vul(meldingen, blokken);
    // A warning that changed comes into view in its column, however far that was scrolled.
    const nu = blokken.map((b) => b.textContent).join('\n');
    if (nu !== getoondeMeldingen && meldingen.lastElementChild) meldingen.lastElementChild.scrollIntoView({ block: 'nearest' });
    getoondeMeldingen = nu;
  }

  // The send at once and the way on, after the outcome was told and the state emptied.
  async function verstuurEnGa(gesprekVan) {
    let rapport = null;
    try {
      rapport = await invoke('sync_now');
      meldSyncRapport(rapport);
    } catch (e) {
      nietVerstuurd(e);
    }
    const id = gesprekVan ? await zoekGesprek(gesprekVan, rapport) : null;
    if (!ctx.actueel()) return;
    if (id !== null && id !== undefined) ctx.openGesprek(id);
    else ctx.ga('werkdag');
  }

  async function handelAf(s) {
    afgehandeld = true;
    toonAfronden();
    await sluitNotities();
    const u = s.uitkomst && typeof s.uitkomst === 'object' ? s.uitkomst : {};
    meldUitkomst(u);
    opnameAfgehandeld();
    await verstuurEnGa(u.local_id ?? s.localId ?? localId);
  }

  // The core has ended a failed stop anyway and keeps what did not reach the vault: the page
  // lets go of it, asks for a send and shows the workday, where it waits.
  async function opnieuwVersturen() {
    bezig = true;
    afgehandeld = true;
    toonAfronden();
    await sluitNotities();
    opnameAfgehandeld();
    await verstuurEnGa(null);
  }

  const stopOpnameKijk = abonneerOpname((s) => {
    if (afgehandeld) {
      // The finishing look stays while the send runs; the clock and warnings show the emptied state.
      toon(s);
      toonAfronden();
      return;
    }
    toon(s);
    if (s.toestand === 'lokaal_bewaard' && !eigen && ctx.actueel()) handelAf(s);
  });

  pauze.addEventListener('click', async () => {
    if (bezig) return;
    bezig = true;
    await bezigeKnop(pauze, async () => {
      try {
        if (opnameToestand().toestand === 'gepauzeerd') await hervatOpname();
        else await pauzeerOpname();
      } catch (e) {
        toast(`Pauzeren lukte niet: ${tekstVan(e)}`, 'fout');
      }
    });
    bezig = false;
  });

  afrond.addEventListener('click', async () => {
    if (bezig || vraagt || afgehandeld) return;
    if (opnameToestand().toestand === 'mislukt') {
      await opnieuwVersturen();
      return;
    }
    if (!opnameActief()) return;
    vraagt = true;
    const ja = await bevestig('Gesprek afronden? De opname stopt en Tolmare maakt daarna een conceptverslag.', { titel: 'Opname afronden', ok: 'Afronden' });
    vraagt = false;
    if (!ja || !opnameActief() || bezig) return;
    bezig = true;
    eigen = true;
    try {
      // What was typed is saved before the audio stops; a failed note never stops the recording.
      await opslaanNu();
      const na = await stopOpname();
      if (!ctx.actueel()) return;
      if (na.toestand === 'lokaal_bewaard') await handelAf(na);
    } finally {
      bezig = false;
      eigen = false;
    }
  });

  // The buttons come in disabled while the stored note is read: a click before their handlers
  // exist would be lost without a word.
  pauze.disabled = false;
  veld.focus({ preventScroll: true });
  // The states live on after the screen: only the subscriptions end when the view is gone.
  const wacht = setInterval(() => {
    if (view.isConnected) return;
    clearInterval(wacht);
    stopOpnameKijk();
    stopNotitiesKijk();
  }, WACHT_MS);
  return undefined;
}
