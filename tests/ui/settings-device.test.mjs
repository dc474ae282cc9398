// The settings in the frame, against zolk-dev through the real gateway: the shortcut and
// notification rows, the PIN group with its dialog and the lock, the folded group with the relay
// address, the versions and unpairing (the connection and the microphone are in
// settings.test.mjs).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, NARROW, screenshots, settled } from './harness.mjs';
import { frameKit, shown, toasts } from './frame-kit.mjs';
import { RELAY, SETTINGS, again, clearToasts, organisation } from './settings-kit.mjs';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);
afterEach(() => suite.zolk.clearFaults());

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
  const { page } = await frame(t, { ...SETTINGS, permissions: ['clipboard-read', 'clipboard-write'], before: organisation(suite, { relay_url: RELAY }) });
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
      const { page } = await frame(t, { ...SETTINGS, bridge, before: organisation(suite, org) });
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
