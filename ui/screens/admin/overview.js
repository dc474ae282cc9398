// The administrator's start screen: whether the organisation's Zolk works, its key figures, its
// software and update state with a manual update, the last remote command, the processing queue
// (employees and progress only, never a conversation's title) and the ways to the team and the
// activity log. Every value from the Zolk goes in as text.

import { api } from '../../api.js';
import { escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { vergelijkVersie } from '../../nieuw.js';
import { certificaatZin } from '../../words/certificate.js';
import { opdrachtZin } from '../../words/commands.js';
import { dagenTerug, dagMaand, fmtDagRelatief, fmtTijd, leesMoment } from '../../words/dates.js';
import { audioBewaarTekst } from '../../words/retention.js';
import { bezigeKnop } from '../../components/busy-button.js';
import { bevestig } from '../../components/dialog.js';
import { $, el, vul } from '../../components/dom.js';
import { paginaKop, sectieKop } from '../../components/shell.js';
import { netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';

export const VOLG_INTERVAL_MS = 5000;
export const VOLG_DUUR_MS = 20 * 60 * 1000;

const POGING_FOUT = new Set(['toepassen_mislukt', 'geweigerd', 'uitgesteld', 'check_mislukt']);

const isObject = (x) => !!x && typeof x === 'object' && !Array.isArray(x);
const gezet = (x) => x !== undefined && x !== null && x !== '';
const tekstVan = (x) => (gezet(x) ? String(x) : '');

/** "vandaag om 04:16", "gisteren om 04:16", "op 25 september om 04:16"; "" for nothing or an unreadable moment. */
export function wanneer(moment) {
  const d = leesMoment(moment);
  if (!d) return '';
  const dag = fmtDagRelatief(d);
  return `${/^[0-9]/.test(dag) ? `op ${dag}` : dag.toLowerCase()} om ${fmtTijd(d)}`;
}

/** The key figure of the last back-up at the moment `nu`. */
export function backupWaarde(backup, nu = new Date()) {
  if (backup === null) return 'Nog niet gemaakt';
  if (!isObject(backup) || backup.ok !== true) return 'Mislukt';
  const d = leesMoment(backup.tijdstip);
  if (!d) return 'Onbekend';
  const dagen = dagenTerug(d, nu);
  if (dagen === 0) return `Vandaag om ${fmtTijd(d)}`;
  if (dagen === 1) return `Gisteren om ${fmtTijd(d)}`;
  return dagMaand(d);
}

function vervolg(poging, v) {
  const doel = gezet(poging.doel) ? ` naar ${poging.doel}` : '';
  const reden = gezet(poging.reden) ? ` (${poging.reden})` : '';
  switch (poging.uitkomst) {
    case 'check_mislukt': return ': de Zolk kon de updateserver niet bereiken.';
    case 'uitgesteld': return `: update${doel} uitgesteld${reden || ' omdat er werd gewerkt'}.`;
    case 'toepassen_mislukt': return `: de update${doel} is niet gelukt${reden}; Tolmare draait door op ${v}.`;
    case 'geweigerd': return `: update${doel} niet geïnstalleerd${reden}.`;
    default: return '.';
  }
}

/** The software line of the status's `update` block: {tekst, meta, aandacht} in plain text, or null. */
export function softwareRegel(update) {
  if (!isObject(update)) return null;
  const v = tekstVan(update.versie);
  const lu = isObject(update.laatste_update) ? update.laatste_update : {};
  const lp = isObject(update.laatste_poging) ? update.laatste_poging : {};
  const oud = gezet(lu.van) && String(lu.van) === v && String(lu.naar ?? '') !== v;
  const naar = gezet(lu.naar) ? String(lu.naar) : 'een nieuwe versie';
  const reden = gezet(lu.reden) ? `Reden: ${lu.reden}` : '';
  if (oud && lu.status === 'teruggedraaid') {
    return { tekst: `Update naar ${naar} is teruggedraaid; Tolmare draait door op ${v}.`, meta: reden, aandacht: true };
  }
  if (oud && lu.status === 'handmatig_ingrijpen') {
    return { tekst: `De update naar ${naar} is niet gelukt en vraagt handmatig ingrijpen. Tolmare draait op ${v}.`, meta: reden, aandacht: true };
  }
  const meta = leesMoment(lp.moment) ? `Laatste controle ${wanneer(lp.moment)}${vervolg(lp, v)}` : '';
  let tekst = `Tolmare ${v}`;
  if (update.automatisch === false) tekst = `Tolmare ${v} · automatische updates staan uit`;
  else if (lu.status === 'toegepast' && String(lu.naar ?? '') === v && leesMoment(lu.moment)) tekst = `Tolmare ${v} · automatisch bijgewerkt ${wanneer(lu.moment)}`;
  else if (update.automatisch === true) tekst = `Geïnstalleerd als versie ${v}; automatische updates staan aan, controle elke nacht om 04:15.`;
  return { tekst, meta, aandacht: false };
}

/** Whether the status's `update` block offers "Nu bijwerken". */
export function updateNuMogelijk(update) {
  if (!isObject(update) || !isObject(update.handmatig) || update.handmatig.bezig) return false;
  const lp = isObject(update.laatste_poging) ? update.laatste_poging : {};
  const lu = isObject(update.laatste_update) ? update.laatste_update : {};
  if (POGING_FOUT.has(lp.uitkomst)) return true;
  if (vergelijkVersie(lp.doel, update.versie) === 1) return true;
  return gezet(lu.status) && lu.status !== 'toegepast' && vergelijkVersie(lu.naar, update.versie) === 1;
}

/** The message of a manual update's answer: {soort ("ok", "info" or "fout"), tekst}. */
export function updateNuMelding(uitkomst) {
  switch (uitkomst) {
    case 'gestart': return { soort: 'ok', tekst: 'De update is gestart. De Zolk herstart zo meteen; dit scherm volgt de voortgang.' };
    case 'al_bezig': return { soort: 'info', tekst: 'Er loopt al een update. Even geduld; dit scherm laat zien wanneer hij klaar is.' };
    case 'te_snel': return { soort: 'info', tekst: 'Er is net al een update gestart. Probeer het over tien minuten opnieuw.' };
    case 'geen_update': return { soort: 'info', tekst: 'Er is geen nieuwere versie om te installeren. Tolmare is bij.' };
    default: return { soort: 'fout', tekst: 'De update kon niet worden gestart. Probeer het later opnieuw.' };
  }
}

/** The remote-command line of the status's `opdracht_op_afstand` block: {tekst, meta, aandacht} in plain text, or null. */
export function opdrachtRegel(block) {
  if (!isObject(block)) return null;
  const uit = block.toegestaan === false ? 'Opdrachten op afstand staan uit; Tolmare kan deze Zolk niets op afstand laten doen.' : '';
  if (!isObject(block.laatste)) return uit ? { tekst: uit, meta: '', aandacht: false } : null;
  const laatste = block.laatste;
  const gevraagd = leesMoment(laatste.moment) ? `Gevraagd ${wanneer(laatste.moment)}.` : '';
  return { tekst: opdrachtZin(laatste), meta: [gevraagd, uit].filter(Boolean).join(' '), aandacht: laatste.uitkomst === 'mislukt' };
}

/** The problems of the health line, in their order. */
export function problemen(status, verbinding) {
  const s = isObject(status) ? status : {};
  const cert = isObject(verbinding) && isObject(verbinding.certificaat) ? verbinding.certificaat : {};
  const uit = [];
  if (s.storage_warn === true) uit.push(`De schijf van de Zolk raakt vol (nog ${gezet(s.storage_free) ? s.storage_free : 'weinig'} vrij).`);
  if (cert.verloopt_bijna === true) uit.push(certificaatZin(cert.dagen_resterend));
  if (isObject(s.backup) && s.backup.ok === false) uit.push('De nachtelijke back-up is mislukt.');
  return uit;
}

/** The key figure "Op afstand" from the connection answer (or null without one). */
export function opAfstand(verbinding) {
  const t = isObject(verbinding) && isObject(verbinding.tunnel) ? verbinding.tunnel : {};
  if (t.ingesteld && t.actief) return 'Beschikbaar';
  return t.ingesteld ? 'Niet actief' : 'Niet ingesteld';
}

const wacht = (ms) => new Promise((r) => { setTimeout(r, ms); });

/**
 * Follows a manual update on `regel` until the status tells it ended (then the screen renders
 * anew), for at most 20 minutes. The Zolk restarts meanwhile: a failed poll is expected.
 */
async function volgUpdate(regel, vorige, ctx) {
  const eind = Date.now() + VOLG_DUUR_MS;
  let gezienBezig = false;
  while (Date.now() < eind) {
    await wacht(VOLG_INTERVAL_MS);
    if (!ctx.actueel()) return;
    let s;
    try {
      s = await api.get('/api/v1/admin/status');
    } catch {
      if (!ctx.actueel()) return;
      regel.textContent = 'De Zolk herstart… even geduld.';
      continue;
    }
    if (!ctx.actueel()) return;
    const u = isObject(s) && isObject(s.update) ? s.update : {};
    const bezig = isObject(u.handmatig) && u.handmatig.bezig === true;
    const moment = isObject(u.laatste_poging) && gezet(u.laatste_poging.moment) ? u.laatste_poging.moment : null;
    if ((!bezig && gezienBezig) || moment !== vorige) {
      ctx.herlaad();
      return;
    }
    if (bezig) gezienBezig = true;
    regel.textContent = 'Bijwerken loopt… Lopende opnames en verwerkingen gaan eerst voor.';
  }
  if (ctx.actueel()) ctx.herlaad();
}

const pogingMoment = (update) => (isObject(update) && isObject(update.laatste_poging) && gezet(update.laatste_poging.moment)
  ? update.laatste_poging.moment : null);

function regelBlok(regel, icoon) {
  if (regel.aandacht) {
    return el(`<div class="melding aandacht">${icon('waarschuwing')}<div class="groei">
      <p>${escapeHtml(regel.tekst)}</p>${regel.meta ? `<p class="tekst-2">${escapeHtml(regel.meta)}</p>` : ''}
    </div></div>`);
  }
  return el(`<div class="rij"><span class="rij-icoon">${icon(icoon)}</span><div class="groei">
    <p>${escapeHtml(regel.tekst)}</p>${regel.meta ? `<p class="meta">${escapeHtml(regel.meta)}</p>` : ''}
  </div></div>`);
}

function updateNuBlok(update, ctx) {
  if (isObject(update) && isObject(update.handmatig) && update.handmatig.bezig) {
    const blok = el(`<p class="overzicht-bijwerken" role="status">${icon('bezig', 'draait')}<span>Bijwerken loopt… De Zolk is onderweg een paar minuten niet bereikbaar.</span></p>`);
    volgUpdate($('span', blok), pogingMoment(update), ctx);
    return blok;
  }
  if (!updateNuMogelijk(update)) return null;
  const blok = el(`<div class="overzicht-bijwerken">
    <button type="button" class="knop omlijnd">${icon('opnieuw')}<span>Nu bijwerken</span></button>
    <p class="overzicht-bijwerken-regel tekst-2" aria-live="polite"></p>
  </div>`);
  const knop = $('button', blok);
  const regel = $('p', blok);
  knop.addEventListener('click', async () => {
    const ja = await bevestig('De Zolk is daarbij een paar minuten niet bereikbaar. Loopt er een opname of verwerking, dan wordt de update overgeslagen en zie je hier waarom; start hem dan opnieuw als die klaar is. Lukt de update niet, dan gaat de Zolk vanzelf terug naar de huidige versie.',
      { titel: 'Tolmare nu bijwerken?', ok: 'Nu bijwerken' });
    if (!ja || !ctx.actueel()) return;
    let antwoord;
    try {
      antwoord = await bezigeKnop(knop, () => api.post('/api/v1/admin/update/nu', {}), { alleenBijFout: true });
    } catch (e) {
      if (ctx.actueel()) toast(netteFout(e), 'fout');
      return;
    }
    if (!ctx.actueel()) return;
    const uitkomst = isObject(antwoord) ? antwoord.uitkomst : undefined;
    const { soort, tekst } = updateNuMelding(uitkomst);
    toast(tekst, soort === 'fout' ? 'fout' : 'info');
    regel.textContent = tekst;
    if (uitkomst === 'gestart' || uitkomst === 'al_bezig') volgUpdate(regel, pogingMoment(update), ctx);
    else knop.disabled = false;
  });
  return blok;
}

function wachtrij(queue, ctx) {
  const jobs = Array.isArray(queue) ? queue.filter(isObject) : [];
  if (!jobs.length) return el('<p class="tekst-2 overzicht-leeg">Er wordt op dit moment niets verwerkt.</p>');
  const tabel = el(`<table class="tabel overzicht-wachtrij" aria-label="Nu aan het werk">
    <thead><tr><th scope="col">Medewerker</th><th scope="col">Voortgang</th><th scope="col">Actie</th></tr></thead>
    <tbody></tbody>
  </table>`);
  const body = $('tbody', tabel);
  let plaats = 0;
  for (const job of jobs) {
    const bezig = job.state === 'verwerken';
    let voortgang = 'Verslag wordt gemaakt';
    if (!bezig) {
      plaats += 1;
      voortgang = plaats === 1 ? 'Wacht op verwerking' : `Wacht op verwerking (${plaats}e in de rij)`;
    }
    const tr = el(`<tr>
      <td>${escapeHtml(gezet(job.owner) ? job.owner : 'Medewerker')}</td>
      <td><span class="overzicht-voortgang">${bezig ? icon('bezig', 'draait') : icon('klok')}<span>${escapeHtml(voortgang)}</span></span></td>
      <td>${bezig ? '—' : '<button type="button" class="link-knop">Voorrang geven</button>'}</td>
    </tr>`);
    const knop = $('button', tr);
    if (knop) {
      knop.addEventListener('click', async () => {
        try {
          await bezigeKnop(knop, () => api.post(`/api/v1/admin/jobs/${encodeURIComponent(String(job.id))}/prioritize`, {}), { alleenBijFout: true });
        } catch (e) {
          if (ctx.actueel()) toast(netteFout(e), 'fout');
          return;
        }
        if (!ctx.actueel()) return;
        toast('Deze verwerking krijgt voorrang.');
        ctx.herlaad();
      });
    }
    body.append(tr);
  }
  return tabel;
}

function kerngetal(etiket, waardeHtml) {
  return el(`<div class="kerngetal"><p class="etiket">${escapeHtml(etiket)}</p><p class="waarde">${waardeHtml}</p></div>`);
}

/** The overview (route `overzicht`, the administrator's start screen). */
export async function beheerOverzicht(host, ctx) {
  const status = await api.get('/api/v1/admin/status');
  if (!ctx.actueel()) return;
  let verbinding = null;
  try {
    verbinding = await api.get('/api/v1/admin/verbinding');
  } catch (e) {
    if (!e || e.status !== 404) throw e;
  }
  let policies = null;
  let beleidGeladen = false;
  try {
    policies = await api.get('/api/v1/admin/policies');
    beleidGeladen = true;
  } catch {
    // Without the policies the audio figure is left out.
  }
  if (!ctx.actueel()) return;
  const s = isObject(status) ? status : {};

  const verbindingKnop = el('<button type="button" class="knop omlijnd">Verbinding bekijken</button>');
  verbindingKnop.addEventListener('click', () => ctx.ga('verbinding'));

  const lijst = problemen(s, verbinding);
  const gezond = el(`<p class="document-status overzicht-gezondheid ${lijst.length ? 'concept' : 'goedgekeurd'}">
    <span class="status-stip ${lijst.length ? 'concept' : 'klaar'}" aria-hidden="true"></span>
    <span>${lijst.length ? 'De Zolk vraagt aandacht.' : 'De Zolk werkt normaal.'}${gezet(s.version) ? `<span class="tekst-2"> · versie ${escapeHtml(s.version)}</span>` : ''}</span>
  </p>`);
  const meldingen = lijst.map((p) => el(`<div class="melding aandacht">${icon('waarschuwing')}<p>${escapeHtml(p)} Zie <strong>Verbinding</strong> of het Tolmare-icoon in de menubalk van de Zolk-Mac.</p></div>`));

  const cijfers = el('<div class="kerngetallen"></div>');
  cijfers.append(kerngetal('Op afstand', escapeHtml(opAfstand(verbinding))),
    kerngetal('Opslag vrij', escapeHtml(gezet(s.storage_free) ? s.storage_free : '—')));
  if (Object.hasOwn(s, 'backup')) cijfers.append(kerngetal('Laatste back-up', escapeHtml(backupWaarde(s.backup))));
  if (beleidGeladen) {
    const audio = audioBewaarTekst(policies);
    const tegel = kerngetal('Audio gewist', `${escapeHtml(audio.kort)}<span class="vo">. ${escapeHtml(audio.lang)}</span>`);
    tegel.title = audio.lang;
    cijfers.append(tegel);
  }

  const blokken = [];
  const software = softwareRegel(s.update);
  if (software) {
    const sectie = el('<section class="overzicht-sectie"></section>');
    sectie.append(sectieKop('Software'), regelBlok(software, 'opnieuw'));
    const nu = updateNuBlok(s.update, ctx);
    if (nu) sectie.append(nu);
    blokken.push(sectie);
  }
  const opdracht = opdrachtRegel(s.opdracht_op_afstand);
  if (opdracht) {
    const sectie = el('<section class="overzicht-sectie"></section>');
    sectie.append(sectieKop('Op afstand'), regelBlok(opdracht, 'verbinding'));
    blokken.push(sectie);
  }
  const werk = el('<section class="overzicht-sectie"></section>');
  werk.append(sectieKop('Nu aan het werk'), wachtrij(s.queue, ctx));
  blokken.push(werk);

  const team = el(`<section class="overzicht-sectie overzicht-team">
    <p>Voeg een medewerker toe en geef een koppelbericht voor het apparaat.</p>
    <button type="button" class="knop primair">${icon('medewerker_toevoegen')}<span>Medewerker toevoegen</span></button>
  </section>`);
  team.prepend(sectieKop('Je team aansluiten'));
  $('button', team).addEventListener('click', () => ctx.ga('medewerkers', { nieuw: true }));
  blokken.push(team);

  const voet = el(`<p class="voet-belofte">${icon('schild')}<span>Gespreksinhoud wordt verwerkt op deze Zolk.</span>
    <a class="link-knop" href="#/beheer/activiteiten">Activiteiten bekijken${icon('pijl')}</a></p>`);
  $('a', voet).addEventListener('click', (e) => {
    e.preventDefault();
    ctx.ga('activiteiten');
  });

  vul(host, el('<div class="overzicht-scherm"></div>'));
  vul(host.firstElementChild,
    paginaKop({ titel: 'Jullie Zolk', sub: ctx.organisatie || '', acties: verbindingKnop }),
    gezond, meldingen, cijfers, blokken, voet);
}
