// The review's state and actions: the section being edited and the text typed in it, the
// approval in flight, the draft's sections and title as the document may show them, and every
// action the views start. Drawing is the views': `teken()` draws the sections (and then the
// rest), `tekenVoet()` the footer, the heading and the review notice, `inBeeld(id)` scrolls a
// section into view; the entry (index.js) sets them once the views exist.

import { bevestig } from '../../../components/dialog.js';
import { botsendeOnderdelen, parseVerslag, tekstVan } from '../../../components/report-document.js';
import { netteFout } from '../../../components/state-view.js';
import { toast } from '../../../components/toast.js';
import { opEvent } from '../../../state/connection.js';
import {
  abonneerReview, behoudMijn, bevries, controleerVersie, keurGoed, neemMeeNaarVersie, neemServerOver, ontdooi,
  opslaanNu, reviewToestand, reviewVuil, startReview, stopReview, zetEditor, zetOpen, zetSectie, zetTitel,
} from '../../../state/review.js';
import { haalConcept, haalGesprek } from './xhr.js';

const WEIGERING = 'Deze wijziging kan nu niet worden opgeslagen.';
const VRAAG_EDITOR = 'Je bent een onderdeel aan het aanpassen; die tekst is nog niet opgeslagen. Toch weggaan?';
const VRAAG_VUIL = 'Je wijzigingen zijn nog niet op de Zolk opgeslagen. Toch weggaan? Ze gaan dan verloren.';
const VERANDERD = 'Dit verslag is intussen veranderd. Het scherm wordt opnieuw geladen.';

const getal = (v) => typeof v === 'number' && Number.isFinite(v);
let volgnummerTeller = 0;

/** The next number for an element id of a review (its editors and dialogs). */
export const volgnummer = () => ++volgnummerTeller;

/** The state and actions of the review of concept `w.c` (see reviewModus in index.js for `w`). */
export function reviewCtrl(w) {
  const { c, ctx, onderdelen } = w;
  const cid = Number(c.id);
  const botsend = botsendeOnderdelen(onderdelen);
  let stopEvents = () => {};
  let stopStaat = () => {};

  const ctrl = {
    c,
    ctx,
    cid,
    onderdelen,
    /** The sections to review: all but an earlier one whose heading comes again later. */
    teKeuren: onderdelen.filter((_, i) => !botsend.has(i)),
    /** What is typed in the open editor and not yet done, by section id. */
    concept: Object.create(null),
    /** The id of the section whose editor is open, or null. */
    bewerkOpen: null,
    /** The review state whose notice shows, or null. */
    laatsteMelding: null,
    keurtGoed: false,
    /** Whether the sections were last drawn without the draft (see `verouderd`). */
    getekendVerouderd: null,
    teken: () => {},
    tekenVoet: () => {},
    inBeeld: () => {},
  };

  // The draft belongs to an older report version: nothing of it is shown.
  ctrl.verouderd = () => {
    const s = reviewToestand();
    return s.toestand === 'nieuw_concept' || (getal(s.baseVersie) && getal(c.report_version) && s.baseVersie !== c.report_version);
  };
  ctrl.secties = () => (ctrl.verouderd() ? Object.create(null) : reviewToestand().secties);
  ctrl.titel = () => reviewToestand().titel || (typeof c.title === 'string' && c.title ? c.title : 'Gesprek');

  ctrl.start = () => startReview(cid);

  // Work the device kept from an earlier opening comes back, the open editor with it.
  ctrl.herstelEditor = () => {
    const terug = reviewToestand();
    if (terug.editor && ctrl.teKeuren.some((o) => o.id === terug.editor.id)) {
      ctrl.concept[terug.editor.id] = terug.editor.tekst;
      ctrl.bewerkOpen = terug.editor.id;
    }
  };

  // The section editor --------------------------------------------------------------------

  ctrl.bewerk = (id) => { ctrl.bewerkOpen = id; };

  // What is typed reaches the review state, which keeps it on the device.
  ctrl.typ = (id, tekst) => {
    ctrl.concept[id] = tekst;
    zetEditor(id, tekst);
  };

  /** "Klaar": answers false when the change was refused (the editor then stays as it is). */
  ctrl.klaar = (o, ingevuld) => {
    const tekst = ingevuld.replace(/\r\n/g, '\n').trim();
    if (!zetSectie(o.id, { text: tekst === tekstVan(o).trim() ? null : tekst })) {
      toast(WEIGERING, 'fout');
      return false;
    }
    ctrl.bewerkOpen = null;
    delete ctrl.concept[o.id];
    zetEditor(null);
    ctrl.teken();
    return true;
  };

  ctrl.annuleer = (id) => {
    ctrl.bewerkOpen = null;
    delete ctrl.concept[id];
    zetEditor(null);
  };

  ctrl.origineel = (o) => {
    if (!zetSectie(o.id, { text: null })) toast(WEIGERING, 'fout');
    ctrl.teken();
  };

  ctrl.vink = (o, nu) => {
    zetSectie(o.id, { checked: nu });
    ctrl.teken();
  };

  // The review notices' actions -----------------------------------------------------------

  /** Hands `toon` the sections to review, the draft here and the other device's (null when it cannot be had). */
  ctrl.vergelijk = async (toon) => {
    let ander = reviewToestand().conflict;
    if (!ander) ander = await haalConcept(cid).catch(() => null);
    toon(ctrl.teKeuren, reviewToestand().secties, ander);
  };

  ctrl.neemOver = async () => {
    await neemServerOver();
    ctrl.laatsteMelding = null;
    const n = reviewToestand();
    if (getal(n.baseVersie) && getal(c.report_version) && n.baseVersie !== c.report_version) {
      if (ctx.actueel()) ctx.herlaad();
    } else {
      ctrl.teken();
    }
  };

  ctrl.behoud = async () => {
    await behoudMijn();
    ctrl.laatsteMelding = null;
    ctrl.teken();
  };

  ctrl.meenemen = async () => {
    try {
      const nieuw = await haalGesprek(cid);
      const n = nieuw && typeof nieuw === 'object' ? nieuw : {};
      const ids = parseVerslag(typeof n.report === 'string' ? n.report : '').map((o) => o.id);
      await neemMeeNaarVersie(getal(n.report_version) ? n.report_version : reviewToestand().nieuwConcept, ids);
    } catch (e) {
      toast(netteFout(e), 'fout');
    }
    if (ctx.actueel()) ctx.herlaad();
  };

  // The title ---------------------------------------------------------------------------

  ctrl.hernoem = (nieuw) => {
    if (!zetTitel(nieuw)) {
      toast('De titel kan nu niet worden opgeslagen.', 'fout');
      return;
    }
    ctrl.tekenVoet();
  };

  // The approval --------------------------------------------------------------------------

  const herladen = () => {
    ctx.zetNavGrendel(null);
    stopReview();
    ctx.herlaad();
  };

  async function weigering(e) {
    const data = e && e.data && typeof e.data === 'object' && !Array.isArray(e.data) ? e.data : {};
    const code = typeof data.code === 'string' ? data.code : e && e.code;
    if (code === 'niet_alles_nagekeken') {
      const ids = Array.isArray(data.ontbrekend) ? data.ontbrekend.map(String) : [];
      zetOpen(ids);
      toast('Niet alle onderdelen zijn nagekeken. Kijk het verslag nog eens na.', 'fout');
      ctrl.teken();
      if (ids.length) ctrl.inBeeld(ids[0]);
    } else if (code === 'nieuw_concept') {
      await controleerVersie().catch(() => {});
      ctrl.tekenVoet();
    } else if (['revisie', 'status', 'al_goedgekeurd', 'geen_verslag'].includes(code)) {
      toast(VERANDERD, 'fout');
      herladen();
    } else if (code === 'dubbele_sectie') {
      toast('Twee onderdelen hebben dezelfde kop; pas de bewerkte tekst aan of laat het origineel staan.', 'fout');
      ctrl.tekenVoet();
    } else {
      toast(netteFout(e), 'fout');
      ctrl.tekenVoet();
    }
  }

  /** Approves the reviewed version, after the employee said yes to it. */
  ctrl.goedkeuren = async () => {
    ctrl.keurtGoed = true;
    bevries();
    let antwoord;
    try {
      antwoord = await keurGoed();
    } catch (e) {
      ctrl.keurtGoed = false;
      ontdooi();
      if (ctx.actueel()) await weigering(e);
      return;
    }
    if (!ctx.actueel()) return;
    const goed = antwoord && typeof antwoord === 'object' && antwoord.approved && typeof antwoord.approved === 'object' ? antwoord.approved : {};
    const gewist = goed.audio_deleted_at || (antwoord && antwoord.audio_deleted_at);
    toast(gewist && !c.audio_deleted_at ? 'Verslag goedgekeurd. De opname is volgens het bewaarbeleid gewist.' : 'Verslag goedgekeurd.');
    // Approved: an editor still open holds nothing to keep.
    zetEditor(null);
    herladen();
  };

  // The leave-check, the events and the clean-up ------------------------------------------

  ctrl.magWeg = async () => {
    await opslaanNu().catch(() => {});
    if (!reviewVuil() && ctrl.bewerkOpen === null) return true;
    return bevestig(ctrl.bewerkOpen !== null ? VRAAG_EDITOR : VRAAG_VUIL, { titel: 'Niet opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true });
  };

  const opruimen = () => {
    stopEvents();
    stopStaat();
  };

  ctrl.volgEvents = () => {
    stopEvents = opEvent((naam, data) => {
      if (!w.werkvlak.isConnected) {
        opruimen();
        return;
      }
      if (naam !== 'job' || !data || typeof data !== 'object' || Number(data.conversation_id) !== cid || data.state !== 'klaar') return;
      // A finished processing makes the Zolk refuse the next save as a new version.
      if (reviewToestand().toestand !== 'nieuw_concept') controleerVersie().catch(() => {});
    });
  };

  /** Follows the review state (at once, and on every change); answers the clean-up of both. */
  ctrl.volgStaat = () => {
    stopStaat = abonneerReview(() => {
      if (!w.werkvlak.isConnected) {
        opruimen();
        return;
      }
      if (ctrl.verouderd() !== ctrl.getekendVerouderd) ctrl.teken();
      else ctrl.tekenVoet();
    });
    return opruimen;
  };

  return ctrl;
}
