// The connection screen in the frame, against zolk-dev through the real gateway: the Zolk's own
// answer (its address, certificate, the relay stand-in, the update check and each device's
// version as the gateway reported it), a table of other answers (certificate, TLS, tunnel and
// update-check variants; devices listed and none; server values as text), the remote-command
// switch with success and a refusal put back, and copying the relay address.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, browserSuite, screenshots } from './harness.mjs';
import { adminKit, toasts } from './admin-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = adminKit(suite);
afterEach(() => suite.zolk.clearFaults());

const RELAY = 'https://linde.relay.example';
const SCREEN = { until: '.verbinding-scherm', permissions: ['clipboard-read', 'clipboard-write'] };
const open = (t, options = {}) => kit.open(t, 'verbinding', { ...SCREEN, ...options });

// What the screen shows: the notice, each status row, the relay box, the switch and the details.
const shownState = (page) => page.evaluate(() => {
  const text = (n) => (n ? n.textContent.replace(/\s+/g, ' ').trim() : null);
  const details = {};
  const dts = [...document.querySelectorAll('.tech-lijst dt')];
  for (const dt of dts) details[text(dt)] = text(dt.nextElementSibling);
  return {
    notice: text(document.querySelector('.verbinding-hoofd > .melding')),
    rows: [...document.querySelectorAll('.verbinding-rij')].map((r) => [text(r.querySelector('.verbinding-naam')),
      r.querySelector('.status-stip').classList[1], text(r.querySelector('strong')), r.querySelector('strong').className, text(r.querySelector('.instelling-sub'))]),
    relay: text(document.querySelector('.verbinding-adres')),
    toggle: document.querySelector('.verbinding-opdrachten input') ? document.querySelector('.verbinding-opdrachten input').checked : null,
    details,
    side: [...document.querySelectorAll('.beheer-zijkolom > *')].map(text),
    devices: [...document.querySelectorAll('.apparaten-lijst li')].map((li) => [...li.querySelectorAll('p')].map(text)),
  };
});

test("the Zolk's own answer: its address and certificate, the relay, the last check and each device's version", async (t) => {
  const { page } = await open(t, {
    data: {
      organisatie: { relay_url: RELAY },
      gebruikers: [{ id: 30, rol: 'medewerker', naam: 'Sanne <i>Jansen</i>' }],
      apparaten: [{ gebruiker: 30, naam: 'Werkplek balie', platform: 'windows' }],
      serverstatus: { update: { laatste_poging: { moment: '2026-03-03T04:15:00+01:00', uitkomst: 'actueel' } } },
    },
  });
  const port = new URL(suite.zolk.url).port;
  const got = await shownState(page);
  assert.equal(got.notice, null);
  assert.deepEqual(got.rows, [
    ['In de praktijk', 'klaar', 'Beschikbaar', 'groen-tekst', 'De Zolk is verbonden.'],
    ['Buiten de praktijk', 'klaar', 'Beschikbaar', 'groen-tekst', 'Via een versleuteld doorgeefluik dat de inhoud nooit kan lezen.'],
  ]);
  assert.equal(got.relay, `Vast adres op afstand Staat automatisch in elk koppelbericht. ${RELAY} Kopieer adres`);
  assert.equal(got.toggle, true);
  assert.equal(got.details['Adres in de praktijk'], `127.0.0.1:${port} · IP 127.0.0.1 · versleuteld met een eigen certificaat`);
  assert.match(got.details.Certificaat, /^geldig t\/m [0-9]{1,2} [a-z]+ 20[0-9]{2} \([0-9]+ dagen\) · dekt: 127\.0\.0\.1, 127\.0\.0\.2, localhost$/);
  assert.equal(got.details['Laatste updatecontrole'], '3-3-2026, 04:15:00 — de Zolk is actueel');
  assert.deepEqual(got.side, ['Zo werkt toegang van buiten', 'Medewerkers maken met de desktop-app ook thuis verbinding met de Zolk.',
    'De verbinding loopt via een versleuteld doorgeefluik dat de inhoud niet kan lezen. De verwerking blijft op jullie eigen Zolk.',
    'Tolmare-app voor Linux.']);
  // The suite's own device reported the gateway's version; the fixture's device never asked.
  assert.equal(Object.keys(got.details).at(-1), 'Gekoppelde apparaten (2)');
  const [own, other] = got.devices;
  assert.match(own.join(' | '), /^Proefapparaat · Bea Bakker \| versie 1\.2\.4 · [0-9]+-[0-9]+-20[0-9]{2}, [0-9:]+$/);
  assert.deepEqual(other, ['Werkplek balie · Sanne <i>Jansen</i>', 'versie onbekend · nog niet gezien']);
  assert.equal(await page.locator('.apparaten-lijst i').count(), 0, 'a name went in as markup');
  assert.equal(await page.locator('details.verbinding-details').evaluate((d) => d.open), false);
  await page.click('.verbinding-details summary');
  await screenshots(page, 'verbinding', { fullPage: true });
});

test('certificate, TLS, tunnel and update-check variants, with devices and without', async (t) => {
  const base = {
    certificaat: { verloopt_bijna: false, dagen_resterend: 200, geldig_tot: '2026-09-19', sans: ['zolk.local'] },
    lan: { host: 'zolk.local', poort: 8443, ip: '192.168.1.20', tls: true },
    tunnel: { ingesteld: false, actief: false },
    opdracht_op_afstand: { toegestaan: true },
    clients: [],
  };
  const expiring = 'Het certificaat van de Zolk verloopt over 1 dag. Neem contact op met je Tolmare-beheerder om het op tijd te vernieuwen — dan merkt niemand er iets van.';
  const cases = [
    ['nothing set up', base, (g) => [g.notice, g.rows[1].slice(1), g.relay, g.toggle, g.details['Gekoppelde apparaten (0)'], g.side],
      [null, ['concept', 'Nog niet ingesteld', 'aandacht-tekst', 'Medewerkers kunnen nog niet buiten de praktijk verbinden.'], null, true,
        'Nog geen gekoppelde apparaten.', ['Tolmare-app voor Linux.']]],
    ['an expiring certificate', { ...base, certificaat: { ...base.certificaat, verloopt_bijna: true, dagen_resterend: 1, sans: [] } },
      (g) => [g.notice, g.details.Certificaat], [expiring, 'geldig t/m 19 september 2026 (1 dagen)']],
    ['no certificate', { ...base, certificaat: undefined }, (g) => [g.notice, g.details.Certificaat],
      [null, 'kon niet worden gelezen — vraag je Tolmare-beheerder om hulp']],
    ['TLS off', { ...base, lan: { host: 'zolk.local', poort: 8080, tls: false } }, (g) => [g.rows[0][4], g.details['Adres in de praktijk']],
      ['De Zolk is verbonden (zonder TLS — alleen voor ontwikkeling).', 'zolk.local:8080 · zonder TLS (alleen ontwikkeling)']],
    ['TLS unknown, no port', { ...base, lan: { host: 'zolk.local' } }, (g) => [g.rows[0][4], g.details['Adres in de praktijk']],
      ['De Zolk is verbonden.', 'zolk.local:? · zonder TLS (alleen ontwikkeling)']],
    ['set up without an address', { ...base, tunnel: { ingesteld: true, actief: true } }, (g) => [g.rows[1][2], g.relay, g.side.length], ['Beschikbaar', null, 4]],
    ['set up, not active', { ...base, tunnel: { ingesteld: true, actief: false }, relay_url: RELAY }, (g) => [g.rows[1].slice(1), !!g.relay],
      [['concept', 'Ingesteld, maar niet actief', 'aandacht-tekst', 'Controleer de tunnel op de Zolk-Mac of vraag je Tolmare-beheerder om hulp.'], true]],
    ['an address without a tunnel', { ...base, relay_url: RELAY }, (g) => g.relay, null],
    ['a failed install with its reason', { ...base, update_check: { tijd: '2026-03-03T04:15:00+01:00', status: 'toepassen_mislukt', reden: 'schijf <vol>' } },
      (g) => g.details['Laatste updatecontrole'], '3-3-2026, 04:15:00 — installeren is niet gelukt; vraag je Tolmare-beheerder om hulp (schijf <vol>)'],
    ['an installed version', { ...base, update_check: { tijd: '2026-03-03T04:15:00+01:00', status: 'toegepast', naar: '1.5.0' } },
      (g) => g.details['Laatste updatecontrole'], '3-3-2026, 04:15:00 — update geïnstalleerd (versie 1.5.0)'],
    ['a check without a time', { ...base, update_check: { status: 'actueel' } }, (g) => g.details['Laatste updatecontrole'],
      "nog nooit uitgevoerd — updates draaien 's nachts zodra toegang van buiten is ingesteld"],
    ['no remote-command policy', { ...base, opdracht_op_afstand: undefined }, (g) => g.toggle, null],
    ['remote commands off', { ...base, opdracht_op_afstand: { toegestaan: false } }, (g) => g.toggle, false],
    ['devices', { ...base, clients: [{ naam: 'Laptop <b>1</b>', gebruiker: 'Anna', app_version: '1.2.3', laatst_gezien: '2026-03-02T17:00:00+01:00' },
      { gebruiker: '', laatst_gezien: 'kapot' }] },
    (g) => [Object.keys(g.details).at(-1), g.devices],
    ['Gekoppelde apparaten (2)', [['Laptop <b>1</b> · Anna', 'versie 1.2.3 · 2-3-2026, 17:00:00'], ['?', 'versie onbekend · nog niet gezien']]]],
  ];
  const { page } = await open(t);
  for (const [name, answer, read, want] of cases) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: '/api/v1/admin/verbinding', method: 'GET', json: answer });
    await page.evaluate(() => { document.querySelector('.verbinding-scherm').dataset.oud = '1'; window.dispatchEvent(new HashChangeEvent('hashchange')); });
    await eventually(() => page.evaluate(() => !!document.querySelector('.verbinding-scherm:not([data-oud])')), { what: name });
    assert.deepEqual(read(await shownState(page)), want, name);
    if (name === 'an expiring certificate' || name === 'devices') {
      await page.click('.verbinding-details summary');
      await screenshots(page, `verbinding-${name.replace(/ /g, '-')}`, { fullPage: true });
    }
  }
  assert.equal(await page.locator('.apparaten-lijst b, .tech-lijst b').count(), 0, 'a server value went in as markup');
});

test('the remote-command switch saves at once, is held while it saves, and a refusal puts it back', async (t) => {
  const { page, sent } = await open(t);
  const toggle = page.locator('.verbinding-opdrachten input');
  sent();
  await suite.zolk.fault({ route: '/api/v1/admin/policies', method: 'POST', hold: true, times: 1 });
  await page.click('.verbinding-opdrachten .schakel');
  await eventually(() => toggle.isDisabled(), { what: 'the switch held' });
  assert.equal(await toggle.isChecked(), false);
  // The release frees only a request that reached zolk-dev before it.
  await eventually(async () => (await suite.zolk.requests()).some((q) => q.method === 'POST' && q.path === '/api/v1/admin/policies'),
    { what: 'the held save at the Zolk' });
  await suite.zolk.release();
  await eventually(async () => !(await toggle.isDisabled()), { what: 'the switch free again' });
  assert.deepEqual(sent(), [{ method: 'POST', path: '/api/v1/admin/policies', body: { key: 'opdrachten_op_afstand', value: false } }]);
  assert.deepEqual(await toasts(page), ['Opdrachten op afstand staan uit.']);
  // The Zolk keeps it: the screen drawn anew shows it off.
  await page.evaluate(() => { document.querySelector('.verbinding-scherm').dataset.oud = '1'; window.dispatchEvent(new HashChangeEvent('hashchange')); });
  await eventually(() => page.evaluate(() => !!document.querySelector('.verbinding-scherm:not([data-oud])')));
  assert.equal(await toggle.isChecked(), false);

  const refusals = [
    [{ status: 503 }, 'De Zolk is nu niet bereikbaar. Probeer het zo nog eens.'],
    [{ status: 400, json: { detail: 'Onbekende instelling.' } }, 'Onbekende instelling.'],
  ];
  for (const [fault, toast] of refusals) {
    await page.evaluate(() => document.querySelector('.toasts')?.replaceChildren());
    await suite.zolk.fault({ route: '/api/v1/admin/policies', method: 'POST', times: 1, ...fault });
    await page.click('.verbinding-opdrachten .schakel');
    await eventually(async () => (await toasts(page)).length > 0, { what: toast });
    assert.deepEqual([await toasts(page), await toggle.isChecked(), await toggle.isDisabled()], [[toast], false, false]);
    assert.equal(await page.locator('.toast').getAttribute('role'), 'alert');
  }
  await page.click('.verbinding-opdrachten .schakel');
  await eventually(async () => (await toasts(page)).includes('Opdrachten op afstand staan aan.'));
  assert.equal(await toggle.isChecked(), true);
});

test('the relay address is copied, and a copy that fails says so', async (t) => {
  const { page } = await open(t, { data: { organisatie: { relay_url: RELAY } } });
  await page.click('.verbinding-adres button');
  await eventually(async () => (await toasts(page)).length > 0);
  assert.deepEqual([await toasts(page), await page.evaluate(() => navigator.clipboard.readText())], [['Adres gekopieerd.'], RELAY]);
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new DOMException('geweigerd', 'NotAllowedError')); });
  await page.evaluate(() => document.querySelector('.toasts')?.replaceChildren());
  await page.click('.verbinding-adres button');
  await eventually(async () => (await toasts(page)).length > 0);
  assert.deepEqual(await toasts(page), ['Kopiëren lukte niet.']);
});
