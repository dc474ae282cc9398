// The review's notices above the document: an approved version that this concept would
// replace, headings that collide, work brought back from the device, and the one notice of the
// review state (a conflict, a new version, a load failure, an old Zolk, a status change, a
// conversation gone, a refused save) with its choices.

import { escapeHtml } from '../../../../ui.js';
import { dagMaand } from '../../../../words/dates.js';
import { el } from '../../../../components/dom.js';
import { netteFout } from '../../../../components/state-view.js';
import { reviewStatusTekst, reviewToestand } from '../../../../state/review.js';
import { dubbeleKopMelding, melding } from '../../notices.js';
import { toonVergelijking, toonVersieTekst } from '../../sheets.js';

const TERUGGEZET = 'Wijzigingen die nog niet op de Zolk stonden, waren op dit apparaat bewaard en zijn teruggezet.';
const MELDINGEN = new Set(['conflict', 'nieuw_concept', 'laadfout', 'oude_zolk', 'status', 'weg', 'geweigerd']);

const linkKnop = (tekst, fn) => {
  const k = el(`<button type="button" class="link-knop">${escapeHtml(tekst)}</button>`);
  k.addEventListener('click', fn);
  return k;
};

function reviewMelding(ctrl, sleutel, s) {
  const { ctx } = ctrl;
  const alert = { alert: true, extraKlasse: 'review-melding' };
  let m;
  const knoppen = el('<div class="melding-knoppen"></div>');
  if (sleutel === 'conflict') {
    m = melding('aandacht', 'waarschuwing', '<strong>Dit verslag is intussen op een ander apparaat bewerkt.</strong> Kies wat je wilt behouden; niets wordt stil overschreven.', alert);
    const bekijk = el('<button type="button" class="knop stil klein">Andere versie bekijken</button>');
    bekijk.addEventListener('click', () => ctrl.vergelijk(toonVergelijking));
    const over = el('<button type="button" class="knop omlijnd klein">Die versie overnemen</button>');
    over.addEventListener('click', () => ctrl.neemOver());
    const mijn = el('<button type="button" class="knop primair klein">Mijn wijzigingen behouden</button>');
    mijn.addEventListener('click', () => ctrl.behoud());
    knoppen.append(bekijk, over, mijn);
  } else if (sleutel === 'nieuw_concept') {
    m = melding('aandacht', 'info', `<strong>Er is een nieuwe versie van dit verslag.</strong> Je correcties horen bij versie ${escapeHtml(s.baseVersie ?? '')} en zijn bewaard. Je kunt ze meenemen naar de nieuwe versie; nagekeken vinkjes gaan niet mee, want de tekst is nieuw.`, alert);
    const mee = el('<button type="button" class="knop primair klein">Nieuwe versie openen en correcties meenemen</button>');
    mee.addEventListener('click', () => {
      mee.disabled = true;
      return ctrl.meenemen();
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

/** The review's notices in `w.meldingen`. Answers { goedgekeurd(), naStart(), teken() }. */
export function meldingenWeergave(ctrl, w) {
  let meldingEl = null;
  return {
    /** The approved version this concept would replace, if any (before the draft is loaded). */
    goedgekeurd() {
      const a = ctrl.c.approved && typeof ctrl.c.approved === 'object' ? ctrl.c.approved : null;
      if (!a) return;
      const datum = dagMaand(a.approved_at);
      const m = melding('rustig', 'info', escapeHtml(`Er is een goedgekeurde versie van dit verslag (versie ${a.report_version ?? ''}${datum ? `, ${datum}` : ''}). Dit nieuwe concept vervangt die pas na een nieuwe goedkeuring; tot dan blijft de goedgekeurde versie de export. `));
      m.querySelector('p').append(linkKnop('Goedgekeurde versie bekijken', () => toonVersieTekst(`Goedgekeurde versie ${a.report_version ?? ''}`, a.markdown)));
      w.meldingen.append(m);
    },
    /** Once the draft is loaded: colliding headings, and work brought back from the device. */
    naStart() {
      const dubbel = dubbeleKopMelding(ctrl.onderdelen);
      if (dubbel) w.meldingen.append(dubbel);
      if (reviewToestand().hersteld) w.meldingen.append(melding('rustig', 'info', escapeHtml(TERUGGEZET), { extraKlasse: 'teruggezet-melding' }));
    },
    /** The notice of review state `s`, made anew only when the state it is for changes. */
    teken(s) {
      const sleutel = MELDINGEN.has(s.toestand) ? s.toestand : null;
      if (sleutel === ctrl.laatsteMelding) return;
      if (meldingEl) meldingEl.remove();
      meldingEl = sleutel ? reviewMelding(ctrl, sleutel, s) : null;
      if (meldingEl) w.meldingen.append(meldingEl);
      ctrl.laatsteMelding = sleutel;
    },
  };
}
