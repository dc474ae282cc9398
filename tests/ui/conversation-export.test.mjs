// The reading side of the work document against zolk-dev through the real gateway: the export
// panel by the Zolk's capabilities, each export saved through the bridge's `bewaar_export`, its
// failures and the copy for the dossier; the panel beside or below the document and back after
// a source; the tabs, the full transcript, the version history and a new processing.
import fs from 'node:fs';
import path from 'node:path';
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, NARROW } from './harness.mjs';
import { conversationKit, shown, toastShown } from './conversation-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = conversationKit(suite);
afterEach(() => suite.zolk.clearFaults());

const REPORT = '# Begeleiding meneer Kramer\n## Samenvatting\nMeneer werkt drie ochtenden.\n## Afspraken\n- Samen de post openen.\n';
const LINES = [
  { id: 1, ts: '00:00:03', speaker: 'Anna', text: 'Hoe gaat het werk?' },
  { id: 2, ts: '00:00:12', speaker: 'Meneer Kramer', text: 'Ik werk drie ochtenden.' },
  { id: 3, ts: '00:00:30', speaker: 'Anna', text: 'Zullen we dinsdag samen de post openen?' },
];
const CAPS = '/api/v1/capabilities';
const EXPORT = '/api/v1/conversations/{id}/export';
const ALL = { export_formats: ['markdown', 'pdf', 'docx'], export_options: ['include_transcript'] };

// Conversation 8 approved (version 1, reviewed by Anna), with its transcript and linked lines.
async function approved(conv = {}, extra = {}) {
  await kit.fixture([{ id: 8, status: 'goedgekeurd', title: 'Begeleiding meneer Kramer', ...conv }], [{
    conversation: 8, versions: [REPORT], transcript_lines: LINES,
    annotations: { 'Meneer werkt drie ochtenden.': [2], 'Samen de post openen.': [3] },
    approved: { reviewer_name: 'Anna de Vries', approved_at: '2026-03-04T10:00:00+01:00', markdown: `${REPORT}- Met correctie.\n` },
    audio_deleted_at: '2026-03-04T10:00:00+01:00', consent_at: '2026-03-03T09:14:00+01:00', ...extra,
  }]);
}

// The approved conversation's reading view; `caps` is what the capabilities route answers
// ("old": a server without the route).
async function reading(t, { caps = ALL, ...options } = {}) {
  await suite.zolk.fault(caps === 'old' ? { route: CAPS, status: 404, json: { detail: 'Not Found' } } : { route: CAPS, json: caps });
  return kit.open(t, 8, { until: '#main .exportpaneel', ...options });
}

const panel = (page) => page.evaluate(() => {
  const p = document.querySelector('.exportpaneel');
  return {
    buttons: [...p.querySelectorAll('button')].map((b) => b.textContent.trim()),
    texts: [...p.querySelectorAll('.export-kop, h3, .klein, .deel-hint')].map((e) => e.textContent.replace(/\s+/g, ' ').trim()),
    boxes: [...p.querySelectorAll('.vink')].map((l) => `${l.textContent.trim()} ${l.querySelector('input').checked}${l.querySelector('input').disabled ? ' vast' : ''}`),
    passport: [...p.querySelectorAll('.passport dt')].map((dt) => `${dt.textContent}: ${dt.nextElementSibling.textContent}`),
  };
});

// Where the panel host stands: beside (to the right of) the document or below it.
const place = (page) => page.evaluate(() => {
  const doc = document.querySelector('#paneel-verslag').getBoundingClientRect();
  const host = document.querySelector('.bronpaneel-host');
  if (host.hidden) return 'hidden';
  const r = host.getBoundingClientRect();
  return r.left >= doc.right ? 'beside' : r.top >= doc.bottom ? 'below' : 'overlap';
});

test('the export panel offers what the Zolk can make, with the processing passport', async (t) => {
  await approved();
  const cases = [
    { name: 'an old Zolk', caps: 'old', buttons: ['Download Markdown'], newer: true, transcript: false },
    { name: 'without export_formats', caps: { search: true }, buttons: ['Download Markdown'], newer: true, transcript: false },
    { name: 'PDF only', caps: { export_formats: ['pdf'], export_options: [] }, buttons: ['Download PDF', 'Download Markdown'], newer: false, transcript: false },
    { name: 'everything', caps: ALL, buttons: ['Download PDF', 'Download Word (.docx)', 'Download Markdown'], newer: false, transcript: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      await suite.zolk.clearFaults();
      const { page } = await reading(t, { caps: c.caps });
      const seen = await panel(page);
      assert.deepEqual(seen.buttons, ['Kopiëren voor Ordana', ...c.buttons], c.name);
      assert.equal(seen.texts.includes('PDF en Word vragen een nieuwere Zolk.'), c.newer);
      assert.deepEqual(seen.boxes, ['Goedgekeurd verslag true vast', ...(c.transcript ? ['Transcript toevoegen false'] : [])]);
      if (c.name !== 'everything') return;
      assert.deepEqual(seen.texts, ['Klaar voor je dossier Kopieer het verslag en plak het zelf in Ordana.', 'Of bewaar als bestand', 'Wat neem je mee?',
        'Je deelt het bestand zelf met de juiste ontvanger.']);
      await page.click('.verwerking-details summary');
      assert.deepEqual((await panel(page)).passport, [
        'Opgenomen: 3 maart · 09:15', 'Toestemming vastgelegd: 3 maart', 'Goedgekeurd: 4 maart · versie 1', 'Audio: gewist op 4 maart',
        'Verwerkt: op de eigen Zolk van de organisatie; geen gespreksgegevens buiten de organisatie']);
      assert.match(await page.textContent('.document-status'), /^Goedgekeurd door Anna de Vries · 4 maart · versie 1$/);
      await screenshots(page, 'lezen-export', { fullPage: true });
    });
  }
  await t.test('without consent or deletion', async (t) => {
    await suite.zolk.clearFaults();
    await approved({ started_at: null }, { audio_deleted_at: null, consent_at: null });
    const { page } = await reading(t);
    assert.deepEqual((await panel(page)).passport.slice(0, 4), ['Opgenomen: —', 'Toestemming vastgelegd: —', 'Goedgekeurd: 4 maart · versie 1', 'Audio: bewaard volgens het bewaarbeleid']);
  });
});

// The real core of the file's gateway fetches and saves, into its own Downloads folder.
const saved = () => (fs.existsSync(suite.zolk.downloads) ? fs.readdirSync(suite.zolk.downloads).sort() : []);
const emptyDownloads = () => fs.rmSync(suite.zolk.downloads, { recursive: true, force: true });

test('each export is saved by the core with the Zolk\'s bytes and name, the file never passing through the page', async (t) => {
  await approved();
  emptyDownloads();
  const core = suite.zolk.core('bewaar_export');
  const saves = [];
  const { page } = await reading(t, { bridge: { bewaar_export: (args) => { saves.push(args); return core(args); } } });
  const direct = async (body) => {
    const res = await fetch(`${suite.zolk.proxyBase}/api/v1/conversations/8/export`, {
      method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
    return Buffer.from(await res.arrayBuffer());
  };
  const pageFetches = [];
  page.on('request', (q) => { if (new URL(q.url()).pathname.endsWith('/export')) pageFetches.push(JSON.parse(q.postData())); });
  const download = async (name, n) => {
    const button = page.getByRole('button', { name });
    await button.click();
    await eventually(() => saves.length === n, { what: `save ${n}` });
    await eventually(async () => (await button.isEnabled()) && (await button.textContent()).trim() === name);
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), name, 'the focus back on the button');
  };
  const file = (name) => fs.readFileSync(path.join(suite.zolk.downloads, name));

  await download('Download Markdown', 1);
  assert.deepEqual(saves[0], { naam: 'Begeleiding meneer Kramer.md', tekst: `${REPORT}- Met correctie.\n` });
  await toastShown(page, `Bestand opgeslagen: ${suite.zolk.downloads}/Begeleiding meneer Kramer.md`);
  assert.equal(file('Begeleiding meneer Kramer.md').toString(), `${REPORT}- Met correctie.\n`);

  await download('Download PDF', 2);
  const pdf = await direct({ format: 'pdf', include_transcript: false, approved_version: 1 });
  assert.deepEqual(saves[1], { naam: 'verslag.pdf', pad: '/api/v1/conversations/8/export', lijf: { format: 'pdf', include_transcript: false, approved_version: 1 } });
  assert.deepEqual([file('Begeleiding meneer Kramer.pdf').equals(pdf), pdf.subarray(0, 8).toString()], [true, '%PDF-1.4']);
  await toastShown(page, `Bestand opgeslagen: ${suite.zolk.downloads}/Begeleiding meneer Kramer.pdf`);

  await page.check('[data-transcript]');
  await download('Download Word (.docx)', 3);
  const docx = await direct({ format: 'docx', include_transcript: true, approved_version: 1 });
  assert.deepEqual([saves[2].naam, saves[2].lijf.include_transcript, file('Begeleiding meneer Kramer.docx').equals(docx), docx.subarray(0, 2).toString()],
    ['verslag.docx', true, true, 'PK']);
  // Only the Markdown (a JSON answer) came to the page; the files went to the core.
  assert.deepEqual(pageFetches, [{ format: 'markdown', include_transcript: false, approved_version: 1 }]);
  assert.deepEqual(saved(), ['Begeleiding meneer Kramer.docx', 'Begeleiding meneer Kramer.md', 'Begeleiding meneer Kramer.pdf']);
  assert.deepEqual(saved().map((n) => fs.statSync(path.join(suite.zolk.downloads, n)).mode & 0o777), [0o600, 0o600, 0o600]);
});

test('a name without an extension gets one, and a name without a stem the title or the default', async (t) => {
  await approved({ title: '<>:*?' });
  emptyDownloads();
  const core = suite.zolk.core('bewaar_export');
  const saves = [];
  const { page } = await reading(t, { bridge: { bewaar_export: (args) => { saves.push(args.naam); return core(args); } } });
  const md = (filename) => ({ json: filename === undefined ? { markdown: 'x' } : { markdown: 'x', filename } });
  const pdf = (name) => ({ text: '%PDF-1.4', content_type: 'application/pdf', ...(name === undefined ? {} : { headers: [['X-Tolmare-Bestandsnaam', name]] }) });
  const cases = [
    ['Download Markdown', md('Verslag zonder punt'), 'Verslag zonder punt.md'],
    ['Download Markdown', md('rapport.'), 'rapport.md'],
    ['Download Markdown', md('al.md'), 'al.md'],
    ['Download Markdown', md(undefined), 'verslag.md'],
    ['Download Markdown', md('   '), 'verslag.md'],
    // Nothing but dots before the extension counts as no name.
    ['Download Markdown', md('.md'), 'verslag.md'],
    ['Download Markdown', md('..md'), 'verslag.md'],
    ['Download Markdown', md('...'), 'verslag.md'],
    ['Download PDF', pdf('Gesprek%20met%20Kramer.pdf'), 'Gesprek met Kramer.pdf'],
    ['Download PDF', pdf(undefined), 'verslag.pdf'],
    ['Download PDF', pdf('.pdf'), 'verslag.pdf'],
    ['Download PDF', pdf('..pdf'), 'verslag.pdf'],
    ['Download PDF', pdf('...'), 'verslag.pdf'],
  ];
  for (const [button, answer, want] of cases) {
    await t.test(`${button} ${JSON.stringify(answer.json || answer.headers || null)}`, async () => {
      emptyDownloads();
      await suite.zolk.clearFaults();
      await suite.zolk.fault({ route: CAPS, json: ALL });
      await suite.zolk.fault({ route: EXPORT, ...answer });
      const before = saves.length;
      await page.getByRole('button', { name: button }).click();
      await toastShown(page, `Bestand opgeslagen: ${suite.zolk.downloads}/${want}`);
      assert.equal(saves.length, before + 1);
      assert.deepEqual(saved(), [want]);
      await page.evaluate(() => document.querySelectorAll('.toast').forEach((x) => x.remove()));
    });
  }
});

test('failed exports and saves say what happened, with one full stop', async (t) => {
  await approved();
  emptyDownloads();
  const core = suite.zolk.core('bewaar_export');
  const { page, bridge } = await reading(t, { clock: true, bridge: { bewaar_export: core } });
  const cases = [
    { name: 'a JSON answer to a file', fault: { route: EXPORT, json: { ok: true } }, button: 'Download PDF',
      toast: 'fout: Deze Zolk kan dit bestandsformaat nog niet maken — werk de Zolk bij. Het goedgekeurde verslag is niet veranderd.' },
    { name: 'a refusal with a detail', fault: { route: EXPORT, status: 500, json: { detail: 'De printer <is> stuk' } }, button: 'Download Word (.docx)',
      toast: 'fout: Het bestand kon niet worden gemaakt: De printer <is> stuk. Het goedgekeurde verslag is niet veranderd.' },
    { name: 'a refusal that ends in a full stop', fault: { route: EXPORT, status: 409, json: { detail: 'Er is intussen een andere versie goedgekeurd.' } }, button: 'Download Markdown',
      toast: 'fout: Het bestand kon niet worden gemaakt: Er is intussen een andere versie goedgekeurd. Het goedgekeurde verslag is niet veranderd.' },
    { name: 'no Zolk', fault: { route: EXPORT, status: 502, text: 'Zolk onbereikbaar', content_type: 'text/plain' }, button: 'Download PDF',
      toast: 'fout: Het bestand kon niet worden gemaakt: De Zolk is op dit moment niet bereikbaar. Het goedgekeurde verslag is niet veranderd.' },
    { name: 'the core refuses the save', refuse: 'bestandstype .exe wordt niet opgeslagen', button: 'Download Markdown',
      toast: 'fout: Het bestand is gemaakt maar kon niet worden opgeslagen: bestandstype .exe wordt niet opgeslagen. Probeer het opnieuw of kopieer het verslag.' },
    { name: 'the core refuses with a full stop', refuse: 'Downloads-map niet gevonden: weg.', button: 'Download PDF',
      toast: 'fout: Het bestand is gemaakt maar kon niet worden opgeslagen: Downloads-map niet gevonden: weg. Probeer het opnieuw of kopieer het verslag.' },
    { name: 'a file that breaks off', fault: { route: EXPORT, text: '%PDF-1.4', content_type: 'application/pdf', body_bytes: 200000, close_after_bytes: 70000 },
      button: 'Download PDF', toast: /^fout: Het bestand is gemaakt maar kon niet worden opgeslagen: export ophalen: .+ Probeer het opnieuw of kopieer het verslag\.$/ },
  ];
  for (const c of cases) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: CAPS, json: ALL });
    if (c.fault) await suite.zolk.fault(c.fault);
    if (c.refuse) bridge.refuse('bewaar_export', c.refuse);
    const button = page.getByRole('button', { name: c.button });
    await button.click();
    await toastShown(page, c.toast);
    await eventually(() => button.isEnabled(), { what: `${c.name}: the button back` });
    await page.clock.runFor(5200);
    bridge.answer('bewaar_export', core);
  }
  assert.deepEqual(saved(), [], 'a failed export left a file');
  assert.match(await page.textContent('.document-inhoud'), /Met correctie/, 'the approved report stands as it was');
});

test('the copy for the dossier goes to the clipboard under one title, and a refused clipboard says what to do', async (t) => {
  // The approved text opens with its own title, once; a text without one gets the conversation's.
  const untitled = '## Samenvatting\nMeneer werkt drie ochtenden.\n';
  await approved({ title: 'Begeleiding meneer Kramer' }, { approved: { reviewer_name: 'Anna de Vries', markdown: untitled } });
  const first = await reading(t);
  await first.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await first.page.getByRole('button', { name: 'Kopiëren voor Ordana' }).click();
  await toastShown(first.page, 'Gekopieerd — plak het verslag in het dossier.');
  assert.equal(await first.page.evaluate(() => navigator.clipboard.readText()), `# Begeleiding meneer Kramer\n\n${untitled}`);

  await approved();
  const { page, context } = await reading(t);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.getByRole('button', { name: 'Kopiëren voor Ordana' }).click();
  await toastShown(page, 'Gekopieerd — plak het verslag in het dossier.');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(copied, `${REPORT}- Met correctie.\n`);
  assert.equal(copied.split('\n').filter((r) => r.startsWith('# ')).length, 1, 'one title');
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('nee')); });
  await page.getByRole('button', { name: 'Kopiëren voor Ordana' }).click();
  await toastShown(page, 'fout: Kopiëren lukte niet. Selecteer de tekst in het verslag en kopieer hem met Ctrl+C.');
});

test('the panel stands beside the document from 1200 px and below it under, and comes back after a source or the ask panel', async (t) => {
  await approved();
  const { page } = await reading(t, { viewport: { width: 1200, height: 800 } });
  assert.equal(await place(page), 'beside');
  await page.click('.claim');
  await shown(page, '.bronpaneel-host .bronpaneel');
  assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.bronpaneel-host .exportpaneel'), document.querySelector('.bronpaneel-host .citaat').textContent]),
    [false, '“Ik werk drie ochtenden.”']);
  await page.getByRole('button', { name: 'Bron sluiten' }).click();
  await shown(page, '.bronpaneel-host:not([hidden]) .exportpaneel');
  await page.getByRole('button', { name: 'Vraag het gesprek' }).click();
  await shown(page, '.bronpaneel-host .chat');
  await page.getByRole('button', { name: 'Vraagpaneel sluiten' }).click();
  await shown(page, '.bronpaneel-host:not([hidden]) .exportpaneel');

  await page.setViewportSize({ width: 1199, height: 800 });
  assert.equal(await place(page), 'below');
  // Narrower, a source opens as a sheet and the panel stays.
  await page.click('.claim');
  await shown(page, '.blad .bronpaneel');
  assert.equal(await page.locator('.bronpaneel-host .exportpaneel').count(), 1);
  await page.getByRole('button', { name: 'Sluiten en verder nakijken' }).click();
  await page.setViewportSize(NARROW);
  await screenshots(page, 'lezen-export-smal', { fullPage: true, sizes: [NARROW] });
});

test('the tabs, the notes, the full transcript and the version history', async (t) => {
  await kit.fixture([{ id: 8, status: 'goedgekeurd', title: 'Begeleiding meneer Kramer' }], [{
    conversation: 8, versions: [{ markdown: REPORT, created_at: '2026-03-03T11:00:00+01:00' }, { markdown: '## Nieuw <b>concept</b>\nTekst.\n- Samen de post openen.', created_at: '2026-03-05T10:00:00+01:00' }],
    transcript_lines: LINES, annotations: { 'Tekst.': [2], 'Samen de post openen.': [3] },
    approved: { report_version: 1, reviewer_name: 'Anna de Vries', approved_at: '2026-03-04T10:00:00+01:00' } }]);
  const { page } = await reading(t);
  const tabs = () => page.evaluate(() => [...document.querySelectorAll('[role="tab"]')].map((b) => `${b.textContent} ${b.getAttribute('aria-selected')} ${b.tabIndex} ${document.getElementById(b.getAttribute('aria-controls')).hidden}`));
  assert.deepEqual(await tabs(), ['Verslag true 0 false', 'Transcript false -1 true', 'Mijn notities false -1 true']);
  assert.equal(await page.getAttribute('[role="tablist"]', 'aria-label'), 'Weergave');
  await page.focus('#tab-verslag');
  await page.keyboard.press('ArrowRight');
  assert.deepEqual(await tabs(), ['Verslag false -1 true', 'Transcript true 0 false', 'Mijn notities false -1 true']);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#paneel-transcript .transcript > p')].map((p) => `${p.id}${p.className ? ` ${p.className}` : ''}`)), ['tr-1', 'tr-2', 'tr-3']);
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press('ArrowLeft');
  assert.deepEqual((await tabs())[2], 'Mijn notities true 0 false');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-notities');
  await eventually(() => page.evaluate(() => !document.querySelector('#paneel-notities [role="status"]')));
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#paneel-notities p')].map((p) => p.textContent)), [
    'Bij dit gesprek zijn geen eigen notities bewaard, of ze zijn nog onderweg vanaf je apparaat.',
    'Notities zijn je eigen aantekeningen. Ze gaan niet naar het verslagmodel en niet mee in de export; je ziet ze hier naast het verslag.']);

  // The full transcript from the menu, then the source's way there with its line marked.
  await page.click('#tab-verslag');
  await page.getByRole('button', { name: 'Meer acties' }).click();
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.uitklap [role="menuitem"]')].map((b) => b.textContent)),
    ['Volledig transcript', 'Versiegeschiedenis', 'Opnieuw verwerken']);
  await page.getByRole('menuitem', { name: 'Volledig transcript' }).click();
  await shown(page, '.transcript-dialoog');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.transcript-dialoog h2').textContent, document.activeElement.textContent,
    document.querySelectorAll('.transcript-dialoog .hl').length]), ['Volledig transcript', 'Sluiten', 0]);
  await page.getByRole('button', { name: 'Sluiten' }).click();
  await page.locator('.claim').nth(1).click();
  await page.getByRole('button', { name: /Volledig transcript openen/ }).click();
  await shown(page, '.transcript-dialoog');
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.transcript-dialoog .hl')].map((p) => p.id)), ['tr-3']);
  await page.keyboard.press('Escape');

  // The versions, from the link beside the title.
  await page.getByRole('button', { name: 'Versies bekijken' }).click();
  await shown(page, '.blad .versies');
  const rows = await page.evaluate(() => [...document.querySelectorAll('.versie-rij')].map((r) => r.textContent.replace(/\s+/g, ' ').trim()));
  assert.equal(rows.length, 2);
  assert.equal(rows[0], 'Versie 1 · 3 maart Goedgekeurd Oorspronkelijk concept bekijken');
  assert.equal(rows[1], 'Versie 2 · 5 maart Concept Oorspronkelijk concept bekijken');
  await screenshots(page, 'versiegeschiedenis');
  await page.locator('.versie-rij').nth(1).getByRole('button', { name: 'Oorspronkelijk concept bekijken' }).click();
  await shown(page, '.blad .versie-tekst');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.versie-tekst h2').textContent, document.querySelector('.versie-tekst .onderdeel h2').textContent]),
    ['Versie 2 — oorspronkelijk concept', 'Nieuw <b>concept</b>']);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await suite.zolk.fault({ route: '/api/v1/conversations/{id}/reports', status: 500, json: { detail: 'Geen versies' } });
  await page.getByRole('button', { name: 'Versies bekijken' }).click();
  await toastShown(page, 'fout: Geen versies');
  assert.equal(await page.locator('.blad').count(), 0);
});

test('a new processing asks first, and then shows the queued processing', async (t) => {
  await approved();
  const { page } = await reading(t);
  const ask = async () => {
    await page.getByRole('button', { name: 'Meer acties' }).click();
    await page.getByRole('menuitem', { name: 'Opnieuw verwerken' }).click();
    await shown(page, '.dialoog');
    return page.evaluate(() => [document.querySelector('.dialoog h2').textContent, document.querySelector('.dialoog-tekst').textContent]);
  };
  assert.deepEqual(await ask(), ['Opnieuw verwerken?', 'Tolmare maakt dan een nieuw concept van dit gesprek. Je opgeslagen correcties horen bij de huidige versie en blijven bewaard; een goedgekeurde versie blijft de export-waarheid tot je de nieuwe goedkeurt.']);
  await suite.zolk.fault({ route: '/api/v1/conversations/{id}/reprocess', status: 409, json: { detail: 'Dit gesprek wordt al verwerkt.' }, times: 1 });
  await page.getByRole('button', { name: 'Opnieuw verwerken' }).click();
  await toastShown(page, 'fout: Dit gesprek wordt al verwerkt.');
  await ask();
  await page.getByRole('button', { name: 'Opnieuw verwerken' }).click();
  await toastShown(page, 'De Zolk maakt een nieuw concept.');
  await shown(page, '#main .verwerking-in');
  assert.deepEqual(await page.evaluate(() => document.querySelector('.stap-rechts').textContent), 'In de wachtrij op de Zolk');
});

test('in review, a new processing waits until the corrections are saved', async (t) => {
  await kit.fixture([{ id: 9, status: 'te_reviewen' }], [{ conversation: 9, versions: [REPORT], transcript_lines: LINES }]);
  const { page } = await kit.open(t, 9, { until: '#main .werk-voet' });
  await suite.zolk.clearRequests();
  await suite.zolk.fault({ route: '/api/v1/conversations/{id}/review-draft', method: 'PUT', status: 503 });
  await page.click('#onderdeel-samenvatting .check-knop');
  await page.getByRole('button', { name: 'Meer acties' }).click();
  await page.getByRole('menuitem', { name: 'Opnieuw verwerken' }).click();
  await page.getByRole('button', { name: 'Opnieuw verwerken' }).click();
  await toastShown(page, 'fout: Je wijzigingen zijn nog niet opgeslagen. Wacht tot ze zijn opgeslagen en probeer het dan opnieuw.');
  const asked = (await suite.zolk.requests()).filter((r) => r.path.endsWith('/reprocess'));
  assert.deepEqual(asked, []);
});
