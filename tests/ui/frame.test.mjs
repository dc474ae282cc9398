// The interface frame on the real entry page, with the signed-in user from zolk-dev through the
// real gateway: hash routes and their defaults, what a screen receives, the guards of a running
// recording and of unsaved work, and the ways the page starts. Every screen module is served
// by a stand-in (pages/scherm.js), so these tests hold whatever the screens draw.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, ORIGIN, screenshots, settled } from './harness.mjs';
import { frameKit, hash, navigates, rendered, shown, toasts, withCtx } from './frame-kit.mjs';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);
afterEach(() => suite.zolk.clearFaults());

test('the hash names the screen; defaults and unknown routes are replaced without a history entry', async (t) => {
  const roles = [
    { rol: 'medewerker', start: '#/werkdag', cases: [
      { name: 'an unknown route', hash: '#/onbekend', want: '#/werkdag', screen: 'werkdag' },
      { name: 'a conversation id that is not digits', hash: '#/gesprek/12a', want: '#/werkdag', screen: 'werkdag' },
      { name: '#verbinding', hash: '#verbinding', want: '#/werkdag', screen: 'werkdag' },
      { name: 'a conversation', hash: '#/gesprek/12', want: '#/gesprek/12', screen: 'gesprek 12', main: 'inhoud gesprek-inhoud', marked: 'werkdag' },
      { name: 'a route', hash: '#/gesprekken', want: '#/gesprekken', screen: 'gesprekken', marked: 'gesprekken' },
      { name: 'the settings', hash: '#/instellingen', want: '#/instellingen', screen: 'instellingen', marked: null },
      { name: 'the preparation', hash: '#/voorbereiden', want: '#/voorbereiden', screen: 'voorbereiden', marked: 'werkdag' },
    ] },
    { rol: 'beheerder', start: '#/beheer/overzicht', cases: [
      { name: 'an unknown route', hash: '#/beheer/onbekend', want: '#/beheer/overzicht', screen: 'overzicht' },
      { name: "an employee's route", hash: '#/beheer/werkdag', want: '#/beheer/overzicht', screen: 'overzicht' },
      { name: 'a conversation', hash: '#/gesprek/12', want: '#/beheer/overzicht', screen: 'overzicht' },
      { name: '#verbinding', hash: '#verbinding', want: '#/beheer/verbinding', screen: 'verbinding', marked: 'verbinding' },
      { name: 'a route', hash: '#/beheer/sjablonen', want: '#/beheer/sjablonen', screen: 'sjablonen', marked: 'sjablonen' },
    ] },
    // A role that is not the administrator's is an employee's; this page's hash needs no replacing.
    { rol: 'stagiair', hash: '#/gesprekken', start: '#/gesprekken', cases: [] },
  ];
  const lengths = new Set();
  for (const r of roles) {
    await t.test(r.rol, async (t) => {
      const { page } = await frame(t, { rol: r.rol, hash: r.hash });
      const look = () => page.evaluate(() => ({
        shell: document.querySelector('.app').className,
        main: document.getElementById('main').className,
        marked: document.querySelector('[aria-current=page]')?.dataset.route ?? null,
        length: history.length,
      }));
      const first = await look();
      lengths.add(first.length);
      assert.deepEqual([await hash(page), await rendered(page)], [r.start, [r.start.split('/').at(-1)]]);
      assert.equal(first.shell, r.rol === 'beheerder' ? 'app beheer' : 'app medewerker');
      for (const [i, c] of r.cases.entries()) {
        await navigates(page, () => page.evaluate((h) => { location.hash = h; }, c.hash));
        const seen = await look();
        assert.deepEqual([await hash(page), (await rendered(page)).at(-1), seen.main, seen.length],
          [c.want, c.screen, c.main || 'inhoud', first.length + i + 1], c.name);
        if ('marked' in c) assert.equal(seen.marked, c.marked, c.name);
      }
    });
  }
  assert.equal(lengths.size, 1, 'putting the default hash in place added a history entry');
});

test('a screen gets its context: options once, the origin of a conversation, the newest render, its cleanup', async (t) => {
  const { page, bridge } = await frame(t, { hash: '#/gesprekken', bridge: { toggle_shortcut: 'CmdOrCtrl+Alt+Shift+R' }, gedrag: { werkdag: 'wacht' } });
  assert.deepEqual(await withCtx(page, (c) => [c.me.name, c.me.device, c.organisatie, c.sneltoets, c.herkomst, c.opties, c.native, c.opnameLoopt(), c.actueel()]),
    ['Anna de Vries', 'Proefapparaat', 'Zorggroep De Linde', 'Ctrl+Alt+Shift+R', 'werkdag', {}, true, false, true]);
  assert.deepEqual(bridge.argsOf('toggle_shortcut'), [{}]);

  await navigates(page, () => page.evaluate(() => { window.eerste = window.proefSchermen[0].ctx; return window.eerste.ga('instellingen', { verbinding: true }); }));
  assert.deepEqual([await hash(page), await rendered(page)], ['#/instellingen', ['gesprekken', 'instellingen']]);
  assert.deepEqual(await page.evaluate(() => [window.eerste.actueel(), window.proefOpgeruimd]), [false, [1]]);
  assert.deepEqual(await withCtx(page, (c) => c.opties), { verbinding: true });
  // The settings sit behind the avatar: no tab of the navigation is theirs.
  assert.equal(await page.evaluate(() => document.querySelector('[aria-current=page]')?.dataset.route ?? null), null);

  await withCtx(page, (c) => c.herlaad());
  assert.deepEqual([await rendered(page), await withCtx(page, (c) => c.opties)], [['gesprekken', 'instellingen', 'instellingen'], {}]);
  await navigates(page, () => withCtx(page, (c) => c.openGesprek(5)));
  assert.deepEqual([await hash(page), await withCtx(page, (c) => [c.herkomst, c.actueel()])], ['#/gesprek/5', ['instellingen', true]]);

  // A leave-check of a screen that lost the race is ignored; a slow screen that lost it draws nothing.
  await page.evaluate(() => { window.eerste.zetNavGrendel(async () => { window.oudGevraagd = true; return false; }); });
  await navigates(page, () => withCtx(page, (c) => { c.ga('werkdag'); }));
  await eventually(() => page.evaluate(() => (window.proefVerder || []).length === 1));
  await navigates(page, () => withCtx(page, (c) => c.ga('hulp')));
  await page.evaluate(() => window.proefVerder[0]());
  await settled(page);
  assert.deepEqual(await page.evaluate(() => [window.oudGevraagd ?? false, [...document.querySelectorAll('#main .proef-scherm')].map((p) => p.dataset.route)]),
    [false, ['hulp']]);

  // Following a navigation link moves the focus to the content.
  await navigates(page, () => page.click('.topnav a[data-route=gesprekken]'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'main');
});

test('the administrator shell changes its organisation line through the context', async (t) => {
  const { page } = await frame(t, { rol: 'beheerder', organisatie: 'Zorggroep <i>De Linde</i>' });
  assert.equal(await page.textContent('.merk .sub'), 'Beheer · Zorggroep <i>De Linde</i>');
  await withCtx(page, (c) => c.zetOrganisatie('Buurtzorg Oost'));
  assert.deepEqual([await page.textContent('.merk .sub'), await withCtx(page, (c) => c.me.organisatie)], ['Beheer · Buurtzorg Oost', 'Buurtzorg Oost']);
});

test('a screen that fails shows the frame\'s state with a retry; a missing screen module too', async (t) => {
  const cases = [
    { name: 'an error', gedrag: { werkdag: 'fout' }, title: 'Dit scherm kon niet worden geladen',
      text: 'Het scherm <b>struikelde</b>. Je gegevens op de Zolk zijn niet aangeraakt.', button: 'Opnieuw proberen' },
    { name: 'a network error', gedrag: { werkdag: 'netwerk' }, title: 'Geen verbinding met de Zolk',
      text: 'Geen verbinding met de Zolk. Wat je hier ziet is de laatst bekende stand.', button: 'Opnieuw verbinden' },
    { name: 'a screen that is not there yet', missing: ['workday'], title: 'Dit scherm kon niet worden geladen',
      text: 'Dit scherm zit nog niet in deze versie van Tolmare. Je gegevens op de Zolk zijn niet aangeraakt.', button: 'Opnieuw proberen' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page } = await frame(t, { gedrag: c.gedrag, missing: c.missing });
      const state = () => page.evaluate(() => {
        const s = document.querySelector('#main .toestand');
        return s && [s.querySelector('h2').textContent, s.querySelector('p').textContent, s.querySelector('button').textContent];
      });
      assert.deepEqual(await state(), [c.title, c.text, c.button]);
      const before = (await rendered(page)).length;
      await page.click('#main .toestand button');
      if (c.missing) await eventually(async () => (await state()) !== null);
      else await eventually(async () => (await rendered(page)).length === before + 1);
      assert.deepEqual(await state(), [c.title, c.text, c.button]);
      assert.equal(await hash(page), '#/werkdag');
    });
  }
});

test('a running recording holds every navigation on the recording screen', async (t) => {
  const { page, bridge } = await frame(t, { hash: '#/gesprekken', bridge: {
    start_recording: { local_id: '1772526600000', capture_system: false },
    stop_recording: { local_id: '1772526600000', afgekapt: false, mislukte_sporen: [] },
    pause_recording: true,
  } });
  await page.evaluate(async () => {
    window.opname = await import('/state/recording.js');
    await window.opname.startOpname({ ctype: 'intake', consent: true });
  });
  const indicator = () => page.evaluate(() => {
    const i = document.querySelector('.opname-indicator');
    return i.hidden ? null : i.textContent;
  });
  assert.equal(await indicator(), 'Opname loopt');
  await navigates(page, () => withCtx(page, (c) => c.ga('opname')));
  assert.deepEqual([await hash(page), await page.getAttribute('#main', 'class')], ['#/opname', 'inhoud opname-inhoud']);
  const length = await page.evaluate(() => history.length);
  const screens = (await rendered(page)).length;

  const attempts = [
    ['the back button', () => page.goBack()],
    ['a typed hash', () => page.evaluate(() => { location.hash = '#/werkdag'; })],
    ['ga', () => withCtx(page, (c) => c.ga('werkdag'))],
    ['the settings item of the user menu', async () => { await page.click('.avatar-knop'); await page.click('text=Instellingen'); }],
  ];
  for (const [name, attempt] of attempts) {
    await page.evaluate(() => document.querySelector('.toasts')?.replaceChildren());
    await attempt();
    await eventually(async () => (await toasts(page)).length === 1, { what: `the toast after ${name}` });
    assert.deepEqual([await hash(page), await toasts(page)], ['#/opname', ['Rond eerst de opname af — daarna kun je verder.']], name);
  }
  assert.equal(await page.evaluate(() => history.length), length, 'putting the hash back added an entry');
  assert.equal((await rendered(page)).length, screens, 'the recording screen was built again');
  await page.click('.woordmerk', { force: true });
  await page.click('.avatar-knop');
  await page.click('text=Dit apparaat ontkoppelen');
  assert.deepEqual([(await toasts(page)).at(-1), await page.locator('.dialoog').count(), bridge.argsOf('unpair')],
    ['Rond eerst de opname af.', 0, []]);

  await page.evaluate(() => window.opname.pauzeerOpname());
  assert.equal(await indicator(), 'Opname gepauzeerd');
  // The shortcut finishes it as its button would; without the screen's button, directly.
  await bridge.emit('tolmare://toggle-recording');
  await eventually(() => page.evaluate(() => window.opname.opnameToestand().toestand === 'lokaal_bewaard'));
  assert.equal(bridge.argsOf('stop_recording').length, 1);
  await navigates(page, () => withCtx(page, (c) => c.ga('werkdag')));
  assert.equal(await hash(page), '#/werkdag');
  assert.equal(await indicator(), null);
});

test('a refused leave-check puts the hash back and asks one dialog at a time', async (t) => {
  const { page } = await frame(t, { gedrag: { werkdag: 'grendel' } });
  await page.evaluate(() => {
    window.proefMagWeg = () => import('/components/dialog.js').then((d) => d.bevestig('Je wijzigingen gaan verloren.', { titel: 'Weggaan?', ok: 'Weggaan', gevaar: true }));
  });
  await page.click('.topnav a[data-route=gesprekken]');
  await shown(page, '.dialoog');
  await page.evaluate(() => { location.hash = '#/hulp'; });
  await eventually(async () => (await hash(page)) === '#/werkdag', { what: 'the hash back' });
  assert.equal(await page.locator('.dialoog').count(), 1);
  await page.keyboard.press('Escape');
  await settled(page);
  assert.deepEqual([await hash(page), await rendered(page), await page.locator('.dialoog').count(), await page.evaluate(() => window.proefGevraagd)],
    ['#/werkdag', ['werkdag'], 0, 1]);

  // The back button asks too; consent navigates and clears the check.
  await page.click('.topnav a[data-route=gesprekken]');
  await navigates(page, () => page.click('.dialoog .gevaar'));
  assert.equal(await hash(page), '#/gesprekken');
  await navigates(page, () => withCtx(page, (c) => c.ga('hulp')));
  assert.deepEqual([await hash(page), await page.evaluate(() => window.proefGevraagd)], ['#/hulp', 2]);
});

test('an unpaired device gets the pairing wizard, whose success starts the page', async (t) => {
  await suite.zolk.clearRequests();
  const { page, bridge } = await frame(t, { bridge: { is_paired: false }, until: '.proef-koppelen' });
  assert.deepEqual([await page.locator('.app').count(), bridge.argsOf('proxy_base').length], [0, 0]);
  assert.equal((await suite.zolk.requests()).filter((r) => r.path === '/api/v1/me').length, 0);
  bridge.answer('is_paired', true);
  bridge.answer('proxy_base', suite.zolk.proxyBase);
  await page.evaluate(() => window.proefNaBoot());
  await shown(page, '.app.medewerker .proef-scherm');
  assert.equal(await hash(page), '#/werkdag');

  await t.test('without the wizard\'s module, its retry starts again', async (t) => {
    const { page, bridge } = await frame(t, { bridge: { is_paired: false }, missing: ['pairing'] });
    assert.equal(await page.textContent('#app .toestand h2'), 'Dit scherm kon niet worden geladen');
    await page.click('#app .toestand button');
    await eventually(() => bridge.argsOf('is_paired').length === 2);
  });
});

test('without the Zolk the reconnect screen says what it found and tries again every 10 s', async (t) => {
  const probeAnswer = (answer) => (route) => (answer === 'weg' ? route.abort()
    : route.fulfill({ status: 200, contentType: 'application/json', headers: { 'access-control-allow-origin': ORIGIN }, body: JSON.stringify(answer) }));
  const pending = (n) => Array.from({ length: n }, (_, i) => ({ local_id: String(1772526600000 + i), ctype: 'intake' }));
  const NETWORK = 'Dit apparaat heeft netwerk.';
  const cases = [
    { name: 'the Zolk answers the probe, nothing waits', pending: 0, probe: null,
      lines: [['ok', NETWORK], ['ok', 'De Zolk reageert weer — je bent zo terug.']] },
    { name: 'no answer, one recording waits', pending: 1, probe: probeAnswer('weg'),
      lines: [['ok', NETWORK], ['waarschuwing', 'De Zolk reageert niet (in de praktijk én op afstand geprobeerd). Staat de Zolk-Mac aan? Kijk naar het Tolmare-icoon in de menubalk van die Mac.'],
        ['ok', '1 opname staat hier veilig versleuteld opgeslagen en wordt vanzelf verstuurd zodra de Zolk terug is.']] },
    { name: 'no route, three recordings wait', pending: 3, probe: probeAnswer({ verbonden: false, route: null }),
      lines: [['ok', NETWORK], ['waarschuwing', 'De Zolk reageert niet (in de praktijk én op afstand geprobeerd). Staat de Zolk-Mac aan? Kijk naar het Tolmare-icoon in de menubalk van die Mac.'],
        ['ok', '3 opnames staan hier veilig versleuteld opgeslagen en worden vanzelf verstuurd zodra de Zolk terug is.']] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      await suite.zolk.clearFaults();
      await suite.zolk.fault({ route: '/api/v1/me', status: 502, text: 'Zolk onbereikbaar', content_type: 'text/plain' });
      const { page } = await frame(t, { clock: true, probe: c.probe, bridge: { list_pending: pending(c.pending) }, until: '.diag-regel' });
      assert.deepEqual(await page.$$eval('.diag-regel', (ls) => ls.map((l) => [l.classList.contains('ok') ? 'ok' : 'waarschuwing', l.textContent])), c.lines);
      assert.equal(await page.textContent('.herverbinden .toestand p'),
        'Dit apparaat is gekoppeld, maar de Zolk is nu niet bereikbaar — in de praktijk niet en op afstand niet. Tolmare probeert het vanzelf opnieuw; je hoeft niet opnieuw te koppelen.');
      if (c.pending === 3) await screenshots(page, 'herverbinden');
    });
  }

  await t.test('the retry, and unpairing that the core refuses', async (t) => {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: '/api/v1/me', status: 502, text: 'Zolk onbereikbaar', content_type: 'text/plain' });
    const { page, bridge } = await frame(t, { clock: true, until: '.diag-regel' });
    bridge.refuse('unpair', 'Tolmare draait al in een ander venster.');
    const meAsked = async () => (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/me').length;
    await suite.zolk.clearRequests();
    await page.clock.runFor(9999);
    await settled(page);
    assert.equal(await meAsked(), 0);
    await page.clock.runFor(1);
    await eventually(async () => (await meAsked()) === 1);
    await shown(page, '.herverbinden .diag-regel');

    await page.click('summary');
    await page.click('text=Dit apparaat ontkoppelen');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Annuleren');
    await page.click('.dialoog .gevaar');
    await eventually(async () => (await toasts(page)).includes('Ontkoppelen is niet gelukt — probeer het opnieuw.'));
    await page.clock.runFor(10000);
    await eventually(async () => (await meAsked()) === 2, { what: 'the retry after a refused unpair' });

    // The button tries at once; with the Zolk back the shell comes, and no old retry runs on.
    await shown(page, '.herverbinden .diag-regel');
    await suite.zolk.clearFaults();
    await page.click('.herverbinden .toestand button');
    await shown(page, '.app.medewerker .proef-scherm');
    await page.clock.runFor(10000);
    await settled(page);
    assert.equal(await meAsked(), 3);
  });
});

test('a revoked pairing at start signs out once and reloads into pairing', async (t) => {
  await suite.zolk.fault({ route: '/api/v1/me', status: 401, json: { detail: 'onbekend apparaat' } });
  const { page, bridge } = await frame(t, { until: null, bridge: { unpair: null } });
  bridge.answer('unpair', () => { bridge.answer('is_paired', false); return null; });
  await shown(page, '.proef-koppelen');
  assert.deepEqual([bridge.argsOf('unpair').length, await page.evaluate(() => sessionStorage.getItem('tolmare.ingetrokken')),
    await page.locator('.app').count()], [1, '1', 0]);
});

test('a start that breaks shows "Tolmare kon niet starten" with a reload', async (t) => {
  await suite.zolk.fault({ route: '/api/v1/me', json: 'geen gebruiker' });
  const { page } = await frame(t, { until: '#app .toestand' });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#app .toestand h2, #app .toestand p, #app .toestand button')].map((x) => x.textContent)),
    ['Tolmare kon niet starten', 'De Zolk gaf geen geldige gebruiker.', 'Opnieuw laden']);
  await suite.zolk.clearFaults();
  await Promise.all([page.waitForEvent('load'), page.click('#app .toestand button')]);
  await shown(page, '.app.medewerker');
});

test('the start waits at most 1500 ms for the shortcut, and asks for a PIN where one is missing', async (t) => {
  const { page, bridge } = await frame(t, { clock: true, until: null, before: async ({ page, bridge }) => {
    bridge.hold('toggle_shortcut');
    await page.addInitScript(() => {
      const eigen = window.setTimeout;
      window.gepland = [];
      window.setTimeout = (fn, ms, ...rest) => { window.gepland.push(ms); return eigen(fn, ms, ...rest); };
    });
  } });
  await eventually(() => page.evaluate(() => window.gepland.includes(1500)), { what: 'the wait for the shortcut' });
  await page.clock.runFor(1499);
  await settled(page);
  assert.equal(await page.locator('.app').count(), 0);
  await page.clock.runFor(1);
  await shown(page, '.app.medewerker .proef-scherm');
  assert.equal(await withCtx(page, (c) => c.sneltoets), null);
  assert.equal(bridge.argsOf('toggle_shortcut').length, 1);

  const cases = [
    ['medewerker', 'Jullie organisatie vraagt om een pincode. Stel er een in via Instellingen › Vergrendeling.'],
    ['beheerder', 'Jullie organisatie vraagt om een pincode. Stel er een in voor jezelf via Medewerkers › Pincode.'],
  ];
  for (const [rol, text] of cases) {
    await t.test(rol, async (t) => {
      const { page } = await frame(t, { rol, pinVereist: true });
      assert.deepEqual(await toasts(page), [text]);
    });
  }
});
