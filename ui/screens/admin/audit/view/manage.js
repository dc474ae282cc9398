// The activity log's management dialog of one conversation, by number only: its metadata, and
// lifting its retention block or deleting it for good with a reason from the closed list.

import { escapeHtml } from '../../../../ui.js';
import { datumTijdKort } from '../../../../words/dates.js';
import { bevestig, openDialoog } from '../../../../components/dialog.js';
import { $, $$, el, els, vul } from '../../../../components/dom.js';
import { formDialoog } from '../../../../components/form-dialog.js';
import { toast } from '../../../../components/toast.js';
import { AL_WEG, foutTekst, gegeven, isObject, statusTekst, typeLabel, WIS_REDENEN } from '../rules.js';
import { haalMeta, hefBlokkadeOp, verwijderGesprek } from '../xhr.js';

// The dialog that deletes a conversation for good: answers true once the Zolk deleted it.
function verwijderDialoog(nummer) {
  const achter = el(`<div class="dialoog-achter">
    <form class="dialoog" aria-labelledby="ac-wis-titel" aria-describedby="ac-wis-tekst" novalidate>
      <h2 id="ac-wis-titel">${escapeHtml(`Gesprek #${nummer} definitief verwijderen`)}</h2>
      <p class="dialoog-tekst" id="ac-wis-tekst">De opname, het transcript en alle verslagversies worden onherstelbaar gewist. Dit kan niet ongedaan worden gemaakt. De reden komt in het auditlog.</p>
      <fieldset class="rol-keuze">
        <legend>Reden</legend>
        ${WIS_REDENEN.map((r) => `<label class="keuze"><input type="radio" name="ac-reden" value="${escapeHtml(r.code)}" aria-describedby="ac-wis-hulp"><span>${escapeHtml(r.label)}</span></label>`).join('')}
      </fieldset>
      <p class="hulp" id="ac-wis-hulp">Kies een reden om verder te gaan.</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-annuleer>Annuleren</button>
        <button type="submit" class="knop gevaar" disabled>Definitief verwijderen</button>
      </div>
    </form>
  </div>`);
  const form = $('form', achter);
  const annuleer = $('[data-annuleer]', form);
  const ok = $('[type="submit"]', form);
  const hulp = $('#ac-wis-hulp', form);
  const gekozen = () => {
    const r = $('input[name="ac-reden"]:checked', form);
    return r ? r.value : '';
  };
  for (const r of $$('input[name="ac-reden"]', form)) {
    r.addEventListener('change', () => {
      const reden = WIS_REDENEN.find((x) => x.code === gekozen());
      hulp.textContent = reden ? reden.uitleg : 'Kies een reden om verder te gaan.';
      if (!lopend) ok.disabled = !reden;
    });
  }
  let lopend = null;
  return formDialoog(achter, {
    annuleer,
    geannuleerd: false,
    // Closed while the request runs: the answer still decides.
    uitkomst: (v) => (lopend ? lopend : v === true),
    verstuur: async (close) => {
      const reden = gekozen();
      if (lopend || !reden) return;
      annuleer.disabled = true;
      ok.disabled = true;
      vul(ok, ...els('<span class="spinner" aria-hidden="true"></span><span>Bezig…</span>'));
      lopend = verwijderGesprek(nummer, reden).then(() => true, (err) => {
        toast(err && err.status === 404 ? AL_WEG : foutTekst(err, 'Verwijderen lukte niet.'), 'fout');
        return false;
      });
      const weg = await lopend;
      lopend = null;
      if (weg) {
        toast('Het gesprek is definitief verwijderd.');
        close(true);
        return;
      }
      if (!achter.isConnected) return;
      annuleer.disabled = false;
      ok.textContent = 'Definitief verwijderen';
      ok.disabled = !gekozen();
      ok.focus();
    },
    focus: annuleer,
  }).antwoord;
}

/** The management dialog of one conversation: answers true when something changed. */
export async function gespreksBeheer(nummer) {
  let meta;
  try {
    meta = await haalMeta(nummer);
  } catch (e) {
    toast(e && e.status === 404 ? AL_WEG : foutTekst(e), 'fout');
    return false;
  }
  const m = isObject(meta) ? meta : {};
  const opgenomen = datumTijdKort(m.started_at) || 'onbekend';
  const geblokkeerd = gegeven(m.bewaarblokkade_at);
  const rijen = [
    ['Opgenomen', opgenomen],
    ['Medewerker', gegeven(m.medewerker) ? String(m.medewerker) : 'onbekend'],
    ['Type', gegeven(m.ctype) ? typeLabel(m.ctype) : 'Gesprek'],
    ['Status', gegeven(m.status) ? statusTekst(m.status) : '—'],
    ['Audio', gegeven(m.audio_deleted_at) ? 'gewist' : 'bewaard'],
    ['Bewaarblokkade', geblokkeerd ? 'ja — verwijderen kan pas als die eraf is' : 'nee'],
  ];
  const achter = el(`<div class="dialoog-achter">
    <div class="dialoog" aria-labelledby="ac-beheer-titel">
      <h2 id="ac-beheer-titel">${escapeHtml(`Gesprek #${nummer} beheren`)}</h2>
      <ul class="gegevens">
        ${rijen.map(([k, v]) => `<li class="gegevens-rij"><span class="groei">${escapeHtml(k)}</span><span class="gegevens-waarde">${escapeHtml(v)}</span></li>`).join('')}
      </ul>
      <p class="hulp">Je ziet hier bewust geen titel of inhoud. Elke handeling wordt vastgelegd in het auditlog.</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-sluit>Sluiten</button>
        <button type="button" class="knop gevaar" data-actie>${geblokkeerd ? 'Blokkade opheffen' : 'Definitief verwijderen'}</button>
      </div>
    </div>
  </div>`);
  const actie = $('[data-actie]', achter);
  let bezig = false;
  return new Promise((resolve) => {
    const close = openDialoog(achter, (v) => resolve(v === true));
    $('[data-sluit]', achter).addEventListener('click', () => close(false));
    actie.addEventListener('click', async () => {
      if (bezig) return;
      bezig = true;
      try {
        if (geblokkeerd) {
          const ja = await bevestig(`De bewaarblokkade van gesprek #${nummer} opheffen? Daarna valt het weer onder de bewaartermijnen. Dit wordt vastgelegd in het auditlog.`,
            { titel: 'Bewaarblokkade opheffen', ok: 'Blokkade opheffen', gevaar: true });
          if (!ja || !achter.isConnected) return;
          actie.disabled = true;
          try {
            await hefBlokkadeOp(nummer);
          } catch (e) {
            toast(foutTekst(e, 'De blokkade kon niet worden opgeheven.'), 'fout');
            actie.disabled = false;
            if (achter.isConnected) actie.focus();
            return;
          }
          toast('De bewaarblokkade is opgeheven.');
          close(true);
          return;
        }
        // The delete dialog first, so that the focus comes back to this button.
        const gewist = verwijderDialoog(nummer);
        actie.disabled = true;
        if (await gewist) {
          close(true);
          return;
        }
        actie.disabled = false;
        if (achter.isConnected) actie.focus();
      } finally {
        bezig = false;
      }
    });
    $('[data-sluit]', achter).focus();
  });
}
