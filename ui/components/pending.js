// The recordings that still wait on this device, as the core's vault lists them: the list with
// each recording's kind and actions, and the toasts of a sync report.

import { CONV_TYPES, escapeHtml, fmtDur } from '../ui.js';
import { invoke } from '../api.js';
import { icon } from '../icons.js';
import { fmtDagRelatief, fmtTijd } from '../words/dates.js';
import { bezigeKnop } from './busy-button.js';
import { bevestig } from './dialog.js';
import { el } from './dom.js';
import { toast } from './toast.js';

const ANDERE_ZOLK = 'Deze opname is gemaakt toen dit apparaat aan een andere Zolk gekoppeld was. Verstuur hem alleen als hij bij déze organisatie hoort.';
const WEG_AFGEROND = 'Deze opname van dit apparaat verwijderen? Het verslag op de Zolk blijft bestaan; alleen het spoor dat te groot was voor de Zolk gaat weg. Exporteer het eerst als je het wilt bewaren.';
const WEG_NIET_VERSTUURD = 'Deze opname van dit apparaat verwijderen? Ze is niet naar de Zolk verstuurd en is daarna nergens meer terug te vinden.';

/** The pending recordings; any failure, or an answer that is not a list, gives none. */
export async function wachtendeOpnames() {
  try {
    const lijst = await invoke('list_pending');
    return Array.isArray(lijst) ? lijst : [];
  } catch {
    return [];
  }
}

/**
 * What a pending recording is and what the user can do with it, in the order the cases are
 * told apart: {status, reden (text or null), versturen (button text or null), bewaren (export
 * and delete)}.
 */
function soortVan(item) {
  const reden = typeof item.geblokkeerd === 'string' ? item.geblokkeerd : null;
  const afgerond = item.afgerond === true;
  const ander = item.wacht_op_bevestiging === true;
  let status = 'Op dit apparaat bewaard';
  if (reden !== null && afgerond) status = 'Verslag gemaakt zonder een te groot spoor';
  else if (reden !== null && ander) status = 'Voor een andere Zolk gemaakt';
  else if (reden !== null) status = 'Geweigerd door de Zolk';
  return {
    status,
    reden,
    versturen: reden !== null && !afgerond ? (ander ? 'Naar deze Zolk versturen' : 'Opnieuw versturen') : null,
    bewaren: afgerond || (reden !== null && !ander),
  };
}

// The start is milliseconds since 1970 as decimal text; it is read as a number only.
function startVan(item) {
  const t = item.started_at;
  const ms = typeof t === 'string' && /^\d{1,16}$/.test(t.trim()) ? Number(t.trim())
    : (typeof t === 'number' ? t : NaN);
  return new Date(Number.isFinite(ms) ? ms : NaN);
}

/** The meta line of a start and a duration: day, time and (when not 0) the duration. */
export function metaTekst(start, duur) {
  const delen = [fmtDagRelatief(start), fmtTijd(start)];
  if (typeof duur === 'number' && Number.isFinite(duur) && duur !== 0) delen.push(fmtDur(duur));
  return delen.join(' · ');
}

function titelVan(item) {
  const type = CONV_TYPES.find((t) => t.key === item.ctype);
  if (type) return type.label;
  return typeof item.ctype === 'string' && item.ctype ? item.ctype : 'Opname';
}

const foutTekst = (e) => String((e && e.message) || e);

async function verstuur(item, knop, naActie) {
  if (item.wacht_op_bevestiging === true && !(await bevestig(ANDERE_ZOLK, { ok: 'Naar deze Zolk versturen' }))) return;
  knop.disabled = true;
  try {
    await invoke('opnieuw_versturen', { localId: item.local_id, local_id: item.local_id });
    meldSyncRapport(await invoke('sync_now'));
  } catch (e) {
    toast(`Versturen lukte niet: ${foutTekst(e)}`, 'fout');
  }
  if (naActie) naActie();
}

async function exporteer(item, knop) {
  await bezigeKnop(knop, async () => {
    try {
      const pad = await invoke('exporteer_opname', { localId: item.local_id });
      toast(`De opname staat ontsleuteld in je Downloads-map: ${pad}`);
    } catch (e) {
      toast(`Exporteren lukte niet: ${foutTekst(e)}`, 'fout');
    }
  });
}

async function verwijder(item, knop, naActie) {
  const tekst = item.afgerond === true ? WEG_AFGEROND : WEG_NIET_VERSTUURD;
  if (!(await bevestig(tekst, { titel: 'Verwijderen van dit apparaat', ok: 'Verwijderen', gevaar: true }))) return;
  try {
    await bezigeKnop(knop, () => invoke('verwijder_opname', { localId: item.local_id }), { alleenBijFout: true });
  } catch (e) {
    toast(`Verwijderen lukte niet: ${foutTekst(e)}`, 'fout');
    return;
  }
  toast('De opname is van dit apparaat verwijderd.');
  if (naActie) naActie();
}

function knopVoor(tekstHtml, klasse, fn) {
  const k = el(`<button type="button" class="knop klein${klasse}">${tekstHtml}</button>`);
  k.addEventListener('click', () => fn(k));
  return k;
}

function wachtRij(item, naActie) {
  const soort = soortVan(item);
  const rij = el(`<li class="rij">
    ${icon('slot', 'rij-icoon')}
    <div class="groei">
      <div class="titel">${escapeHtml(titelVan(item))}</div>
      <div class="meta">${escapeHtml(metaTekst(startVan(item), item.duration_sec))}</div>
      ${soort.reden !== null ? `<div class="meta">${escapeHtml(soort.reden)}</div>` : ''}
    </div>
    <span class="tekst-2 wachtrij-status">${escapeHtml(soort.status)}</span>
    <div class="actie"></div>
  </li>`);
  const acties = rij.querySelector('.actie');
  if (soort.versturen) acties.append(knopVoor(escapeHtml(soort.versturen), '', (k) => verstuur(item, k, naActie)));
  if (soort.bewaren) {
    acties.append(
      knopVoor(`${icon('download')}Exporteren`, '', (k) => exporteer(item, k)),
      knopVoor('Verwijderen van dit apparaat', ' gevaar', (k) => verwijder(item, k, naActie)),
    );
  }
  if (!acties.childElementCount) acties.remove();
  return rij;
}

/** The list of the given pending recordings, in their order; `naActie` after a send and after a deletion. */
export function wachtrijLijst(items, { naActie } = {}) {
  const lijst = el('<ul class="lijst wachtrij"></ul>');
  for (const item of items) if (item && typeof item === 'object') lijst.append(wachtRij(item, naActie));
  return lijst;
}

const telling = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/** The toasts of a sync report; a revoked pairing is the frame's, so it shows nothing. */
export function meldSyncRapport(rapport) {
  if (!rapport || typeof rapport !== 'object' || rapport.reauth_required === true) return;
  const geblokkeerd = telling(rapport.geblokkeerd);
  const open = telling(rapport.remaining) - geblokkeerd;
  if (geblokkeerd > 0) {
    toast(`${geblokkeerd} ${geblokkeerd === 1 ? 'opname is' : 'opnames zijn'} door de Zolk geweigerd en wordt niet vanzelf opnieuw verstuurd. De opname staat nog veilig op dit apparaat.`, 'fout');
  }
  if (open > 0 && Array.isArray(rapport.errors) && rapport.errors.length > 0) {
    toast(`${open} ${open === 1 ? 'opname wacht' : 'opnames wachten'} nog op de Zolk; Tolmare probeert het vanzelf opnieuw.`);
  }
}
