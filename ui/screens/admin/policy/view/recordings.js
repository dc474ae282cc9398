// The retention policy's group about recordings and reports: when the audio is deleted, how long
// approved reports are kept, the conversations under a retention block, and after how many days
// recordings without a report are deleted.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { audioBewaarTekst, audioStand } from '../../../../words/retention.js';
import { bevestig } from '../../../../components/dialog.js';
import { el } from '../../../../components/dom.js';
import { aantalVan, AUDIO_KEUZES, bewaarblokkadeTekst, lezen, valideerDagen, verslagStand } from '../rules.js';
import { dagenVeld, groep, keuzeLijst, maakRij } from './row.js';

// `blokkades`: the settled answer about the retention blocks.
export function opnamesGroep(c, blokkades) {
  const { staat, ctx } = c;
  const audioRij = maakRij({ titel: 'Audio wissen', waarschuwing: "Met 'Nooit' blijft de opname onbeperkt op de Zolk staan. Dat is voor de AVG het grootste risico." });
  const audioKeuze = keuzeLijst('Wanneer de audio wordt gewist', AUDIO_KEUZES);
  const audioDagen = dagenVeld('Na hoeveel dagen de audio wordt gewist', 1);
  const audioTerm = () => (Number.isSafeInteger(staat.audio_retention_days) && staat.audio_retention_days > 0 ? staat.audio_retention_days : null);
  audioDagen.input.value = audioTerm() === null ? '' : String(audioTerm());
  audioRij.rechts.append(audioKeuze, audioDagen);
  const tekenAudio = ({ toonDagen = false } = {}) => {
    const stand = audioStand(staat);
    audioKeuze.value = stand;
    audioRij.sub.textContent = audioBewaarTekst(staat).lang;
    audioRij.waarschuwing.hidden = stand !== 'never';
    audioDagen.hidden = !(stand === 'days' || toonDagen);
  };
  const dagenThenKeuze = async (n) => {
    if (!(await c.bewaar('audio_retention_days', n, audioRij, audioDagen.input))) {
      audioDagen.input.value = audioTerm() === null ? '' : String(audioTerm());
      tekenAudio();
      return;
    }
    if (audioStand(staat) !== 'days') await c.bewaar('audio_retention', 'days', audioRij, audioKeuze);
    tekenAudio();
  };
  audioKeuze.addEventListener('change', () => {
    const keuze = audioKeuze.value;
    if (keuze === 'never') {
      c.wijziging(tekenAudio, async () => {
        const ja = await bevestig('Audio nooit automatisch wissen? De opnames blijven dan onbeperkt op de Zolk staan, ook na goedkeuring.',
          { titel: 'Audio bewaren', ok: 'Nooit wissen', gevaar: true });
        if (ja && ctx.actueel()) await c.bewaar('audio_retention', 'never', audioRij, audioKeuze);
        tekenAudio();
      });
    } else if (keuze === 'days') {
      const v = valideerDagen(lezen(audioDagen.input).tekst, { slecht: lezen(audioDagen.input).slecht });
      if (v.fout) {
        tekenAudio({ toonDagen: true });
        c.validatieFout(audioRij, 'Vul eerst het aantal dagen in; de instelling wordt dan opgeslagen.', audioDagen.input);
        audioDagen.input.focus();
        return;
      }
      // Both saves under one hold of the slot: the second is no new change.
      c.wijziging(tekenAudio, async () => {
        if (!(await c.bewaar('audio_retention_days', v.dagen, audioRij, audioDagen.input))) {
          tekenAudio();
          return;
        }
        await c.bewaar('audio_retention', 'days', audioRij, audioKeuze);
        tekenAudio();
      });
    } else {
      c.wijziging(tekenAudio, async () => {
        await c.bewaar('audio_retention', keuze, audioRij, audioKeuze);
        tekenAudio();
      });
    }
  });
  audioDagen.input.addEventListener('change', () => {
    const invoer = lezen(audioDagen.input);
    const v = valideerDagen(invoer.tekst, { slecht: invoer.slecht });
    if (v.fout) {
      tekenAudio({ toonDagen: true });
      c.validatieFout(audioRij, v.fout, audioDagen.input);
      return;
    }
    c.wijziging(() => {
      audioDagen.input.value = audioTerm() === null ? '' : String(audioTerm());
      tekenAudio();
    }, () => dagenThenKeuze(v.dagen));
  });
  tekenAudio();

  const verslagRij = maakRij({ titel: 'Verslagen bewaren', sub: 'Kies de termijn volgens jullie eigen organisatiebeleid.' });
  const verslagKeuze = keuzeLijst('Hoe lang goedgekeurde verslagen bewaard blijven',
    [{ waarde: 'onbeperkt', label: 'Onbeperkt' }, { waarde: 'termijn', label: 'Volgens ingestelde termijn' }]);
  const verslagDagen = dagenVeld('Aantal dagen dat verslagen bewaard blijven', 1);
  verslagRij.rechts.append(verslagKeuze, verslagDagen, el('<p class="bb-hint">Dit is jullie huidige instelling.</p>'));
  // `veld`: false keeps what was typed, so that a refused text stays beside its error.
  const tekenVerslag = ({ toonDagen = false, veld = true } = {}) => {
    const stand = verslagStand(staat);
    verslagKeuze.value = stand.onbeperkt ? 'onbeperkt' : 'termijn';
    if (!stand.onbeperkt && veld) verslagDagen.input.value = String(stand.dagen);
    verslagDagen.hidden = stand.onbeperkt && !toonDagen;
  };
  verslagKeuze.addEventListener('change', () => {
    if (verslagKeuze.value === 'onbeperkt') {
      if (verslagStand(staat).onbeperkt) {
        tekenVerslag();
        verslagRij.zetFout('');
        return;
      }
      c.wijziging(tekenVerslag, async () => {
        const ja = await bevestig('Goedgekeurde verslagen onbeperkt bewaren? De ingestelde termijn vervalt dan.',
          { titel: 'Bewaartermijn', ok: 'Onbeperkt bewaren' });
        if (ja && ctx.actueel()) await c.bewaar('report_retention_days', 0, verslagRij, verslagKeuze);
        tekenVerslag();
      });
      return;
    }
    const invoer = lezen(verslagDagen.input);
    const v = valideerDagen(invoer.tekst, { slecht: invoer.slecht });
    if (v.fout) {
      tekenVerslag({ toonDagen: true, veld: false });
      c.validatieFout(verslagRij, 'Vul het aantal dagen in; de termijn wordt dan opgeslagen.', verslagDagen.input);
      verslagDagen.input.focus();
      return;
    }
    c.wijziging(tekenVerslag, async () => {
      await c.bewaar('report_retention_days', v.dagen, verslagRij, verslagDagen.input);
      tekenVerslag();
    });
  });
  verslagDagen.input.addEventListener('change', () => {
    const invoer = lezen(verslagDagen.input);
    const v = valideerDagen(invoer.tekst, { slecht: invoer.slecht });
    if (v.fout) {
      tekenVerslag({ toonDagen: true, veld: false });
      c.validatieFout(verslagRij, v.fout, verslagDagen.input);
      return;
    }
    c.wijziging(() => tekenVerslag(), async () => {
      await c.bewaar('report_retention_days', v.dagen, verslagRij, verslagDagen.input);
      tekenVerslag();
    });
  });
  tekenVerslag();

  const blokTekst = bewaarblokkadeTekst(blokkades.status === 'fulfilled' ? aantalVan(blokkades.value) : 0);
  const blokRegel = blokTekst ? el(`<p class="bb-blokkades">${icon('slot')}<span>${escapeHtml(blokTekst)}</span></p>`) : null;

  const weesRij = maakRij({ titel: 'Opnames zonder verslag', sub: 'Opnames die nooit een verslag halen, worden na dit aantal dagen alsnog gewist. 0 = niet automatisch wissen.' });
  const weesDagen = dagenVeld('Na hoeveel dagen opnames zonder verslag worden gewist', 0);
  const weesWaarde = () => (Number.isSafeInteger(staat.orphan_audio_days) && staat.orphan_audio_days > 0 ? staat.orphan_audio_days : 0);
  weesDagen.input.value = String(weesWaarde());
  weesRij.rechts.append(weesDagen);
  weesDagen.input.addEventListener('change', () => {
    const invoer = lezen(weesDagen.input);
    const v = valideerDagen(invoer.tekst, { min: 0, slecht: invoer.slecht });
    if (v.fout) {
      c.validatieFout(weesRij, v.fout, weesDagen.input);
      return;
    }
    c.wijziging(() => { weesDagen.input.value = String(weesWaarde()); }, async () => {
      if (!(await c.bewaar('orphan_audio_days', v.dagen, weesRij, weesDagen.input))) weesDagen.input.value = String(weesWaarde());
    });
  });
  return groep('Opnames en verslagen', audioRij, verslagRij, blokRegel, weesRij);
}
