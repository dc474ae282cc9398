// The employees screen's state and actions: the users, which rows are open, whether the archive
// shows, the pairing panel open now, and the actions on a user or a device. index.js hands in the
// regions as `v`: lijst (the list) and paneel (the pairing panel's place).

import { DEFAULT_ZOLK_URL } from '../../../api.js';
import { adressenUitVerbinding } from '../../../koppelbericht.js';
import { bevestig } from '../../../components/dialog.js';
import { zetHeeftPin } from '../../../components/lock.js';
import { netteFout } from '../../../components/state-view.js';
import { toast } from '../../../components/toast.js';
import { aantal, apparaatNaam, isBeheerder } from './rules.js';
import { adminPinDialoog, toevoegDialoog } from './view/dialogs.js';
import {
  archiveerGebruiker, haalGebruikers, haalVerbinding, heractiveerGebruiker, trekApparaatIn, verwijderGebruiker, voegGebruikerToe,
  vraagKoppelcode,
} from './xhr.js';

/** The users as the Zolk lists them. */
export const laadGebruikers = haalGebruikers;

// `antwoord`: the Zolk's list of users.
export function medewerkersCtrl(ctx, antwoord) {
  const gebruikers = (Array.isArray(antwoord) ? antwoord : []).filter((u) => u && typeof u === 'object');
  const eigenId = ctx.me ? ctx.me.user_id : undefined;
  const staat = {
    open: new Set(),
    archief: false,
    paneel: null,
    bezig: false,
    beheerders: gebruikers.filter((u) => isBeheerder(u) && u.active).length,
  };
  const v = {};
  const beschermd = (u) => u.id === eigenId || (isBeheerder(u) && u.active && staat.beheerders <= 1);

  // Pairing ------------------------------------------------------------------------------------

  async function startKoppelen(gebruiker) {
    if (staat.bezig) return;
    staat.bezig = true;
    try {
      let code;
      try {
        code = await vraagKoppelcode(gebruiker.id);
      } catch (e) {
        toast(netteFout(e), 'fout');
        return;
      }
      if (!ctx.actueel()) return;
      let adressen;
      try {
        adressen = adressenUitVerbinding(await haalVerbinding(), DEFAULT_ZOLK_URL);
      } catch {
        adressen = { adres: DEFAULT_ZOLK_URL, opAfstand: '' };
      }
      if (!ctx.actueel()) return;
      v.paneel.sluit();
      v.paneel.toon(gebruiker, code && typeof code === 'object' ? code : {}, adressen);
    } finally {
      staat.bezig = false;
    }
  }

  // Actions --------------------------------------------------------------------------------------

  // Runs `verzoek()`; once the Zolk accepted it, says so and draws the screen again.
  async function voer(verzoek, gelukt) {
    try {
      await verzoek();
    } catch (e) {
      toast(netteFout(e), 'fout');
      return;
    }
    toast(gelukt);
    if (ctx.actueel()) ctx.herlaad();
  }

  async function intrekken(gebruiker, apparaat) {
    const tekst = `Het apparaat "${apparaatNaam(apparaat)}" van ${gebruiker.name} intrekken? Dat apparaat kan daarna niets meer versturen of ophalen; opnieuw koppelen kan met een nieuw koppelbericht.`;
    if (!(await bevestig(tekst, { titel: 'Apparaat intrekken', ok: 'Intrekken', gevaar: true }))) return;
    await voer(() => trekApparaatIn(apparaat.id), 'Apparaat ingetrokken.');
  }

  async function verwijderen(gebruiker) {
    const tekst = `${gebruiker.name} definitief verwijderen? Dit kan niet ongedaan worden gemaakt.`;
    if (!(await bevestig(tekst, { ok: 'Verwijderen', gevaar: true }))) return;
    await voer(() => verwijderGebruiker(gebruiker.id), 'Medewerker verwijderd.');
  }

  async function archiveren(gebruiker) {
    const tekst = `${gebruiker.name} heeft ${aantal(gebruiker.conversations)} gesprek(ken) die bewaard blijven. De medewerker verdwijnt uit de actieve lijst en de apparaten worden losgekoppeld.`;
    if (!(await bevestig(tekst, { ok: 'Archiveren' }))) return;
    await voer(() => archiveerGebruiker(gebruiker.id), 'Medewerker gearchiveerd.');
  }

  const heractiveren = (gebruiker) => voer(() => heractiveerGebruiker(gebruiker.id), 'Medewerker geheractiveerd.');

  async function pincode(gebruiker) {
    const uitkomst = await adminPinDialoog(gebruiker);
    if (!uitkomst || gebruiker.id !== eigenId) return;
    zetHeeftPin(uitkomst.heeftPin);
    if (ctx.actueel()) ctx.herlaad();
  }

  async function nieuweMedewerker() {
    const gegevens = await toevoegDialoog();
    if (!gegevens) return;
    let uit;
    try {
      uit = await voegGebruikerToe(gegevens);
    } catch (e) {
      toast(netteFout(e), 'fout');
      return;
    }
    toast(`${gegevens.name} is toegevoegd.`);
    if (ctx.actueel()) ctx.ga('medewerkers', { koppel: uit && uit.user_id });
  }

  function wisselArchief() {
    staat.archief = !staat.archief;
    v.lijst.teken();
  }

  // The navigation's options: `koppel` opens that user's row and pairs, `nieuw` adds an employee.
  function volgOpties(opties) {
    const koppel = gebruikers.find((u) => u.id === opties.koppel);
    if (koppel) {
      staat.open.add(koppel.id);
      v.lijst.teken();
      startKoppelen(koppel);
    } else if (opties.nieuw) {
      nieuweMedewerker();
    }
  }

  return {
    ctx, staat, v, gebruikers, eigenId, beschermd,
    startKoppelen, intrekken, verwijderen, archiveren, heractiveren, pincode, nieuweMedewerker, wisselArchief, volgOpties,
  };
}
