// The work document of one conversation (route "#/gesprek/<id>"): its mode follows the status.
// While the Zolk has no report yet it shows the processing screen; a concept is reviewed
// (review/); any other report is read, an approved one beside its export panel (export.js).
// Every mode with a report has the sources of its lines, the full transcript, the employee's
// notes, the version history, a new processing and the ask panel.

import { api, isOudeZolk } from '../../api.js';
import { escapeHtml, fmtDur } from '../../ui.js';
import { icon } from '../../icons.js';
import { fmtDatumEtiket, fmtTijd } from '../../words/dates.js';
import { chatPaneel } from '../../components/chat.js';
import { bevestig } from '../../components/dialog.js';
import { el } from '../../components/dom.js';
import { opMenu } from '../../components/menu.js';
import { bronInhoud, parseVerslag, renderDocument, toonBron, transcriptWeergave } from '../../components/report-document.js';
import { netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';
import { opslaanNu, reviewVuil, stopReview } from '../../state/review.js';
import { afkapMelding, melding, sporenMelding, statusRegelHtml } from './notices.js';
import { exportMogelijkheden, exportPaneel } from './export.js';
import { reviewModus } from './review/index.js';
import { toonVersies, transcriptDialoog } from './sheets.js';
import { verwerkingScherm } from './processing.js';

export { AFKAP_TEKEN, afkapMelding, dubbeleKopMelding, sporenMelding } from './notices.js';

const VERWERKING = new Set(['opgenomen', 'in_wachtrij', 'verwerken', 'mislukt']);
const TABS = Object.freeze([['verslag', 'Verslag'], ['transcript', 'Transcript'], ['notities', 'Mijn notities']]);
const OPNIEUW_VRAAG = 'Tolmare maakt dan een nieuw concept van dit gesprek. Je opgeslagen correcties horen bij de huidige versie en blijven bewaard; een goedgekeurde versie blijft de export-waarheid tot je de nieuwe goedkeurt.';
const ONZEKER = 'Dit verslag is goedgekeurd vóór de nieuwe manier van nakijken. De correcties van toen zijn niet met zekerheid aan deze tekst te koppelen; wat je hier leest is het oorspronkelijke verslag. Kijk het opnieuw na (via Opnieuw verwerken) voordat je een gecorrigeerde versie exporteert.';
const NOTITIES_UITLEG = 'Notities zijn je eigen aantekeningen. Ze gaan niet naar het verslagmodel en niet mee in de export; je ziet ze hier naast het verslag.';

const titelVan = (c) => (typeof c.title === 'string' && c.title ? c.title : 'Gesprek');

function datumEtiket(c) {
  const delen = [];
  const start = typeof c.started_at === 'string' ? new Date(c.started_at) : null;
  if (start && !Number.isNaN(start.getTime())) delen.push(fmtDatumEtiket(start), fmtTijd(start));
  if (c.duration_sec !== null && c.duration_sec !== undefined && c.duration_sec !== '') delen.push(fmtDur(c.duration_sec).toUpperCase());
  return delen.join(' · ');
}

function balk(c, ctx) {
  const herkomst = typeof ctx.herkomst === 'string' && ctx.herkomst ? ctx.herkomst : 'werkdag';
  const balkEl = el(`<header class="gesprek-balk"><div class="gesprek-balk-in">
    <a class="terug" href="#/${escapeHtml(herkomst)}">${icon('terug')}<span>${herkomst === 'gesprekken' ? 'Gesprekken' : 'Mijn werkdag'}</span></a>
    <p class="balk-titel">${escapeHtml(titelVan(c))}</p>
    <div class="balk-rechts">
      ${c.transcript ? `<button type="button" class="knop primair klein vraag-knop">${icon('chat')}<span>Vraag het gesprek</span></button>` : ''}
      <button type="button" class="icoon-knop meer-knop" aria-label="Meer acties" aria-haspopup="menu" aria-expanded="false">${icon('meer')}</button>
    </div>
  </div></header>`);
  balkEl.querySelector('.terug').addEventListener('click', (e) => {
    e.preventDefault();
    ctx.ga(herkomst);
  });
  return balkEl;
}

function werkvlakHtml(c) {
  const tabs = TABS.map(([k, tekst], i) => `<button type="button" role="tab" class="tab" id="tab-${k}" aria-controls="paneel-${k}" aria-selected="${i === 0}" tabindex="${i === 0 ? 0 : -1}">${tekst}</button>`).join('');
  return `<div class="werkvlak"><div class="werkvlak-in">
    <div class="document-kolom">
      <div class="tabs" role="tablist" aria-label="Weergave">${tabs}</div>
      <article class="document tabpaneel" id="paneel-verslag" role="tabpanel" aria-labelledby="tab-verslag">
        <p class="datum-etiket">${escapeHtml(datumEtiket(c))}</p>
        <div class="document-titel"><h1>${escapeHtml(titelVan(c))}</h1></div>
        <div class="document-statusrij">
          <p class="document-status${c.status === 'goedgekeurd' ? ' goedgekeurd' : ''}">${statusRegelHtml(c)}</p>
          <p class="review-status" aria-live="polite"></p>
        </div>
        <div class="document-meldingen"></div>
        <div class="document-inhoud"></div>
      </article>
      <section class="document tabpaneel" id="paneel-transcript" role="tabpanel" aria-labelledby="tab-transcript" hidden></section>
      <section class="document tabpaneel" id="paneel-notities" role="tabpanel" aria-labelledby="tab-notities" hidden></section>
    </div>
    <aside class="bronpaneel-host" aria-label="Zijpaneel" hidden></aside>
  </div></div>`;
}

// The three tabs: a choice shows its panel, the arrow keys move along them (wrapping), and
// only the chosen tab is in the tab order. Transcript and notes are filled when first shown.
function tabs(vlak, c, ctx, regels) {
  const knoppen = [...vlak.querySelectorAll('[role="tab"]')];
  const gevuld = new Set(['verslag']);
  const vul = (sleutel, paneel) => {
    if (gevuld.has(sleutel)) return;
    gevuld.add(sleutel);
    if (sleutel === 'transcript') {
      paneel.append(transcriptWeergave(regels));
      return;
    }
    paneel.replaceChildren(el('<p class="tekst-2" role="status">Notities laden…</p>'));
    api.get(`/api/v1/conversations/${Number(c.id)}/notes`).then((n) => {
      const notities = n && typeof n === 'object' ? n : {};
      const tekst = typeof notities.text === 'string' ? notities.text : '';
      const onderweg = notities.revision === 0 && ctx.native ? ', of ze zijn nog onderweg vanaf je apparaat' : '';
      paneel.replaceChildren(
        el(tekst.trim() ? `<p class="notities-tekst">${escapeHtml(tekst)}</p>` : `<p>Bij dit gesprek zijn geen eigen notities bewaard${onderweg}.</p>`),
        el(`<p class="klein tekst-2 notities-uitleg">${escapeHtml(NOTITIES_UITLEG)}</p>`),
      );
    }, (e) => {
      paneel.replaceChildren(isOudeZolk(e)
        ? melding('rustig', 'info', 'Notities vragen een nieuwere Zolk. Vraag je beheerder de Zolk bij te werken.')
        : melding('fout', 'waarschuwing', escapeHtml(netteFout(e))));
    });
  };
  const kies = (knop, focus) => {
    for (const k of knoppen) {
      const gekozen = k === knop;
      k.setAttribute('aria-selected', String(gekozen));
      k.tabIndex = gekozen ? 0 : -1;
      const paneel = vlak.querySelector(`#${k.getAttribute('aria-controls')}`);
      paneel.hidden = !gekozen;
      if (gekozen) vul(k.id.replace(/^tab-/, ''), paneel);
    }
    if (focus) knop.focus();
  };
  for (const k of knoppen) {
    k.addEventListener('click', () => kies(k, false));
    k.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      e.preventDefault();
      const i = knoppen.indexOf(k);
      const n = knoppen.length;
      kies(knoppen[e.key === 'ArrowRight' ? (i + 1) % n : (i - 1 + n) % n], true);
    });
  }
}

/** The work document of conversation `id` (route "#/gesprek/<id>"); answers its cleanup. */
export async function gesprek(host, ctx, id) {
  const c = await api.get(`/api/v1/conversations/${Number(id)}`);
  if (!ctx.actueel()) return undefined;
  if (!c || typeof c !== 'object' || Array.isArray(c)) throw new Error('De Zolk gaf geen geldig gesprek.');
  const onderdelen = parseVerslag(typeof c.report === 'string' ? c.report : '');
  const regels = Array.isArray(c.transcript_lines) ? c.transcript_lines.filter((r) => r && typeof r === 'object') : [];
  const annotations = c.annotations && typeof c.annotations === 'object' && !Array.isArray(c.annotations) ? c.annotations : {};
  // A concept without a report has nothing to review: it is read, and says only its status.
  const review = c.status === 'te_reviewen' && onderdelen.length > 0;

  host.replaceChildren();
  const balkEl = balk(c, ctx);
  host.append(balkEl);
  const vraagKnop = balkEl.querySelector('.vraag-knop');
  const meerKnop = balkEl.querySelector('.meer-knop');

  if (VERWERKING.has(c.status)) {
    meerKnop.disabled = true;
    if (vraagKnop) vraagKnop.disabled = true;
    const vlak = el('<div class="werkvlak verwerking-vlak"></div>');
    host.append(vlak);
    verwerkingScherm(vlak, ctx, c);
    return undefined;
  }

  const vlak = el(werkvlakHtml(c));
  host.append(vlak);
  const q = (s) => vlak.querySelector(s);
  const paneelHost = q('.bronpaneel-host');
  const opTranscript = (ids) => transcriptDialoog(regels, ids);
  const onBron = (refs, claim) => {
    const fragment = claim.textContent.replace(/\s+/g, ' ').trim();
    toonBron(paneelHost, bronInhoud({ regels, refs, fragment, onTranscript: opTranscript }));
  };
  tabs(vlak, c, ctx, regels);

  if (vraagKnop) vraagKnop.addEventListener('click', () => toonBron(paneelHost, chatPaneel({ cid: c.id, onTranscript: opTranscript })));

  const opnieuw = async () => {
    if (!(await bevestig(OPNIEUW_VRAAG, { titel: 'Opnieuw verwerken?', ok: 'Opnieuw verwerken' })) || !ctx.actueel()) return;
    if (review) {
      await opslaanNu().catch(() => {});
      if (reviewVuil()) {
        toast('Je wijzigingen zijn nog niet opgeslagen. Wacht tot ze zijn opgeslagen en probeer het dan opnieuw.', 'fout');
        return;
      }
    }
    try {
      await api.post(`/api/v1/conversations/${Number(c.id)}/reprocess`, {});
    } catch (e) {
      toast(netteFout(e), 'fout');
      return;
    }
    toast('De Zolk maakt een nieuw concept.');
    // A review of another conversation that still saves in the background is not this screen's.
    if (review) stopReview();
    if (ctx.actueel()) ctx.herlaad();
  };
  meerKnop.addEventListener('click', () => opMenu(meerKnop, {
    label: 'Meer acties',
    items: [
      { icoon: 'document', tekst: 'Volledig transcript', fn: () => transcriptDialoog(regels, []) },
      { icoon: 'historie', tekst: 'Versiegeschiedenis', fn: () => toonVersies(c.id) },
      { icoon: 'opnieuw', tekst: 'Opnieuw verwerken', fn: opnieuw },
    ],
  }));

  const meldingen = q('.document-meldingen');
  for (const m of [sporenMelding(c), afkapMelding(c)]) if (m) meldingen.append(m);
  const body = q('.document-inhoud');

  if (review) {
    return reviewModus({
      c, ctx, onderdelen, annotations, onBron,
      werkvlak: vlak, body, meldingen,
      host,
      titels: [q('.document-titel h1'), balkEl.querySelector('.balk-titel')],
      titelRij: q('.document-titel'),
      reviewStatus: q('.review-status'),
    });
  }

  // Reading: every other status.
  if (c.koppeling_onzeker) meldingen.append(melding('aandacht', 'info', escapeHtml(ONZEKER)));
  renderDocument(body, { onderdelen, annotations, lezen: true, onBron });
  if (c.status !== 'goedgekeurd') return undefined;

  const versies = el(`<button type="button" class="link-knop versies-knop">${icon('document')}Versies bekijken</button>`);
  versies.addEventListener('click', () => toonVersies(c.id));
  q('.document-titel').append(versies);
  const mog = await exportMogelijkheden();
  if (!ctx.actueel() || !vlak.isConnected) return undefined;
  const paneel = exportPaneel(c, mog);
  const plaats = () => {
    paneelHost.replaceChildren(paneel);
    paneelHost.hidden = false;
  };
  // A source or the ask panel takes the export panel's place for a while; once it closes
  // (the host hidden, or emptied), the export panel comes back.
  const terugNodig = () => paneelHost.isConnected && (paneelHost.hidden || !paneelHost.contains(paneel))
    && (paneelHost.hidden || paneelHost.childElementCount === 0);
  const wacht = new MutationObserver(() => {
    if (!paneelHost.isConnected) {
      wacht.disconnect();
      return;
    }
    if (terugNodig()) setTimeout(() => { if (terugNodig()) plaats(); }, 0);
  });
  plaats();
  wacht.observe(paneelHost, { attributes: true, attributeFilter: ['hidden'], childList: true });
  return () => wacht.disconnect();
}
