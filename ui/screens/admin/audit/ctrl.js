// The activity log's state and actions: the users' names, whether the Zolk is an older one, the
// filters applied, the cursor stack of the pages, loading a page (only the newest answer is drawn),
// the management of a conversation and the export. The regions draw themselves; index.js hands
// them in as `v` (kop, filters, tabel) with `blok`, the element that holds the log.

import { bewaaktLaden, laadFout } from '../../../components/guarded-load.js';
import { toast } from '../../../components/toast.js';
import { auditParams, exportLijf, foutTekst, GEEN_VERBINDING, gegeven, getal, isObject, nummerVan, OUDE_PAGINA, PAGINA, zin } from './rules.js';
import { gespreksBeheer } from './view/manage.js';
import { exporteer, haalGebruikers, haalKunnen, haalOudePagina, haalPagina } from './xhr.js';

export function activiteitenCtrl(ctx) {
  const staat = {
    geladen: false, oud: false, namen: new Map(), toegepast: { periode: 'alles', van: '', tot: '', actor: '', event: '' },
    cursor: null, stapel: [], volgendeCursor: null, totaal: null, aantal: 0, exporteert: false, beheer: false,
  };
  const v = {};
  const laden = bewaaktLaden(() => ctx.actueel());
  const actief = (f) => f.periode !== 'alles' || !!f.actor || !!f.event;
  const exportKan = () => !staat.oud && staat.aantal > 0 && !staat.exporteert;
  const zetExport = () => { v.kop.exportKnop.disabled = !exportKan(); };

  // The users and what the Zolk can do first; then the first page. False when the log cannot be shown.
  async function start() {
    const [gebruikers, kunnen] = await Promise.allSettled([haalGebruikers(), haalKunnen()]);
    if (!ctx.actueel()) return false;
    if (kunnen.status === 'rejected' && !(kunnen.reason && kunnen.reason.status === 404)) {
      const e = kunnen.reason;
      v.kop.exportKnop.hidden = true;
      v.blok.replaceWith(laadFout(e, { tekst: GEEN_VERBINDING, titel: 'De activiteiten konden niet worden geladen', behouden: 'Het auditlog op de Zolk is niet aangeraakt.', herstel: () => ctx.herlaad() }));
      return false;
    }
    staat.oud = !(kunnen.status === 'fulfilled' && isObject(kunnen.value) && kunnen.value.audit);
    const lijst = gebruikers.status === 'fulfilled' && Array.isArray(gebruikers.value) ? gebruikers.value.filter(isObject) : [];
    for (const u of lijst) {
      if (!gegeven(u.id)) continue;
      const naam = String(u.name ?? '');
      staat.namen.set(String(u.id), naam);
      v.filters.voegMedewerkerToe(u, naam);
    }
    if (staat.oud) {
      v.filters.zetOud();
      v.kop.exportKnop.hidden = true;
      v.filters.meldOud();
    }
    staat.geladen = true;
    staat.toegepast = v.filters.lees();
    await laad();
    return true;
  }

  // Loads the current page; `focus`: "teller", "eerste" or a function that finds the element.
  async function laad(focus) {
    const geldig = laden.nieuw();
    v.tabel.laadt(focus);
    v.filters.wisKnop.hidden = !actief(staat.toegepast);
    const query = auditParams({ ...staat.toegepast, beforeId: staat.cursor, limit: staat.oud ? OUDE_PAGINA : PAGINA }, new Date());
    let items;
    let totaal = null;
    let meer;
    let verder = null;
    try {
      if (!staat.oud) {
        const a = await haalPagina(query);
        items = isObject(a) && Array.isArray(a.items) ? a.items : [];
        totaal = isObject(a) && Number.isSafeInteger(a.total) && a.total >= 0 ? a.total : null;
        meer = isObject(a) && a.has_more === true;
        verder = isObject(a) ? nummerVan(a.next_before_id) : null;
      } else {
        const a = await haalOudePagina(query);
        items = Array.isArray(a) ? a : [];
        meer = items.length >= OUDE_PAGINA;
        verder = items.length && isObject(items[items.length - 1]) ? nummerVan(items[items.length - 1].id) : null;
      }
    } catch (e) {
      if (!geldig()) return;
      staat.aantal = 0;
      zetExport();
      v.tabel.fout(e, () => laad('teller'), focus);
      return;
    }
    if (!geldig()) return;
    const rijen = items.filter(isObject);
    staat.totaal = totaal;
    staat.aantal = rijen.length;
    staat.volgendeCursor = meer ? verder : null;
    v.tabel.toon(rijen, { totaal, meer, gefilterd: actief(staat.toegepast) });
    zetExport();
    if (focus) v.tabel.zetFocus(focus);
  }

  function toepassen() {
    staat.toegepast = v.filters.lees();
    staat.stapel = [];
    staat.cursor = null;
    laad('teller');
  }

  function volgende() {
    if (staat.volgendeCursor === null) return;
    staat.stapel.push(staat.cursor);
    staat.cursor = staat.volgendeCursor;
    laad('eerste');
  }

  function vorige() {
    if (!staat.stapel.length) return;
    staat.cursor = staat.stapel.pop();
    laad('eerste');
  }

  // The management dialog of the conversation of row `id`; after a change the page loads again
  // with the focus back on that row's button.
  async function beheer(nummer, id) {
    if (staat.beheer) return;
    staat.beheer = true;
    let veranderd = false;
    try {
      veranderd = await gespreksBeheer(nummer);
    } finally {
      staat.beheer = false;
    }
    if (!veranderd || !ctx.actueel()) return;
    await laad(() => (id === undefined ? null : v.tabel.beheerKnop(id)));
  }

  async function exporteren() {
    if (!exportKan()) return;
    staat.exporteert = true;
    v.kop.bezig(true);
    try {
      let pad;
      try {
        pad = await exporteer(exportLijf(staat.toegepast, new Date()));
      } catch (err) {
        if (err && err.opslaan) toast(`De export is gemaakt maar kon niet worden opgeslagen: ${zin(foutTekst(err, 'onbekende fout'))}`, 'fout');
        else toast(`Exporteren lukte niet: ${zin(foutTekst(err, 'onbekende fout'))} Het auditlog is niet veranderd.`, 'fout');
        return;
      }
      toast(`Bestand opgeslagen: ${pad}${staat.totaal !== null ? ` (${getal(staat.totaal)} regels)` : ''}`);
    } finally {
      staat.exporteert = false;
      v.kop.bezig(false);
      zetExport();
      const knop = v.kop.exportKnop;
      if (!knop.disabled && knop.isConnected) knop.focus();
    }
  }

  return { ctx, staat, v, start, laad, toepassen, volgende, vorige, beheer, exporteren };
}
