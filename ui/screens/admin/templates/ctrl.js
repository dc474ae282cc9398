// The template editor's state and actions: the type shown, the stored outline and the one being
// edited, loading, saving and the checks before it, and the leave-check. The regions draw
// themselves from `st`; index.js hands them in as `v` (kop, editor, voorbeeld, voet), and the
// actions name the region to draw again and the element that gets the focus.

import { CONV_TYPES } from '../../../ui.js';
import { bevestig } from '../../../components/dialog.js';
import { bewaaktLaden } from '../../../components/guarded-load.js';
import { netteFout } from '../../../components/state-view.js';
import { toast } from '../../../components/toast.js';
import { isVuil, naamVan, normaliseerSectie, sectiesVoorZolk, typeInZin, typeLabel, valideerSecties, verplaats } from './rules.js';
import { bewaarSjabloon, haalGebruikers, haalSjabloon, haalVersie } from './xhr.js';

let sleutelTeller = 0;
export const metSleutel = (s) => ({ ...normaliseerSectie(s), sleutel: `sj-${++sleutelTeller}` });
const leegOnderdeel = () => metSleutel({});

export function sjablonenCtrl(ctx) {
  const gevraagd = ctx.opties && ctx.opties.ctype;
  const st = {
    ctype: CONV_TYPES.some((t) => t.key === gevraagd) ? gevraagd : CONV_TYPES[0].key,
    opgeslagen: null,
    opgeslagenSecties: [],
    werk: [],
    open: null,
    geladen: false,
    bewaart: false,
    fouten: new Map(),
    sleept: null,
    namen: null,
    status: { tekst: '', fout: false },
  };
  const v = {};
  const laden = bewaaktLaden(() => ctx.actueel());
  const vuil = () => st.geladen && isVuil(st.opgeslagenSecties, st.werk);
  const heeftVersies = () => !!st.opgeslagen && Array.isArray(st.opgeslagen.versions) && st.opgeslagen.versions.length > 0;

  // Drawing ---------------------------------------------------------------------------------------

  function tekenVoet() {
    if (!st.status.fout) st.status.tekst = vuil() ? 'Niet-opgeslagen wijzigingen' : '';
    v.voet.teken();
    v.editor.zetBezig(st.bewaart);
    v.kop.versieKnop.disabled = st.bewaart;
  }

  function tekenAlles() {
    v.editor.teken();
    tekenVoet();
    v.voorbeeld.teken();
  }

  // A change clears an error in the status line.
  function gewijzigd() {
    if (st.status.fout) st.status = { tekst: '', fout: false };
    tekenVoet();
    v.voorbeeld.teken();
  }

  // The section list -----------------------------------------------------------------------------

  function voegToe() {
    const s = leegOnderdeel();
    st.werk.push(s);
    st.open = s.sleutel;
    gewijzigd();
    v.editor.teken();
    const invoer = v.editor.naamInvoer(s.sleutel);
    invoer.focus({ preventScroll: true });
    invoer.scrollIntoView({ block: 'nearest' });
  }

  function wisselOpen(s) {
    st.open = st.open === s.sleutel ? null : s.sleutel;
    v.editor.teken();
    v.editor.rijKnop(s.sleutel).focus();
  }

  // `knopSoort`: the class of the arrow that moved it, which keeps the focus when still enabled.
  function beweeg(s, naar, knopSoort) {
    const van = st.werk.indexOf(s);
    if (van < 0) return;
    const nieuw = verplaats(st.werk, van, naar);
    const plek = nieuw.indexOf(s);
    if (plek === van) return;
    st.werk = nieuw;
    gewijzigd();
    v.editor.teken();
    v.editor.kondigAan(`${naamVan(s)} staat nu op plaats ${plek + 1} van ${st.werk.length}.`);
    const pijl = knopSoort ? v.editor.pijl(s.sleutel, knopSoort) : null;
    (pijl && !pijl.disabled ? pijl : v.editor.rijKnop(s.sleutel)).focus();
  }

  async function verwijder(s, knop) {
    const naam = s.title.trim();
    const vraag = naam
      ? `Het onderdeel “${naam}” uit deze opzet halen? Dat geldt pas na opslaan, en alleen voor nieuwe verslagen.`
      : 'Dit naamloze onderdeel verwijderen?';
    const ja = await bevestig(vraag, { titel: 'Onderdeel verwijderen', ok: 'Verwijderen', gevaar: true });
    if (!ja || !ctx.actueel()) {
      if (knop.isConnected) knop.focus();
      return;
    }
    const plek = st.werk.indexOf(s);
    st.werk = st.werk.filter((x) => x !== s);
    st.fouten.delete(s.sleutel);
    st.open = null;
    gewijzigd();
    v.editor.teken();
    const volgende = st.werk[Math.min(plek, st.werk.length - 1)];
    (volgende ? v.editor.rijKnop(volgende.sleutel) : v.editor.toevoegKnop()).focus();
  }

  // Removes the error of one field of a section once its input is valid again.
  function foutWeg(s, veldnaam) {
    const oud = st.fouten.get(s.sleutel);
    if (!oud || !oud[veldnaam]) return;
    const rest = { ...oud };
    delete rest[veldnaam];
    if (Object.keys(rest).length) st.fouten.set(s.sleutel, rest);
    else st.fouten.delete(s.sleutel);
  }

  // Loading and saving ---------------------------------------------------------------------------

  function zetEditor(secties) {
    st.opgeslagenSecties = (Array.isArray(secties) ? secties : []).map(normaliseerSectie);
    st.werk = st.opgeslagenSecties.map(metSleutel);
    st.open = null;
    st.fouten = new Map();
    st.geladen = true;
    st.status = { tekst: '', fout: false };
    v.kop.versieKnop.hidden = !heeftVersies();
    tekenAlles();
  }

  // A type without a template starts from one empty section.
  function begin() {
    st.opgeslagenSecties = [];
    const s = leegOnderdeel();
    st.werk = [s];
    st.open = s.sleutel;
    st.geladen = true;
    tekenAlles();
    v.editor.naamInvoer(s.sleutel).focus();
  }

  async function laad(ctype) {
    const geldig = laden.nieuw();
    st.ctype = ctype;
    v.editor.typeKeuze.value = ctype;
    v.kop.zetType(typeLabel(ctype));
    st.geladen = false;
    st.opgeslagen = null;
    st.opgeslagenSecties = [];
    st.werk = [];
    st.fouten = new Map();
    st.status = { tekst: '', fout: false };
    v.editor.laadt();
    tekenVoet();
    v.voorbeeld.teken();
    v.kop.versieKnop.hidden = true;
    let antwoord;
    try {
      antwoord = await haalSjabloon(ctype);
    } catch (e) {
      if (!geldig()) return;
      if (e && e.status === 404) v.editor.geenSjabloon();
      else v.editor.laadFout(e, () => laad(ctype));
      return;
    }
    if (!geldig()) return;
    st.opgeslagen = antwoord && typeof antwoord === 'object' ? antwoord : {};
    zetEditor(st.opgeslagen.sections);
  }

  async function bewaar() {
    const opslaan = v.voet.opslaan;
    if (opslaan.disabled) return;
    const controle = valideerSecties(st.werk);
    if (!controle.geldig) {
      st.fouten = new Map();
      controle.fouten.forEach((f, i) => { if (f) st.fouten.set(st.werk[i].sleutel, f); });
      const eerste = st.werk.find((s) => st.fouten.has(s.sleutel));
      if (eerste) st.open = eerste.sleutel;
      st.status = { tekst: controle.melding, fout: true };
      tekenAlles();
      if (eerste) {
        const doel = st.fouten.get(eerste.sleutel).titel ? v.editor.naamInvoer(eerste.sleutel) : v.editor.instructieInvoer(eerste.sleutel);
        doel.focus({ preventScroll: true });
        doel.scrollIntoView({ block: 'center' });
      } else {
        const toevoeg = v.editor.toevoegKnop();
        if (toevoeg) toevoeg.focus();
      }
      return;
    }
    const secties = sectiesVoorZolk(st.werk);
    const ctype = st.ctype;
    const inZin = typeInZin(typeLabel(ctype));
    const elders = () => !ctx.actueel() || st.ctype !== ctype;
    st.bewaart = true;
    tekenVoet();
    try {
      await bewaarSjabloon(ctype, secties);
    } catch (e) {
      st.bewaart = false;
      let reden = String((e && netteFout(e)) || '').trim() || 'onbekende fout';
      if (!/[.!?]$/.test(reden)) reden += '.';
      if (elders()) {
        toast(`Het sjabloon voor ${inZin} is niet opgeslagen: ${reden}`, 'fout');
        if (ctx.actueel()) tekenVoet();
        return;
      }
      st.status = { tekst: `Opslaan lukte niet: ${reden} Je wijzigingen staan er nog.`, fout: true };
      tekenVoet();
      opslaan.focus();
      return;
    }
    let vers = null;
    try {
      vers = await haalSjabloon(ctype);
    } catch {
      vers = null;
    }
    st.bewaart = false;
    const versie = vers && typeof vers === 'object' && typeof vers.version === 'number' ? ` als versie ${vers.version}` : '';
    if (elders()) {
      toast(`Sjabloon voor ${inZin} opgeslagen${versie}.`);
      if (ctx.actueel()) tekenVoet();
      return;
    }
    if (vers && typeof vers === 'object') {
      st.opgeslagen = vers;
      toast(`Sjabloon opgeslagen${versie}.`);
      zetEditor(vers.sections);
    } else {
      st.opgeslagen = st.opgeslagen || {};
      toast('Sjabloon opgeslagen. De nieuwe versie kon niet worden opgehaald; laad de pagina later opnieuw.');
      zetEditor(secties);
    }
    v.editor.typeKeuze.focus();
  }

  // Another type: with unsaved work only after a question.
  async function wisselType(nieuw) {
    const typeKeuze = v.editor.typeKeuze;
    if (vuil()) {
      const ja = await bevestig(`Je wijzigingen aan de opzet van ${typeInZin(typeLabel(st.ctype))} zijn nog niet opgeslagen. Toch wisselen? Ze gaan dan verloren.`,
        { titel: 'Niet opgeslagen', ok: 'Toch wisselen', annuleer: 'Hier blijven', gevaar: true });
      if (!ctx.actueel()) return;
      if (!ja) {
        typeKeuze.value = st.ctype;
        typeKeuze.focus();
        return;
      }
    }
    laad(nieuw);
  }

  async function terugdraaien() {
    const terug = v.voet.terug;
    const ja = await bevestig('Alle niet-opgeslagen wijzigingen weggooien en terug naar de opgeslagen opzet?',
      { titel: 'Wijzigingen terugdraaien', ok: 'Terugdraaien', gevaar: true });
    if (!ja || !ctx.actueel()) {
      if (terug.isConnected && !terug.hidden) terug.focus();
      return;
    }
    if (st.opgeslagen) {
      zetEditor(st.opgeslagenSecties);
      v.editor.typeKeuze.focus();
    } else {
      laad(st.ctype);
    }
  }

  // The version history --------------------------------------------------------------------------

  async function namen() {
    if (st.namen) return st.namen;
    let map = new Map();
    try {
      const lijst = await haalGebruikers();
      if (Array.isArray(lijst)) map = new Map(lijst.filter((u) => u && typeof u === 'object').map((u) => [u.id, String(u.name ?? '')]));
    } catch {
      map = new Map();
    }
    st.namen = map;
    return map;
  }

  // Puts an earlier version's sections into the editor (saved only with the next save).
  function zetVersie(nummer, secties) {
    st.werk = (Array.isArray(secties) ? secties : []).map(metSleutel);
    st.open = null;
    st.fouten = new Map();
    st.status = { tekst: '', fout: false };
    tekenAlles();
    toast(vuil() ? `Versie ${nummer} staat klaar in de editor — sla op om terug te zetten.` : `Versie ${nummer} is gelijk aan de huidige opzet.`);
    (v.voet.opslaan.disabled ? v.editor.typeKeuze : v.voet.opslaan).focus();
  }

  // Leaving with unsaved work, or while a save runs, asks first.
  ctx.zetNavGrendel(async () => {
    if (st.bewaart) {
      const weg = await bevestig('Er wordt nog opgeslagen. Wacht tot de Zolk het heeft bevestigd; ga je nu weg, dan zie je alleen nog een korte melding of het gelukt is.',
        { titel: 'Er wordt nog opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true });
      if (!weg) return false;
      if (st.bewaart || !vuil()) return true;
    }
    if (!vuil()) return true;
    return bevestig('Je wijzigingen aan het sjabloon zijn nog niet op de Zolk opgeslagen. Toch weggaan? Ze gaan dan verloren.',
      { titel: 'Niet opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true });
  });

  return {
    ctx, st, v, vuil, gewijzigd, voegToe, wisselOpen, beweeg, verwijder, foutWeg, begin, laad, bewaar, wisselType, terugdraaien, namen, zetVersie,
    haalVersie,
  };
}
