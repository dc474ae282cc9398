// The review of a concept report in the work document: a mark per section, the section editor
// (one at a time), the title, the footer with its counter and the approval of exactly the
// reviewed version, the review notices (conflict, new version, refusals), the leave-check, and
// a version check when a new processing finishes. The draft itself lives in state/review.js; a
// draft of another report version is never shown over a text the employee did not see.

import { api } from '../../api.js';
import { escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { dagMaand } from '../../words/dates.js';
import { beleidTekst } from '../../words/retention.js';
import { bevestig, openDialoog, vraagTekst } from '../../components/dialog.js';
import { el } from '../../components/dom.js';
import { botsendeOnderdelen, parseVerslag, renderDocument, tekstVan } from '../../components/report-document.js';
import { netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';
import { opEvent } from '../../state/connection.js';
import {
  abonneerReview, allesNagekeken, behoudMijn, bevries, bewerkteTeksten, controleerVersie, keurGoed, nagekekenSet,
  neemMeeNaarVersie, neemServerOver, ontdooi, opslaanNu, reviewGeblokkeerd, reviewStatusTekst, reviewToestand, reviewVuil,
  startReview, stopReview, zetEditor, zetOpen, zetSectie, zetTitel,
} from '../../state/review.js';
import { dubbeleKopMelding, melding } from './notices.js';
import { toonVergelijking, toonVersieTekst } from './sheets.js';

const INTRO = 'Lees het verslag na. Pas aan wat anders moet, en zet per onderdeel een vinkje als het klopt.';
const WEIGERING = 'Deze wijziging kan nu niet worden opgeslagen.';
const VRAAG_EDITOR = 'Je bent een onderdeel aan het aanpassen; die tekst is nog niet opgeslagen. Toch weggaan?';
const VRAAG_VUIL = 'Je wijzigingen zijn nog niet op de Zolk opgeslagen. Toch weggaan? Ze gaan dan verloren.';
const VERANDERD = 'Dit verslag is intussen veranderd. Het scherm wordt opnieuw geladen.';
const TERUGGEZET = 'Wijzigingen die nog niet op de Zolk stonden, waren op dit apparaat bewaard en zijn teruggezet.';
const MELDINGEN = new Set(['conflict', 'nieuw_concept', 'laadfout', 'oude_zolk', 'status', 'weg', 'geweigerd']);

const eigen = (m, k) => Object.prototype.hasOwnProperty.call(m, k);
const getal = (v) => typeof v === 'number' && Number.isFinite(v);
let editorTeller = 0;

const linkKnop = (tekst, fn) => {
  const k = el(`<button type="button" class="link-knop">${escapeHtml(tekst)}</button>`);
  k.addEventListener('click', fn);
  return k;
};

/**
 * Review mode of concept `w.c`: `w` holds ctx, onderdelen, annotations, onBron, and the work
 * document's elements (werkvlak, host, body, meldingen, titels, titelRij, reviewStatus).
 * Answers the cleanup of its subscriptions.
 */
export async function reviewModus(w) {
  const { c, ctx, onderdelen } = w;
  const cid = Number(c.id);
  const botsend = botsendeOnderdelen(onderdelen);
  const teKeuren = onderdelen.filter((_, i) => !botsend.has(i));
  const concept = Object.create(null);
  let bewerkOpen = null;
  let laatsteMelding = null;
  let meldingEl = null;
  let keurtGoed = false;
  let getekendVerouderd = null;

  const a = c.approved && typeof c.approved === 'object' ? c.approved : null;
  if (a) {
    const datum = dagMaand(a.approved_at);
    const m = melding('rustig', 'info', escapeHtml(`Er is een goedgekeurde versie van dit verslag (versie ${a.report_version ?? ''}${datum ? `, ${datum}` : ''}). Dit nieuwe concept vervangt die pas na een nieuwe goedkeuring; tot dan blijft de goedgekeurde versie de export. `));
    m.querySelector('p').append(linkKnop('Goedgekeurde versie bekijken', () => toonVersieTekst(`Goedgekeurde versie ${a.report_version ?? ''}`, a.markdown)));
    w.meldingen.append(m);
  }

  await startReview(cid);
  if (!ctx.actueel()) return undefined;
  const dubbel = dubbeleKopMelding(onderdelen);
  if (dubbel) w.meldingen.append(dubbel);
  // Work the device kept from an earlier opening comes back, the open editor with it.
  const terug = reviewToestand();
  if (terug.hersteld) w.meldingen.append(melding('rustig', 'info', escapeHtml(TERUGGEZET), { extraKlasse: 'teruggezet-melding' }));
  if (terug.editor && teKeuren.some((o) => o.id === terug.editor.id)) {
    concept[terug.editor.id] = terug.editor.tekst;
    bewerkOpen = terug.editor.id;
  }

  const titelKnop = el(`<button type="button" class="link-knop titel-knop">${icon('potlood')}Titel aanpassen</button>`);
  w.titelRij.append(titelKnop);

  const voet = el(`<footer class="werk-voet"><div class="werk-voet-in">
    <div class="werk-voet-stand">
      <p class="voet-teller"></p>
      <div class="voortgang" aria-hidden="true"></div>
    </div>
    <div class="werk-voet-acties">
      <p class="hint">${icon('slot')}Daarna: kopiëren voor Ordana</p>
      <button type="button" class="knop primair goedkeur-knop" aria-describedby="goedkeur-uitleg">${icon('check')}Verslag goedkeuren</button>
      <span class="vo" id="goedkeur-uitleg"></span>
    </div>
  </div></footer>`);
  w.host.append(voet);
  const teller = voet.querySelector('.voet-teller');
  const voortgang = voet.querySelector('.voortgang');
  const knop = voet.querySelector('.goedkeur-knop');
  const uitleg = voet.querySelector('#goedkeur-uitleg');

  // The draft belongs to an older report version: nothing of it is shown.
  const verouderd = () => {
    const s = reviewToestand();
    return s.toestand === 'nieuw_concept' || (getal(s.baseVersie) && getal(c.report_version) && s.baseVersie !== c.report_version);
  };
  const secties = () => (verouderd() ? Object.create(null) : reviewToestand().secties);
  const titel = () => reviewToestand().titel || (typeof c.title === 'string' && c.title ? c.title : 'Gesprek');
  const vindSectie = (id) => [...w.body.querySelectorAll('.onderdeel:not(.botsend)')].find((s) => s.dataset.id === String(id)) || null;
  const vindKnop = (id, soort) => {
    const s = vindSectie(id);
    return s ? s.querySelector(soort === 'check' ? '.check-knop' : soort === 'origineel' ? '[data-origineel]' : '[data-bewerk]') : null;
  };
  const focusOp = (id, soort) => {
    const k = vindKnop(id, soort);
    if (k) k.focus({ preventScroll: true });
  };

  // The section editor ------------------------------------------------------------------

  const sluitEditorEl = (editor) => {
    const sectie = editor.closest('.onderdeel');
    editor.remove();
    if (!sectie) return;
    sectie.querySelector('.onderdeel-tekst').hidden = false;
    const acties = sectie.querySelector('.onderdeel-acties');
    acties.hidden = acties.childElementCount === 0;
  };

  function openEditor(id, focus) {
    const o = teKeuren.find((x) => x.id === id);
    const sectie = vindSectie(id);
    if (!o || !sectie) return;
    for (const ander of w.body.querySelectorAll('.onderdeel-editor')) sluitEditorEl(ander);
    bewerkOpen = id;
    const r = secties()[id];
    const start = eigen(concept, id) ? concept[id] : r && typeof r.text === 'string' ? r.text : tekstVan(o);
    const veldId = `sectie-editor-${++editorTeller}`;
    const editor = el(`<div class="onderdeel-editor veld">
      <label class="vo" for="${veldId}">${escapeHtml(`Tekst van ${o.titel}`)}</label>
      <textarea id="${veldId}" rows="${Math.max(3, start.split('\n').length + 1)}" maxlength="20000"></textarea>
      <div class="editor-knoppen knop-rij">
        <button type="button" class="knop primair klein" data-klaar>Klaar</button>
        <button type="button" class="knop omlijnd klein" data-annuleer>Annuleren</button>
      </div>
      <p class="hulp">Bronnen gelden alleen voor tekst die je niet veranderde.</p>
    </div>`);
    const veld = editor.querySelector('textarea');
    veld.value = start;
    // What is typed reaches the review state, which keeps it on the device.
    // A long text's value is built anew on each read: once per key.
    veld.addEventListener('input', () => {
      const tekst = veld.value;
      concept[id] = tekst;
      zetEditor(id, tekst);
    });
    editor.querySelector('[data-klaar]').addEventListener('click', () => {
      const tekst = veld.value.replace(/\r\n/g, '\n').trim();
      // A refused change keeps the editor and what was typed in it.
      if (!zetSectie(id, { text: tekst === tekstVan(o).trim() ? null : tekst })) {
        toast(WEIGERING, 'fout');
        return;
      }
      bewerkOpen = null;
      delete concept[id];
      zetEditor(null);
      teken();
      focusOp(id, 'check');
    });
    editor.querySelector('[data-annuleer]').addEventListener('click', () => {
      bewerkOpen = null;
      delete concept[id];
      zetEditor(null);
      sluitEditorEl(editor);
      focusOp(id, 'bewerk');
    });
    sectie.querySelector('.onderdeel-tekst').hidden = true;
    sectie.querySelector('.onderdeel-acties').hidden = true;
    sectie.append(editor);
    if (!focus) return;
    veld.focus();
    // Whole, above the footer that stays at the bottom of the view.
    const voet = document.querySelector('.werk-voet');
    editor.style.scrollMarginBottom = `${voet ? voet.offsetHeight : 0}px`;
    editor.scrollIntoView({ block: 'nearest' });
  }

  // Drawing ----------------------------------------------------------------------------

  function acties(o, bewerkt) {
    const deel = document.createDocumentFragment();
    if (typeof bewerkt[o.id] === 'string') {
      const terug = el(`<button type="button" class="link-knop" data-origineel aria-label="${escapeHtml(`${o.titel}: origineel terugzetten`)}">Origineel terugzetten</button>`);
      terug.addEventListener('click', () => {
        if (!zetSectie(o.id, { text: null })) toast(WEIGERING, 'fout');
        teken();
        focusOp(o.id, 'bewerk');
      });
      deel.append(terug);
    }
    const bewerk = el(`<button type="button" class="link-knop" data-bewerk aria-label="${escapeHtml(`${o.titel} aanpassen`)}">${icon('potlood')}Aanpassen</button>`);
    bewerk.addEventListener('click', () => openEditor(o.id, true));
    deel.append(bewerk);
    return deel;
  }

  function teken() {
    if (!w.werkvlak.isConnected) return;
    const actief = document.activeElement;
    let focus = null;
    if (actief instanceof Element && w.body.contains(actief)) {
      const sectie = actief.closest('.onderdeel');
      const soort = actief.matches('.check-knop') ? 'check' : actief.matches('[data-bewerk]') ? 'bewerk' : actief.matches('[data-origineel]') ? 'origineel' : null;
      if (sectie && soort) focus = { id: sectie.dataset.id, soort };
    }
    const s = secties();
    const bewerkt = bewerkteTeksten(s);
    getekendVerouderd = verouderd();
    renderDocument(w.body, {
      onderdelen,
      annotations: w.annotations,
      nagekeken: nagekekenSet(s),
      bewerkt,
      onBron: w.onBron,
      intro: INTRO,
      onToggle: (o, nu) => {
        zetSectie(o.id, { checked: nu });
        teken();
      },
      acties: (o) => acties(o, bewerkt),
    });
    if (bewerkOpen !== null) openEditor(bewerkOpen, false);
    if (focus) focusOp(focus.id, focus.soort);
    tekenVoet();
  }

  // The review notices ----------------------------------------------------------------------

  function reviewMelding(sleutel, s) {
    const alert = { alert: true, extraKlasse: 'review-melding' };
    let m;
    const knoppen = el('<div class="melding-knoppen"></div>');
    if (sleutel === 'conflict') {
      m = melding('aandacht', 'waarschuwing', '<strong>Dit verslag is intussen op een ander apparaat bewerkt.</strong> Kies wat je wilt behouden; niets wordt stil overschreven.', alert);
      const bekijk = el('<button type="button" class="knop stil klein">Andere versie bekijken</button>');
      bekijk.addEventListener('click', async () => {
        let ander = reviewToestand().conflict;
        if (!ander) ander = await api.get(`/api/v1/conversations/${cid}/review-draft`).catch(() => null);
        toonVergelijking(teKeuren, reviewToestand().secties, ander);
      });
      const over = el('<button type="button" class="knop omlijnd klein">Die versie overnemen</button>');
      over.addEventListener('click', async () => {
        await neemServerOver();
        laatsteMelding = null;
        const n = reviewToestand();
        if (getal(n.baseVersie) && getal(c.report_version) && n.baseVersie !== c.report_version) {
          if (ctx.actueel()) ctx.herlaad();
        } else {
          teken();
        }
      });
      const mijn = el('<button type="button" class="knop primair klein">Mijn wijzigingen behouden</button>');
      mijn.addEventListener('click', async () => {
        await behoudMijn();
        laatsteMelding = null;
        teken();
      });
      knoppen.append(bekijk, over, mijn);
    } else if (sleutel === 'nieuw_concept') {
      m = melding('aandacht', 'info', `<strong>Er is een nieuwe versie van dit verslag.</strong> Je correcties horen bij versie ${escapeHtml(s.baseVersie ?? '')} en zijn bewaard. Je kunt ze meenemen naar de nieuwe versie; nagekeken vinkjes gaan niet mee, want de tekst is nieuw.`, alert);
      const mee = el('<button type="button" class="knop primair klein">Nieuwe versie openen en correcties meenemen</button>');
      mee.addEventListener('click', async () => {
        mee.disabled = true;
        try {
          const nieuw = await api.get(`/api/v1/conversations/${cid}`);
          const n = nieuw && typeof nieuw === 'object' ? nieuw : {};
          const ids = parseVerslag(typeof n.report === 'string' ? n.report : '').map((o) => o.id);
          await neemMeeNaarVersie(getal(n.report_version) ? n.report_version : reviewToestand().nieuwConcept, ids);
        } catch (e) {
          toast(netteFout(e), 'fout');
        }
        if (ctx.actueel()) ctx.herlaad();
      });
      knoppen.append(mee);
    } else if (sleutel === 'laadfout') {
      m = melding('aandacht', 'waarschuwing', `<strong>De nagekeken toestand kon niet worden geladen.</strong> ${escapeHtml(netteFout(s.fout))} Goedkeuren kan pas als dit lukt. `, alert);
      m.querySelector('p').append(linkKnop('Opnieuw laden', () => ctx.herlaad()));
    } else if (sleutel === 'oude_zolk') {
      m = melding('rustig', 'info', '<strong>Nakijken en goedkeuren vragen een nieuwere Zolk.</strong> Je kunt dit verslag wel lezen en de transcriptie bekijken. Vraag je beheerder de Zolk bij te werken.', { extraKlasse: 'review-melding' });
    } else if (sleutel === 'status') {
      m = melding('aandacht', 'info', `<strong>${escapeHtml(reviewStatusTekst(s))}</strong> Je wijzigingen van zojuist zijn niet opgeslagen; bekijk de nieuwe stand voordat je verder werkt. `, alert);
      m.querySelector('p').append(linkKnop('Opnieuw laden', () => ctx.herlaad()));
    } else if (sleutel === 'weg') {
      m = melding('aandacht', 'info', `<strong>${escapeHtml(reviewStatusTekst(s))}</strong> Je kunt hier niets meer opslaan. `, alert);
      m.querySelector('p').append(linkKnop('Naar mijn werkdag', () => ctx.ga('werkdag')));
    } else {
      m = melding('aandacht', 'waarschuwing', `<strong>De Zolk kon deze wijziging niet opslaan.</strong> ${escapeHtml(netteFout(s.fout))} Je tekst staat nog in dit venster; maak de wijziging kleiner of neem contact op met je beheerder.`, alert);
    }
    if (knoppen.childElementCount) m.querySelector('.groei').append(knoppen);
    return m;
  }

  // The footer ---------------------------------------------------------------------------

  function tekenVoet() {
    if (!w.werkvlak.isConnected) return;
    const s = reviewToestand();
    const eff = secties();
    const gemerkt = teKeuren.map((o) => !!eff[o.id] && eff[o.id].checked === true);
    teller.textContent = `${gemerkt.filter(Boolean).length} van ${teKeuren.length} onderdelen nagekeken`;
    voortgang.replaceChildren(...gemerkt.map((g) => el(`<span${g ? ' class="klaar"' : ''}></span>`)));
    const alles = allesNagekeken(teKeuren, eff);
    const reden = !alles ? 'Kijk eerst alle onderdelen na' : reviewGeblokkeerd() ? 'Wacht tot je wijzigingen zijn opgeslagen' : '';
    knop.disabled = keurtGoed || reden !== '';
    knop.title = reden;
    uitleg.textContent = `Keurt exact deze versie van het verslag goed.${reden ? ` ${reden}.` : ''}`;
    w.reviewStatus.textContent = s.toestand === 'oude_zolk' ? '' : reviewStatusTekst(s);
    w.reviewStatus.className = `review-status${['mislukt', 'laadfout'].includes(s.toestand) ? ' fout' : s.toestand === 'opgeslagen' ? ' ok' : ''}`;
    for (const t of w.titels) t.textContent = titel();
    const sleutel = MELDINGEN.has(s.toestand) ? s.toestand : null;
    if (sleutel !== laatsteMelding) {
      if (meldingEl) meldingEl.remove();
      meldingEl = sleutel ? reviewMelding(sleutel, s) : null;
      if (meldingEl) w.meldingen.append(meldingEl);
      laatsteMelding = sleutel;
    }
  }

  // The title ---------------------------------------------------------------------------

  titelKnop.addEventListener('click', async () => {
    const nieuw = await vraagTekst('Titel aanpassen', { waarde: reviewToestand().titel || (typeof c.title === 'string' ? c.title : ''), maxlength: 120, ok: 'Opslaan' });
    if (!nieuw || !w.werkvlak.isConnected) return;
    if (!zetTitel(nieuw)) {
      toast('De titel kan nu niet worden opgeslagen.', 'fout');
      return;
    }
    tekenVoet();
  });

  // The approval --------------------------------------------------------------------------

  function goedkeurDialoog() {
    const kop = `goedkeur-kop-${++editorTeller}`;
    const datum = dagMaand(c.started_at);
    const achter = el(`<div class="dialoog-achter">
      <div class="dialoog goedkeur-dialoog" aria-labelledby="${kop}">
        <div class="dialoog-kop"><h2 id="${kop}">Verslag goedkeuren?</h2><button type="button" class="icoon-knop" aria-label="Sluiten" data-nee>${icon('sluit')}</button></div>
        <p class="dialoog-tekst">Je hebt alle onderdelen nagekeken. Na goedkeuring kun je het verslag kopiëren of downloaden.</p>
        <div class="goedkeur-item">${icon('document')}<span class="groei">${escapeHtml(titel())}${datum ? ` <span class="punt" aria-hidden="true">·</span> ${escapeHtml(datum)}` : ''}</span></div>
        <div class="melding aandacht">${icon('info')}<p>${escapeHtml(beleidTekst(c.policy, c.audio_deleted_at))}</p></div>
        <div class="dialoog-knoppen">
          <button type="button" class="knop omlijnd" data-nee>Terug naar verslag</button>
          <button type="button" class="knop primair" data-ja>Goedkeuren</button>
        </div>
      </div>
    </div>`);
    return new Promise((resolve) => {
      const sluit = openDialoog(achter, (v) => resolve(v === true));
      for (const nee of achter.querySelectorAll('[data-nee]')) nee.addEventListener('click', () => sluit(false));
      achter.querySelector('[data-ja]').addEventListener('click', () => sluit(true));
      achter.querySelector('.dialoog-knoppen [data-nee]').focus();
    });
  }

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
      teken();
      const eerste = ids.length ? vindSectie(ids[0]) : null;
      if (eerste) eerste.scrollIntoView({ block: 'center' });
    } else if (code === 'nieuw_concept') {
      await controleerVersie().catch(() => {});
      tekenVoet();
    } else if (['revisie', 'status', 'al_goedgekeurd', 'geen_verslag'].includes(code)) {
      toast(VERANDERD, 'fout');
      herladen();
    } else if (code === 'dubbele_sectie') {
      toast('Twee onderdelen hebben dezelfde kop; pas de bewerkte tekst aan of laat het origineel staan.', 'fout');
      tekenVoet();
    } else {
      toast(netteFout(e), 'fout');
      tekenVoet();
    }
  }

  knop.addEventListener('click', async () => {
    if (knop.disabled || keurtGoed) return;
    if (!(await goedkeurDialoog()) || !w.werkvlak.isConnected) return;
    keurtGoed = true;
    knop.disabled = true;
    bevries();
    let antwoord;
    try {
      antwoord = await keurGoed();
    } catch (e) {
      keurtGoed = false;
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
  });

  // The leave-check, the events and the clean-up ------------------------------------------

  ctx.zetNavGrendel(async () => {
    await opslaanNu().catch(() => {});
    if (!reviewVuil() && bewerkOpen === null) return true;
    return bevestig(bewerkOpen !== null ? VRAAG_EDITOR : VRAAG_VUIL, { titel: 'Niet opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true });
  });

  let stopEvents = () => {};
  let stopStaat = () => {};
  const opruimen = () => {
    stopEvents();
    stopStaat();
  };
  stopEvents = opEvent((naam, data) => {
    if (!w.werkvlak.isConnected) {
      opruimen();
      return;
    }
    if (naam !== 'job' || !data || typeof data !== 'object' || Number(data.conversation_id) !== cid || data.state !== 'klaar') return;
    // A finished processing makes the Zolk refuse the next save as a new version.
    if (reviewToestand().toestand !== 'nieuw_concept') controleerVersie().catch(() => {});
  });
  teken();
  stopStaat = abonneerReview(() => {
    if (!w.werkvlak.isConnected) {
      opruimen();
      return;
    }
    if (verouderd() !== getekendVerouderd) teken();
    else tekenVoet();
  });
  return opruimen;
}
