// The settings in the frame, against zolk-dev through the real gateway and with Chromium's fake
// microphone: the connection row per status and its check, the route sheet, the microphone list
// and test, and the way in through the top bar's connection button (the rest of the screen is
// in settings-device.test.mjs).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, MIDDLE, NARROW, screenshots, settled, WIDE } from './harness.mjs';
import { frameKit, rendered, shown, toasts } from './frame-kit.mjs';
import { RELAY, SETTINGS, again, clearToasts, organisation } from './settings-kit.mjs';

const FAKE_MIC = ['--use-fake-device-for-media-stream'];
const suite = browserSuite({ zolk: true, args: FAKE_MIC });
const frame = frameKit(suite);
afterEach(() => suite.zolk.clearFaults());


const connectionRow = (page) => page.evaluate(() => {
  const r = document.getElementById('verbinding-rij');
  return [r.querySelector('.instelling-titel').textContent, r.querySelector('.verbinding-stand .status-stip').className,
    r.querySelector('.verbinding-stand').textContent, r.querySelector('.instelling-sub').textContent];
});

// Every microphone request of the page is kept, with the device it asked for.
const watchMicrophone = ({ page }) => page.addInitScript(() => {
  const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  window.proefVragen = [];
  window.proefStromen = [];
  navigator.mediaDevices.getUserMedia = async (c) => {
    window.proefVragen.push((c && c.audio && c.audio.deviceId && c.audio.deviceId.exact) || null);
    const s = await real(c);
    window.proefStromen.push(s);
    return s;
  };
});
const streamsLive = (page) => page.evaluate(() => window.proefStromen.filter((s) => s.getTracks().some((tr) => tr.readyState === 'live')).length);
const meterWidth = (page) => page.evaluate(() => parseFloat(document.querySelector('.meter > span').style.width || '0'));

test('the connection row follows the connection state, titled by the organisation', async (t) => {
  let probe = { verbonden: true, route: 'LAN' };
  const { page, context } = await frame(t, { ...SETTINGS, clock: true, organisatie: 'Zorggroep <b>De Linde</b>',
    probe: (route) => route.fulfill({ json: probe }) });
  const steps = [
    ['in the practice', null, ['status-stip klaar', 'Verbonden', 'Verbonden in de praktijk met jullie Zolk'], 'instellingen'],
    ['remote', async () => { probe = { verbonden: true, route: 'relay' }; await page.clock.runFor(15000); },
      ['status-stip klaar', 'Verbonden', 'Verbonden op afstand met jullie Zolk']],
    ['not connected', () => context.setOffline(true),
      ['status-stip fout', 'Geen verbinding', 'De Zolk is nu niet bereikbaar. Tolmare probeert het vanzelf opnieuw.'], 'instellingen-geen-verbinding'],
    ['back', () => context.setOffline(false), ['status-stip klaar', 'Verbonden', 'Verbonden op afstand met jullie Zolk']],
    ['revoked', () => page.evaluate(() => import('/state/connection.js').then((m) => m.zetIngetrokken())),
      ['status-stip fout', 'Verbinden…', 'Verbinding wordt opgebouwd.']],
  ];
  for (const [name, act, want, shot] of steps) {
    if (act) await act();
    await eventually(async () => (await connectionRow(page)).slice(1).join('|') === want.join('|'), { what: name });
    assert.deepEqual(await connectionRow(page), ['Zorggroep <b>De Linde</b>', ...want], name);
    if (shot) await screenshots(page, shot, { fullPage: true });
  }
  assert.equal(await page.locator('.instelling-titel b').count(), 0);
});

test('while the stream is not up yet the row waits, and without an organisation name it says "Jullie Zolk"', async (t) => {
  await suite.zolk.fault({ route: '/api/v1/events/ticket', hold: true });
  const { page } = await frame(t, { ...SETTINGS, organisatie: '' });
  await eventually(async () => (await connectionRow(page))[2] === 'Verbinden…');
  assert.deepEqual(await connectionRow(page), ['Jullie Zolk', 'status-stip wacht', 'Verbinden…', 'Verbinding wordt opgebouwd.']);
});

test('"Verbinding controleren" asks for the user, the probe and the stream, in that order, and says how it went', async (t) => {
  let probe = { verbonden: true, route: 'LAN' };
  // The page clock holds the route poll back, so that only the check asks for the probe.
  const { page } = await frame(t, { ...SETTINGS, clock: true, probe: (route) => route.fulfill({ json: probe }) });
  // The row's own button: while the state is still unknown, the top bar's connection button
  // is named "Verbinding: Verbinding controleren" too.
  const check = page.locator('#verbinding-rij').getByRole('button', { name: /Verbinding controleren|Controleren…/ });
  const cases = [
    { name: 'in the practice', want: 'De Zolk is bereikbaar.' },
    { name: 'remote', probe: { verbonden: true, route: 'relay' }, want: 'De Zolk is bereikbaar — op afstand.' },
    { name: 'unreachable', fault: { route: '/api/v1/me', status: 502, text: 'Zolk onbereikbaar' },
      want: 'De Zolk is nu niet bereikbaar. Controleer het netwerk en of de Zolk-Mac aanstaat.', error: true },
    { name: 'a detail of the Zolk', fault: { route: '/api/v1/me', status: 500, json: { detail: 'Zolk <b>in onderhoud</b>' } },
      want: 'Zolk <b>in onderhoud</b>', error: true },
  ];
  for (const c of cases) {
    await suite.zolk.clearFaults();
    if (c.fault) await suite.zolk.fault(c.fault);
    if (c.probe) probe = c.probe;
    await clearToasts(page);
    // From the check's first request on (the stream of the start may still be asking), each kind once.
    const asked = [];
    const listen = (r) => {
      const p = new URL(r.url()).pathname;
      const kind = ['/api/v1/me', '/__tolmare/verbinding', '/api/v1/events/ticket', '/api/v1/events'].find((k) => p.endsWith(k));
      if (kind && (asked.length || kind === '/api/v1/me') && !asked.includes(kind)) asked.push(kind);
    };
    const order = c.fault ? ['/api/v1/me'] : ['/api/v1/me', '/__tolmare/verbinding', '/api/v1/events/ticket', '/api/v1/events'];
    page.on('request', listen);
    await check.click();
    await eventually(async () => (await toasts(page)).length === 1, { what: c.name });
    // The new stream's own request may reach the page's log just after the toast.
    await eventually(() => asked.length >= order.length, { what: `the requests of ${c.name}` });
    await settled(page);
    page.off('request', listen);
    assert.deepEqual(await toasts(page), [c.want], c.name);
    assert.equal(await page.locator(`.toast${c.error ? '.fout' : ':not(.fout)'}`).count(), 1, c.name);
    assert.deepEqual(asked, order, c.name);
    assert.deepEqual([await check.textContent(), await check.isEnabled()], ['Verbinding controleren', true]);
  }
  // While it checks, the button says so and takes no second press.
  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route: '/api/v1/me', hold: true, times: 1 });
  const meAsked = async () => (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/me').length;
  const before = await meAsked();
  await check.click();
  await eventually(async () => (await check.textContent()).trim() === 'Controleren…');
  assert.deepEqual([await check.isDisabled(), await page.locator('#verbinding-rij .spinner').count()], [true, 1]);
  // Released only once the request waits at zolk-dev.
  await eventually(async () => (await meAsked()) > before, { what: 'the held request' });
  await suite.zolk.release();
  await eventually(async () => (await check.textContent()) === 'Verbinding controleren');
});

test('the route sheet marks the route in use, with and without a relay address', async (t) => {
  const cases = [
    { name: 'no relay address, in the practice', probe: { verbonden: true, route: 'LAN' }, org: {},
      want: ['Verbonden in de praktijk', ['In de praktijk|Via jullie eigen netwerk|Nu in gebruik', 'Op afstand|Niet ingesteld door je beheerder|']], shot: 'instellingen-routes' },
    { name: 'a relay address in use', probe: { verbonden: true, route: 'relay' }, org: { relay_url: RELAY },
      want: ['Verbonden op afstand', ['In de praktijk|Via jullie eigen netwerk|', `Op afstand|${RELAY}|Nu in gebruik`]] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page } = await frame(t, { ...SETTINGS, before: organisation(suite, c.org), probe: (route) => route.fulfill({ json: c.probe }) });
      await eventually(async () => (await connectionRow(page))[2] === 'Verbonden');
      await page.getByRole('button', { name: 'Details bekijken', exact: true }).click();
      await shown(page, '.blad[aria-label="Verbinding"] .route-lijst');
      const sheet = await page.evaluate(() => [document.querySelector('.blad h2').textContent,
        [...document.querySelectorAll('.route-rij')].map((r) => [r.querySelector('.instelling-titel').textContent, r.querySelector('.instelling-sub').textContent,
          r.classList.contains('actief') ? r.querySelector('.chip').textContent : ''].join('|'))]);
      assert.deepEqual(sheet, c.want);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.blad h3')].map((h) => h.textContent)), ['Routes', 'Wat je zelf kunt doen']);
      if (c.shot) await screenshots(page, c.shot);
      await page.click('[data-blad-sluit]');
      await eventually(() => page.evaluate(() => !document.querySelector('.blad')));
    });
  }
});

test('the microphone: the list and the stored choice, the test meter, and letting go', async (t) => {
  const { page, bridge } = await frame(t, { ...SETTINGS, permissions: ['microphone'], before: watchMicrophone });
  await eventually(() => page.evaluate(() => document.querySelectorAll('.mic-keuze option').length > 1), { seconds: 30, what: 'the devices' });
  const options = await page.evaluate(() => [...document.querySelectorAll('.mic-keuze option')].map((o) => [o.value, o.textContent]));
  assert.deepEqual(options[0], ['', 'Automatisch (systeemstandaard)']);
  assert.ok(options.slice(1).every(([id, label]) => id && label), JSON.stringify(options));
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.mic-keuze').value, document.querySelector('.mic-keuze').getAttribute('aria-label')]), ['', 'Microfoon']);
  assert.deepEqual(await page.evaluate(() => window.proefVragen), [], 'no microphone opened before the test');

  const device = options.at(-1)[0];
  await page.selectOption('.mic-keuze', device);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolmare.mic')), device);
  await again(page);
  assert.equal(await page.evaluate(() => document.querySelector('.mic-keuze').value), device, 'the stored choice is selected');

  const test = page.getByRole('button', { name: /^(Testen|Stop)$/ });
  await test.click();
  await eventually(async () => (await meterWidth(page)) > 0, { what: 'the meter moving' });
  assert.deepEqual([await test.textContent(), await page.evaluate(() => window.proefVragen), await streamsLive(page)], ['Stop', [device], 1]);
  await screenshots(page, 'instellingen-microfoon', { sizes: [WIDE, MIDDLE, NARROW], fullPage: true });
  await test.click();
  assert.deepEqual([await test.textContent(), await meterWidth(page), await streamsLive(page)], ['Testen', 0, 0]);

  await page.selectOption('.mic-keuze', '');
  assert.equal(await page.evaluate(() => localStorage.getItem('tolmare.mic')), null);
  await test.click();
  await eventually(async () => (await streamsLive(page)) === 1);
  assert.equal(await page.evaluate(() => window.proefVragen.at(-1)), null, 'the default microphone');
  // Leaving the screen ends a running test.
  await page.evaluate(() => { location.hash = '#/werkdag'; });
  await shown(page, '.proef-scherm');
  await eventually(async () => (await streamsLive(page)) === 0, { what: 'the microphone let go' });
  assert.equal(bridge.argsOf('start_recording').length, 0);
});

test('a microphone that is refused says so and leaves the button ready', async (t) => {
  const { page } = await frame(t, { ...SETTINGS, permissions: [] });
  await page.getByRole('button', { name: 'Testen' }).click();
  await eventually(async () => (await toasts(page)).includes('Geen toegang tot de microfoon.'));
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.mic-bediening .knop').textContent, document.querySelector('.toast').className]),
    ['Testen', 'toast fout']);
});

test('the top bar\'s connection button opens the settings at the connection row, its check focused', async (t) => {
  const { page } = await frame(t, { real: ['settings'], until: '.proef-scherm', viewport: NARROW });
  await page.click('.verbinding-knop');
  await shown(page, '.instellingen-scherm .voet-belofte');
  const seen = await page.evaluate(() => {
    const r = document.getElementById('verbinding-rij').getBoundingClientRect();
    return [location.hash, document.activeElement.textContent, r.top >= 0 && r.bottom <= innerHeight];
  });
  assert.deepEqual(seen, ['#/instellingen', 'Verbinding controleren', true]);
  assert.deepEqual(await rendered(page), ['werkdag']);
});
