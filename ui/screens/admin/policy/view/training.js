// The retention policy's training material: a dialog with the stored training pairs, metadata
// only, each to delete, or all at once.

import { escapeHtml } from '../../../../ui.js';
import { datumLang } from '../../../../words/dates.js';
import { bevestig, openDialoog } from '../../../../components/dialog.js';
import { $, $$, el, vul } from '../../../../components/dom.js';
import { netteFout } from '../../../../components/state-view.js';
import { toast } from '../../../../components/toast.js';
import { getal, isObject, padNummer } from '../rules.js';
import { haalTrainingsparen, wisAlleTrainingsparen, wisTrainingspaar } from '../xhr.js';

/** The training material: answers the count when closed, or undefined when it could not be loaded. */
export async function trainingsparenDialoog() {
  let antwoord;
  try {
    antwoord = await haalTrainingsparen();
  } catch (e) {
    toast(netteFout(e), 'fout');
    return undefined;
  }
  let paren = (isObject(antwoord) && Array.isArray(antwoord.paren) ? antwoord.paren : []).filter(isObject);
  let aantal = isObject(antwoord) && Number.isSafeInteger(antwoord.totaal) ? antwoord.totaal : paren.length;
  const achter = el(`<div class="dialoog-achter">
    <div class="dialoog" aria-labelledby="bb-fw-titel" aria-describedby="bb-fw-tekst">
      <h2 id="bb-fw-titel">Trainingsmateriaal</h2>
      <p class="dialoog-tekst" id="bb-fw-tekst">Gecorrigeerde verslagen die op jullie Zolk bewaard zijn als trainingsmateriaal. Je ziet hier alleen metagegevens, nooit de tekst.</p>
      <ul class="bb-fw-lijst lijst" aria-label="Trainingsparen"></ul>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-sluit>Sluiten</button>
        <button type="button" class="knop gevaar" data-alles>Alles wissen</button>
      </div>
    </div>
  </div>`);
  const lijst = $('.bb-fw-lijst', achter);
  const sluit = $('[data-sluit]', achter);
  const alles = $('[data-alles]', achter);
  let bezig = false;

  const teken = () => {
    alles.disabled = paren.length === 0;
    if (!paren.length) {
      vul(lijst, el('<li class="bb-fw-geen">Geen trainingsparen bewaard.</li>'));
      return;
    }
    vul(lijst, paren.map((p, i) => {
      const nummer = String(p.conversation_id ?? '');
      const meta = [
        typeof p.gebruiker === 'string' ? p.gebruiker : '',
        datumLang(p.created_at),
        Number.isSafeInteger(p.verslag_tekens) ? `${getal(p.verslag_tekens)} tekens` : '',
      ].filter(Boolean).join(' · ');
      const rij = el(`<li class="rij">
        <div class="groei"><p class="titel">${escapeHtml(`Gesprek #${nummer}`)}</p>${meta ? `<p class="meta">${escapeHtml(meta)}</p>` : ''}</div>
        <div class="actie">${padNummer(p.id) ? `<button type="button" class="link-knop" data-wis="${i}" aria-label="${escapeHtml(`Trainingspaar van gesprek #${nummer} wissen`)}">Wissen</button>` : ''}</div>
      </li>`);
      return rij;
    }));
  };

  const wis = async (i) => {
    const p = paren[i];
    const nummer = String(p.conversation_id ?? '');
    if (bezig || !(await bevestig(`Het trainingspaar van gesprek #${nummer} definitief wissen?`, { ok: 'Wissen', gevaar: true }))) return;
    if (!achter.isConnected || bezig) return;
    bezig = true;
    try {
      await wisTrainingspaar(p.id);
    } catch (e) {
      toast(netteFout(e), 'fout');
      return;
    } finally {
      bezig = false;
    }
    paren = paren.filter((x) => x !== p);
    aantal = paren.length;
    if (!achter.isConnected) return;
    teken();
    const knoppen = $$('[data-wis]', lijst);
    (knoppen[Math.min(i, knoppen.length - 1)] || sluit).focus();
    toast('Trainingspaar gewist.');
  };

  return new Promise((resolve) => {
    const close = openDialoog(achter, () => resolve(aantal));
    sluit.addEventListener('click', () => close());
    lijst.addEventListener('click', (e) => {
      const knop = e.target instanceof Element ? e.target.closest('[data-wis]') : null;
      if (knop) wis(Number(knop.dataset.wis));
    });
    alles.addEventListener('click', async () => {
      const n = paren.length;
      if (bezig || !n) return;
      if (!(await bevestig(`Alle ${n} trainingsparen definitief wissen? Dit kan niet ongedaan worden gemaakt.`, { ok: 'Alles wissen', gevaar: true }))) return;
      if (!achter.isConnected || bezig) return;
      bezig = true;
      let uit;
      try {
        uit = await wisAlleTrainingsparen();
      } catch (e) {
        toast(netteFout(e), 'fout');
        return;
      } finally {
        bezig = false;
      }
      paren = [];
      aantal = 0;
      if (achter.isConnected) {
        teken();
        sluit.focus();
      }
      const weg = isObject(uit) && Number.isSafeInteger(uit.verwijderd) ? uit.verwijderd : n;
      toast(`${weg} trainingsparen gewist.`);
    });
    teken();
    sluit.focus();
  });
}
