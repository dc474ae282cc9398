// The work document in the frame against zolk-dev through the real gateway: its pure notices in
// the page's engine, the mode per status with the top bar, the review (marks and their one save,
// the section editor, the title, the footer), the leave-check, and a new processing that
// finishes during the review.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { rendered, withCtx } from './frame-kit.mjs';
import { conversationKit, received, shown, toastShown } from './conversation-kit.mjs';
import { DRAFT, LINES, REPORT, atWorkday, footer, notices, reviewKit, saved, sections } from './conversation-review-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = conversationKit(suite);
const { concept, review } = reviewKit(kit);
afterEach(() => suite.zolk.clearFaults());

test('the notices and the retention sentence follow their rules', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const got = await page.evaluate(async () => {
    const m = await import('/screens/conversation/index.js');
    const { parseVerslag } = await import('/components/report-document.js');
    const { beleidTekst } = await import('/words/retention.js');
    const tekst = (n) => (n ? `${n.className}|${n.querySelector('strong').textContent}|${n.textContent}|${!!n.querySelector('b, i')}` : null);
    const beleid = [
      [{ audio_retention: 'on_approval' }, '2026-03-03T10:00:00Z'], [{ audio_retention: 'on_approval' }, null],
      [{ audio_retention: 'days', audio_retention_days: 1 }], [{ audio_retention: 'after_days', audio_retention_days: 2 }],
      [{ audio_retention: 'days', audio_retention_days: 0 }], [{ audio_retention: 'days', audio_retention_days: '30' }],
      [{ audio_retention: 'days', audio_retention_days: 1500 }], [{ audio_retention: 'never' }], [{ audio_retention: 'weekly' }], [null], [undefined, ''],
    ].map(([p, d]) => beleidTekst(p, d));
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
    // An approval without a date leaves no empty place between its parts.
    { name: 'goedgekeurd without a date', status: 'goedgekeurd', shows: '.exportpaneel', bar: ['Vraag het gesprek false', 'Meer acties false'],
      approvedAt: null, line: 'Goedgekeurd door Anna <b>de</b> Vries · versie 1' },
    // A concept the Zolk has no report of says its state once, and asks for no review.
    { name: 'te_reviewen without a report', status: 'te_reviewen', shows: '.document-inhoud .toestand', bar: ['Meer acties false'],
      noReport: true, noTranscript: true, line: 'Concept · nog niet goedgekeurd', review: false },
  ];
  for (const c of cases) {
    await t.test(c.name || c.status, async (t) => {
      await kit.fixture([{ id: 7, status: c.status, title: 'Evaluatie' }], c.noReport ? [] : [{
        conversation: 7, versions: [REPORT], transcript_lines: c.noTranscript ? [] : LINES,
        approved: c.status === 'goedgekeurd'
          ? { reviewer_name: 'Anna <b>de</b> Vries', approved_at: c.approvedAt === undefined ? '2026-03-04T10:00:00+01:00' : c.approvedAt } : null,
      }]);
      const { page } = await kit.open(t, 7, { until: `#main ${c.shows}` });
      await settled(page);
      const seen = await page.evaluate(() => ({
        bar: [...document.querySelectorAll('.balk-rechts button')].map((b) => `${b.getAttribute('aria-label') || b.textContent.trim()} ${b.disabled}`),
        back: [document.querySelector('.terug').textContent.trim(), document.querySelector('.terug').getAttribute('href')],
        line: document.querySelector('.document-status')?.textContent ?? null,
        review: !!document.querySelector('.check-knop'),
        said: [...document.querySelectorAll('.review-status, .document-meldingen .melding, .document-intro, .werk-voet, .document-inhoud .toestand')]
          .map((e) => e.textContent.replace(/\s+/g, ' ').trim()).filter(Boolean),
      }));
      assert.deepEqual(seen.bar, c.bar);
      assert.deepEqual(seen.back, ['Mijn werkdag', '#/werkdag']);
      if (c.line) assert.equal(seen.line, c.line);
      assert.equal(seen.review, c.review ?? c.status === 'te_reviewen');
      if (c.noReport) assert.deepEqual(seen.said, ['Nog geen verslag Het verslag verschijnt hier zodra de Zolk klaar is.']);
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
  await suite.zolk.push('job', { conversation_id: 8, state: 'klaar' });
  await suite.zolk.push('job', { conversation_id: 7, state: 'verwerken' });
  await suite.zolk.push('job', { conversation_id: '7', state: 'klaar' });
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
