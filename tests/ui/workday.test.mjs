// The workday in the frame, with the conversations of zolk-dev through the real gateway and
// the vault's listing from the scripted bridge: its sections in the server's order, the rows
// and their clicks, the view without a connection and its check button, and a running
// recording taking over.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { frameKit, hash, rendered, shown, withCtx } from './frame-kit.mjs';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);
afterEach(() => suite.zolk.clearFaults());

const WORKDAY = { real: ['workday'], until: '.voet-belofte, .offline-in' };
const conversations = (list) => suite.zolk.fixture({ conversations: list.map((c) => ({ owner: suite.zolk.pairing.user_id, ...c })) });
const PENDING = [
  { local_id: 'opn-1', ctype: 'mdo', duration_sec: 600, started_at: String(Date.now() - 3600000), tracks_total: 1, tracks_uploaded: 0,
    conversation_id: null, geblokkeerd: null, afgerond: false, overgeslagen_sporen: [], wacht_op_bevestiging: false },
  { local_id: 'opn-2', ctype: 'intake', duration_sec: 1200, started_at: String(Date.now() - 7200000), tracks_total: 1, tracks_uploaded: 0,
    conversation_id: 4, geblokkeerd: 'De Zolk weigerde de opname.', afgerond: false, overgeslagen_sporen: [], wacht_op_bevestiging: false },
];

// What the workday shows, in order: headings with their count, and the rows of each list.
const look = (page) => page.evaluate(() => {
  const main = document.getElementById('main');
  return {
    sub: main.querySelector('.pagina-kop .sub')?.textContent ?? null,
    blocks: [...main.children].flatMap((e) => {
      if (e.matches('.sectie-kop')) return [`${e.querySelector('h2').textContent}${e.querySelector('.teller') ? ` (${e.querySelector('.teller').textContent})` : ''}`];
      if (e.matches('.lijst')) return [...e.querySelectorAll('.rij')].map((r) => `  ${r.querySelector('.titel').textContent} | ${r.querySelector('.meta').textContent} | ${r.querySelector('.status, .wachtrij-status').textContent} | ${r.querySelector('.actie')?.textContent.trim() ?? ''}`);
      if (e.matches('.toestand')) return [`[${e.querySelector('h2').textContent}]`];
      if (e.matches('.vlak')) return [`vlak: ${e.querySelector('p').textContent}`];
      if (e.matches('.nieuw-kaart')) return ['nieuw'];
      return [];
    }),
    markup: !!main.querySelector('.titel b'),
  };
});

// Renders the workday again, as a return from another screen does.
async function again(page) {
  await page.evaluate(() => { location.hash = '#/gesprekken'; });
  await shown(page, '.proef-scherm');
  await page.evaluate(() => { location.hash = '#/werkdag'; });
  await shown(page, '#main .voet-belofte, #main .offline-in');
}

// A start at `hhmm` on a day in Amsterdam, where the page's clock runs, whatever the server's zone.
function amsterdam(daysBack, hhmm) {
  const d = new Date(Date.now() - daysBack * 86400000);
  const day = new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Amsterdam' }).format(d);
  const zone = new Intl.DateTimeFormat('en-US', { timeZone: 'Europe/Amsterdam', timeZoneName: 'longOffset' })
    .formatToParts(d).find((p) => p.type === 'timeZoneName').value.replace('GMT', '');
  return `${day}T${hhmm}:00${zone || '+00:00'}`;
}

test('the workday sorts the conversations into its sections in the server\'s order', async (t) => {
  const today = (tijd, c) => ({ started_at: amsterdam(0, tijd), ...c });
  const cases = [
    { name: 'filled', shot: 'werkdag-gevuld', list: [
      today('11:00', { id: 1, title: 'Intake <b>Jansen</b>', status: 'te_reviewen', duration_sec: 1500 }),
      today('10:30', { id: 2, title: '', status: 'verwerken', duration_sec: 0 }),
      today('10:00', { id: 3, title: 'Mislukt gesprek', status: 'mislukt', duration_sec: 60 }),
      today('09:45', { id: 4, title: 'Goedgekeurd', status: 'goedgekeurd' }),
      today('09:30', { id: 5, title: 'Eigen status', status: 'onbekend_ding', duration_sec: 90 }),
      { id: 6, title: 'Gisteren nakijken', status: 'te_reviewen', started_at: amsterdam(1, '16:05'), duration_sec: 3600 },
      { id: 7, title: 'Zonder start', status: 'opgenomen', duration_sec: 120 },
      today('08:00', { id: 8, title: 'Wachtrij', status: 'in_wachtrij' }),
    ], want: [
      'Nog nakijken (2)',
      '  Intake <b>Jansen</b> | Vandaag · 11:00 · 25 min | Concept | Nakijken',
      '  Gisteren nakijken | Gisteren · 16:05 · 1 u | Concept | Nakijken',
      'Wordt voor je gemaakt',
      '  Gesprek | Vandaag · 10:30 | Verslag wordt gemaakt | Bekijken',
      '  Wachtrij | Vandaag · 08:00 | Wacht op verwerking | Bekijken',
      '  Zonder start | — · — · 2 min | Opname ontvangen | Bekijken',
      '  Mislukt gesprek | Vandaag · 10:00 · 1 min | Verwerken mislukt | Bekijken',
      'vlak: Je 1 goedgekeurde verslag vind je bij Gesprekken.',
    ] },
    { name: 'all approved', shot: 'werkdag-alles-nagekeken', list: [{ status: 'goedgekeurd', dagen_terug: 1, tijd: '10:00' }, { status: 'goedgekeurd', dagen_terug: 2, tijd: '10:00' }],
      want: ['[Alles is nagekeken]', 'vlak: Je 2 goedgekeurde verslagen vind je bij Gesprekken.'] },
    { name: 'only a status of its own', list: [{ status: 'gearchiveerd', dagen_terug: 0, tijd: '08:00' }],
      want: ['[Alles is nagekeken]', 'vlak: Goedgekeurde verslagen vind je straks bij Gesprekken.'] },
    { name: 'none at all', shot: 'werkdag-leeg', list: [], want: ['[Begin je eerste gesprek]'] },
  ];
  await conversations(cases[0].list);
  const { page } = await frame(t, { ...WORKDAY, bridge: { app_versie: '1.2.4' } });
  for (const [i, c] of cases.entries()) {
    if (i > 0) {
      await conversations(c.list);
      await again(page);
    }
    const seen = await look(page);
    assert.deepEqual([seen.sub, seen.blocks, seen.markup], ['Fijn dat je er bent, Anna.', c.want, false], c.name);
    if (c.shot) await screenshots(page, c.shot, { fullPage: true });
  }
  // A status outside the vocabulary has no section; its cell shows the key, as text, with the waiting dot.
  const cells = await page.evaluate(async () => {
    const { statusCel } = await import('/components/conversation-row.js');
    const box = document.createElement('div');
    return ['te_reviewen', 'verwerken', 'gearchiveerd', '<b>x</b>', 'constructor'].map((s) => {
      box.replaceChildren(...document.createRange().createContextualFragment(statusCel(s)).childNodes);
      return [box.firstElementChild.className, box.querySelector('.status > :first-child').getAttribute('class'), box.textContent, !!box.querySelector('b')];
    });
  });
  assert.deepEqual(cells, [
    ['status', 'status-stip concept', 'Concept', false],
    ['status', 'icon draait', 'Verslag wordt gemaakt', false],
    ['status', 'status-stip wacht', 'gearchiveerd', false],
    ['status', 'status-stip wacht', '<b>x</b>', false],
    ['status', 'status-stip wacht', 'constructor', false],
  ]);
});

test('a row opens its conversation from anywhere but another control; the link does not navigate itself', async (t) => {
  await conversations([{ id: 41, title: 'Klik mij', status: 'te_reviewen', dagen_terug: 0, tijd: '08:00' }]);
  const { page } = await frame(t, WORKDAY);
  await page.evaluate(() => window.addEventListener('click', (e) => { window.laatsteKlik = e.defaultPrevented; }));
  for (const target of ['.rij .meta', '.rij .actie a', '.rij .rij-icoon']) {
    await page.click(target);
    await eventually(async () => (await rendered(page)).at(-1) === 'gesprek 41', { what: `the conversation from ${target}` });
    assert.deepEqual([await hash(page), await withCtx(page, (ctx) => ctx.herkomst), await page.evaluate(() => window.laatsteKlik)],
      ['#/gesprek/41', 'werkdag', true], target);
    await page.evaluate(() => { location.hash = '#/werkdag'; });
    await shown(page, '#main .rij');
  }
  assert.equal(await page.getAttribute('.rij .actie a', 'href'), '#/gesprek/41');
  // The panel's link goes to the history through the frame.
  await page.click('.vlak-actie');
  await eventually(async () => (await rendered(page)).at(-1) === 'gesprekken');
});

test('pending recordings stand above the conversations, and a failing listing shows none', async (t) => {
  await conversations([{ id: 1, title: 'Nakijken', status: 'te_reviewen', dagen_terug: 0, tijd: '08:00' }]);
  const { page, bridge } = await frame(t, { ...WORKDAY, bridge: { list_pending: PENDING } });
  const seen = await look(page);
  assert.deepEqual(seen.blocks.slice(0, 3).map((b) => b.split(' | ')[0]), ['Wacht op verzending (2)', '  MDO', '  Intake']);
  await screenshots(page, 'werkdag-wachtrij', { fullPage: true });
  // After an action the workday is rebuilt from the vault's new listing.
  bridge.answer('verwijder_opname', null).answer('list_pending', PENDING.slice(0, 1));
  await page.locator('.wachtrij .rij').nth(1).getByRole('button', { name: 'Verwijderen van dit apparaat' }).click();
  await page.locator('.dialoog').getByRole('button', { name: 'Verwijderen', exact: true }).click();
  await eventually(async () => (await look(page)).blocks[0] === 'Wacht op verzending (1)', { what: 'the rebuilt list' });
  bridge.refuse('list_pending', 'onbekende opdracht: list_pending');
  await again(page);
  assert.deepEqual((await look(page)).blocks[0], 'Nog nakijken (1)');
  assert.equal(await page.locator('.toast').count(), 1, 'only the deletion told the user something');
});

test('without a connection the workday says what still works and what waits', async (t) => {
  const causes = [
    { name: 'the gateway finds no Zolk', fault: { route: '/api/v1/conversations', status: 502, text: 'Zolk onbereikbaar' }, pending: PENDING, shot: 'geen-verbinding-wachtrij' },
    { name: 'a station in between answers 503', fault: { route: '/api/v1/conversations', status: 503, text: 'Service Unavailable' }, pending: [], shot: 'geen-verbinding-leeg' },
  ];
  await conversations([{ id: 1, status: 'te_reviewen', dagen_terug: 0, tijd: '08:00' }]);
  for (const c of causes) {
    await t.test(c.name, async (t) => {
      await suite.zolk.fault(c.fault);
      const { page } = await frame(t, { ...WORKDAY, bridge: { list_pending: c.pending } });
      const view = await page.evaluate(() => ({
        main: document.getElementById('main').className,
        heading: document.querySelector('.offline-hoofd h1').textContent,
        waits: document.querySelector('.wachtrij-blok').textContent.replace(/\s+/g, ' ').trim(),
        side: [...document.querySelectorAll('.offline-zij li')].map((l) => l.textContent),
        buttons: [...document.querySelectorAll('.offline-acties button')].map((b) => b.textContent.trim()),
      }));
      assert.deepEqual(view, {
        main: 'inhoud offline-scherm',
        heading: 'Je opnames blijven bewaard',
        waits: c.pending.length ? view.waits : 'Er wacht op dit apparaat niets op verzending.',
        side: ['Een gesprek opnemen', 'Je eigen notities bewaren', 'Bestaande verslagen openen', 'Een nieuw verslag laten maken'],
        buttons: ['Mijn verbinding controleren', 'Nieuw gesprek opnemen'],
      });
      if (c.pending.length) {
        assert.match(view.waits, /^Wacht op verzending 2 MDO .*Zodra de verbinding terug is, worden deze opnames automatisch verstuurd\.$/);
        assert.equal(await page.locator('.wachtrij .rij').count(), 2);
      }
      await screenshots(page, c.shot, { fullPage: true });
    });
  }
});

test('a good list while not connected still shows the view, and its check button probes and rebuilds', async (t) => {
  let answer = { verbonden: false, route: null };
  let held = null;
  await conversations([{ id: 1, status: 'te_reviewen', dagen_terug: 0, tijd: '08:00' }]);
  const { page } = await frame(t, {
    ...WORKDAY,
    until: '.offline-in',
    probe: async (route) => {
      if (held) await held;
      await route.fulfill({ json: answer });
    },
  });
  const asked = async () => (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/conversations').length;
  assert.ok(await asked() >= 1, 'the list itself arrived');
  const check = page.getByRole('button', { name: /Mijn verbinding controleren|Controleren…/ });

  // No connection yet: the button shows that it works, then comes back.
  let release;
  held = new Promise((r) => { release = r; });
  await check.click();
  await eventually(async () => (await check.textContent()).trim() === 'Controleren…');
  assert.equal(await check.isDisabled(), true);
  release();
  held = null;
  await eventually(async () => (await check.textContent()).trim() === 'Mijn verbinding controleren');
  assert.equal(await check.isEnabled(), true);

  // Connected: the workday is rendered again.
  answer = { verbonden: true, route: 'LAN' };
  const before = await asked();
  await page.evaluate(() => { document.querySelector('.offline-in').dataset.oud = '1'; });
  await check.click();
  await eventually(async () => (await asked()) > before, { what: 'the list asked again' });
  await shown(page, '#main > :not([data-oud])');
  await settled(page);
});

test('the workday switches its view as the connection goes and comes back, but not under a dialog', async (t) => {
  await conversations([{ id: 1, title: 'Nakijken', status: 'te_reviewen', dagen_terug: 0, tijd: '08:00' }]);
  const { page, context } = await frame(t, WORKDAY);
  await eventually(() => page.evaluate(() => document.querySelector('.verbinding-knop .regel1')?.textContent === 'Verbonden in de praktijk'), { what: 'a live stream' });
  const view = () => page.evaluate(() => (document.querySelector('#main .offline-in') ? 'S11' : document.querySelector('#main .voet-belofte') ? 'S03' : null));
  await context.setOffline(true);
  await eventually(async () => (await view()) === 'S11', { what: 'the view without a connection' });
  await context.setOffline(false);
  await eventually(async () => (await view()) === 'S03', { what: 'the workday again' });

  await page.evaluate(() => { import('/components/dialog.js').then((d) => d.bevestig('Even wachten?')); });
  await shown(page, '.dialoog');
  await context.setOffline(true);
  await eventually(() => page.evaluate(() => document.querySelector('#balken .melding') !== null), { what: 'the bar' });
  await settled(page);
  assert.equal(await view(), 'S03', 'rebuilt under an open dialog');
  await page.keyboard.press('Escape');
  await context.setOffline(false);
});

test('a running recording takes the workday over', async (t) => {
  // The core still records (a reload during a recording): the frame picks it up and the workday gives way.
  const { page } = await frame(t, {
    ...WORKDAY,
    hash: '#/werkdag',
    until: '.proef-scherm',
    bridge: { recording_status: { recording: true, paused: false, elapsed_sec: 12, local_id: '1772526600000' } },
  });
  assert.deepEqual([await hash(page), (await rendered(page)).at(-1)], ['#/opname', 'opname']);
  // The screen's own check, for a render that begins while the recording runs: it asks nothing.
  // Counted at this page, since the server also sees what earlier pages still had in flight.
  let asked = 0;
  page.on('request', (r) => { if (new URL(r.url()).pathname === '/api/v1/conversations') asked += 1; });
  const led = await page.evaluate(async () => {
    const { werkdag } = await import('/screens/workday.js');
    const naar = [];
    const host = document.createElement('div');
    await werkdag(host, { ga: (r) => naar.push(r), actueel: () => true, me: { name: 'Anna' } });
    return [naar, host.childElementCount];
  });
  assert.deepEqual(led, [['opname'], 0]);
  assert.equal(asked, 0);
});
