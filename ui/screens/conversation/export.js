// The export panel of an approved report: a copy for the client dossier, and the files the Zolk
// can make (by its capabilities) saved in the Downloads folder through the core. An export that
// fails never touches the approved report.

import { api, EXTENSIE } from '../../api.js';
import { escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { dagMaand, fmtTijd } from '../../words/dates.js';
import { bezigeKnop } from '../../components/busy-button.js';
import { bewaarTekst, bewaarVanZolk } from '../../components/download.js';
import { el, kopieerTekst } from '../../components/dom.js';
import { netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';

const STANDAARD = Object.freeze({ formaten: ['markdown'], opties: [] });
const KNOPPEN = Object.freeze([['pdf', 'Download PDF'], ['docx', 'Download Word (.docx)'], ['markdown', 'Download Markdown']]);

const tekstLijst = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : null);

/** What the Zolk can export: {formaten, opties}; any failure, or no `export_formats`, gives Markdown only. */
export async function exportMogelijkheden() {
  try {
    const c = await api.get('/api/v1/capabilities');
    const formaten = c && typeof c === 'object' ? tekstLijst(c.export_formats) : null;
    if (!formaten) return STANDAARD;
    return { formaten, opties: tekstLijst(c.export_options) || [] };
  } catch {
    return STANDAARD;
  }
}

const metPunt = (t) => (String(t).endsWith('.') ? String(t) : `${t}.`);

// The name a Markdown export is saved under. A name without an extension gets ".md": the core
// refuses such a name, and its own cleaning stays the barrier for everything else. A name with
// nothing but dots before its extension (".md", "..md", "...") counts as none.
export function markdownNaam(filename, titel) {
  const naam = typeof filename === 'string' ? filename.trim().replace(/[.\s]+$/, '') : '';
  const punt = naam.lastIndexOf('.');
  const stam = punt >= 0 ? naam.slice(0, punt) : naam;
  if (/[^.\s]/.test(stam)) return punt > 0 && stam.trim() ? filename : `${naam}.md`;
  const schoon = String(titel || 'verslag').replace(/[\\/:*?"<>|]/g, '').trim();
  return `${schoon || 'verslag'}.md`;
}

/** The text "Kopiëren voor …" puts on the clipboard: the report under one title heading. A report
 * that opens with its own "# " heading keeps it; any other gets the conversation's title above it. */
export function kopieTekst(titel, markdown) {
  const md = String(markdown ?? '');
  const eerste = md.replace(/^\uFEFF/, '').split(/\r?\n/).find((r) => r.trim() !== '');
  if (eerste !== undefined && /^#\s/.test(eerste.trimStart())) return md;
  return `# ${titel}\n\n${md}`;
}

function passportHtml(c) {
  const rijen = [];
  const start = typeof c.started_at === 'string' ? dagMaand(c.started_at) : '';
  rijen.push(['Opgenomen', start ? `${start} · ${fmtTijd(c.started_at)}` : '—']);
  const toestemming = c.passport && typeof c.passport === 'object' ? dagMaand(c.passport.consent_at) : '';
  rijen.push(['Toestemming vastgelegd', toestemming || '—']);
  const a = c.approved && typeof c.approved === 'object' ? c.approved : null;
  const goed = a ? dagMaand(a.approved_at) : '';
  rijen.push(['Goedgekeurd', goed ? `${goed} · versie ${a.report_version ?? ''}` : '—']);
  const gewist = dagMaand(c.audio_deleted_at);
  rijen.push(['Audio', gewist ? `gewist op ${gewist}` : 'bewaard volgens het bewaarbeleid']);
  rijen.push(['Verwerkt', 'op de eigen Zolk van de organisatie; geen gespreksgegevens buiten de organisatie']);
  return rijen.map(([term, waarde]) => `<dt>${escapeHtml(term)}</dt><dd>${escapeHtml(waarde)}</dd>`).join('');
}

/** The panel "Klaar voor je dossier" for the approved conversation `c`, with the capabilities `mog`. */
export function exportPaneel(c, mog = STANDAARD) {
  const titel = typeof c.title === 'string' && c.title ? c.title : 'Gesprek';
  const formaten = new Set(mog.formaten);
  const metTranscript = (mog.opties || []).includes('include_transcript');
  const knoppen = KNOPPEN.filter(([f]) => f === 'markdown' || formaten.has(f));
  const paneel = el(`<section class="exportpaneel" aria-labelledby="export-kop">
    <div class="export-kop">
      <h2 id="export-kop">Klaar voor je dossier</h2>
      <p class="sub">Kopieer het verslag en plak het zelf in Ordana.</p>
    </div>
    <button type="button" class="knop primair breed" data-kopieer>${icon('kopieer')}Kopiëren voor Ordana</button>
    <h3>Of bewaar als bestand</h3>
    <div class="export-knoppen">
      ${knoppen.map(([f, tekst]) => `<button type="button" class="knop omlijnd breed" data-formaat="${f}">${icon('document')}<span>${escapeHtml(tekst)}</span></button>`).join('')}
    </div>
    ${!formaten.has('pdf') && !formaten.has('docx') ? '<p class="klein tekst-2">PDF en Word vragen een nieuwere Zolk.</p>' : ''}
    <h3>Wat neem je mee?</h3>
    <label class="vink"><input type="checkbox" checked disabled> Goedgekeurd verslag</label>
    ${metTranscript ? '<label class="vink"><input type="checkbox" data-transcript> Transcript toevoegen</label>' : ''}
    <details class="verwerking-details">
      <summary>${icon('schild')}<span>Verwerkingsgegevens bekijken</span>${icon('chevron', 'chev')}</summary>
      <dl class="passport">${passportHtml(c)}</dl>
    </details>
    <p class="deel-hint">Je deelt het bestand zelf met de juiste ontvanger.</p>
  </section>`);

  const a = c.approved && typeof c.approved === 'object' ? c.approved : null;
  paneel.querySelector('[data-kopieer]').addEventListener('click', async () => {
    const tekst = kopieTekst(titel, a && typeof a.markdown === 'string' ? a.markdown : typeof c.report === 'string' ? c.report : '');
    if (await kopieerTekst(tekst)) toast('Gekopieerd — plak het verslag in het dossier.');
    else toast('Kopiëren lukte niet. Selecteer de tekst in het verslag en kopieer hem met Ctrl+C.', 'fout');
  });

  const pad = `/api/v1/conversations/${Number(c.id)}/export`;
  for (const knop of paneel.querySelectorAll('[data-formaat]')) {
    knop.addEventListener('click', async () => {
      if (knop.disabled) return;
      const format = knop.dataset.formaat;
      const vink = paneel.querySelector('[data-transcript]');
      const body = { format, include_transcript: !!(vink && vink.checked), approved_version: a && a.report_version !== undefined ? a.report_version : null };
      try {
        await bezigeKnop(knop, async () => {
          let plek;
          try {
            if (format === 'markdown') {
              const antwoord = await api.post(pad, body);
              const data = antwoord && typeof antwoord === 'object' ? antwoord : {};
              const md = typeof data.markdown === 'string' ? data.markdown : '';
              plek = await bewaarTekst(md, markdownNaam(data.filename, c.title)).catch((e) => { throw Object.assign(e, { opslaan: true }); });
            } else {
              plek = await bewaarVanZolk(pad, body, `verslag.${EXTENSIE[format]}`);
            }
          } catch (e) {
            if (e && e.opslaan) {
              toast(`Het bestand is gemaakt maar kon niet worden opgeslagen: ${metPunt(netteFout(e))} Probeer het opnieuw of kopieer het verslag.`, 'fout');
            } else {
              const tekst = e && e.verouderd ? netteFout(e) : `Het bestand kon niet worden gemaakt: ${netteFout(e)}`;
              toast(`${metPunt(tekst)} Het goedgekeurde verslag is niet veranderd.`, 'fout');
            }
            return;
          }
          toast(`Bestand opgeslagen: ${plek}`);
        }, { tekst: ' Bezig…' });
      } finally {
        if (paneel.isConnected) knop.focus();
      }
    });
  }
  return paneel;
}
