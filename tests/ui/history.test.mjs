// The history in the frame, searching zolk-dev's conversations through the real gateway: the
// period, query, marking and count rules on values in the page's own engine and zone, then the
// search as typed (with the page clock), the filters, the pages and a late answer (what the
// screen makes of the answers is in history-answers.test.mjs).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { frameKit, shown } from './frame-kit.mjs';
import { HISTORY, ZOEKEN, many, searches, view, conversations as fill } from './history-kit.mjs';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);
afterEach(() => suite.zolk.clearFaults());
const conversations = (list, texts) => fill(suite, list, texts);

test('the period bounds are inclusive local dates, from Monday, up to today', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const cases = [
    ['week on a Sunday', 'week', '2026-03-15T12:00:00+01:00', { van: '2026-03-09', tot: '2026-03-15' }],
    ['week on a Monday', 'week', '2026-03-09T08:00:00+01:00', { van: '2026-03-09', tot: '2026-03-09' }],
    ['week across the start of summer time', 'week', '2026-03-29T23:30:00+02:00', { van: '2026-03-23', tot: '2026-03-29' }],
    ['week just after midnight, when UTC is still on Sunday', 'week', '2026-03-30T00:05:00+02:00', { van: '2026-03-30', tot: '2026-03-30' }],
    ['week into the previous year', 'week', '2026-01-01T10:00:00+01:00', { van: '2025-12-29', tot: '2026-01-01' }],
    ['today', 'vandaag', '2026-03-30T00:05:00+02:00', { van: '2026-03-30', tot: '2026-03-30' }],
    ['month on its last day', 'maand', '2026-01-31T18:00:00+01:00', { van: '2026-01-01', tot: '2026-01-31' }],
    ['month on its first day', 'maand', '2026-03-01T00:00:00+01:00', { van: '2026-03-01', tot: '2026-03-01' }],
    ['year', 'jaar', '2026-10-25T03:30:00+01:00', { van: '2026-01-01', tot: '2026-10-25' }],
    ['year on New Year\'s Day', 'jaar', '2026-01-01T00:30:00+01:00', { van: '2026-01-01', tot: '2026-01-01' }],
    ['all dates', 'alles', '2026-03-15T12:00:00+01:00', {}],
    ['an unknown key', 'gisteren', '2026-03-15T12:00:00+01:00', {}],
  ];
  const got = await page.evaluate(async (list) => {
    const { periodeGrenzen } = await import('/words/dates.js');
    return list.map(([, key, at]) => periodeGrenzen(key, new Date(at)));
  }, cases);
  cases.forEach(([name, , , want], i) => assert.deepEqual(got[i], want, name));
});

test('the query string keeps its order, leaves out what is empty and cuts the term at 200 code points', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const sunday = '2026-03-15T12:00:00+01:00';
  const a199 = 'a'.repeat(199);
  const cases = [
    ['everything', { q: '  Zoë  Jansen ', ctype: 'intake', status: 'te_reviewen', periode: 'week', beforeId: 120, limit: 50 },
      'q=Zo%C3%AB++Jansen&ctype=intake&status=te_reviewen&van=2026-03-09&tot=2026-03-15&before_id=120&limit=50'],
    ['nothing but the page size', {}, 'limit=50'],
    ['a term of only blanks', { q: ' \t ' }, 'limit=50'],
    ['a blank becomes a plus', { q: 'twee woorden', limit: 10 }, 'q=twee+woorden&limit=10'],
    ['250 letters: the first 200', { q: 'x'.repeat(250) }, `q=${'x'.repeat(200)}&limit=50`],
    ['code points, not code units', { q: '😀'.repeat(201) }, `q=${encodeURIComponent('😀'.repeat(200))}&limit=50`],
    ['a blank at the cut is trimmed again', { q: `${a199} b` }, `q=${a199}&limit=50`],
    ['a cursor of 0 is sent', { beforeId: 0 }, 'before_id=0&limit=50'],
    ['a cursor as digits', { beforeId: '77' }, 'before_id=77&limit=50'],
    ...[-1, 2.5, '', null, 'x', true].map((c) => [`the cursor ${JSON.stringify(c)} is not`, { beforeId: c }, 'limit=50']),
    ['a period without bounds', { periode: 'alles', ctype: 'mdo' }, 'ctype=mdo&limit=50'],
  ];
  const got = await page.evaluate(async ([list, at]) => {
    const { zoekParams } = await import('/screens/history.js');
    return list.map(([, opties]) => zoekParams(opties, new Date(at)));
  }, [cases, sunday]);
  cases.forEach(([name, , want], i) => assert.equal(got[i], want, name));
});

test('hits are marked per piece, folded for case and accents, and every piece is escaped', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const cases = [
    ['an accent in the text only', 'Gesprek met Zoë', 'zoe', 'Gesprek met <mark>Zoë</mark>'],
    ['case and accent in the query', 'ZOE belt', 'Zoë', '<mark>ZOE</mark> belt'],
    ['a decomposed source is composed first', 'Zoe\u0308 en Zoë', 'zoë', '<mark>Zoë</mark> en <mark>Zoë</mark>'],
    ['a query of one letter marks nothing', 'Anna en Aad', 'a', 'Anna en Aad'],
    ['pieces of two or more', 'Anna en Aad', 'a en', 'Anna <mark>en</mark> Aad'],
    ['the longer term first, once', 'Annabel', 'an annabel', '<mark>Annabel</mark>'],
    ['an entity is never cut', 'Tom & Jerry', 'amp', 'Tom &amp; Jerry'],
    ['text that spells an entity', 'Tom &amp; Jerry', 'amp', 'Tom &amp;<mark>amp</mark>; Jerry'],
    ['markup in the text stays text', '<img src=x onerror=alert(1)> school', 'school img', '&lt;<mark>img</mark> src=x onerror=alert(1)&gt; <mark>school</mark>'],
    ['markup in the query brings none in', 'een mark hier', '<mark>', 'een <mark>mark</mark> hier'],
    ['no term at all', 'a < b', '', 'a &lt; b'],
    ['nothing to mark in nothing', null, 'zoe', ''],
  ];
  const got = await page.evaluate(async (list) => {
    const { markeer } = await import('/screens/history.js');
    return list.map(([, tekst, q]) => markeer(tekst, q));
  }, cases);
  cases.forEach(([name, , , want], i) => assert.equal(got[i], want, name));
});

test('the count line says how many, with a dot per thousand, or why none', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const cases = [
    [[0, '', false], 'Nog geen gesprekken'],
    [[0, '   ', false], 'Nog geen gesprekken'],
    [[0, 'jansen', false], 'Geen gesprekken gevonden'],
    [[0, '', true], 'Geen gesprekken gevonden'],
    [[1, '', false], '1 resultaat'],
    [[2, 'x', true], '2 resultaten'],
    [[1234, '', false], '1.234 resultaten'],
    [[1234567, '', false], '1.234.567 resultaten'],
  ];
  const got = await page.evaluate(async (list) => {
    const { resultaatTekst, PAGINA, PERIODES } = await import('/screens/history.js');
    return [list.map(([args]) => resultaatTekst(...args)), PAGINA, PERIODES.map((p) => `${p.key}:${p.label}`)];
  }, cases);
  assert.deepEqual(got, [cases.map(([, want]) => want), 50,
    ['alles:Alle datums', 'vandaag:Vandaag', 'week:Deze week', 'maand:Deze maand', 'jaar:Dit jaar']]);
});

test('typing searches once, 300 ms after the last key; Enter at once; the clear button starts over', async (t) => {
  await conversations([
    { id: 1, title: 'Intake mevrouw Jansen', status: 'te_reviewen', started_at: '2026-03-03T09:10:00+01:00', duration_sec: 1860 },
    { id: 2, title: 'MDO team Noord', status: 'goedgekeurd', started_at: '2026-03-02T11:00:00+01:00' },
  ]);
  let sent;
  const { page } = await frame(t, { ...HISTORY, clock: true, before: ({ page }) => { sent = searches(page); } });
  await shown(page, '.zoek-lijst .rij');
  assert.deepEqual([sent, (await view(page)).rows, (await view(page)).count], [['limit=50'], ['Intake mevrouw Jansen', 'MDO team Noord'], '2 resultaten']);

  await page.locator('#zoek-invoer').pressSequentially('jans');
  await settled(page);
  assert.equal((await view(page)).clear, true, 'the clear button shows with text in the field');
  await page.clock.runFor(299);
  await settled(page);
  assert.equal(sent.length, 1, 'not before 300 ms of rest');
  await page.clock.runFor(1);
  await eventually(() => sent.length === 2, { what: 'the search after the rest' });
  assert.equal(sent[1], 'q=jans&limit=50');
  await eventually(async () => (await view(page)).rows.length === 1);
  assert.deepEqual((await view(page)).rows, ['Intake mevrouw Jansen']);

  // Enter cancels the waiting timer and searches at once, once.
  await page.locator('#zoek-invoer').pressSequentially('en');
  await page.keyboard.press('Enter');
  await eventually(() => sent.length === 3, { what: 'the search on Enter' });
  await page.clock.runFor(1000);
  await settled(page);
  assert.deepEqual(sent.slice(2), ['q=jansen&limit=50']);

  await page.click('.zoek-wis');
  await eventually(() => sent.length === 4, { what: 'the search after clearing' });
  assert.equal(sent[3], 'limit=50');
  await eventually(async () => (await view(page)).rows.length === 2);
  assert.deepEqual([await page.evaluate(() => [document.activeElement.id, document.querySelector('#zoek-invoer').value]), (await view(page)).clear],
    [['zoek-invoer', ''], false]);
});

test('each filter and "Filters wissen" start one new search with the bounds of the page\'s day', async (t) => {
  await conversations([
    { id: 1, ctype: 'intake', title: 'Intake vandaag', status: 'te_reviewen', started_at: '2026-03-03T09:10:00+01:00' },
    { id: 2, ctype: 'mdo', title: 'MDO vorige week', status: 'goedgekeurd', started_at: '2026-02-24T11:00:00+01:00' },
  ]);
  const { page } = await frame(t, { ...HISTORY, clock: true, until: '.zoek-lijst .rij' });
  const sent = searches(page);
  const steps = [
    ['a type', () => page.selectOption('#zoek-type', 'intake'), 'ctype=intake&limit=50', ['Intake vandaag'], true],
    ['a status', () => page.selectOption('#zoek-status', 'te_reviewen'), 'ctype=intake&status=te_reviewen&limit=50', ['Intake vandaag'], true],
    ['this week, Monday to today', () => page.selectOption('#zoek-periode', 'week'), 'ctype=intake&status=te_reviewen&van=2026-03-02&tot=2026-03-03&limit=50', ['Intake vandaag'], true],
    ['wiped', () => page.click('.filters-wis'), 'limit=50', ['Intake vandaag', 'MDO vorige week'], false],
  ];
  for (const [name, act, query, rows, reset] of steps) {
    const before = sent.length;
    await act();
    await eventually(async () => sent.length === before + 1 && (await view(page)).rows.join() === rows.join(), { what: name });
    await page.clock.runFor(500);
    await settled(page);
    assert.deepEqual([sent.slice(before), (await view(page)).reset], [[query], reset], name);
  }
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#zoek-status option')].map((o) => o.textContent)),
    ['Alle statussen', 'Opname ontvangen', 'Wacht op verwerking', 'Verslag wordt gemaakt', 'Concept', 'Goedgekeurd', 'Verwerken mislukt']);
  assert.equal(await page.locator('#zoek-type option').count(), 18);
});

test('pages of 50: "Meer laden" says how many of how many, and the focus lands on the first new row', async (t) => {
  await conversations(many(120));
  const { page } = await frame(t, { ...HISTORY, until: '.meer-blok button' });
  const sent = searches(page);
  assert.deepEqual(await view(page), { count: '120 resultaten', rows: many(50).map((c) => c.title), more: 'Meer laden (50 van 120)', state: null, clear: false, reset: false });
  await page.evaluate(() => document.querySelector('.meer-blok').scrollIntoView({ block: 'end' }));
  await screenshots(page, 'gesprekken-meer');
  await page.click('.meer-blok button');
  await eventually(async () => (await view(page)).rows.length === 100, { what: 'the second page' });
  assert.deepEqual(sent, ['before_id=1050&limit=50']);
  assert.deepEqual([(await view(page)).more, await page.evaluate(() => [document.activeElement.closest('.rij').querySelector('.titel').textContent,
    document.activeElement.getAttribute('href')])], ['Meer laden (100 van 120)', ['Gesprek 51', '#/gesprek/1051']]);
  await page.click('.meer-blok button');
  await eventually(async () => (await view(page)).rows.length === 120, { what: 'the last page' });
  assert.deepEqual([(await view(page)).more, (await view(page)).count, sent.at(-1)], [null, '120 resultaten', 'before_id=1100&limit=50']);
});

test('an answer that comes late for an earlier search is dropped', async (t) => {
  await conversations([
    { id: 1, title: 'Eerste zoekterm', status: 'goedgekeurd', started_at: '2026-03-02T10:00:00+01:00' },
    { id: 2, title: 'Tweede zoekterm', status: 'goedgekeurd', started_at: '2026-03-01T10:00:00+01:00' },
  ]);
  const { page } = await frame(t, { ...HISTORY, until: '.zoek-lijst .rij' });
  await suite.zolk.fault({ route: ZOEKEN, hold: true, times: 1 });
  await page.fill('#zoek-invoer', 'eerste');
  await page.keyboard.press('Enter');
  await eventually(async () => (await suite.zolk.requests()).some((r) => r.path === ZOEKEN && r.query.includes('eerste')), { what: 'the held search' });
  await page.fill('#zoek-invoer', 'tweede');
  await page.keyboard.press('Enter');
  await eventually(async () => (await view(page)).rows.join() === 'Tweede zoekterm', { what: 'the newer answer' });
  // The late answer arrives at the page and is dropped there.
  const late = page.waitForResponse((r) => r.url().includes('q=eerste'));
  await suite.zolk.release();
  await late;
  await settled(page);
  assert.deepEqual([(await view(page)).rows, (await view(page)).count], [['Tweede zoekterm'], '1 resultaat']);
});
