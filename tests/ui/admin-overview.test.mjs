// The overview in the frame, against zolk-dev through the real gateway: the Zolk's own status
// with its stand-ins and the processing stand-in's queue ("Voorrang geven" reorders it), a table
// of other status, connection and policy answers (health line, notices, key figures, software
// and remote-command lines, queue rows), and "Nu bijwerken" with each answer and its follow-up on
// the page clock: polls that fail, the end of the run, the deadline, and no poll after leaving.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { adminKit, dialog, toasts } from './admin-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = adminKit(suite);
afterEach(async () => {
  await suite.zolk.clearFaults();
  await suite.zolk.control('POST', '/__zolk/update/klaar', { vergeet: true });
});

const ANNA = 21;
const YOUSSEF = 22;
const TEAM = [{ id: ANNA, rol: 'medewerker', naam: 'Anna de Vries' }, { id: YOUSSEF, rol: 'medewerker', naam: 'Youssef <b>El</b> Amrani' }];
const TODAY = (hm) => `2026-03-03T${hm}:00+01:00`;
const STANDIN = {
  backup: { ok: true, tijdstip: TODAY('03:00') },
  update: { automatisch: true, laatste_poging: { moment: TODAY('04:15'), uitkomst: 'uitgesteld', doel: '2.5.0' } },
  opdracht: { actie: 'diagnose_sturen', uitkomst: 'klaar', moment: '2026-03-02T16:40:00+01:00' },
};
const SCREEN = { until: '.overzicht-scherm', clock: true };
const open = (t, { data = {}, ...options } = {}) => kit.open(t, 'overzicht', { ...SCREEN, ...options, data: { gebruikers: TEAM, serverstatus: STANDIN, ...data } });

const text = (page, selector) => page.evaluate((s) => [...document.querySelectorAll(s)].map((n) => n.textContent.replace(/\s+/g, ' ').trim()), selector);
// What the screen shows, block by block.
const overview = (page) => page.evaluate(() => {
  const t = (n) => (n ? n.textContent.replace(/\s+/g, ' ').trim() : null);
  const sections = {};
  for (const s of document.querySelectorAll('.overzicht-sectie')) sections[t(s.querySelector('.sectie-kop h2'))] = s;
  const line = (s) => (s ? [...s.querySelector('.rij, .melding').querySelectorAll('p')].map(t).join(' ') : null);
  return {
    health: [t(document.querySelector('.overzicht-gezondheid')), document.querySelector('.overzicht-gezondheid').classList.contains('concept')],
    notices: [...document.querySelectorAll('.overzicht-scherm > .melding')].map(t),
    tiles: [...document.querySelectorAll('.kerngetal')].map((k) => [t(k.querySelector('.etiket')), t(k.querySelector('.waarde')), k.title || null]),
    software: line(sections.Software),
    softwareAttention: sections.Software ? !!sections.Software.querySelector('.melding.aandacht') : null,
    updateNow: sections.Software ? t(sections.Software.querySelector('.overzicht-bijwerken')) : null,
    remote: line(sections['Op afstand']),
    queue: sections['Nu aan het werk'].querySelector('tbody')
      ? [...sections['Nu aan het werk'].querySelectorAll('tbody tr')].map((r) => [...r.cells].map(t))
      : t(sections['Nu aan het werk'].querySelector('p')),
  };
});
async function redrawn(page, act) {
  await page.evaluate(() => { document.querySelector('.overzicht-scherm').dataset.oud = '1'; });
  await act();
  await eventually(() => page.evaluate(() => !!document.querySelector('.overzicht-scherm:not([data-oud])')), { what: 'the overview drawn anew' });
}
const again = (page) => redrawn(page, () => page.evaluate(() => window.dispatchEvent(new HashChangeEvent('hashchange'))));
const clearToasts = (page) => page.evaluate(() => document.querySelector('.toasts')?.replaceChildren());
const statusPolls = async () => (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/admin/status').length;

// A request of the device of `token` straight at zolk-dev; answers {status, body}.
function asDevice(token, method, pathname, body) {
  const data = Buffer.from(JSON.stringify(body ?? {}));
  return new Promise((resolve, reject) => {
    const req = https.request(new URL(pathname, suite.zolk.url), {
      method, ca: suite.zolk.ca,
      headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', 'content-length': data.length },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

test("the Zolk's own status: health, figures, software, the last remote command, and the queue that \"Voorrang geven\" reorders", async (t) => {
  const conversations = [7, 8, 9].map((id, i) => ({ id, owner: i === 1 ? YOUSSEF : ANNA, ctype: 'intake', title: `Geheim ${id}`, status: 'te_reviewen' }));
  await suite.zolk.fixture({ gebruikers: [{ id: suite.zolk.pairing.user_id, rol: 'beheerder', naam: 'Bea Bakker' }, ...TEAM], conversations });
  // Each employee asks a new processing of their own conversations, through zolk-dev itself.
  for (const [cid, uid] of [[7, ANNA], [8, YOUSSEF], [9, ANNA]]) {
    const code = (await suite.zolk.control('POST', '/__zolk/pairing-codes', { user_id: uid })).code;
    const { token } = await suite.zolk.control('POST', '/api/v1/pair/claim', { code, device_name: `Apparaat ${cid}` });
    const res = await asDevice(token, 'POST', `/api/v1/conversations/${cid}/reprocess`, {});
    assert.equal(res.status, 202, res.body);
  }
  await suite.zolk.control('POST', '/__zolk/processing/7/step', {});
  const { page, sent } = await open(t, { data: { conversations: undefined } });
  const got = await overview(page);
  assert.deepEqual(got.health, ['De Zolk werkt normaal. · versie 2.4.0', false]);
  assert.deepEqual(got.notices, []);
  assert.deepEqual(got.tiles.map((x) => x.slice(0, 2)), [['Op afstand', 'Niet ingesteld'], ['Opslag vrij', got.tiles[1][1]],
    ['Laatste back-up', 'Vandaag om 03:00'], ['Audio gewist', got.tiles[3][1]]]);
  assert.match(got.tiles[1][1], /^[0-9]+(,[0-9])? [GM]B$/);
  assert.ok(got.tiles[3][1].startsWith('Na goedkeuring. '), got.tiles[3][1]);
  assert.equal(got.tiles[3][2], got.tiles[3][1].slice('Na goedkeuring. '.length), 'the tooltip is the long text');
  assert.equal(got.software, 'Geïnstalleerd als versie 2.4.0; automatische updates staan aan, controle elke nacht om 04:15. Laatste controle vandaag om 04:15: update naar 2.5.0 uitgesteld omdat er werd gewerkt.');
  assert.equal(got.updateNow, 'Nu bijwerken');
  assert.equal(got.remote, 'Dravoli vroeg op afstand: diagnose sturen — klaar Gevraagd gisteren om 16:40.');
  assert.deepEqual(got.queue, [
    ['Anna de Vries', 'Verslag wordt gemaakt', '—'],
    ['Youssef <b>El</b> Amrani', 'Wacht op verwerking', 'Voorrang geven'],
    ['Anna de Vries', 'Wacht op verwerking (2e in de rij)', 'Voorrang geven'],
  ]);
  assert.equal(await page.locator('.overzicht-scherm b').count(), 0, 'a name went in as markup');
  assert.ok(!(await page.textContent('.overzicht-scherm')).includes('Geheim'), 'a conversation title is shown');
  assert.deepEqual(await text(page, '.pagina-kop h1, .pagina-kop .sub, .pagina-kop .acties, .overzicht-team, .voet-belofte'), [
    'Jullie Zolk', 'Zorggroep De Linde', 'Verbinding bekijken', 'Je team aansluiten Voeg een medewerker toe en geef een koppelbericht voor het apparaat. Medewerker toevoegen',
    'Gespreksinhoud wordt verwerkt op deze Zolk. Activiteiten bekijken']);
  assert.deepEqual(sent().map((r) => `${r.method} ${r.path}`), ['GET /api/v1/admin/status', 'GET /api/v1/admin/verbinding', 'GET /api/v1/admin/policies']);
  await screenshots(page, 'overzicht', { fullPage: true });

  await redrawn(page, () => page.locator('tbody tr').nth(2).getByRole('button', { name: 'Voorrang geven' }).click());
  assert.deepEqual(sent().filter((r) => r.method === 'POST'), [{ method: 'POST', path: '/api/v1/admin/jobs/9/prioritize', body: {} }]);
  assert.deepEqual(await toasts(page), ['Deze verwerking krijgt voorrang.']);
  assert.deepEqual((await overview(page)).queue.map((r) => r.slice(0, 2)), [
    ['Anna de Vries', 'Verslag wordt gemaakt'], ['Anna de Vries', 'Wacht op verwerking'], ['Youssef <b>El</b> Amrani', 'Wacht op verwerking (2e in de rij)']]);

  // A refusal leaves the order and the button as they were.
  await clearToasts(page);
  await suite.zolk.fault({ route: '/api/v1/admin/jobs/{id}/prioritize', method: 'POST', status: 409, json: { detail: 'Deze verwerking loopt al.' } });
  const button = page.locator('tbody tr').nth(2).getByRole('button', { name: 'Voorrang geven' });
  await button.click();
  await eventually(async () => (await toasts(page)).length > 0);
  assert.deepEqual([await toasts(page), await button.isEnabled()], [['Deze verwerking loopt al.'], true]);

  // The footer link and the team button lead on through the frame.
  await page.click('.voet-belofte a');
  await eventually(async () => (await page.evaluate(() => location.hash)) === '#/beheer/activiteiten');
  await page.evaluate(() => { location.hash = '#/beheer/overzicht'; });
  await page.waitForSelector('.overzicht-team .knop');
  await page.click('.overzicht-team .knop');
  await eventually(async () => (await page.evaluate(() => location.hash)) === '#/beheer/medewerkers');
});

test('status, connection and policy answers give the health line, notices, figures, software and remote lines and queue rows', async (t) => {
  const update = { versie: '1.4.0', automatisch: true, handmatig: { bezig: false } };
  const see = ' Zie Verbinding of het Tolmare-icoon in de menubalk van de Zolk-Mac.';
  const cases = [
    ['all problems at once', {
      status: { version: '1.4.0', storage_warn: true, storage_free: '0,8 GB', backup: { ok: false, tijdstip: TODAY('03:00') }, queue: [] },
      verbinding: { certificaat: { verloopt_bijna: true, dagen_resterend: 12 }, tunnel: { ingesteld: true, actief: false } },
    }, (g) => [g.health, g.notices, g.tiles.slice(0, 3).map((x) => x[1]), g.software, g.remote, g.queue],
    [['De Zolk vraagt aandacht. · versie 1.4.0', true],
      [`De schijf van de Zolk raakt vol (nog 0,8 GB vrij).${see}`, `Het certificaat van de Zolk verloopt over 12 dagen.${see}`, `De nachtelijke back-up is mislukt.${see}`],
      ['Niet actief', '0,8 GB', 'Mislukt'], null, null, 'Er wordt op dit moment niets verwerkt.']],
    ['a back-up without ok, no version, no space told', { status: { storage_free: '', backup: { tijdstip: TODAY('03:00') } } },
      (g) => [g.health, g.notices, g.tiles.map((x) => x[1]).slice(0, 3)], [['De Zolk werkt normaal.', false], [], ['Niet ingesteld', '—', 'Mislukt']]],
    ['no back-up key, a connection 404, policies failing', { status: { version: '2.0.0' }, verbinding: 404, policies: 500 },
      (g) => [g.tiles.map((x) => x[0]), g.notices], [['Op afstand', 'Opslag vrij'], []]],
    ['a back-up not made yet, remote available', { status: { backup: null }, verbinding: { tunnel: { ingesteld: true, actief: true } } },
      (g) => g.tiles.slice(0, 3).map((x) => x[1]), ['Beschikbaar', '—', 'Nog niet gemaakt']],
    ['a rolled back update', { status: { update: { ...update, laatste_update: { van: '1.4.0', naar: '1.5.0', status: 'teruggedraaid', reden: 'test <mislukt>' } } } },
      (g) => [g.software, g.softwareAttention, g.updateNow], ['Update naar 1.5.0 is teruggedraaid; Tolmare draait door op 1.4.0. Reden: test <mislukt>', true, 'Nu bijwerken']],
    ['an older server without the manual run', { status: { update: { versie: '1.4.0', automatisch: false, laatste_poging: { uitkomst: 'geweigerd', doel: '9.9.9' } } } },
      (g) => [g.software, g.updateNow], ['Tolmare 1.4.0 · automatische updates staan uit', null]],
    ['a target "dev"', { status: { update: { ...update, laatste_poging: { doel: 'dev' } } } }, (g) => g.updateNow, null],
    ['a run under way', { status: { update: { ...update, handmatig: { bezig: true } } } }, (g) => g.updateNow,
      'Bijwerken loopt… De Zolk is onderweg een paar minuten niet bereikbaar.'],
    ['remote commands off, nothing asked', { status: { opdracht_op_afstand: { toegestaan: false } } }, (g) => g.remote,
      'Opdrachten op afstand staan uit; Tolmare kan deze Zolk niets op afstand laten doen.'],
    ['a failed remote command', { status: { opdracht_op_afstand: { laatste: { actie: 'backup_nu', uitkomst: 'mislukt', reden: 'vol', moment: TODAY('02:00') } } } },
      (g) => g.remote, 'Dravoli vroeg op afstand: back-up maken — mislukt (vol) Gevraagd vandaag om 02:00.'],
    ['one job processed and three waiting', { status: { queue: [
      { id: 'a/1', owner: 'Anna', state: 'in_wachtrij' }, { id: 2, owner: '', state: 'verwerken' }, { id: 3, owner: 'Kees', state: 'wacht' }, { id: 4, state: 'x' }] } },
    (g) => g.queue, [['Anna', 'Wacht op verwerking', 'Voorrang geven'], ['Medewerker', 'Verslag wordt gemaakt', '—'],
      ['Kees', 'Wacht op verwerking (2e in de rij)', 'Voorrang geven'], ['Medewerker', 'Wacht op verwerking (3e in de rij)', 'Voorrang geven']]],
  ];
  const { page, sent } = await open(t);
  for (const [name, { status, verbinding, policies }, read, want] of cases) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: '/api/v1/admin/status', method: 'GET', json: status });
    if (verbinding === 404) await suite.zolk.fault({ route: '/api/v1/admin/verbinding', method: 'GET', status: 404, json: { detail: 'Not Found' } });
    else if (verbinding) await suite.zolk.fault({ route: '/api/v1/admin/verbinding', method: 'GET', json: verbinding });
    if (policies) await suite.zolk.fault({ route: '/api/v1/admin/policies', method: 'GET', status: policies });
    await again(page);
    assert.deepEqual(read(await overview(page)), want, name);
    if (name === 'all problems at once') await screenshots(page, 'overzicht-aandacht', { fullPage: true });
    if (name === 'one job processed and three waiting') {
      sent();
      await page.locator('tbody tr').first().getByRole('button', { name: 'Voorrang geven' }).click();
      await eventually(async () => (await toasts(page)).length > 0);
      assert.deepEqual(sent().filter((r) => r.method === 'POST').map((r) => r.path), ['/api/v1/admin/jobs/a%2F1/prioritize']);
    }
  }

  // A failing status or connection answer is the frame's error view; 404 only for the connection.
  for (const [route, status, view] of [['/api/v1/admin/status', 500, '.toestand.fout'], ['/api/v1/admin/verbinding', 500, '.toestand.fout'],
    ['/api/v1/admin/status', 502, '.toestand.niet-verbonden']]) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route, method: 'GET', status });
    await page.evaluate(() => window.dispatchEvent(new HashChangeEvent('hashchange')));
    await eventually(() => page.evaluate((v) => !!document.querySelector(`#main ${v}`), view), { what: `${route} ${status}` });
  }
});

test('"Nu bijwerken" asks first and tells each answer; a failed request gives the button back', async (t) => {
  const { page, sent } = await open(t);
  const button = page.getByRole('button', { name: 'Nu bijwerken' });
  await button.click();
  const d = dialog(page);
  assert.deepEqual(await text(page, '.dialoog h2, .dialoog-tekst, .dialoog-knoppen button'), ['Tolmare nu bijwerken?',
    'De Zolk is daarbij een paar minuten niet bereikbaar. Loopt er een opname of verwerking, dan wordt de update overgeslagen en zie je hier waarom; start hem dan opnieuw als die klaar is. Lukt de update niet, dan gaat de Zolk vanzelf terug naar de huidige versie.',
    'Annuleren', 'Nu bijwerken']);
  await screenshots(page, 'overzicht-bijwerken-vraag');
  await d.getByRole('button', { name: 'Annuleren' }).click();
  assert.deepEqual(sent().filter((r) => r.method === 'POST'), [], 'a cancelled question sent the update');

  const answers = [
    ['te_snel', { json: { uitkomst: 'te_snel' } }, 'Er is net al een update gestart. Probeer het over tien minuten opnieuw.', 'status'],
    ['geen_update', { json: { uitkomst: 'geen_update' } }, 'Er is geen nieuwere versie om te installeren. Tolmare is bij.', 'status'],
    ['another answer', { json: { uitkomst: 'onbekend' } }, 'De update kon niet worden gestart. Probeer het later opnieuw.', 'alert'],
    ['not reachable', { status: 502, text: 'Zolk onbereikbaar' }, 'De Zolk is op dit moment niet bereikbaar.', 'alert'],
  ];
  for (const [name, fault, message, role] of answers) {
    await clearToasts(page);
    await suite.zolk.fault({ route: '/api/v1/admin/update/nu', method: 'POST', times: 1, ...fault });
    await button.click();
    await dialog(page).getByRole('button', { name: 'Nu bijwerken' }).click();
    await eventually(async () => (await toasts(page)).length > 0, { what: name });
    assert.deepEqual([await toasts(page), await page.locator('.toast').getAttribute('role'), await button.isEnabled()], [[message], role, true], name);
    // A request without an answer leaves the line as the last answer wrote it.
    const live = await page.textContent('.overzicht-bijwerken-regel');
    assert.equal(live, name === 'not reachable' ? 'De update kon niet worden gestart. Probeer het later opnieuw.' : message, name);
  }
  assert.deepEqual(sent().filter((r) => r.method === 'POST').map((r) => [r.path, r.body]), Array(4).fill(['/api/v1/admin/update/nu', {}]));
});

test('after "gestart" the screen follows the run every 5 s through a restart until it ended, and stops when left', async (t) => {
  const { page } = await open(t);
  const live = () => page.textContent('.overzicht-bijwerken-regel');
  await page.getByRole('button', { name: 'Nu bijwerken' }).click();
  await dialog(page).getByRole('button', { name: 'Nu bijwerken' }).click();
  await eventually(async () => (await live()) === 'De update is gestart. De Zolk herstart zo meteen; dit scherm volgt de voortgang.');
  assert.equal(await page.getByRole('button', { name: 'Nu bijwerken' }).isDisabled(), true);
  await settled(page);
  const polls = await statusPolls();
  await page.clock.runFor(4999);
  assert.equal(await statusPolls(), polls, 'polled before 5 s');
  await page.clock.runFor(1);
  await eventually(async () => (await live()) === 'Bijwerken loopt… Lopende opnames en verwerkingen gaan eerst voor.');
  await suite.zolk.fault({ route: '/api/v1/admin/status', method: 'GET', status: 502, times: 1 });
  await page.clock.runFor(5000);
  await eventually(async () => (await live()) === 'De Zolk herstart… even geduld.');
  await screenshots(page, 'overzicht-bijwerken-herstart', { fullPage: true });
  // The run ends: the next poll renders the screen anew, with the attempt the run left.
  await suite.zolk.control('POST', '/__zolk/update/klaar', {});
  await redrawn(page, () => page.clock.runFor(5000));
  assert.match((await overview(page)).software, /Laatste controle (vandaag|op [0-9]+ [a-z]+) om [0-9:]+: update naar 2\.5\.0 niet geïnstalleerd \(zolk-dev installeert geen updates en speelt dit alleen na\)\.$/);
  // Within ten minutes the Zolk says it was just started.
  await page.getByRole('button', { name: 'Nu bijwerken' }).click();
  await dialog(page).getByRole('button', { name: 'Nu bijwerken' }).click();
  await eventually(async () => (await live()) === 'Er is net al een update gestart. Probeer het over tien minuten opnieuw.');

  // A run under way when the screen is drawn is followed too; leaving stops it at its next tick.
  await suite.zolk.control('POST', '/__zolk/update/klaar', { vergeet: true });
  await suite.zolk.fault({ route: '/api/v1/admin/status', method: 'GET', json: { update: { versie: '2.4.0', handmatig: { bezig: true } } } });
  await again(page);
  await settled(page);
  const before = await statusPolls();
  await page.click('.zijnav a[data-route="medewerkers"]');
  await eventually(() => page.evaluate(() => !!document.querySelector('.mw-rij, .mw-leeg')), { what: 'the employees screen' });
  await page.clock.runFor(15000);
  await settled(page);
  assert.equal(await statusPolls(), before, 'the overview polled after it was left');
});

test('a run that never ends is followed for 20 minutes, then the screen is drawn anew', async (t) => {
  const busy = { update: { versie: '2.4.0', handmatig: { bezig: true }, laatste_poging: { moment: TODAY('04:15'), uitkomst: 'uitgesteld' } } };
  await suite.zolk.fixture({ gebruikers: [{ id: suite.zolk.pairing.user_id, rol: 'beheerder', naam: 'Bea Bakker' }] });
  const { page } = await kit.open(t, 'overzicht', { ...SCREEN, prepare: async () => { await suite.zolk.fault({ route: '/api/v1/admin/status', method: 'GET', json: busy }); } });
  assert.equal((await overview(page)).updateNow, 'Bijwerken loopt… De Zolk is onderweg een paar minuten niet bereikbaar.');
  await settled(page);
  await page.clock.runFor(5000);
  await eventually(async () => (await page.textContent('.overzicht-bijwerken span')) === 'Bijwerken loopt… Lopende opnames en verwerkingen gaan eerst voor.');
  await redrawn(page, () => page.clock.fastForward(20 * 60 * 1000));
});
