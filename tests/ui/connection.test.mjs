// The connection state and the event stream through the real gateway of a paired tolmare-invoke
// to zolk-dev: "hello", the stream's end, the ticket's refusals and its fallback, the retry
// timing on the page clock, offline and online. The gateway's probe always finds zolk-dev, so
// the probe's other answers are scripted in the browser.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, ORIGIN, screenshots, settled } from './harness.mjs';

const suite = browserSuite({ zolk: true });
afterEach(async () => {
  await suite.zolk.clearFaults();
  await suite.zolk.control('DELETE', '/__zolk/events');
});

// A page with the transport started, the connection state as window.c, every status it told
// in window.statussen, the retry delays it scheduled in window.gepland, and a status button
// (with the organisation's name) in #main. `probe.answer` is what the gateway's probe answers:
// an object, or 'weg' for no answer.
async function verbinding(t, options = {}) {
  const opened = await suite.open(t, '/__proef/leeg.html', { clock: true, ...options });
  const probe = { answer: null, asked: 0 };
  await opened.page.route(`${suite.zolk.proxyBase}/__tolmare/verbinding`, (route) => {
    probe.asked += 1;
    if (probe.answer === null) return route.continue();
    if (probe.answer === 'weg') return route.abort();
    return route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': ORIGIN },
      body: JSON.stringify(probe.answer) });
  });
  await opened.page.evaluate(async () => {
    const eigen = window.setTimeout;
    window.gepland = [];
    window.setTimeout = (fn, ms, ...rest) => {
      if (ms >= 5000) window.gepland.push(ms);
      return eigen(fn, ms, ...rest);
    };
    const api = await import('/api.js');
    await api.initTransport();
    window.c = await import('/state/connection.js');
    const { verbindingsKnop } = await import('/components/connection-status.js');
    window.statussen = [];
    window.c.abonneer((s) => window.statussen.push(s));
    document.getElementById('main').append(verbindingsKnop({ organisatie: 'Zorggroep <b>De Linde</b>' }));
  });
  const status = () => opened.page.evaluate(() => window.c.verbindingsStatus());
  const until = (want) => eventually(async () => (await status()) === want, { what: `status ${want}` });
  return { ...opened, probe, status, until };
}

const button = (page) => page.evaluate(() => {
  const k = document.querySelector('.verbinding-knop');
  return [k.querySelector('.regel1').textContent, k.querySelector('.regel2').textContent,
    ['niet-verbonden', 'onbekend'].filter((c) => k.classList.contains(c)).join(' '), k.getAttribute('aria-label')];
});

test('connected needs a live stream and a probe that names a route; revoked is final', async (t) => {
  const { page, probe, status, until } = await verbinding(t);
  assert.deepEqual(await button(page), ['Verbinding controleren', 'Zorggroep <b>De Linde</b>', 'onbekend', 'Verbinding: Verbinding controleren. Details bekijken']);
  const stapjes = [
    { name: 'the probe answers LAN before the stream lives', act: async () => {
      probe.answer = { verbonden: true, route: 'LAN' };
      await page.evaluate(() => window.c.startRoutePoll());
    }, want: 'verbinden' },
    { name: 'hello arrives', act: () => page.evaluate(() => window.c.openSse()), want: 'lokaal' },
    { name: 'the probe says no route answers, while the stream stays open', act: async () => {
      probe.answer = { verbonden: false, route: null };
      await page.clock.runFor(15000);
    }, want: 'niet_verbonden' },
    { name: 'the next probe answers relay', act: async () => {
      probe.answer = { verbonden: true, route: 'relay' };
      await page.clock.runFor(15000);
    }, want: 'op_afstand' },
    { name: 'the probe gets no answer', act: async () => {
      probe.answer = 'weg';
      await page.clock.runFor(15000);
    }, want: 'verbinden' },
    { name: 'the probe answers LAN again', act: async () => {
      probe.answer = null;
      await page.clock.runFor(15000);
    }, want: 'lokaal' },
    { name: 'the stream ends', act: () => suite.zolk.control('DELETE', '/__zolk/events'), want: 'niet_verbonden' },
    { name: 'the retry after 5 s finds the stream again', act: async () => {
      await eventually(() => page.evaluate(() => window.gepland.length === 1), { what: 'the retry' });
      await page.clock.runFor(5000);
    }, want: 'lokaal' },
    { name: 'the pairing is revoked', act: () => page.evaluate(() => window.c.zetIngetrokken()), want: 'ingetrokken' },
    { name: 'neither a probe nor a new hello leaves it', act: async () => {
      await page.clock.runFor(15000);
      await page.evaluate(() => window.c.openSse());
      await eventually(async () => (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/events').length >= 3);
      await settled(page);
    }, want: 'ingetrokken' },
  ];
  const labels = {
    verbinden: ['Verbinden…', 'onbekend'], lokaal: ['Verbonden in de praktijk', ''], op_afstand: ['Verbonden op afstand', ''],
    niet_verbonden: ['Geen verbinding met de Zolk', 'niet-verbonden'], ingetrokken: ['Koppeling ingetrokken', 'niet-verbonden'],
  };
  for (const s of stapjes) {
    await s.act();
    if (s.want === 'ingetrokken' && s.name.startsWith('neither')) assert.equal(await status(), 'ingetrokken', s.name);
    else await until(s.want);
    const [label, cls] = labels[s.want];
    assert.deepEqual(await button(page), [label, 'Zorggroep <b>De Linde</b>', cls, `Verbinding: ${label}. Details bekijken`], s.name);
  }
  assert.deepEqual(await page.evaluate(() => window.statussen),
    ['onbekend', 'verbinden', 'lokaal', 'niet_verbonden', 'op_afstand', 'verbinden', 'lokaal', 'niet_verbonden', 'lokaal', 'ingetrokken']);
  assert.equal(await page.evaluate(() => window.c.routeVanProbe()), 'LAN');
  assert.equal(probe.asked, 6, 'a probe more or less than one per 15 s');
});

test('failed tickets: the second failure is a fact, and retries wait 5, 10, 20, then 30 s', async (t) => {
  await suite.zolk.fault({ route: '/api/v1/events/ticket', status: 503, json: { detail: 'Even niet' } });
  const { page, status } = await verbinding(t);
  const tickets = async () => (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/events/ticket').length;
  await suite.zolk.clearRequests();
  await page.evaluate(() => window.c.openSse());
  const waits = [5000, 10000, 20000, 30000, 30000];
  for (let n = 1; n <= waits.length; n++) {
    await eventually(() => page.evaluate((k) => window.gepland.length === k, n), { what: `retry ${n}` });
    assert.equal(await status(), n === 1 ? 'onbekend' : 'niet_verbonden', `after failure ${n}`);
    await page.clock.runFor(waits[n - 1] - 1);
    await settled(page);
    assert.equal(await tickets(), n, `asked again before ${waits[n - 1]} ms`);
    await page.clock.runFor(1);
    await eventually(async () => (await tickets()) === n + 1, { what: `ticket ${n + 1}` });
  }
  await eventually(() => page.evaluate(() => window.gepland.length === 6));
  assert.deepEqual(await page.evaluate(() => window.gepland), [...waits, 30000]);
  assert.deepEqual(await page.evaluate(() => window.statussen), ['onbekend', 'niet_verbonden']);

  // Once the server answers again the stream lives, and the next loss starts again at 5 s.
  await suite.zolk.clearFaults();
  await page.clock.runFor(30000);
  await page.evaluate(() => window.c.startRoutePoll());
  await eventually(async () => (await status()) === 'lokaal');
  await suite.zolk.control('DELETE', '/__zolk/events');
  await eventually(() => page.evaluate(() => window.gepland.length === 7));
  assert.equal(await page.evaluate(() => window.gepland.at(-1)), 5000);
});

test('a server without tickets gets the old form of the stream, once per opening', async (t) => {
  const cases = [
    { name: '404', fault: { status: 404, json: { detail: 'Not Found' } } },
    { name: '405', fault: { status: 405, json: { detail: 'Method Not Allowed' } } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      await suite.zolk.clearFaults();
      await suite.zolk.fault({ route: '/api/v1/events/ticket', ...c.fault });
      const { page, until } = await verbinding(t);
      const streams = [];
      page.on('request', (r) => { if (r.url().includes('/api/v1/events?')) streams.push(r.url().split('/api/v1/events')[1]); });
      await page.evaluate(() => window.c.startRoutePoll());
      await until('verbinden');
      await page.evaluate(() => window.c.openSse());
      await until('lokaal');
      assert.deepEqual(streams, ['?token=']);
    });
  }

  // Two openings at once make one ticket call.
  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route: '/api/v1/events/ticket', hold: true, times: 1, json: { ticket: 'x' } });
  const { page } = await verbinding(t);
  await suite.zolk.clearRequests();
  await page.evaluate(() => { window.c.openSse(); window.c.openSse(); });
  await eventually(async () => (await suite.zolk.requests()).some((r) => r.path === '/api/v1/events/ticket'));
  await suite.zolk.release();
  await eventually(() => page.evaluate(() => window.gepland.length === 1), { what: 'the retry of the refused ticket' });
  assert.equal((await suite.zolk.requests()).filter((r) => r.path === '/api/v1/events/ticket').length, 1);
});

test('offline shows the loss at once; online opens the stream again', async (t) => {
  const { page, context, until } = await verbinding(t);
  await page.evaluate(() => { window.c.startRoutePoll(); window.c.openSse(); });
  await until('lokaal');
  await context.setOffline(true);
  await until('niet_verbonden');
  await screenshots(page, 'knop-niet-verbonden', { sizes: [{ width: 900, height: 560 }] });
  await suite.zolk.clearRequests();
  await context.setOffline(false);
  await until('lokaal');
  assert.equal((await suite.zolk.requests()).filter((r) => r.path === '/api/v1/events/ticket').length, 1);
  assert.deepEqual(await page.evaluate(() => window.statussen), ['onbekend', 'verbinden', 'lokaal', 'niet_verbonden', 'lokaal']);
});

test('a subscriber that throws is logged and stops neither the others nor the stream', async (t) => {
  const { page, until } = await verbinding(t);
  const logged = [];
  page.on('console', (m) => { if (m.type() === 'error') logged.push(m.text()); });
  await page.evaluate(() => {
    window.gezien = [];
    window.c.abonneer(() => { throw new Error('kapotte abonnee'); });
    window.c.opEvent(() => { throw new Error('kapotte luisteraar'); });
    window.c.opEvent((naam, data) => window.gezien.push([naam, data]));
    window.c.opProbe(() => { throw new Error('kapotte probe'); });
    window.c.startRoutePoll();
    window.c.openSse();
  });
  await until('lokaal');
  await suite.zolk.push('job', { conversation_id: 7, state: 'klaar', title: 'Intake' });
  await eventually(() => page.evaluate(() => window.gezien.length === 2));
  assert.deepEqual(await page.evaluate(() => window.gezien), [['hello', {}], ['job', { conversation_id: 7, state: 'klaar', title: 'Intake' }]]);
  assert.ok(logged.some((l) => l.includes('kapotte abonnee')) && logged.some((l) => l.includes('kapotte luisteraar')), logged.join('\n'));
  // A subscriber added later hears the current status at once.
  assert.equal(await page.evaluate(() => new Promise((r) => { window.c.abonneer(r); })), 'lokaal');
});
