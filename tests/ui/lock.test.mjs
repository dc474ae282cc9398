// The screen lock in the frame, with the PIN checked by zolk-dev through the real gateway: locked
// at start, what an entry sends, the status line, the idle timer on the page clock, the focus
// cage and its help sheet, and the revoked flow after five wrong PINs.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { frameKit, hash, rendered, shown, toasts } from './frame-kit.mjs';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);
afterEach(async () => {
  await suite.zolk.clearFaults();
  await suite.zolk.control('POST', '/__zolk/devices/restore', { user_id: suite.zolk.pairing.user_id });
});

const MINUUT = 60000;
const WITH_PIN = { naam: 'Anna de Vries', pin: '1357', pinVereist: true, until: '.lock-scherm' };
const locked = (page) => page.evaluate(() => !!document.querySelector('.lock-scherm'));
const statusLine = (page) => page.textContent('.lock-status');
const verifies = async () => (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/pin/verify').length;

async function enter(page, pin) {
  await page.fill('#lock-pin', pin);
  await page.press('#lock-pin', 'Enter');
}

async function unlock(page) {
  await enter(page, '1357');
  await eventually(async () => !(await locked(page)), { what: 'unlocked' });
}

test('locked at start, before the first screen; everything else inert and hidden, toasts dropped', async (t) => {
  const { page, bridge } = await frame(t, { ...WITH_PIN, gedrag: {} });
  const seen = await page.evaluate(() => ({
    app: [document.getElementById('app').hidden, document.getElementById('app').inert, document.getElementById('app').getAttribute('aria-hidden')],
    body: document.body.classList.contains('vergrendeld'),
    focus: document.activeElement.id,
    title: document.querySelector('#lock-titel').textContent,
    role: [document.querySelector('.lock-scherm').getAttribute('role'), document.querySelector('.lock-scherm').getAttribute('aria-modal')],
    field: [document.getElementById('lock-pin').type, document.getElementById('lock-pin').inputMode, document.getElementById('lock-pin').maxLength,
      document.getElementById('lock-pin').autocomplete, document.getElementById('lock-pin').getAttribute('aria-describedby')],
  }));
  assert.deepEqual(seen, {
    app: [true, true, 'true'], body: true, focus: 'lock-pin', title: 'Welkom terug, Anna', role: ['dialog', 'true'],
    field: ['password', 'numeric', 6, 'off', 'lock-pin-fout'],
  });
  await eventually(async () => (await statusLine(page)) === 'Verbonden met Zorggroep De Linde');
  await screenshots(page, 'slot');

  await page.evaluate(async () => {
    const m = await import('/components/toast.js');
    m.toast('Tijdens het slot');
    await m.systeemMelding('Verslag klaar');
  });
  assert.deepEqual([await toasts(page), bridge.argsOf('notify_native')], [[], []]);
  const before = (await rendered(page)).length;
  await unlock(page);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('app').hidden, document.getElementById('app').inert,
    document.getElementById('app').hasAttribute('aria-hidden'), document.body.classList.contains('vergrendeld')]), [false, false, false, false]);
  assert.deepEqual([(await rendered(page)).length, await toasts(page)], [before + 1, []]);
  await page.evaluate(() => import('/components/toast.js').then((m) => m.toast('Na het slot')));
  assert.deepEqual(await toasts(page), ['Na het slot']);
});

test('an entry is checked for its form first, then by the server only', async (t) => {
  const { page } = await frame(t, WITH_PIN);
  const LENGTH = 'Een pincode bestaat uit 4 tot 6 cijfers.';
  const cases = [
    { name: 'three digits', pin: '123', shown: LENGTH, sent: 0 },
    { name: 'a letter among five', pin: '12a45', shown: LENGTH, sent: 0 },
    { name: 'blanks around a wrong PIN', pin: ' 0000 ', shown: 'Onjuiste pincode. Nog 4 pogingen voordat dit apparaat wordt ontkoppeld.', sent: 1 },
    { name: 'the Zolk out of reach', pin: '1357', fault: { route: '/api/v1/pin/verify', status: 502, text: 'Zolk onbereikbaar', content_type: 'text/plain' },
      shown: 'Ontgrendelen lukt alleen met verbinding met de Zolk. Tolmare probeert opnieuw te verbinden; probeer het zo nog eens.', sent: 1 },
    { name: 'another refusal', pin: '1357', fault: { route: '/api/v1/pin/verify', status: 429, json: { detail: 'Wacht even met een nieuwe poging.' } },
      shown: 'Wacht even met een nieuwe poging.', sent: 1 },
  ];
  for (const c of cases) {
    await suite.zolk.clearFaults();
    if (c.fault) await suite.zolk.fault(c.fault);
    const sent = await verifies();
    await page.evaluate(() => { document.getElementById('lock-pin').maxLength = 10; });
    await enter(page, c.pin);
    await eventually(() => page.evaluate((t) => document.getElementById('lock-pin-fout').textContent === t, c.shown), { what: c.name });
    assert.deepEqual(await page.evaluate(() => [document.getElementById('lock-pin').value, document.activeElement.id,
      document.getElementById('lock-pin').getAttribute('aria-invalid'), document.getElementById('lock-pin-fout').hidden,
      document.getElementById('lock-pin-fout').getAttribute('role'), document.querySelector('.lock-form button').disabled]),
    ['', 'lock-pin', 'true', false, 'alert', false], c.name);
    assert.equal((await verifies()) - sent, c.sent, c.name);
    assert.equal(await locked(page), true, c.name);
  }
  await page.evaluate(() => { document.getElementById('lock-pin').maxLength = 6; });
  await page.fill('#lock-pin', '');
  await page.type('#lock-pin', '1234567');
  assert.equal(await page.inputValue('#lock-pin'), '123456');
  await suite.zolk.clearFaults();
  await unlock(page);
});

test('the status line says whether unlocking can work now', async (t) => {
  const cases = [
    { name: 'connected', organisatie: 'Zorggroep De Linde', want: 'Verbonden met Zorggroep De Linde', cls: false },
    { name: 'connected to an organisation without a name', organisatie: '', want: 'Verbonden met jullie Zolk', cls: false },
    { name: 'not connected', organisatie: 'Zorggroep De Linde', offline: true,
      want: 'Geen verbinding met de Zolk — ontgrendelen kan zodra de verbinding terug is.', cls: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page, context } = await frame(t, { ...WITH_PIN, organisatie: c.organisatie });
      await eventually(async () => (await statusLine(page)).startsWith('Verbonden met'));
      if (c.offline) await context.setOffline(true);
      await eventually(async () => (await statusLine(page)) === c.want);
      assert.equal(await page.evaluate(() => document.querySelector('.lock-scherm').classList.contains('geen-verbinding')), c.cls);
      if (c.offline) {
        await screenshots(page, 'slot-geen-verbinding');
        await enter(page, '1357');
        await eventually(() => page.evaluate(() => document.getElementById('lock-pin-fout').textContent.startsWith('Ontgrendelen lukt alleen met verbinding')));
        await context.setOffline(false);
      }
    });
  }
});

test('ten idle minutes lock the page; scrolling counts as activity, a recording holds the lock off', async (t) => {
  const { page, bridge } = await frame(t, { ...WITH_PIN, clock: true, bridge: {
    start_recording: { local_id: '1772526600000', capture_system: false },
    stop_recording: { local_id: '1772526600000', afgekapt: false, mislukte_sporen: [] },
  } });
  await unlock(page);
  await page.clock.runFor(9 * MINUUT);
  await page.mouse.move(400, 400);
  // A wheel event reaches the page's handlers after the input call returns: the clock moves on
  // only once the page has seen it, or the idle time would start wherever the clock then is.
  await page.evaluate(() => { window.wielGezien = new Promise((r) => document.addEventListener('wheel', () => r(), { once: true, passive: true })); });
  await page.mouse.wheel(0, 200);
  await page.evaluate(() => window.wielGezien);
  await page.clock.runFor(9 * MINUUT);
  assert.equal(await locked(page), false, 'locked although a wheel moved at minute 9');
  await page.clock.runFor(MINUUT);
  assert.equal(await locked(page), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'lock-pin');
  await unlock(page);

  await page.evaluate(async () => {
    window.opname = await import('/state/recording.js');
    await window.opname.startOpname({ ctype: 'intake', consent: true });
  });
  await page.clock.runFor(10 * MINUUT);
  assert.equal(await locked(page), false, 'locked during a recording');
  await page.click('.avatar-knop');
  await page.click('text=Vergrendelen');
  assert.deepEqual([await locked(page), (await toasts(page)).at(-1)], [false, 'Niet tijdens een opname.']);
  // Once the recording is over the next expiry locks; the recording shortcut is then ignored.
  await page.clock.runFor(MINUUT);
  await page.evaluate(() => window.opname.stopOpname().then(() => window.opname.opnameAfgehandeld()));
  await page.clock.runFor(9 * MINUUT);
  assert.equal(await locked(page), true, 'the first expiry after the recording did not lock');
  await bridge.emit('tolmare://toggle-recording');
  await settled(page);
  assert.notEqual(await hash(page), '#/voorbereiden');

  await unlock(page);
  await page.click('.avatar-knop');
  await page.click('text=Vergrendelen');
  assert.equal(await locked(page), true);
});

test('without a PIN of the user there is no lock and no timer', async (t) => {
  const { page } = await frame(t, { pin: null, pinVereist: true, clock: true });
  await page.clock.runFor(11 * MINUUT);
  await page.evaluate(() => import('/components/lock.js').then((m) => m.vergrendel()));
  assert.equal(await locked(page), false);
  await page.click('.avatar-knop');
  assert.deepEqual(await page.$$eval('[role=menuitem]', (b) => b.map((x) => x.textContent)), ['Instellingen', 'Dit apparaat ontkoppelen']);
});

test('the focus stays in the lock; its help sheet shows above it and keeps the focus itself', async (t) => {
  const { page } = await frame(t, WITH_PIN);
  const order = async (key, n) => {
    const seen = [];
    for (let i = 0; i < n; i++) {
      await page.keyboard.press(key);
      seen.push(await page.evaluate(() => document.activeElement.textContent.trim() || document.activeElement.id));
    }
    return seen;
  };
  await page.focus('#lock-pin');
  assert.deepEqual(await order('Tab', 4), ['Ontgrendelen', 'Pincode vergeten?', 'Hulp', 'lock-pin']);
  assert.deepEqual(await order('Shift+Tab', 2), ['Hulp', 'Pincode vergeten?']);

  await page.click('text=Pincode vergeten?');
  await shown(page, '.blad');
  const sheet = await page.evaluate(() => {
    const b = document.querySelector('.blad');
    const r = b.getBoundingClientRect();
    return [b.getAttribute('aria-label'), [...b.querySelectorAll('h2, h3, p')].map((x) => x.textContent), b.querySelector('[data-blad-sluit]').textContent,
      b.closest('.blad-achter').inert, b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + 20))];
  });
  assert.deepEqual(sheet, ['Pincode vergeten', ['Pincode vergeten?',
    'Je beheerder kan een nieuwe pincode voor je instellen bij Medewerkers. Daarna kies je zelf een andere bij Instellingen › Vergrendeling.',
    'Let op', 'Na vijf verkeerde pogingen wordt dit apparaat ontkoppeld. Je verslagen op de Zolk blijven bewaard; je hebt dan wel een nieuw koppelbericht nodig.'],
  'Terug', false, true]);
  await screenshots(page, 'slot-hulp');
  assert.deepEqual(await order('Tab', 2), ['Terug', 'Terug']);
  await page.keyboard.press('Escape');
  assert.deepEqual([await page.locator('.blad').count(), await page.evaluate(() => document.activeElement.textContent)], [0, 'Pincode vergeten?']);
  await page.click('.kop-hulp');
  await shown(page, '.blad');
  await page.click('[data-blad-sluit]');
  assert.equal(await locked(page), true);
});

test('a dialog that was open when the page locked waits, inert and invisible, and works after the unlock', async (t) => {
  const { page } = await frame(t, WITH_PIN);
  await unlock(page);
  await page.evaluate(async () => {
    const { bevestig } = await import('/components/dialog.js');
    window.antwoord = bevestig('Doorgaan met dit gesprek?');
    (await import('/components/lock.js')).vergrendel();
  });
  assert.deepEqual(await page.evaluate(() => {
    const d = document.querySelector('.dialoog-achter');
    return [d.inert, getComputedStyle(d).visibility, document.activeElement.id];
  }), [true, 'hidden', 'lock-pin']);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.dialoog').count(), 1, 'Escape in the lock closed the dialog behind it');
  await unlock(page);
  assert.equal(await page.evaluate(() => document.querySelector('.dialoog-achter').inert), false);
  await page.click('.dialoog .primair');
  assert.equal(await page.evaluate(() => window.antwoord), true);
});

test('five wrong PINs end in the revoked flow', async (t) => {
  const { page, bridge } = await frame(t, { ...WITH_PIN, bridge: { unpair: null } });
  bridge.answer('unpair', () => { bridge.answer('is_paired', false); return null; });
  for (let n = 1; n <= 4; n++) {
    await enter(page, '0000');
    await eventually(() => page.evaluate((k) => document.getElementById('lock-pin-fout').textContent.includes(`Nog ${5 - k} poging`), n));
  }
  await enter(page, '0000');
  await shown(page, '.proef-koppelen');
  assert.deepEqual([bridge.argsOf('unpair').length, await page.evaluate(() => sessionStorage.getItem('tolmare.ingetrokken'))], [1, '1']);
});

test('a reload during a recording with a PIN set lands on the recording, not on the lock', async (t) => {
  const { page } = await frame(t, { ...WITH_PIN, hash: '#/werkdag', until: '.proef-scherm',
    bridge: { recording_status: { recording: true, paused: false, elapsed_sec: 42, local_id: '1772526600000' } } });
  assert.deepEqual([await hash(page), await rendered(page), await locked(page)], ['#/opname', ['opname'], false]);
});
