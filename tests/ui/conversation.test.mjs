// The work document in the frame against zolk-dev through the real gateway: its pure notices in
// the page's engine, the mode per status with the top bar, the review (marks and their one save,
// the section editor, the title, the footer), the approval and each of its refusals, the review
// notices, the leave-check, and a new processing that finishes during the review.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { rendered, withCtx } from './frame-kit.mjs';
import { conversationKit, received, shown, toastShown, toasts } from './conversation-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = conversationKit(suite);
afterEach(() => suite.zolk.clearFaults());

const REPORT = '# Evaluatie mevrouw Jansen\n## Samenvatting\nMevrouw slaapt weer door.\n## Zorgen\n- Ze eet weinig.\n## Afspraken\n- Huisarts bellen.\n';
const LINES = [
  { id: 1, ts: '00:00:04', speaker: 'Anna', text: 'Hoe slaapt u?' },
  { id: 2, ts: '00:00:09', speaker: 'Mevrouw Jansen', text: 'Ik slaap weer door.' },
];
const IDS = ['samenvatting', 'zorgen', 'afspraken'];
const DRAFT = '/api/v1/conversations/{id}/review-draft';
const APPROVE = '/api/v1/conversations/{id}/approve';

// Conversation 7 in review (one version, no draft) with `extra` on its report entry.
async function concept(extra = {}, conv = {}) {
  await kit.fixture([{ id: 7, status: 'te_reviewen', title: 'Evaluatie mevrouw Jansen', ...conv }],
    [{ conversation: 7, versions: [REPORT], transcript_lines: LINES, annotations: { 'Mevrouw slaapt weer door.': [2] }, ...extra }]);
}

// The review of conversation 7; `sent` collects the bodies of its saves and approvals.
async function review(t, options = {}) {
  const opened = await kit.open(t, 7, { until: '#main .werk-voet', ...options });
  const sent = [];
  opened.page.on('request', (q) => {
    const p = new URL(q.url()).pathname;
    if (q.method() === 'PUT' && p.endsWith('/review-draft')) sent.push({ put: JSON.parse(q.postData()) });
    if (q.method() === 'POST' && p.endsWith('/approve')) sent.push({ approve: JSON.parse(q.postData()) });
  });
  return { ...opened, sent };
}

const footer = (page) => page.evaluate(() => {
  const knop = document.querySelector('.goedkeur-knop');
  return {
    counter: document.querySelector('.voet-teller').textContent,
    marks: [...document.querySelectorAll('.voortgang > span')].map((s) => (s.classList.contains('klaar') ? 'x' : '-')).join(''),
    enabled: !knop.disabled,
    reason: knop.title,
    described: document.getElementById(knop.getAttribute('aria-describedby')).textContent,
    status: document.querySelector('.review-status').textContent,
  };
});
const sections = (page) => page.evaluate(() => [...document.querySelectorAll('.document-inhoud .onderdeel')].map((s) => {
  const check = s.querySelector('.check-knop');
  return `${s.dataset.id}${check && check.getAttribute('aria-pressed') === 'true' ? ' ✓' : ''}${s.classList.contains('aangepast') ? ' aangepast' : ''}: ${s.querySelector('.onderdeel-tekst').textContent.trim()}`;
}));
// Each notice as "classes [role]: text buttons" (the buttons below its text each after a blank).
const notices = (page) => page.evaluate(() => [...document.querySelectorAll('.document-meldingen .melding')].map((m) => {
  const p = m.querySelector('p');
  const buttons = [...m.querySelectorAll('button')].filter((b) => !p.contains(b)).map((b) => b.textContent);
  const text = [p.textContent, ...buttons].join(' ').replace(/\s+/g, ' ').trim();
  return `${m.className.replace('melding ', '')}${m.getAttribute('role') ? ` [${m.getAttribute('role')}]` : ''}: ${text}`;
}));
// Waits for the workday (a screen of its own here: the notices read its status table).
const atWorkday = (page) => eventually(() => page.evaluate(() => location.hash === '#/werkdag' && !!document.querySelector('#main .voet-belofte')),
  { what: 'the workday' });
// Waits until the last save sent matches `fn` (or `n` saves went out) and the Zolk confirmed it.
const saved = async (page, sent, n) => {
  const puts = () => sent.filter((s) => s.put);
  const ok = typeof n === 'function' ? () => puts().length > 0 && n(puts().at(-1).put) : () => puts().length >= n;
  await eventually(ok, { what: 'the save' });
  await eventually(async () => /^Opgeslagen/.test((await footer(page)).status), { what: 'the confirmation' });
};

test('the notices and the retention sentence follow their rules', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const got = await page.evaluate(async () => {
    const m = await import('/screens/conversation.js');
    const { parseVerslag } = await import('/components/report-document.js');
    const tekst = (n) => (n ? `${n.className}|${n.querySelector('strong').textContent}|${n.textContent}|${!!n.querySelector('b, i')}` : null);
    const beleid = [
      [{ audio_retention: 'on_approval' }, '2026-03-03T10:00:00Z'], [{ audio_retention: 'on_approval' }, null],
      [{ audio_retention: 'days', audio_retention_days: 1 }], [{ audio_retention: 'after_days', audio_retention_days: 2 }],
      [{ audio_retention: 'days', audio_retention_days: 0 }], [{ audio_retention: 'days', audio_retention_days: '30' }],
      [{ audio_retention: 'days', audio_retention_days: 1500 }], [{ audio_retention: 'never' }], [{ audio_retention: 'weekly' }], [null], [undefined, ''],
    ].map(([p, d]) => m.beleidTekst(p, d));
    return {
      teken: m.AFKAP_TEKEN,
      beleid,
      sporen: [[], ['mic', 'microfoon'], ['mic', 'system', ''], ['usb<b>3</b>', 'system', 'usb<b>3</b>'], [' ', 5], undefined]
        .map((s) => tekst(m.sporenMelding({ overgeslagen_sporen: s }))),
      afkap: [{ report: 'x' }, { report: `## A\n${m.AFKAP_TEKEN}.` }, { report: `${m.AFKAP_TEKEN}`, status: 'goedgekeurd' }, { report: null }]
        .map((c) => tekst(m.afkapMelding(c))),
      koppen: ['## A\n## B', '## A\nx\n## A\ny\n## A 2', '## <i>X</i>\n## <i>X</i>\n## <i>X</i> 2\n## B\n## B\n## B 2'].map((md) => tekst(m.dubbeleKopMelding(parseVerslag(md)))),
    };
  });
  assert.equal(got.teken, 'Let op: dit verslag is mogelijk onvolledig');
  assert.deepEqual(got.beleid, [
    'De opname van dit gesprek is al gewist.',
    'Volgens jullie bewaarbeleid wordt de opname na goedkeuring gewist.',
    'Volgens jullie bewaarbeleid wordt de opname 1 dag na de opname gewist.',
    'Volgens jullie bewaarbeleid wordt de opname 2 dagen na de opname gewist.',
    'Volgens jullie bewaarbeleid blijft de opname bewaard (er is geen termijn ingesteld).',
    'Volgens jullie bewaarbeleid blijft de opname bewaard (er is geen termijn ingesteld).',
    'Volgens jullie bewaarbeleid wordt de opname 1.500 dagen na de opname gewist.',
    'Volgens jullie bewaarbeleid blijft de opname bewaard.',
    'Het bewaarbeleid voor de opname bepaalt je beheerder.',
    'Het bewaarbeleid voor de opname bepaalt je beheerder.',
    'Het bewaarbeleid voor de opname bepaalt je beheerder.',
  ]);
  const deel = 'Een deel van de opname is niet verwerkt:';
  assert.deepEqual(got.sporen, [
    null,
    `melding aandacht|${deel}|${deel} het spoor van de microfoon leek stil en is overgeslagen. Controleer het verslag extra op wat daar ontbreekt.|false`,
    `melding aandacht|${deel}|${deel} de sporen van de microfoon en het systeemgeluid leken stil en zijn overgeslagen. Controleer het verslag extra op wat daar ontbreekt.|false`,
    `melding aandacht|${deel}|${deel} de sporen van 'usb<b>3</b>' en het systeemgeluid leken stil en zijn overgeslagen. Controleer het verslag extra op wat daar ontbreekt.|false`,
    null,
    null,
  ]);
  const onvolledig = 'Dit verslag is mogelijk onvolledig.';
  assert.deepEqual(got.afkap, [
    null,
    `melding aandacht|${onvolledig}|${onvolledig} Het model bereikte bij het maken zijn lengtegrens. Controleer of de laatste onderdelen (zoals actiepunten en afspraken) ontbreken en vul ze zo nodig aan vanuit het transcript. Goedkeuren kan gewoon; de melding gaat mee in de export.|false`,
    `melding aandacht|${onvolledig}|${onvolledig} Het model bereikte bij het maken zijn lengtegrens. Het is zo goedgekeurd; de melding staat ook in elke export.|false`,
    null,
  ]);
  const slot = '. Aanpassen en het vinkje gelden voor het laatste onderdeel met die kop; het eerdere blijft zoals het is en staat zo in het goedgekeurde verslag.';
  assert.deepEqual(got.koppen, [
    null,
    `melding aandacht|Een kop in dit verslag botst met een later onderdeel|Een kop in dit verslag botst met een later onderdeel (‘A’)${slot}|false`,
    `melding aandacht|Enkele koppen in dit verslag botsen met een later onderdeel|Enkele koppen in dit verslag botsen met een later onderdeel (‘<i>X</i>’, ‘B’)${slot}|false`,
  ]);
});

test('the mode follows the status, and the top bar its buttons and the way back', async (t) => {
  const cases = [
    { status: 'opgenomen', shows: '.verwerking-in', bar: ['Vraag het gesprek true', 'Meer acties true'] },
    { status: 'mislukt', shows: '.verwerking-in', bar: ['Vraag het gesprek true', 'Meer acties true'] },
    { status: 'te_reviewen', shows: '.werk-voet', bar: ['Vraag het gesprek false', 'Meer acties false'] },
    { status: 'goedgekeurd', shows: '.exportpaneel', bar: ['Vraag het gesprek false', 'Meer acties false'], line: 'Goedgekeurd door Anna <b>de</b> Vries · 4 maart · versie 1' },
    { status: 'gearchiveerd', shows: '.document-inhoud .onderdeel', bar: ['Meer acties false'], noTranscript: true, line: 'gearchiveerd' },
  ];
  for (const c of cases) {
    await t.test(c.status, async (t) => {
      await kit.fixture([{ id: 7, status: c.status, title: 'Evaluatie' }], [{
        conversation: 7, versions: [REPORT], transcript_lines: c.noTranscript ? [] : LINES,
        approved: c.status === 'goedgekeurd' ? { reviewer_name: 'Anna <b>de</b> Vries', approved_at: '2026-03-04T10:00:00+01:00' } : null,
      }]);
      const { page } = await kit.open(t, 7, { until: `#main ${c.shows}` });
      const seen = await page.evaluate(() => ({
        bar: [...document.querySelectorAll('.balk-rechts button')].map((b) => `${b.getAttribute('aria-label') || b.textContent.trim()} ${b.disabled}`),
        back: [document.querySelector('.terug').textContent.trim(), document.querySelector('.terug').getAttribute('href')],
        line: document.querySelector('.document-status')?.textContent ?? null,
        review: !!document.querySelector('.check-knop'),
      }));
      assert.deepEqual(seen.bar, c.bar);
      assert.deepEqual(seen.back, ['Mijn werkdag', '#/werkdag']);
      if (c.line) assert.equal(seen.line, c.line);
      assert.equal(seen.review, c.status === 'te_reviewen');
    });
  }
  // Opened from the history, the way back leads there, through the frame.
  await kit.fixture([{ id: 7, status: 'goedgekeurd' }], [{ conversation: 7, versions: [REPORT] }]);
  const { page } = await kit.open(t, 7, { hash: '#/gesprekken', until: '.proef-scherm' });
  await withCtx(page, (ctx) => ctx.openGesprek(7));
  await shown(page, '#main .document-inhoud .onderdeel');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.terug').textContent.trim(), document.querySelector('.terug').getAttribute('href')]),
    ['Gesprekken', '#/gesprekken']);
  await page.click('.terug');
  await eventually(async () => (await rendered(page)).at(-1) === 'gesprekken');
});

test('marks save once, 800 ms after the last change, and the footer counts them', async (t) => {
  await concept();
  const { page, sent } = await review(t, { clock: true });
  assert.deepEqual(await footer(page), {
    counter: '0 van 3 onderdelen nagekeken', marks: '---', enabled: false, reason: 'Kijk eerst alle onderdelen na',
    described: 'Keurt exact deze versie van het verslag goed. Kijk eerst alle onderdelen na.', status: '',
  });
  await screenshots(page, 'nakijken-open', { fullPage: true });
  await page.click('#onderdeel-samenvatting .check-knop');
  await page.click('#onderdeel-zorgen .check-knop');
  assert.equal(await page.evaluate(() => document.activeElement.closest('.onderdeel').id), 'onderdeel-zorgen', 'the focus stays on the mark');
  await page.clock.runFor(799);
  await settled(page);
  assert.deepEqual(sent, []);
  assert.equal((await footer(page)).status, 'Nog niet opgeslagen');
  await page.clock.runFor(1);
  await saved(page, sent, 1);
  assert.deepEqual(sent, [{ put: { base_report_version: 1, expected_revision: 0, title: null,
    sections: { samenvatting: { checked: true, text: null }, zorgen: { checked: true, text: null } } } }]);
  assert.deepEqual(await footer(page), {
    counter: '2 van 3 onderdelen nagekeken', marks: 'xx-', enabled: false, reason: 'Kijk eerst alle onderdelen na',
    described: 'Keurt exact deze versie van het verslag goed. Kijk eerst alle onderdelen na.', status: (await footer(page)).status,
  });
  // All marked, but the save is still on its way: the button waits for it.
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', hold: true });
  const before = (await received(suite, 'PUT', DRAFT)).length;
  await page.click('#onderdeel-afspraken .check-knop');
  await page.clock.runFor(800);
  await eventually(async () => (await footer(page)).status === 'Bezig met opslaan…');
  // Released only once the Zolk holds it.
  await eventually(async () => (await received(suite, 'PUT', DRAFT)).length > before, { what: 'the held save' });
  assert.deepEqual(await footer(page), {
    counter: '3 van 3 onderdelen nagekeken', marks: 'xxx', enabled: false, reason: 'Wacht tot je wijzigingen zijn opgeslagen',
    described: 'Keurt exact deze versie van het verslag goed. Wacht tot je wijzigingen zijn opgeslagen.', status: 'Bezig met opslaan…',
  });
  await suite.zolk.release();
  await eventually(async () => (await footer(page)).enabled, { what: 'the approve button' });
  assert.equal((await footer(page)).reason, '');
  await screenshots(page, 'nakijken-alles-nagekeken', { fullPage: true });
});

test('the section editor: one at a time, typed text kept, done, cancel and the original back', async (t) => {
  await concept({ draft: { base_report_version: 1, revision: 1, title: null, sections: { zorgen: { checked: true, text: null } } } });
  const { page, sent } = await review(t);
  const area = () => page.evaluate(() => {
    const a = document.querySelector('.onderdeel-editor textarea');
    return a ? { section: a.closest('.onderdeel').id, value: a.value, rows: a.rows, focused: document.activeElement === a,
      label: document.querySelector(`label[for="${a.id}"]`).textContent, hidden: a.closest('.onderdeel').querySelector('.onderdeel-tekst').hidden } : null;
  });
  await page.getByRole('button', { name: 'Zorgen aanpassen' }).click();
  assert.deepEqual(await area(), { section: 'onderdeel-zorgen', value: '- Ze eet weinig.', rows: 3, focused: true, label: 'Tekst van Zorgen', hidden: true });
  await page.fill('.onderdeel-editor textarea', '- Ze eet weinig.\n- Ze drinkt genoeg.\n\n');
  await screenshots(page, 'nakijken-editor', { fullPage: true });
  // Another section's editor takes over; what was typed comes back with its own.
  await page.getByRole('button', { name: 'Afspraken aanpassen' }).click();
  assert.equal((await area()).section, 'onderdeel-afspraken');
  assert.equal(await page.locator('.onderdeel-editor').count(), 1);
  assert.equal(await page.evaluate(() => document.querySelector('#onderdeel-zorgen .onderdeel-tekst').hidden), false);
  await page.getByRole('button', { name: 'Annuleren' }).click();
  assert.equal(await area(), null);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Afspraken aanpassen');
  await page.getByRole('button', { name: 'Zorgen aanpassen' }).click();
  assert.deepEqual([(await area()).value, (await area()).rows], ['- Ze eet weinig.\n- Ze drinkt genoeg.\n\n', 5]);
  await page.getByRole('button', { name: 'Klaar' }).click();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Zorgen klopt');
  assert.deepEqual(await sections(page), ['samenvatting: Mevrouw slaapt weer door.', 'zorgen aangepast: Ze eet weinig.Ze drinkt genoeg.', 'afspraken: Huisarts bellen.']);
  await saved(page, sent, 1);
  assert.deepEqual(sent.at(-1).put.sections, { zorgen: { checked: false, text: '- Ze eet weinig.\n- Ze drinkt genoeg.' } });

  // The original back: the text goes, the label too.
  await page.getByRole('button', { name: 'Zorgen: origineel terugzetten' }).click();
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Zorgen aanpassen');
  assert.deepEqual((await sections(page))[1], 'zorgen: Ze eet weinig.');
  // Marked, then edited back to exactly its own text: null, and the mark stays.
  await page.click('#onderdeel-samenvatting .check-knop');
  await page.getByRole('button', { name: 'Samenvatting aanpassen' }).click();
  await page.fill('.onderdeel-editor textarea', '  Mevrouw slaapt weer door.\r\n');
  await page.getByRole('button', { name: 'Klaar' }).click();
  assert.deepEqual((await sections(page))[0], 'samenvatting ✓: Mevrouw slaapt weer door.');
  await saved(page, sent, (put) => put.sections.samenvatting && put.sections.samenvatting.checked === true && !put.sections.zorgen.text);
  assert.deepEqual(sent.at(-1).put.sections.samenvatting, { checked: true, text: null });

  // The title: asked, saved with the draft, shown in the heading and the bar.
  await page.getByRole('button', { name: 'Titel aanpassen' }).click();
  assert.equal(await page.inputValue('.dialoog input'), 'Evaluatie mevrouw Jansen');
  assert.equal(await page.getAttribute('.dialoog input', 'maxlength'), '120');
  await page.fill('.dialoog input', 'Evaluatie <b>Jansen</b>');
  await page.getByRole('button', { name: 'Opslaan' }).click();
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.document-titel h1').textContent, document.querySelector('.balk-titel').textContent, !!document.querySelector('.document-titel b')]),
    ['Evaluatie <b>Jansen</b>', 'Evaluatie <b>Jansen</b>', false]);
  await saved(page, sent, (put) => put.title === 'Evaluatie <b>Jansen</b>');
  // A refused change keeps the editor and its text.
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', status: 404, json: { detail: 'Dit gesprek bestaat niet (meer) op de Zolk.' } });
  await page.click('#onderdeel-afspraken .check-knop');
  await eventually(async () => (await notices(page)).some((n) => n.includes('Je kunt hier niets meer opslaan.')));
  await page.getByRole('button', { name: 'Afspraken aanpassen' }).click();
  await page.fill('.onderdeel-editor textarea', 'Bewaar mij');
  await page.getByRole('button', { name: 'Klaar' }).click();
  await toastShown(page, 'fout: Deze wijziging kan nu niet worden opgeslagen.');
  assert.equal((await area()).value, 'Bewaar mij');
});

test('the approval asks first, sends one request on a double click and ends in reading', async (t) => {
  const all = { base_report_version: 1, revision: 1, title: 'Eigen titel', sections: Object.fromEntries(IDS.map((id) => [id, { checked: true, text: null }])) };
  await concept({ draft: all });
  const { page, sent } = await review(t);
  const approve = page.locator('.goedkeur-knop');
  const dialog = async () => {
    await approve.click();
    await shown(page, '.goedkeur-dialoog');
    return page.evaluate(() => ({
      heading: document.querySelector('.goedkeur-dialoog h2').textContent,
      label: document.querySelector('.goedkeur-dialoog').getAttribute('aria-labelledby') === document.querySelector('.goedkeur-dialoog h2').id,
      item: document.querySelector('.goedkeur-item').textContent.replace(/\s+/g, ' ').trim(),
      policy: document.querySelector('.goedkeur-dialoog .melding').textContent.trim(),
      focus: document.activeElement.textContent,
    }));
  };
  assert.deepEqual(await dialog(), { heading: 'Verslag goedkeuren?', label: true, item: 'Eigen titel · 3 maart',
    policy: 'Volgens jullie bewaarbeleid wordt de opname na goedkeuring gewist.', focus: 'Terug naar verslag' });
  await screenshots(page, 'goedkeuren');
  const no = [
    () => page.keyboard.press('Escape'),
    () => page.getByRole('button', { name: 'Terug naar verslag' }).click(),
    () => page.getByRole('button', { name: 'Sluiten' }).click(),
    () => page.mouse.click(5, 5),
  ];
  for (const [i, act] of no.entries()) {
    if (i > 0) await dialog();
    await act();
    await eventually(() => page.evaluate(() => !document.querySelector('.goedkeur-dialoog')));
  }
  await settled(page);
  assert.deepEqual(sent, []);
  await dialog();
  await page.dblclick('.goedkeur-dialoog [data-ja]');
  await toastShown(page, 'Verslag goedgekeurd. De opname is volgens het bewaarbeleid gewist.');
  await shown(page, '#main .exportpaneel');
  assert.deepEqual(sent, [{ approve: { base_report_version: 1, expected_revision: 1 } }]);
  assert.equal(await page.textContent('.document-titel h1'), 'Eigen titel');
  assert.match(await page.textContent('.document-status'), /^Goedgekeurd door Anna de Vries · \d+ \w+ · versie 1$/);

  // Under a policy that keeps the audio, the plain toast.
  await concept({ draft: { ...all, title: null }, policy: { audio_retention: 'never' } });
  await page.evaluate(() => { location.hash = '#/gesprekken'; });
  await shown(page, '.proef-scherm');
  await page.evaluate(() => { location.hash = '#/gesprek/7'; });
  await shown(page, '#main .werk-voet');
  await approve.click();
  assert.equal(await page.textContent('.goedkeur-dialoog .melding'), 'Volgens jullie bewaarbeleid blijft de opname bewaard.');
  await page.click('.goedkeur-dialoog [data-ja]');
  await toastShown(page, 'Verslag goedgekeurd.');
  await shown(page, '#main .exportpaneel');
});

test('each refusal of the approval is handled by its code', async (t) => {
  const all = { base_report_version: 1, revision: 1, title: null, sections: Object.fromEntries(IDS.map((id) => [id, { checked: true, text: null }])) };
  const reload = 'fout: Dit verslag is intussen veranderd. Het scherm wordt opnieuw geladen.';
  const cases = [
    { code: 'niet_alles_nagekeken', extra: { ontbrekend: ['zorgen', 'afspraken'] }, toast: 'fout: Niet alle onderdelen zijn nagekeken. Kijk het verslag nog eens na.' },
    { code: 'revisie', toast: reload, reloads: true },
    { code: 'status', toast: reload, reloads: true },
    { code: 'al_goedgekeurd', toast: reload, reloads: true },
    { code: 'geen_verslag', toast: reload, reloads: true },
    { code: 'dubbele_sectie', toast: 'fout: Twee onderdelen hebben dezelfde kop; pas de bewerkte tekst aan of laat het origineel staan.' },
    { code: 'iets_anders', status: 500, extra: { detail: 'De Zolk <struikelde>.' }, toast: 'fout: De Zolk <struikelde>.' },
  ];
  for (const c of cases) {
    await t.test(c.code, async (t) => {
      await concept({ draft: all });
      const { page, sent } = await review(t);
      await page.evaluate(() => { document.querySelector('.werk-voet').dataset.oud = '1'; });
      await suite.zolk.fault({ route: APPROVE, status: c.status || 409, json: { detail: 'Geweigerd', code: c.code, ...c.extra }, times: 1 });
      await page.click('.goedkeur-knop');
      await page.click('.goedkeur-dialoog [data-ja]');
      await toastShown(page, c.toast);
      if (c.reloads) {
        await shown(page, '#main .werk-voet:not([data-oud])');
        return;
      }
      await settled(page);
      assert.equal(await page.locator('.werk-voet[data-oud]').count(), 1, 'the screen stays');
      if (c.code === 'niet_alles_nagekeken') {
        assert.deepEqual((await sections(page)).map((s) => s.split(':')[0]), ['samenvatting ✓', 'zorgen', 'afspraken']);
        const inView = await page.evaluate(() => {
          const r = document.getElementById('onderdeel-zorgen').getBoundingClientRect();
          return r.top >= 0 && r.bottom <= innerHeight;
        });
        assert.equal(inView, true, 'the first listed section is scrolled into view');
        await saved(page, sent, 1);
        assert.deepEqual(sent.at(-1).put.sections.zorgen, { checked: false, text: null });
        assert.equal((await footer(page)).enabled, false);
      } else {
        assert.equal((await footer(page)).enabled, true, 'the button is usable again');
      }
    });
  }
  await t.test('a newer version on the Zolk', async (t) => {
    await concept({ draft: all });
    const { page } = await review(t);
    await suite.zolk.control('POST', '/__zolk/reports/7/versions', { markdown: '## Samenvatting\nNieuw.' });
    await page.click('.goedkeur-knop');
    await page.click('.goedkeur-dialoog [data-ja]');
    await eventually(async () => (await notices(page)).some((n) => n.startsWith('aandacht review-melding [alert]: Er is een nieuwe versie van dit verslag.')));
    assert.deepEqual(await sections(page), ['samenvatting: Mevrouw slaapt weer door.', 'zorgen: Ze eet weinig.', 'afspraken: Huisarts bellen.'], 'no marks of the old version');
    assert.equal((await footer(page)).enabled, false);
  });
});

test('the review notices: conflict with its comparison, load failure, old server, refusals and a gone conversation', async (t) => {
  // Another device saves: the next save here meets its revision.
  await concept();
  const other = (body) => fetch(`${suite.zolk.proxyBase}/api/v1/conversations/7/review-draft`, {
    method: 'PUT', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.status);
  const { page, sent } = await review(t);
  assert.equal(await other({ base_report_version: 1, expected_revision: 0, title: null,
    sections: { zorgen: { checked: true, text: '- Ze eet <b>goed</b>.' } } }), 200);
  await page.click('#onderdeel-samenvatting .check-knop');
  await eventually(async () => (await notices(page)).length === 1);
  assert.deepEqual(await notices(page), ['aandacht review-melding [alert]: Dit verslag is intussen op een ander apparaat bewerkt. Kies wat je wilt behouden; niets wordt stil overschreven. Andere versie bekijken Die versie overnemen Mijn wijzigingen behouden']);
  await screenshots(page, 'nakijken-conflict', { fullPage: true });
  await page.getByRole('button', { name: 'Andere versie bekijken' }).click();
  await shown(page, '.blad .vergelijking');
  const rows = await page.evaluate(() => [document.querySelector('.vergelijking h2').textContent, document.querySelector('.vergelijking > p').textContent,
    ...[...document.querySelectorAll('.vergelijking-rij')].map((r) => [r.querySelector('.kop').textContent,
      ...[...r.querySelectorAll('.twee > div')].map((d) => `${d.querySelector('h4').textContent}: ${d.querySelector('.tekst').textContent}`)].join(' | '))]);
  assert.match(rows[1], /^Opgeslagen op een ander apparaat om \d\d:\d\d\. Sluit dit blad en kies wat je behoudt\.$/);
  assert.deepEqual([rows[0], ...rows.slice(2)], ['Andere versie', 'Samenvatting — gelijk',
    'Zorgen | Hier: - Ze eet weinig. | Ander apparaat · nagekeken: - Ze eet <b>goed</b>.', 'Afspraken — gelijk']);
  await screenshots(page, 'nakijken-vergelijking');
  await page.getByRole('button', { name: 'Sluiten' }).click();
  await page.getByRole('button', { name: 'Mijn wijzigingen behouden' }).click();
  await eventually(async () => (await notices(page)).length === 0 && /^Opgeslagen/.test((await footer(page)).status));
  assert.deepEqual(sent.at(-1).put.sections, { zorgen: { checked: true, text: '- Ze eet <b>goed</b>.' }, samenvatting: { checked: true, text: null } });
  assert.deepEqual(await sections(page), ['samenvatting ✓: Mevrouw slaapt weer door.', 'zorgen ✓ aangepast: Ze eet <b>goed</b>.', 'afspraken: Huisarts bellen.']);
  // Again, and now the other's draft is taken over.
  assert.equal(await other({ base_report_version: 1, expected_revision: 2, title: 'Van elders', sections: {} }), 200);
  await page.click('#onderdeel-afspraken .check-knop');
  await eventually(async () => (await notices(page)).length === 1);
  await page.getByRole('button', { name: 'Die versie overnemen' }).click();
  await eventually(async () => (await notices(page)).length === 0);
  assert.deepEqual([await sections(page), await page.textContent('.document-titel h1')],
    [['samenvatting: Mevrouw slaapt weer door.', 'zorgen: Ze eet weinig.', 'afspraken: Huisarts bellen.'], 'Van elders']);

  const shown1 = async (fault, want, shot) => {
    await suite.zolk.clearFaults();
    await concept();
    if (fault.get) await suite.zolk.fault({ route: DRAFT, method: 'GET', ...fault.get });
    const opened = await review(t);
    if (fault.put) {
      await suite.zolk.fault({ route: DRAFT, method: 'PUT', ...fault.put });
      await opened.page.click('#onderdeel-samenvatting .check-knop');
    }
    await eventually(async () => (await notices(opened.page)).length === 1, { what: want });
    assert.deepEqual(await notices(opened.page), [want]);
    if (shot) await screenshots(opened.page, shot, { fullPage: true });
    return opened.page;
  };
  const load = await shown1({ get: { status: 500, json: { detail: 'Kapot <b>x</b>' } } },
    'aandacht review-melding [alert]: De nagekeken toestand kon niet worden geladen. Kapot <b>x</b> Goedkeuren kan pas als dit lukt. Opnieuw laden', 'nakijken-laadfout');
  assert.equal(await load.textContent('.review-status'), 'De nagekeken toestand kon niet worden geladen.');
  await suite.zolk.clearFaults();
  await load.getByRole('button', { name: 'Opnieuw laden' }).click();
  await eventually(async () => (await notices(load)).length === 0);
  const old = await shown1({ get: { status: 404, json: { detail: 'Not Found' } } },
    'rustig review-melding: Nakijken en goedkeuren vragen een nieuwere Zolk. Je kunt dit verslag wel lezen en de transcriptie bekijken. Vraag je beheerder de Zolk bij te werken.', 'nakijken-oude-zolk');
  assert.equal(await old.textContent('.review-status'), '');
  await shown1({ put: { status: 409, json: { detail: 'Niet meer in review', code: 'status' } } },
    'aandacht review-melding [alert]: Dit gesprek is intussen op een ander apparaat goedgekeurd of opnieuw verwerkt. Laad het scherm opnieuw. Je wijzigingen van zojuist zijn niet opgeslagen; bekijk de nieuwe stand voordat je verder werkt. Opnieuw laden');
  await shown1({ put: { status: 422, json: { detail: 'De tekst is <te> lang.' } } },
    'aandacht review-melding [alert]: De Zolk kon deze wijziging niet opslaan. De tekst is <te> lang. Je tekst staat nog in dit venster; maak de wijziging kleiner of neem contact op met je beheerder.', 'nakijken-geweigerd');
  const gone = await shown1({ put: { status: 404, json: { detail: 'Weg' } } },
    'aandacht review-melding [alert]: Dit gesprek bestaat niet meer op de Zolk. Je kunt hier niets meer opslaan. Naar mijn werkdag');
  // With the failed save the leave-check asks; it then lets the way to the workday go.
  await gone.getByRole('button', { name: 'Naar mijn werkdag' }).click();
  await shown(gone, '.dialoog');
  assert.equal(await gone.textContent('.dialoog-tekst'), 'Je wijzigingen zijn nog niet op de Zolk opgeslagen. Toch weggaan? Ze gaan dan verloren.');
  await gone.getByRole('button', { name: 'Toch weggaan' }).click();
  await atWorkday(gone);
});

test('the leave-check asks about an open editor, even when everything is saved', async (t) => {
  await concept();
  const { page } = await review(t);
  await page.getByRole('button', { name: 'Zorgen aanpassen' }).click();
  await page.click('.terug');
  await shown(page, '.dialoog');
  const asked = await page.evaluate(() => [document.querySelector('.dialoog h2').textContent, document.querySelector('.dialoog-tekst').textContent,
    document.activeElement.textContent, document.querySelector('.dialoog .gevaar').textContent]);
  assert.deepEqual(asked, ['Niet opgeslagen', 'Je bent een onderdeel aan het aanpassen; die tekst is nog niet opgeslagen. Toch weggaan?', 'Hier blijven', 'Toch weggaan']);
  await page.getByRole('button', { name: 'Hier blijven' }).click();
  await settled(page);
  assert.deepEqual([await page.evaluate(() => location.hash), await page.locator('.onderdeel-editor').count()], ['#/gesprek/7', 1]);
  await page.getByRole('button', { name: 'Annuleren' }).click();
  await page.click('.terug');
  await atWorkday(page);
});

test('a new processing that finishes during the review shows the new version and carries the corrections', async (t) => {
  await concept({ draft: { base_report_version: 1, revision: 1, title: null,
    sections: { samenvatting: { checked: true, text: 'Mevrouw slaapt <b>weer</b> door.' }, zorgen: { checked: true, text: null } } } });
  const { page, sent } = await review(t);
  await suite.zolk.control('POST', '/__zolk/reports/7/versions', { markdown: '## Samenvatting\nNieuwe tekst.\n## Nieuw\n- Erbij.' });
  // A job of another conversation, or another state, changes nothing.
  await suite.zolk.control('POST', '/__zolk/events', { event: 'job', data: { conversation_id: 8, state: 'klaar' } });
  await suite.zolk.control('POST', '/__zolk/events', { event: 'job', data: { conversation_id: 7, state: 'verwerken' } });
  await suite.zolk.control('POST', '/__zolk/events', { event: 'job', data: { conversation_id: '7', state: 'klaar' } });
  await eventually(async () => (await notices(page)).length === 1, { what: 'the notice' });
  assert.equal(sent.length, 1, 'one forced save');
  assert.deepEqual(await notices(page), ['aandacht review-melding [alert]: Er is een nieuwe versie van dit verslag. Je correcties horen bij versie 1 en zijn bewaard. Je kunt ze meenemen naar de nieuwe versie; nagekeken vinkjes gaan niet mee, want de tekst is nieuw. Nieuwe versie openen en correcties meenemen']);
  assert.deepEqual(await sections(page), ['samenvatting: Mevrouw slaapt weer door.', 'zorgen: Ze eet weinig.', 'afspraken: Huisarts bellen.']);
  await screenshots(page, 'nakijken-nieuwe-versie', { fullPage: true });
  await page.getByRole('button', { name: 'Nieuwe versie openen en correcties meenemen' }).click();
  await eventually(async () => JSON.stringify(await sections(page)) === JSON.stringify(['samenvatting aangepast: Mevrouw slaapt <b>weer</b> door.', 'nieuw: Erbij.']),
    { what: 'the new version with the corrections' });
  assert.deepEqual(sent.at(-1).put, { base_report_version: 2, expected_revision: 1, title: null,
    sections: { samenvatting: { checked: false, text: 'Mevrouw slaapt <b>weer</b> door.' } } });
  assert.deepEqual(await notices(page), []);
});

test('server texts with markup stay text, and an earlier approval is offered beside the new concept', async (t) => {
  await concept({ approved: { report_version: 1, reviewer_name: '<b>Bea</b>', approved_at: '2026-03-04T10:00:00+01:00', markdown: '## Oud <i>x</i>\nGoedgekeurd.' },
    overgeslagen_sporen: ['<img src=x onerror="window.geraakt=1">'] }, { title: '<img src=x onerror="window.geraakt=1"> Titel' });
  const { page } = await review(t);
  const seen = await page.evaluate(() => ({
    title: document.querySelector('.document-titel h1').textContent,
    images: document.querySelectorAll('#main img').length,
    notices: [...document.querySelectorAll('.document-meldingen .melding')].map((m) => m.textContent.replace(/\s+/g, ' ').trim()),
  }));
  assert.deepEqual(seen, {
    title: '<img src=x onerror="window.geraakt=1"> Titel',
    images: 0,
    notices: [
      'Een deel van de opname is niet verwerkt: het spoor van \'<img src=x onerror="window.geraakt=1">\' leek stil en is overgeslagen. Controleer het verslag extra op wat daar ontbreekt.',
      'Er is een goedgekeurde versie van dit verslag (versie 1, 4 maart). Dit nieuwe concept vervangt die pas na een nieuwe goedkeuring; tot dan blijft de goedgekeurde versie de export. Goedgekeurde versie bekijken',
    ],
  });
  await page.getByRole('button', { name: 'Goedgekeurde versie bekijken' }).click();
  await shown(page, '.blad .versie-tekst');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.versie-tekst h2').textContent, [...document.querySelectorAll('.versie-tekst .onderdeel h2')].map((h) => h.textContent),
    document.querySelectorAll('.versie-tekst .nakijken, .versie-tekst i').length]), ['Goedgekeurde versie 1', ['Oud <i>x</i>'], 0]);
  assert.equal(await page.evaluate(() => window.geraakt), undefined);
});
