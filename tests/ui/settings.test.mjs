// The settings in the frame, against zolk-dev through the real gateway and with Chromium's fake
// microphone: the connection row per status and its check, the route sheet, the microphone list
// and test, the shortcut and notification rows, the PIN group with its dialog and the lock, the
// folded group with the relay address, unpairing and the versions, and the way in through the
// top bar's connection button.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, NARROW, screenshots, settled, WIDE } from './harness.mjs';
import { frameKit, rendered, shown, toasts } from './frame-kit.mjs';

const FAKE_MIC = ['--use-fake-device-for-media-stream'];
const suite = browserSuite({ zolk: true, args: FAKE_MIC });
const frame = frameKit(suite);
afterEach(() => suite.zolk.clearFaults());

const SETTINGS = { real: ['settings'], hash: '#/instellingen', until: '.instellingen-scherm .voet-belofte' };
const RELAY = 'https://relay.example/zolk/<b>linde</b>';
// The organisation as the next start finds it (the frame's own fixture has no relay address).
const organisation = (o) => () => suite.zolk.fixture({ organisatie: { naam: 'Zorggroep De Linde', zolk_versie: '2.4.0', pin_vereist: false, relay_url: null, ...o } });
const clearToasts = (page) => page.evaluate(() => document.querySelector('.toasts')?.replaceChildren());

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

// Renders the settings anew, as coming back from the workday does.
async function again(page) {
  await page.evaluate(() => { location.hash = '#/werkdag'; });
  await shown(page, '.proef-scherm');
  await page.evaluate(() => { location.hash = '#/instellingen'; });
  await shown(page, '.instellingen-scherm .voet-belofte');
}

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
  const check = page.getByRole('button', { name: /Verbinding controleren|Controleren…/ });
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
      const { page } = await frame(t, { ...SETTINGS, before: organisation(c.org), probe: (route) => route.fulfill({ json: c.probe }) });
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
  await eventually(() => page.evaluate(() => document.querySelectorAll('.mic-keuze option').length > 1), { what: 'the devices' });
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
  await screenshots(page, 'instellingen-microfoon', { sizes: [WIDE] });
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

test('the shortcut row shows what the core registered, and the notification switch keeps its state', async (t) => {
  const row = (page, title) => page.evaluate((t2) => {
    const r = [...document.querySelectorAll('.instelling')].find((x) => x.querySelector('.instelling-titel').textContent === t2);
    return [r.querySelector('.instelling-sub').textContent, r.querySelector('.instelling-rechts')?.textContent.trim() ?? null];
  }, title);
  const cases = [
    ['with a shortcut', 'Ctrl+Alt+Shift+R', ['Start of stop een opname vanuit elke app.', 'Ctrl+Alt+Shift+R']],
    ['without one', null, ['Geen systeembrede sneltoets beschikbaar op dit apparaat (de combinatie kon niet worden geregistreerd).', null]],
  ];
  for (const [name, shortcut, want] of cases) {
    await t.test(name, async (t) => {
      const { page } = await frame(t, { ...SETTINGS, bridge: { toggle_shortcut: shortcut } });
      assert.deepEqual(await row(page, 'Sneltoets'), want);
      assert.equal(await page.locator('kbd.sneltoets').count(), shortcut ? 1 : 0);
    });
  }

  const { page } = await frame(t, SETTINGS);
  const schakel = page.getByRole('switch', { name: 'Meldingen' });
  assert.deepEqual([await schakel.isChecked(), (await row(page, 'Meldingen'))[0]],
    [true, 'Een stille systeemmelding zodra een verslag klaar is om na te kijken.']);
  const stored = () => page.evaluate(() => localStorage.getItem('tolmare.notify'));
  await schakel.click();
  assert.deepEqual([await schakel.isChecked(), await stored()], [false, '0']);
  await again(page);
  assert.equal(await page.getByRole('switch', { name: 'Meldingen' }).isChecked(), false);
  await page.getByRole('switch', { name: 'Meldingen' }).click();
  assert.equal(await stored(), '1');
});

test('without a PIN asked there is no lock group', async (t) => {
  const { page } = await frame(t, SETTINGS);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.instelling-groep > h2')].map((h) => h.textContent)), ['Verbinding', 'Opnemen']);
});

test('the PIN: set it, change it, refusals in the dialog, and then the lock', async (t) => {
  const { page } = await frame(t, { ...SETTINGS, pinVereist: true, pin: null, until: '.instellingen-scherm .voet-belofte' });
  const sent = [];
  page.on('request', (r) => { if (r.method() === 'POST' && new URL(r.url()).pathname.endsWith('/api/v1/pin')) sent.push(JSON.parse(r.postData())); });
  const group = () => page.evaluate(() => {
    const g = [...document.querySelectorAll('.instelling-groep')].find((x) => x.querySelector('h2').textContent === 'Vergrendeling');
    return g && [...g.querySelectorAll('.instelling')].map((r) => [r.querySelector('.instelling-sub').textContent,
      r.querySelector('.instelling-rechts').textContent.trim(), r.querySelector('.instelling-rechts button').disabled]);
  });
  const dialog = () => page.evaluate(() => {
    const d = document.querySelector('.pin-dialoog');
    return d && {
      title: d.querySelector('h2').textContent,
      fields: [...d.querySelectorAll('input')].map((i) => [document.querySelector(`label[for="${i.id}"]`).textContent, i.type,
        i.getAttribute('inputmode'), i.getAttribute('maxlength'), i.getAttribute('autocomplete')]),
      focused: document.activeElement.closest('.veld')?.querySelector('label').textContent ?? null,
      error: d.querySelector('.pin-fout').hidden ? null : d.querySelector('.pin-fout').textContent,
    };
  });
  assert.deepEqual(await group(), [
    ['Je organisatie vraagt een pincode. Stel er nu een in.', 'Pincode instellen', false],
    ['Stel eerst een pincode in.', 'Vergrendelen', true],
  ]);
  await clearToasts(page);
  await screenshots(page, 'instellingen-pincode', { fullPage: true });

  await page.getByRole('button', { name: 'Pincode instellen' }).click();
  await shown(page, '.pin-dialoog');
  assert.deepEqual(await dialog(), { title: 'Pincode instellen', fields: [['Nieuwe pincode', 'password', 'numeric', '6', 'off']], focused: 'Nieuwe pincode', error: null });
  for (const entry of ['123', '12a4', '   ', '']) {
    await page.fill('.pin-dialoog input', entry);
    await page.keyboard.press('Enter');
    assert.equal((await dialog()).error, 'Een pincode bestaat uit 4 tot 6 cijfers.', entry);
  }
  await clearToasts(page);
  await screenshots(page, 'pincode-dialoog', { sizes: [NARROW] });
  await page.fill('.pin-dialoog input', ' 2468 ');
  await page.getByRole('button', { name: 'Opslaan' }).click();
  await eventually(async () => (await toasts(page)).includes('Pincode ingesteld.'), { what: 'the set PIN' });
  await eventually(async () => (await group())?.[0][1] === 'Pincode wijzigen', { what: 'the screen again' });
  assert.deepEqual([sent, await dialog(), await group()], [[{ pin: '2468' }], null, [
    ['Gevraagd door je organisatie', 'Pincode wijzigen', false],
    ['Je apparaat blijft gekoppeld.', 'Vergrendelen', false],
  ]]);

  // Cancelled: nothing is sent.
  await page.getByRole('button', { name: 'Pincode wijzigen' }).click();
  await shown(page, '.pin-dialoog');
  await page.fill('.pin-dialoog input >> nth=1', '9999');
  await page.keyboard.press('Escape');
  await eventually(async () => (await dialog()) === null);
  assert.equal(sent.length, 1);

  await page.getByRole('button', { name: 'Pincode wijzigen' }).click();
  await shown(page, '.pin-dialoog');
  const open = await dialog();
  assert.deepEqual([open.title, open.fields.map((f) => f[0]), open.focused], ['Pincode wijzigen', ['Huidige pincode', 'Nieuwe pincode'], 'Huidige pincode']);
  await page.fill('.pin-dialoog input >> nth=0', '1111');
  await page.fill('.pin-dialoog input >> nth=1', '135790');
  await page.keyboard.press('Enter');
  await eventually(async () => (await dialog())?.error === 'Je huidige pincode klopt niet.', { what: 'the refusal in the dialog' });
  await page.fill('.pin-dialoog input >> nth=0', '2468');
  await page.keyboard.press('Enter');
  await eventually(async () => (await toasts(page)).includes('Pincode gewijzigd.'), { what: 'the changed PIN' });
  assert.deepEqual(sent.slice(1), [{ pin: '135790', huidige_pin: '1111' }, { pin: '135790', huidige_pin: '2468' }]);
  // The PIN is nowhere on this device.
  const kept = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }, [...document.querySelectorAll('input')].map((i) => i.value)]));
  for (const pin of ['2468', '135790', '1111']) assert.ok(!kept.includes(pin), kept);

  // During a recording the lock button only says so (the frame keeps the screen away then).
  await page.evaluate(async () => {
    const { instellingen } = await import('/screens/settings.js');
    const host = document.createElement('div');
    host.id = 'proef-instellingen';
    document.body.append(host);
    await instellingen(host, { me: { name: 'Anna', device: 'Laptop', pin_required: true, heeft_pin: true }, organisatie: '', sneltoets: null, opties: {},
      actueel: () => true, opnameLoopt: () => true, herlaad: () => {}, ga: () => {} });
  });
  await clearToasts(page);
  await page.locator('#proef-instellingen').getByRole('button', { name: 'Vergrendelen' }).click();
  assert.deepEqual([await toasts(page), await page.locator('.lock-scherm').count()], [['Niet tijdens een opname.'], 0]);
  await page.evaluate(() => document.getElementById('proef-instellingen').remove());

  await page.locator('#main').getByRole('button', { name: 'Vergrendelen' }).click();
  await shown(page, '.lock-scherm');
  await page.fill('#lock-pin', '135790');
  await page.keyboard.press('Enter');
  await eventually(() => page.evaluate(() => !document.querySelector('.lock-scherm')), { what: 'unlocked with the new PIN' });
});

test('"Geavanceerd": the device, the relay address with copy and its failure, and the version line', async (t) => {
  const { page } = await frame(t, { ...SETTINGS, permissions: ['clipboard-read', 'clipboard-write'], before: organisation({ relay_url: RELAY }) });
  const advanced = () => page.evaluate(() => {
    const d = document.querySelector('.instelling-details');
    return [d.open, [...d.querySelectorAll('.instelling-details-inhoud > .instelling')].map((r) => [r.querySelector('.instelling-titel').textContent,
      [...r.querySelectorAll('.instelling-sub')].map((s) => s.textContent).join(' / '), r.querySelector('.instelling-rechts')?.textContent.trim() ?? ''])];
  });
  assert.equal((await advanced())[0], false, 'folded at first');
  await page.click('.instelling-details > summary');
  assert.deepEqual(await advanced(), [true, [
    ['Naam van dit apparaat', 'Proefapparaat · Een andere naam kies je bij het opnieuw koppelen.', ''],
    ['Adres op afstand', `${RELAY} · Vul dit in als adres in de desktop-app op een andere locatie.`, 'Kopieer adres'],
    ['Koppeling', 'Bij een tijdelijke storing hoef je niet te ontkoppelen: Tolmare verbindt vanzelf opnieuw.', 'Dit apparaat ontkoppelen'],
    ['Over Tolmare', 'Lokale AI-gespreksverslagen voor de zorg. Alles blijft op jullie eigen Zolk. / App 1.2.4 · Zolk 2.4.0', ''],
  ]]);
  assert.equal(await page.locator('.instelling-details b').count(), 0);
  await screenshots(page, 'instellingen-geavanceerd', { fullPage: true });

  await page.getByRole('button', { name: 'Kopieer adres' }).click();
  await eventually(async () => (await toasts(page)).includes('Adres gekopieerd.'));
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), RELAY);
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException('geweigerd', 'NotAllowedError')); });
  await clearToasts(page);
  await page.getByRole('button', { name: 'Kopieer adres' }).click();
  await eventually(async () => (await toasts(page)).length === 1);
  assert.deepEqual([await toasts(page), await page.locator('.toast.fout').count()], [['Kopiëren lukte niet.'], 1]);

  const versions = [
    ['only the Zolk\'s', { app_versie: '' }, {}, 'Zolk 2.4.0'],
    ['only the app\'s, without a relay address', {}, { zolk_versie: null }, 'App 1.2.4'],
    ['neither', { app_versie: null }, { zolk_versie: null }, 'Desktop-app'],
  ];
  for (const [name, bridge, org, want] of versions) {
    await t.test(name, async (t) => {
      const { page } = await frame(t, { ...SETTINGS, bridge, before: organisation(org) });
      await page.click('.instelling-details > summary');
      assert.equal(await page.locator('.over-versie').textContent(), want);
      assert.equal(await page.getByText('Adres op afstand').count(), 0);
    });
  }
});

test('unpairing from the settings: cancelled, refused by the core, and done', async (t) => {
  const { page, bridge } = await frame(t, { ...SETTINGS, bridge: { unpair: null } });
  const unpair = async () => {
    await page.getByRole('button', { name: 'Dit apparaat ontkoppelen' }).click();
    await shown(page, '.dialoog');
  };
  await page.click('.instelling-details > summary');
  await unpair();
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.dialoog h2').textContent, document.querySelector('.dialoog-tekst').textContent, document.activeElement.textContent]),
    ['Apparaat ontkoppelen', 'Dit apparaat ontkoppelen? Je verslagen blijven op de Zolk staan. Om opnieuw te koppelen heb je een nieuw koppelbericht van je beheerder nodig.', 'Annuleren']);
  await page.keyboard.press('Escape');
  await settled(page);
  assert.deepEqual(bridge.argsOf('unpair'), []);

  bridge.refuse('unpair', 'Er loopt een opname.');
  await unpair();
  await page.click('.dialoog .gevaar');
  await eventually(async () => (await toasts(page)).length === 1);
  assert.deepEqual(await toasts(page), ['Ontkoppelen is niet gelukt — de koppeling is nog actief. Probeer het opnieuw.']);
  assert.equal(await page.locator('.instellingen-scherm').count(), 1, 'still paired and on the settings');

  bridge.answer('unpair', () => { bridge.answer('is_paired', false); return null; });
  await unpair();
  await Promise.all([page.waitForEvent('load'), page.click('.dialoog .gevaar')]);
  await shown(page, '.proef-koppelen');
  assert.equal(bridge.argsOf('unpair').length, 2);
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
