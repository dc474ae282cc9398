// What the history makes of the Zolk's answers, in the frame through the real gateway: a Zolk
// without search, failed and unreachable searches with their retries, no results, the rows with
// their snippets and links, and the last search kept across a visit to a conversation.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots } from './harness.mjs';
import { frameKit, hash, rendered, shown, withCtx } from './frame-kit.mjs';
import { HISTORY, ZOEKEN, many, searches, view, conversations as fill } from './history-kit.mjs';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);
afterEach(() => suite.zolk.clearFaults());
const conversations = (list, texts) => fill(suite, list, texts);

test('without search the plain list stands in and says so; a failing capabilities request still searches', async (t) => {
  await conversations([
    { id: 1, title: 'Intake Jansen', status: 'te_reviewen', started_at: '2026-03-02T10:00:00+01:00' },
    { id: 2, title: 'MDO Noord', status: 'goedgekeurd', started_at: '2026-03-01T10:00:00+01:00' },
  ]);
  const cases = [
    { name: 'a Zolk that does not know the route', fault: { status: 404, json: { detail: 'Not Found' } }, searches: false },
    { name: 'a Zolk whose capabilities fail otherwise', fault: { status: 500, json: { detail: 'stuk' } }, searches: true },
    { name: 'a Zolk that says it cannot search', fault: { json: { search: false } }, searches: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      await suite.zolk.clearFaults();
      await suite.zolk.fault({ route: '/api/v1/capabilities', ...c.fault });
      await suite.zolk.clearRequests();
      const { page } = await frame(t, { ...HISTORY, until: '.zoek-lijst .rij' });
      // The searches, and the lists asked with a term (the frame asks the plain list for its title count).
      const lists = [];
      page.on('request', (r) => {
        const u = new URL(r.url());
        if ((u.pathname.endsWith('/api/v1/conversations') && u.search) || u.pathname.endsWith(ZOEKEN)) lists.push(u.pathname.split('/').pop() + u.search);
      });
      await page.fill('#zoek-invoer', ' Jansen ');
      await page.keyboard.press('Enter');
      await eventually(async () => (await view(page)).rows.length === 1, { what: 'the result' });
      const asked = (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/capabilities').length;
      assert.equal(asked, 1, 'asked once per screen');
      // On a busy machine the fill's 300 ms timer may run out before the Enter arrives, which
      // asks the same thing twice: what counts here is which route was asked.
      lists.splice(0, lists.length, ...new Set(lists));
      if (c.searches) {
        assert.deepEqual([lists, (await view(page)).count], [['zoeken?q=Jansen&limit=50'], '1 resultaat']);
      } else {
        assert.deepEqual([lists, (await view(page)).count, (await view(page)).more],
          [['conversations?q=Jansen'], '1 getoond — filteren en verder zoeken vraagt een nieuwere Zolk', null]);
      }
    });
  }
});

test('a failed first page, a failed "Meer laden" and an unreachable Zolk each say so and retry', async (t) => {
  await conversations(many(60));
  const { page } = await frame(t, { ...HISTORY, until: '.meer-blok button' });
  const search = async (term) => { await page.fill('#zoek-invoer', term); await page.keyboard.press('Enter'); };
  const cases = [
    { name: 'a first page', fault: { status: 500, json: { detail: 'De <b>index</b> is kapot.' } }, act: () => search('gesprek'),
      want: { count: '', state: 'Zoeken lukte niet De <b>index</b> is kapot. Je gesprekken op de Zolk zijn niet aangeraakt. Opnieuw proberen', rows: 0 },
      after: 50, shot: 'gesprekken-fout' },
    { name: 'the Zolk unreachable', fault: { status: 502, text: 'Zolk onbereikbaar' }, act: () => search('gesprek'),
      want: { count: '', state: 'Geen verbinding met de Zolk Geen verbinding met de Zolk. Wat je hier ziet is de laatst bekende stand. Opnieuw verbinden', rows: 0 },
      after: 50, shot: 'gesprekken-geen-verbinding' },
    { name: '"Meer laden"', fault: { status: 500, json: { detail: 'Even niet.' } }, act: () => page.click('.meer-blok button'),
      want: { count: '60 resultaten', state: 'Meer laden lukte niet Even niet. Je gesprekken op de Zolk zijn niet aangeraakt. Opnieuw proberen', rows: 50 },
      after: 60 },
  ];
  for (const c of cases) {
    await suite.zolk.fault({ route: ZOEKEN, ...c.fault });
    await c.act();
    await eventually(async () => (await view(page)).state !== null, { what: c.name });
    const seen = await view(page);
    assert.deepEqual({ count: seen.count, state: seen.state, rows: seen.rows.length }, c.want, c.name);
    assert.equal(await page.locator('.zoek-uitslag b, .meer-blok b').count(), 0, 'the detail is text');
    if (c.shot) await screenshots(page, c.shot);
    await suite.zolk.clearFaults();
    await page.click('.zoek-uitslag .toestand button, .meer-blok .toestand button');
    await eventually(async () => (await view(page)).rows.length === c.after && (await view(page)).state === null, { what: `the retry of ${c.name}` });
  }
});

test('no results: an invitation without a term, a hint with one', async (t) => {
  await conversations([]);
  const { page } = await frame(t, { ...HISTORY, until: '.zoek-uitslag .toestand' });
  assert.deepEqual([(await view(page)).count, (await view(page)).state], ['Nog geen gesprekken', 'Begin je eerste gesprek via Nieuw gesprek.']);
  await screenshots(page, 'gesprekken-leeg');
  await page.fill('#zoek-invoer', 'jansen');
  await page.keyboard.press('Enter');
  await eventually(async () => (await view(page)).count === 'Geen gesprekken gevonden');
  assert.equal((await view(page)).state, 'Probeer een ander woord of zet een filter uit.');
  await screenshots(page, 'gesprekken-niets-gevonden');
  await page.click('.pagina-kop .knop.primair');
  await eventually(async () => (await rendered(page)).at(-1) === 'voorbereiden', { what: '"Nieuw gesprek"' });
});

test('a row: its meta line and status, a snippet with its hits, server markup as text, a link by status', async (t) => {
  await conversations([
    { id: 41, title: 'Intake <b>Zoë</b> de Wit', status: 'te_reviewen', started_at: '2026-03-03T09:10:00+01:00', duration_sec: 1860 },
    { id: 42, title: 'Evaluatie Zoe', status: 'goedgekeurd', started_at: '2026-03-02T16:05:00+01:00', duration_sec: 3600 },
    { id: 43, title: '', status: 'verwerken', started_at: '2026-02-20T08:00:00+01:00' },
    { id: 44, title: 'Zoë zonder start', status: 'onbekend_ding' },
  ], { 41: 'Moeder zegt dat <img src=x onerror=alert(1)> Zoë goed slaapt & eet.', 43: 'Zoe en haar broer.' });
  const { page } = await frame(t, { ...HISTORY, clock: true, until: '.zoek-lijst .rij' });
  await page.fill('#zoek-invoer', 'zoe');
  await page.keyboard.press('Enter');
  await eventually(async () => (await view(page)).count === '4 resultaten');
  const rows = await page.evaluate(() => [...document.querySelectorAll('.zoek-lijst .rij')].map((r) => [
    r.querySelector('.titel').textContent, r.querySelector('.meta').textContent.replace(/\s+/g, ' ').trim(),
    r.querySelector('.meta .status-stip, .meta .draait')?.getAttribute('class') ?? null,
    r.querySelector('.snippet')?.innerHTML ?? null, r.querySelector('.actie a').textContent, r.querySelector('.actie a').getAttribute('href')]));
  assert.deepEqual(rows, [
    ['Intake <b>Zoë</b> de Wit', 'Vandaag · 09:10 · 31 min · Concept', 'status-stip concept',
      'Moeder zegt dat &lt;img src=x onerror=alert(1)&gt; <mark>Zoë</mark> goed slaapt &amp; eet.', 'Nakijken', '#/gesprek/41'],
    ['Evaluatie Zoe', 'Gisteren · 16:05 · 1 u · Goedgekeurd', 'status-stip klaar', null, 'Openen', '#/gesprek/42'],
    ['Gesprek', `${await page.evaluate(() => new Date('2026-02-20T08:00:00+01:00').toLocaleDateString('nl-NL', { day: 'numeric', month: 'long' }))} · 08:00 · Verslag wordt gemaakt`,
      'icon draait', '<mark>Zoe</mark> en haar broer.', 'Bekijken', '#/gesprek/43'],
    ['Zoë zonder start', '— · — · onbekend_ding', 'status-stip wacht', null, 'Bekijken', '#/gesprek/44'],
  ]);
  assert.equal(await page.locator('.zoek-lijst img, .zoek-lijst .titel b').count(), 0);
  await screenshots(page, 'gesprekken-resultaten');

  // A row opens its conversation from anywhere but another control, remembering where it came from.
  for (const target of ['.zoek-lijst .rij:nth-child(2) .meta', '.zoek-lijst .rij:nth-child(2) .actie a']) {
    await page.click(target);
    await eventually(async () => (await rendered(page)).at(-1) === 'gesprek 42', { what: target });
    assert.deepEqual([await hash(page), await withCtx(page, (ctx) => ctx.herkomst)], ['#/gesprek/42', 'gesprekken']);
    await page.evaluate(() => { location.hash = '#/gesprekken'; });
    await shown(page, '.zoek-lijst .rij');
  }
});

test('the last search comes back after a visit to a conversation, and is gone after a reload', async (t) => {
  await conversations([
    { id: 1, ctype: 'intake', title: 'Intake Jansen', status: 'te_reviewen', started_at: '2026-03-02T10:00:00+01:00' },
    { id: 2, ctype: 'mdo', title: 'MDO Jansen', status: 'goedgekeurd', started_at: '2026-03-01T10:00:00+01:00' },
  ]);
  const { page } = await frame(t, { ...HISTORY, until: '.zoek-lijst .rij' });
  await page.fill('#zoek-invoer', 'jansen');
  await page.selectOption('#zoek-type', 'intake');
  await eventually(async () => (await view(page)).rows.join() === 'Intake Jansen');
  await page.click('.zoek-lijst .rij .titel');
  await eventually(async () => (await rendered(page)).at(-1) === 'gesprek 1');
  const sent = searches(page);
  await page.evaluate(() => { location.hash = '#/gesprekken'; });
  await eventually(async () => (await view(page)).rows.join() === 'Intake Jansen', { what: 'the history again' });
  assert.deepEqual([await page.evaluate(() => [document.querySelector('#zoek-invoer').value, document.querySelector('#zoek-type').value]),
    sent, (await view(page)).clear, (await view(page)).reset], [['jansen', 'intake'], ['q=jansen&ctype=intake&limit=50'], true, true]);
  await page.reload();
  await shown(page, '.zoek-lijst .rij:nth-child(2)');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#zoek-invoer').value, document.querySelector('#zoek-type').value]), ['', '']);
});
