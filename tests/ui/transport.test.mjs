// The page's transport through the real gateway of a paired tolmare-invoke to zolk-dev: what is
// sent and what arrives, the server's answers as errors, the revoked pairing, the event-stream
// ticket, file answers, and the start without a gateway.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, settled } from './harness.mjs';

const suite = browserSuite({ zolk: true });
afterEach(() => suite.zolk.clearFaults());

// A page with the transport started and loaded as window.m.
async function transport(t, options = {}) {
  const opened = await suite.open(t, '/__proef/leeg.html', options);
  await opened.page.evaluate(async () => {
    window.m = await import('/api.js');
    await window.m.initTransport();
  });
  return opened;
}

// The outcome of `script(m, arg)` in the page, with m the transport module, as plain data:
// {ok} or {message, name, status, detail, data}. The script's source runs as the harness's own
// evaluation, never as the page's.
const outcome = (page, script, arg) => page.evaluate(`(async (run, a) => {
  try {
    return { ok: await run(window.m, a) };
  } catch (e) {
    const out = { message: e.message, name: e.name };
    for (const k of ['status', 'detail', 'data']) if (k in e) out[k] = e[k];
    return out;
  }
})(${script.toString()}, ${JSON.stringify(arg ?? null)})`);

test('a call carries an empty bearer and the page version; the gateway puts in the device and its version', async (t) => {
  const { page } = await transport(t);
  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/api/v1/test/echo')) sent.push(r); });
  const answer = await outcome(page, (m) => m.api.post('/api/v1/test/echo/x?q=1', { titel: 'Intake' }));
  const browserSide = await sent.find((r) => r.method() === 'POST').allHeaders();
  assert.equal(browserSide.authorization.trim(), 'Bearer', 'the page sent a token');
  assert.equal(browserSide['x-tolmare-versie'], 'web-1.4');
  assert.equal(browserSide['content-type'], 'application/json');

  const arrived = Object.fromEntries(answer.ok.headers.map(([k, v]) => [k.toLowerCase(), v]));
  assert.match(arrived.authorization, /^Bearer \S{20,}$/);
  assert.equal(arrived['x-tolmare-versie'], 'app-1.2.4');
  assert.deepEqual([answer.ok.method, answer.ok.path, answer.ok.query, answer.ok.body], ['POST', '/api/v1/test/echo/x', 'q=1', '{"titel":"Intake"}']);

  const me = await outcome(page, (m) => m.api.get('/api/v1/me'));
  assert.deepEqual([me.ok.user_id, me.ok.device_name], [suite.zolk.pairing.user_id, 'Proefapparaat']);
  const methods = await outcome(page, async (m) => [
    (await m.api.get('/api/v1/test/echo')).method,
    (await m.api.put('/api/v1/test/echo')).body,
    (await m.api.del('/api/v1/test/echo')).body,
  ]);
  assert.deepEqual(methods.ok, ['GET', '{}', '']);
  // The gateway's secret path stays out of storage.
  assert.deepEqual(await page.evaluate(() => [localStorage.length, sessionStorage.length]), [0, 0]);
});

test('every answer that is not 2xx becomes an error with message, status, detail and data', async (t) => {
  const { page } = await transport(t);
  const route = '/api/v1/test/echo';
  const cases = [
    { name: 'a Dutch detail', fault: { status: 400, json: { detail: 'Titel ontbreekt', veld: 'titel' } },
      want: { message: 'Titel ontbreekt', status: 400, detail: 'Titel ontbreekt', data: { detail: 'Titel ontbreekt', veld: 'titel' } } },
    { name: 'a structured detail', fault: { status: 422, json: { detail: [{ loc: ['titel'] }] } },
      want: { message: 'Fout 422', status: 422, detail: [{ loc: ['titel'] }], data: { detail: [{ loc: ['titel'] }] } } },
    { name: 'an empty detail', fault: { status: 403, json: { detail: '  ' } },
      want: { message: 'Fout 403', status: 403, detail: '  ', data: { detail: '  ' } } },
    { name: 'a conflict with its code', fault: { status: 409, json: { detail: 'Er is een nieuwere versie.', code: 'revisie', revisie: 4 } },
      want: { message: 'Er is een nieuwere versie.', status: 409, detail: 'Er is een nieuwere versie.', data: { detail: 'Er is een nieuwere versie.', code: 'revisie', revisie: 4 } } },
    { name: 'plain text', fault: { status: 500, text: 'interne fout', content_type: 'text/plain; charset=utf-8' },
      want: { message: 'Fout 500', status: 500, data: 'interne fout' } },
    { name: 'JSON that does not parse keeps its status', fault: { status: 502, text: '<html>kapot' },
      want: { message: 'Fout 502', status: 502, data: '<html>kapot' } },
    { name: 'a JSON array', fault: { status: 418, json: ['x'] },
      want: { message: 'Fout 418', status: 418, data: ['x'] } },
  ];
  for (const c of cases) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route, ...c.fault });
    const got = await outcome(page, (m, r) => m.api.get(r), route);
    delete got.name;
    assert.deepEqual(got, c.want, c.name);
  }

  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route, status: 404, json: { detail: ' not FOUND ' } });
  assert.deepEqual(await outcome(page, (m, r) => m.api.get(r).catch((e) => [m.isOudeZolk(e), e.status]), route), { ok: [true, 404] });

  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route, text: 'hallo', content_type: 'text/plain' });
  assert.deepEqual(await outcome(page, (m, r) => m.api.get(r), route), { ok: 'hallo' });
  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route, text: '{"half":' });
  assert.equal((await outcome(page, (m, r) => m.api.get(r), route)).name, 'SyntaxError');

  // No answer at all: the gateway's own 502 counts as a Zolk that cannot be reached.
  const unreachable = await outcome(page, async (m) => {
    const { isNetwerkFout } = await import('/components/state-view.js');
    return m.api.get('/api/v1/test/hangup').catch((e) => [e.message, e.status, e.data, isNetwerkFout(e)]);
  });
  assert.deepEqual(unreachable.ok, ['Fout 502', 502, 'Zolk onbereikbaar', true]);
});

test('a 401 signs out and reloads; a refused sign-out stays with a retry, once per page', async (t) => {
  await suite.zolk.fault({ route: '/api/v1/me', status: 401, json: { detail: 'onbekend apparaat' } });
  const { page, bridge } = await transport(t, { bridge: { unpair: null } });
  bridge.refuse('unpair', 'Tolmare draait al in een ander venster.');
  // The transport reports a refused sign-out to its listener; the frame sets the one that draws it.
  await page.evaluate(async () => window.m.zetIngetrokkenLuisteraar((await import('/components/frame-bars.js')).toonAfmeldFout));
  await page.evaluate(() => { window.merkteken = 'nog hier'; document.getElementById('app').textContent = ''; });
  const first = await outcome(page, (m) => Promise.allSettled([m.api.get('/api/v1/me'), m.api.get('/api/v1/me')])
    .then((r) => r.map((x) => x.reason.message)));
  assert.deepEqual(first.ok, ['Koppeling verbroken', 'Koppeling verbroken']);
  await page.waitForSelector('#app .toestand');
  assert.deepEqual(await page.evaluate(() => [window.merkteken, sessionStorage.getItem('tolmare.ingetrokken'),
    document.querySelector('#app .toestand h2').textContent, document.querySelector('#app .toestand p').textContent,
    document.querySelector('#app .toestand button').textContent, window.m.auth.paired]),
  ['nog hier', '1', 'Dat lukte niet', 'Tolmare draait al in een ander venster.', 'Opnieuw proberen', true]);
  assert.equal(bridge.argsOf('unpair').length, 1);

  // Later 401s only reject.
  assert.equal((await outcome(page, (m) => m.api.get('/api/v1/me'))).message, 'Koppeling verbroken');
  assert.equal(bridge.argsOf('unpair').length, 1);

  // The retry runs the flow again; now the sign-out works and the page reloads.
  bridge.answer('unpair', null);
  await Promise.all([page.waitForEvent('load'), page.click('#app .toestand button')]);
  assert.deepEqual(await page.evaluate(() => [window.merkteken ?? null, sessionStorage.getItem('tolmare.ingetrokken')]), [null, '1']);
  assert.equal(bridge.argsOf('unpair').length, 2);
});

test('the event stream uses a ticket, falls back only for a server without one, and passes its events on', async (t) => {
  const { page } = await transport(t);
  const streams = [];
  page.on('request', (r) => { if (r.url().includes('/api/v1/events?')) streams.push(r.url().split('/api/v1/events')[1]); });
  const ticket = '/api/v1/events/ticket';
  const cases = [
    { name: 'a ticket needing encoding', fault: { route: ticket, json: { ticket: 'a+b/c=d&é' } }, want: '?ticket=a%2Bb%2Fc%3Dd%26%C3%A9' },
    { name: 'no ticket route (405)', fault: { route: ticket, status: 405, json: { detail: 'Method Not Allowed' } }, want: '?token=' },
    { name: 'no ticket route (404)', fault: { route: ticket, status: 404, json: { detail: 'Not Found' } }, want: '?token=' },
  ];
  for (const c of cases) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault(c.fault);
    streams.length = 0;
    const opened = await outcome(page, (m) => m.api.events(() => {}).then((s) => { s.close(); return s.url.split('/api/v1/events')[1]; }));
    assert.equal(opened.ok, c.want, c.name);
  }

  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route: ticket, status: 503, json: { detail: 'Even niet' } });
  streams.length = 0;
  assert.deepEqual(await outcome(page, (m) => m.api.events(() => {}).then(() => 'open', (e) => [e.message, e.status])), { ok: ['Even niet', 503] });
  assert.deepEqual(streams, []);

  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route: ticket, json: { ticket: 't1' } });
  await suite.zolk.fault({
    route: '/api/v1/events', content_type: 'text/event-stream',
    text: 'event: hello\ndata: {"versie":"2.4.0"}\n\nevent: other\ndata: {}\n\nevent: job\ndata: {"conversation_id":7,"state":"klaar","title":"Intake"}\n\nevent: progress\ndata: kapot\n\n',
  });
  const events = await outcome(page, (m) => new Promise((resolve) => {
    const seen = [];
    m.api.events((name, data) => {
      seen.push([name, data]);
      if (name === 'job') setTimeout(() => resolve(seen), 100);
    }).then((s) => { window.bron = s; });
  }).then((seen) => { window.bron.close(); return seen; }));
  assert.deepEqual(events.ok, [['hello', { versie: '2.4.0' }], ['job', { conversation_id: 7, state: 'klaar', title: 'Intake' }]]);
});

test('file answers: the name from its header, and a JSON answer is an old server', async (t) => {
  const { page } = await transport(t);
  const route = '/api/v1/test/echo';
  await suite.zolk.fault({ route, text: '%PDF-1.7 inhoud', content_type: 'application/pdf',
    headers: [['X-Tolmare-Bestandsnaam', encodeURIComponent('Verslag/intake "Jan".pdf')]] });
  const file = await outcome(page, async (m, r) => {
    const f = await m.apiBestand(r, { format: 'pdf' });
    return [f.naam, f.type, await f.blob.text()];
  }, route);
  assert.deepEqual(file.ok, ['Verslagintake Jan.pdf', 'application/pdf', '%PDF-1.7 inhoud']);
  const arrived = (await suite.zolk.requests()).filter((r) => r.path === route).at(-1);
  assert.equal(arrived.method, 'POST');

  await suite.zolk.clearFaults();
  const old = await outcome(page, (m, r) => m.apiBestand(r, { format: 'pdf' }).catch((e) => [e.message, e.status, e.data, e.verouderd]), route);
  assert.deepEqual(old.ok, ['Deze Zolk kan dit bestandsformaat nog niet maken — werk de Zolk bij.', 200, null, true]);

  await suite.zolk.fault({ route, status: 500, text: 'stuk', content_type: 'application/json' });
  const broken = await outcome(page, (m, r) => m.apiBestand(r).catch((e) => [e.message, e.status, e.data]), route);
  assert.deepEqual(broken.ok, ['Fout 500', 500, null]);
});

test('the probe, the commands, pairing and signing out go through the bridge', async (t) => {
  const { page, bridge } = await transport(t);
  assert.deepEqual(await outcome(page, (m) => m.verbinding()), { ok: { verbonden: true, route: 'LAN' } });

  bridge.refuse('exporteer_opname', 'ongeldige opname-id');
  bridge.refuse('stil', { zonder: 'tekst' });
  const refusals = await outcome(page, (m) => Promise.all([
    m.invoke('exporteer_opname', { localId: '../x' }).catch((e) => e.message),
    m.invoke('stil').catch((e) => e.message),
  ]));
  assert.deepEqual(refusals.ok, ['ongeldige opname-id', 'native fout (stil)']);

  bridge.refuse('unpair', 'Er loopt een opname.');
  assert.deepEqual(await outcome(page, async (m) => [await m.signOut(), m.auth.paired, m.auth.base !== null]), { ok: [false, true, true] });
  bridge.answer('unpair', null);
  assert.deepEqual(await outcome(page, async (m) => [await m.signOut(), m.auth.paired, m.auth.base]), { ok: [true, false, null] });
  assert.equal((await outcome(page, (m) => m.api.get('/api/v1/me'))).message, 'De verbinding met de Zolk start nog op — probeer het zo opnieuw.');

  bridge.answer('pair', { user_id: 3, base_url: 'https://zolk.local:8443', device_name: 'Laptop', route: 'LAN' });
  bridge.refuse('is_paired', 'sleutelbos op slot');
  const failedStart = await outcome(page, async (m) => [await m.api.pairNative('https://zolk.local:8443', '123456', 'Laptop'), m.auth.paired]);
  assert.deepEqual(failedStart.ok, [{ user_id: 3, base_url: 'https://zolk.local:8443', device_name: 'Laptop', route: 'LAN' }, false]);
  bridge.answer('is_paired', true);
  await outcome(page, (m) => m.api.pairNative('', '654321', 'Laptop', 'AB12', 'https://relay.example'));
  assert.deepEqual(bridge.argsOf('pair'), [
    { code: '123456', deviceName: 'Laptop', baseUrl: 'https://zolk.local:8443', relayUrl: null, fingerprint: '' },
    { code: '654321', deviceName: 'Laptop', baseUrl: null, relayUrl: 'https://relay.example', fingerprint: 'AB12' },
  ]);
  assert.equal((await outcome(page, (m) => m.api.get('/api/v1/me'))).ok.device_name, 'Proefapparaat');
  bridge.refuse('pair', 'De koppelcode is al gebruikt.');
  assert.equal((await outcome(page, (m) => m.api.pairNative('', '1', 'x'))).message, 'De koppelcode is al gebruikt.');

  bridge.answer('app_versie', (args, n) => (n === 0 ? ' ' : ' 1.2.4 '));
  assert.deepEqual(await outcome(page, async (m) => [await m.appVersie(), await m.appVersie(), await m.appVersie(),
    m.zolkVersie({ zolk_versie: ' 2.4.0 ' }), m.zolkVersie({ zolk_versie: 7 }), m.DEFAULT_ZOLK_URL]),
  { ok: [null, '1.2.4', '1.2.4', '2.4.0', null, 'https://zolk.local:8443'] });
  assert.equal(bridge.argsOf('app_versie').length, 2);
});

test('without a gateway the start asks ten times, 300 ms apart, and calls then say it is starting', async (t) => {
  const { page, bridge } = await suite.open(t, '/__proef/leeg.html', { clock: true, bridge: { is_paired: true, proxy_base: null } });
  await page.evaluate(() => {
    localStorage.setItem('tolmare.token', 'oud');
    localStorage.setItem('tolmare.base', 'http://elders');
    window.start = import('/api.js').then((m) => { window.m = m; return m.initTransport(); }).then(() => 'klaar');
  });
  const asked = () => bridge.argsOf('proxy_base').length;
  for (let n = 1; n <= 10; n++) {
    await eventually(() => asked() === n, { what: `vraag ${n}` });
    await settled(page);
    if (n === 10) break;
    await page.clock.runFor(299);
    await settled(page);
    assert.equal(asked(), n, 'asked again before 300 ms');
    await page.clock.runFor(1);
  }
  assert.equal(await page.evaluate(() => window.start), 'klaar');
  assert.equal(asked(), 10);
  assert.deepEqual(await page.evaluate(() => [localStorage.length, window.m.auth.paired, window.m.auth.base]), [0, true, null]);
  const calls = await outcome(page, (m) => Promise.all([
    m.api.get('/api/v1/me').catch((e) => [e.message, 'status' in e]),
    m.apiBestand('/api/v1/x', {}).catch((e) => e.message),
    m.api.events(() => {}).catch((e) => e.message),
    m.verbinding(),
  ]));
  assert.deepEqual(calls.ok, [
    ['De verbinding met de Zolk start nog op — probeer het zo opnieuw.', false],
    'De verbinding met de Zolk start nog op — probeer het zo opnieuw.',
    'verbindingslaag nog niet klaar',
    null,
  ]);
});

test('a base with trailing slashes is used without them, and kept once known', async (t) => {
  const { page, bridge } = await transport(t, { bridge: { proxy_base: `${suite.zolk.proxyBase}//` } });
  assert.equal(await page.evaluate(() => window.m.auth.base), suite.zolk.proxyBase);
  assert.equal((await outcome(page, (m) => m.api.get('/api/v1/test/echo'))).ok.path, '/api/v1/test/echo');
  await page.evaluate(() => window.m.initTransport());
  assert.deepEqual([bridge.argsOf('is_paired').length, bridge.argsOf('proxy_base').length], [2, 1]);
  assert.deepEqual(await page.evaluate(() => { window.m.auth.token = 'geheim'; return window.m.auth.token; }), '');
});
