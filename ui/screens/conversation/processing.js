// The processing screen: what the work document shows while the Zolk has no report yet. Four
// fixed steps whose progress comes only from confirmed facts (the conversation's status, the job
// and progress events of the event stream, whether transcript lines exist), never from an
// estimate; a failure notice with a retry, the employee's own notes in a sheet, and the way back
// to the workday. Finishing is the frame's job: it renders the conversation again when its job
// reports "klaar" or "transcript_klaar".

import { api, isOudeZolk } from '../../api.js';
import { CONV_TYPES, escapeHtml, fmtDur } from '../../ui.js';
import { icon } from '../../icons.js';
import { datumLang } from '../../words/dates.js';
import { bezigeKnop } from '../../components/busy-button.js';
import { openBlad } from '../../components/dialog.js';
import { el } from '../../components/dom.js';
import { netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';
import { opEvent } from '../../state/connection.js';

const stap = (key, titel, sub, subKlaar) => Object.freeze({ key, titel, sub, subKlaar });

/** The four steps, in order. */
export const STAPPEN = Object.freeze([
  stap('uitwerken', 'Gesprek uitwerken', 'De gesproken tekst wordt uitgewerkt.', 'De gesproken tekst is uitgewerkt.'),
  stap('concept', 'Conceptverslag schrijven', 'Tolmare maakt een eerste versie van je verslag.', 'De eerste versie van je verslag is geschreven.'),
  stap('controle', 'Concept controleren', 'Tolmare controleert het concept op onjuiste aanvullingen.', 'Het concept is gecontroleerd op onjuiste aanvullingen.'),
  stap('bronnen', 'Bronnen koppelen', 'Tolmare koppelt passages aan de gesproken tekst.', 'De passages zijn gekoppeld aan de gesproken tekst.'),
]);

/** The beginnings of the Zolk's progress texts and the step each one proves (case-sensitive). */
export const STAP_VAN_TEKST = Object.freeze([
  ['Verslagmodel laden', 1],
  ['Verslag schrijven', 1],
  ['Transcript verwerken', 1],
  ['Eindverslag schrijven', 1],
  ['Verslag is lang', 1],
  ['Verslag controleren', 2],
  ['Bronregels koppelen', 3],
].map(([prefix, index]) => Object.freeze({ prefix, stap: index })));

const NOTITIES_UITLEG = 'Notities zijn je eigen aantekeningen. Ze gaan niet naar het verslagmodel en niet mee in de export; je ziet ze straks naast het verslag.';

/**
 * The stage of processing: {actief, klaar, wacht} and, after a failure, `mislukt` true. `actief`
 * is the running step, -1 when all are done, null when none runs; `klaar` counts the done steps.
 */
export function stadiumVan({ status, jobState = null, msg = '', heeftTranscript = false } = {}) {
  if (status === 'te_reviewen' || status === 'goedgekeurd' || jobState === 'klaar') return { actief: -1, klaar: 4, wacht: false };
  if (status === 'mislukt' || jobState === 'mislukt') return { actief: null, klaar: heeftTranscript === true ? 1 : 0, wacht: false, mislukt: true };
  if (status !== 'verwerken' && jobState !== 'verwerken' && jobState !== 'transcript_klaar') return { actief: null, klaar: 0, wacht: true };
  let index = jobState === 'transcript_klaar' || heeftTranscript === true ? 1 : 0;
  const tekst = typeof msg === 'string' ? msg : '';
  for (const rij of STAP_VAN_TEKST) if (tekst.startsWith(rij.prefix) && rij.stap > index) index = rij.stap;
  return { actief: index, klaar: index, wacht: false };
}

/** What the Zolk still holds after a failure, in one sentence. */
export function bewaardTekst(c, heeftTranscript) {
  const fout = c && typeof c.error === 'string' ? c.error : '';
  const weg = !!(c && c.audio_deleted_at) || fout.toLowerCase().includes('geen audio');
  if (weg) return heeftTranscript ? 'Het transcript is bewaard op de Zolk; de opname zelf is er niet meer.' : 'Er is geen opname meer op de Zolk.';
  return `De opname${heeftTranscript ? ' en het transcript zijn' : ' is'} bewaard op de Zolk.`;
}

const typeLabel = (ctype) => {
  const t = CONV_TYPES.find((x) => x.key === ctype);
  return t ? t.label : typeof ctype === 'string' ? ctype : '';
};

function startDatum(s) {
  return typeof s === 'string' ? datumLang(s) : '';
}

function metaHtml(c) {
  const delen = [typeLabel(c.ctype), startDatum(c.started_at)];
  const duur = c.duration_sec;
  if (duur !== null && duur !== undefined && Number(duur) !== 0) delen.push(fmtDur(duur));
  return delen.filter(Boolean).map(escapeHtml).join('<span aria-hidden="true"> · </span>');
}

function stapHtml(s, i, stadium, toestand) {
  const klaar = stadium.actief === -1 || i < stadium.klaar;
  const bezig = !klaar && stadium.actief === i && !stadium.wacht;
  const klasse = klaar ? 'klaar' : bezig ? 'bezig' : 'wacht';
  const marker = klaar ? icon('check') : bezig ? '<span class="spinner" aria-hidden="true"></span>' : `${i + 1}`;
  let rechts = '';
  if (i === 0 && klaar) rechts = 'Verzending voltooid';
  else if (i === 0 && stadium.wacht) rechts = toestand.status === 'opgenomen' ? 'Opname ontvangen' : 'In de wachtrij op de Zolk';
  else if (bezig && toestand.msg) rechts = toestand.msg;
  return `<li class="${klasse}"${bezig ? ' aria-current="step"' : ''}>
    <span class="bol" aria-hidden="true">${marker}</span>
    <div class="groei">
      <p class="stap-titel">${escapeHtml(s.titel)}${klaar ? '<span class="vo"> (klaar)</span>' : bezig ? '<span class="vo"> (bezig)</span>' : ''}</p>
      <p class="stap-sub">${escapeHtml(klaar ? s.subKlaar : s.sub)}</p>
    </div>
    ${rechts ? `<p class="stap-rechts">${escapeHtml(rechts)}</p>` : ''}
  </li>`;
}

async function toonNotities(c, ctx) {
  let notities;
  try {
    notities = await api.get(`/api/v1/conversations/${Number(c.id)}/notes`);
  } catch (e) {
    toast(isOudeZolk(e) ? 'Notities vragen een nieuwere Zolk.' : netteFout(e), 'fout');
    return;
  }
  const n = notities && typeof notities === 'object' ? notities : {};
  const tekst = typeof n.text === 'string' ? n.text : '';
  const onderweg = n.revision === 0 && ctx.native ? ', of ze zijn nog onderweg vanaf je apparaat' : '';
  const inhoud = el(`<div class="notities-blad">
    <h2>Mijn notities</h2>
    ${tekst.trim() ? `<p class="notities-tekst">${escapeHtml(tekst)}</p>` : `<p>Bij dit gesprek zijn geen eigen notities bewaard${onderweg}.</p>`}
    <p class="klein tekst-2">${escapeHtml(NOTITIES_UITLEG)}</p>
  </div>`);
  await openBlad(inhoud, { titel: 'Mijn notities', sluitTekst: 'Sluiten' });
}

// The side column: while the Zolk works, and once it failed (no concept comes then).
const zijBezigHtml = `<h2>Je hoeft hier niet te wachten</h2>
      <p>Ga gerust verder. Je krijgt een melding als het concept klaarstaat.</p>
      <h2>Wat gebeurt er daarna?</h2>
      <p>Je leest het verslag na en past aan wat nodig is. Pas na jouw goedkeuring kun je het overzetten naar je dossier.</p>`;
const zijMisluktHtml = `<h2>Wat kun je nu doen?</h2>
      <p>Er komt nu geen concept, dus ook geen melding. Probeer het opnieuw; blijft het mislukken, vraag dan je beheerder om hulp.</p>
      <h2>Wat gebeurt er daarna?</h2>
      <p>Zodra het verslag er is, lees je het na en pas je aan wat nodig is. Pas na jouw goedkeuring kun je het overzetten naar je dossier.</p>`;

/**
 * Builds the processing screen of conversation `c` into `host` and answers its root. From `ctx`
 * it uses `ga`, `herlaad` and `native`.
 */
export function verwerkingScherm(host, ctx, c) {
  const id = Number(c.id);
  const mislukt = c.status === 'mislukt';
  const toestand = {
    status: c.status,
    jobState: null,
    msg: '',
    heeftTranscript: Array.isArray(c.transcript_lines) && c.transcript_lines.length > 0,
  };
  const root = el(`<div class="verwerking-in">
    <section class="verwerking" aria-labelledby="verwerking-kop">
      <div class="verwerking-hoofd">
        <h1 id="verwerking-kop">${mislukt ? 'Het verslag kon niet worden gemaakt' : 'Je verslag wordt gemaakt'}</h1>
        <p class="meta-regel">${metaHtml(c)}</p>
      </div>
      <ol class="stappen"></ol>
      <div class="verwerking-fout"></div>
      <div class="verwerking-acties knop-rij">
        <button type="button" class="knop primair" data-terug>${icon('terug')}Terug naar mijn werkdag</button>
        ${mislukt ? `<button type="button" class="knop omlijnd" data-opnieuw>${icon('opnieuw')}Opnieuw proberen</button>` : ''}
        <button type="button" class="link-knop" data-notities>Mijn notities bekijken${icon('pijl')}</button>
      </div>
    </section>
    <aside class="verwerking-zij"></aside>
  </div>`);
  const lijst = root.querySelector('.stappen');
  const foutVlak = root.querySelector('.verwerking-fout');
  const zij = root.querySelector('.verwerking-zij');
  let zijMislukt = null;

  const teken = () => {
    const stadium = stadiumVan(toestand);
    lijst.replaceChildren(...STAPPEN.map((s, i) => el(stapHtml(s, i, stadium, toestand))));
    // A failed processing makes no concept, so the side promises none.
    if (zijMislukt !== !!stadium.mislukt) {
      zijMislukt = !!stadium.mislukt;
      zij.replaceChildren(...el(`<div>${zijMislukt ? zijMisluktHtml : zijBezigHtml}</div>`).childNodes);
    }
    if (!stadium.mislukt) {
      foutVlak.replaceChildren();
      return;
    }
    const fout = typeof c.error === 'string' ? c.error : '';
    foutVlak.replaceChildren(el(`<div class="melding fout" role="alert">${icon('waarschuwing')}
      <p><strong>De Zolk meldde een fout bij het verwerken.</strong> ${escapeHtml(fout)} ${escapeHtml(bewaardTekst(c, toestand.heeftTranscript))}</p>
    </div>`));
  };

  root.querySelector('[data-terug]').addEventListener('click', () => ctx.ga('werkdag'));
  const opnieuw = root.querySelector('[data-opnieuw]');
  if (opnieuw) {
    opnieuw.addEventListener('click', async () => {
      if (opnieuw.disabled) return;
      try {
        await bezigeKnop(opnieuw, () => api.post(`/api/v1/conversations/${id}/reprocess`, {}), { alleenBijFout: true });
      } catch (e) {
        toast(netteFout(e), 'fout');
        return;
      }
      if (root.isConnected) ctx.herlaad();
    });
  }
  root.querySelector('[data-notities]').addEventListener('click', () => toonNotities(c, ctx));

  const stop = opEvent((naam, data) => {
    if (!root.isConnected) {
      stop();
      return;
    }
    if (!data || typeof data !== 'object' || Number(data.conversation_id) !== id) return;
    if (naam === 'progress') {
      toestand.msg = typeof data.msg === 'string' ? data.msg : '';
    } else if (naam === 'job') {
      toestand.jobState = typeof data.state === 'string' ? data.state : null;
      if (data.state === 'transcript_klaar') toestand.heeftTranscript = true;
      if (data.state === 'verwerken') toestand.status = 'verwerken';
    } else {
      return;
    }
    teken();
  });

  teken();
  host.append(root);
  return root;
}
