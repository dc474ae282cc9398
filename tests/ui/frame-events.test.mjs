// The frame's reactions: native events (update, recovered recordings, revoked pairing, the
// recording shortcut), the server's "job" events through the real event stream, the
// no-connection bar, unpairing from the user menu, and the keys and menu it swallows.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { frameKit, hash, navigates, rendered, shown, toasts, withCtx } from './frame-kit.mjs';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);
afterEach(() => suite.zolk.clearFaults());

const connected = (page) => eventually(() => page.evaluate(() => document.querySelector('.verbinding-knop .regel1')?.textContent === 'Verbonden in de praktijk'),
  { what: 'a live stream' });
const conversationsAsked = async () => (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/conversations').length;
const job = (data) => suite.zolk.push('job', data);
// Waits for what a push sets off; when it never comes, says where the push went: the streams
// it reached and those open now, the page's connection, the events the page got and the
// answers it had since, and what reached zolk-dev.
async function afterPush(page, push, condition, what) {
  await page.evaluate(async () => {
    if (window.proefEvents) return;
    window.proefEvents = [];
    const { opEvent } = await import('/state/connection.js');
    opEvent((naam) => window.proefEvents.push(naam));
  });
  const eventsBefore = await page.evaluate(() => window.proefEvents.length);
  const before = (await suite.zolk.requests()).length;
  const answers = [];
  const path = (url) => new URL(url).pathname;
  const answered = (r) => answers.push(`${r.status()} ${r.request().method()} ${path(r.url())}`);
  const failed = (r) => answers.push(`${r.failure()?.errorText} ${r.method()} ${path(r.url())}`);
  page.on('response', answered);
  page.on('requestfailed', failed);
  try {
    const streams = await push();
    try {
      await eventually(condition, { what });
    } catch (e) {
      const { streams: open } = await suite.zolk.control('GET', '/__zolk/events');
      const status = await page.evaluate(() => document.querySelector('.verbinding-knop .regel1')?.textContent);
      const events = await page.evaluate((n) => window.proefEvents.slice(n), eventsBefore);
      const asked = (await suite.zolk.requests()).slice(before).map((r) => `${r.method} ${r.path}`);
      e.message += `; the push reached ${streams} stream(s), ${open} open now; the page shows "${status}", got the events [${events.join(', ')}] and the answers [${answers.join(', ')}]; zolk-dev was asked since: ${asked.join(', ') || 'nothing'}`;
      throw e;
    }
  } finally {
    page.off('response', answered);
    page.off('requestfailed', failed);
  }
}
const RECORDER = {
  start_recording: { local_id: '1772526600000', capture_system: false },
  stop_recording: { local_id: '1772526600000', afgekapt: false, mislukte_sporen: [] },
};
const startRecording = (page) => page.evaluate(async () => {
  window.opname = await import('/state/recording.js');
  await window.opname.startOpname({ ctype: 'intake', consent: true });
});

test('a "job" event rebuilds the screens it concerns, tells an employee, and recounts the title', async (t) => {
  await suite.zolk.fault({ route: '/api/v1/conversations', json: [{ id: 1, status: 'te_reviewen' }, { id: 2, status: 'goedgekeurd' }, { id: 3, status: 'te_reviewen' }] });
  // Every role but the administrator's is an employee's.
  const { page, bridge } = await frame(t, { rol: 'stagiair' });
  await connected(page);
  // The start's own count first: its request may reach zolk-dev after the stream is up, and
  // would then be counted as a push's (or make a push's two at once).
  await eventually(() => page.evaluate(() => document.title === '(2) Tolmare'), { what: 'the first count' });
  const cases = [
    { name: 'the workday, a finished report', at: 'werkdag', data: { conversation_id: 7, state: 'klaar', title: 'Intake <b>Jan</b>' }, again: true, told: true },
    { name: 'the workday under an open dialog', at: 'werkdag', dialog: true, data: { conversation_id: 7, state: 'klaar', title: 'Intake' }, again: false, told: true },
    { name: 'the workday with a leave-check', at: 'werkdag', grendel: true, data: { conversation_id: 7, state: 'verwerken' }, again: false },
    { name: 'the history', at: 'gesprekken', data: { conversation_id: 7, state: 'klaar' }, again: false },
    { name: 'the conversation, still processing', at: 'gesprek 7', data: { conversation_id: 7, state: 'verwerken' }, again: false },
    { name: 'the conversation, its transcript ready', at: 'gesprek 7', data: { conversation_id: 7, state: 'transcript_klaar' }, again: true },
    { name: 'another conversation ready', at: 'gesprek 7', data: { conversation_id: 8, state: 'klaar', title: 'MDO' }, again: false, told: true },
  ];
  for (const c of cases) {
    const [route, id] = c.at.split(' ');
    if ((await rendered(page)).at(-1) !== c.at) await navigates(page, () => withCtx(page, (ctx, [r, i]) => ctx.ga(r, { id: i }), [route, Number(id)]));
    await page.evaluate((g) => {
      document.querySelector('.toasts')?.replaceChildren();
      document.title = 'Tolmare';
      if (g) window.proefSchermen.at(-1).ctx.zetNavGrendel(async () => true);
    }, !!c.grendel);
    if (c.dialog) await page.evaluate(() => { window.vraag = import('/components/dialog.js').then((d) => d.bevestig('Even wachten?')); });
    const screens = (await rendered(page)).length;
    const asked = await conversationsAsked();
    const notified = bridge.argsOf('notify_native').length;
    await afterPush(page, () => job(c.data), async () => (await conversationsAsked()) === asked + 1, `the recount after ${c.name}`);
    await eventually(() => page.evaluate(() => document.title === '(2) Tolmare'), { what: `the title after ${c.name}` });
    assert.equal((await rendered(page)).length, screens + (c.again ? 1 : 0), c.name);
    const title = c.data.title;
    assert.deepEqual(await toasts(page), c.told ? [`Je verslag van ${title} staat klaar om na te kijken.`] : [], c.name);
    assert.deepEqual(bridge.argsOf('notify_native').slice(notified), c.told ? [{ tekst: 'Er staat een verslag voor je klaar om na te kijken.' }] : [], c.name);
    if (c.dialog) await page.keyboard.press('Escape');
    if (c.grendel) await page.evaluate(() => window.proefSchermen.at(-1).ctx.zetNavGrendel(null));
  }

  // Nothing to review leaves "Tolmare"; a failed count leaves the title as it is.
  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route: '/api/v1/conversations', json: [{ id: 2, status: 'goedgekeurd' }] });
  await page.evaluate(() => { document.title = '(5) Tolmare'; });
  await job({ conversation_id: 9, state: 'verwerken' });
  await eventually(() => page.evaluate(() => document.title === 'Tolmare'));
  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route: '/api/v1/conversations', status: 500, json: { detail: 'stuk' } });
  await page.evaluate(() => { document.title = '(5) Tolmare'; });
  const asked = await conversationsAsked();
  await job({ conversation_id: 9, state: 'verwerken' });
  await eventually(async () => (await conversationsAsked()) === asked + 1);
  await settled(page);
  assert.equal(await page.title(), '(5) Tolmare');
});

test('an administrator\'s overview is rebuilt on a "job" event, without a toast or a count', async (t) => {
  const { page, bridge } = await frame(t, { rol: 'beheerder' });
  await connected(page);
  await suite.zolk.clearRequests();
  await navigates(page, () => job({ conversation_id: 7, state: 'klaar', title: 'Intake' }));
  await settled(page);
  assert.deepEqual([await toasts(page), bridge.argsOf('notify_native'), await conversationsAsked(), await page.title()], [[], [], 0, 'Tolmare']);
});

test('no connection shows the bar, and the workday switches its view on entering and leaving it', async (t) => {
  const { page, context } = await frame(t);
  await connected(page);
  const bar = () => page.evaluate(() => [...document.querySelectorAll('#balken .melding')].map((m) => m.textContent.trim()));
  const cases = [
    { name: 'the workday', at: 'werkdag', again: 1 },
    { name: 'the workday under a dialog', at: 'werkdag', dialog: true, again: 0 },
    { name: 'the history', at: 'gesprekken', again: 0 },
  ];
  for (const c of cases) {
    if ((await rendered(page)).at(-1) !== c.at) await navigates(page, () => withCtx(page, (ctx, r) => ctx.ga(r), c.at));
    if (c.dialog) await page.evaluate(() => { import('/components/dialog.js').then((d) => d.bevestig('Even wachten?')); });
    if (c.dialog) await shown(page, '.dialoog');
    const screens = (await rendered(page)).length;
    await context.setOffline(true);
    await eventually(async () => (await bar()).length === 1, { what: `the bar on ${c.name}` });
    assert.deepEqual(await bar(), ['Geen verbinding met de Zolk. Opnemen kan gewoon; versturen gebeurt vanzelf zodra er weer verbinding is.']);
    if (c.name === 'the workday') await screenshots(page, 'medewerker-geen-verbinding');
    await context.setOffline(false);
    await connected(page);
    await eventually(async () => (await bar()).length === 0);
    assert.equal((await rendered(page)).length, screens + 2 * c.again, c.name);
    if (c.dialog) await page.keyboard.press('Escape');
  }
});

test('the update bar: install, its refusal, not during a recording, and "Later"', async (t) => {
  const { page, bridge } = await frame(t, { bridge: RECORDER });
  const bar = () => page.evaluate(() => {
    const b = document.querySelector('#balken .update-balk');
    return b && [b.querySelector('p').textContent, [...b.querySelectorAll('button')].map((k) => [k.textContent, k.disabled])];
  });
  await bridge.emit('tolmare://update-beschikbaar', { versie: '1.2.5 <b>', notities: 'Sneller.' });
  assert.deepEqual(await bar(), ['Er staat een nieuwe versie van Tolmare klaar (1.2.5 <b>). Bijwerken herstart de app; doe dat niet tijdens een opname.',
    [['Nu bijwerken', false], ['Later', false]]]);
  await screenshots(page, 'medewerker-bijwerken');

  const held = bridge.hold('update_installeren');
  await page.click('[data-nu]');
  await held.arrived;
  assert.deepEqual((await bar())[1][0], ['Bijwerken…', true]);
  held.refuse('De update kon niet worden gecontroleerd.');
  await eventually(async () => (await toasts(page)).length === 1);
  assert.deepEqual([await toasts(page), (await bar())[1][0]], [['Bijwerken lukte niet: De update kon niet worden gecontroleerd.'], ['Nu bijwerken', false]]);

  await startRecording(page);
  await page.click('[data-nu]');
  assert.deepEqual([(await toasts(page)).at(-1), bridge.argsOf('update_installeren').length], ['Niet tijdens een opname.', 1]);
  await page.evaluate(() => window.opname.stopOpname().then(() => window.opname.opnameAfgehandeld()));

  await page.click('[data-later]');
  assert.equal(await bar(), null);
  await bridge.emit('tolmare://update-beschikbaar', null);
  assert.equal((await bar())[0], 'Er staat een nieuwe versie van Tolmare klaar. Bijwerken herstart de app; doe dat niet tijdens een opname.');

  await bridge.emit('tolmare://recovered-recordings', 0);
  await bridge.emit('tolmare://recovered-recordings', 2);
  assert.deepEqual((await toasts(page)).slice(-2), ['Niet tijdens een opname.', '2 opname(s) hersteld na een herstart — ze worden vanzelf verstuurd.']);
});

test('both shells with their bars', async (t) => {
  for (const rol of ['medewerker', 'beheerder']) {
    await t.test(rol, async (t) => {
      const { page, bridge, context } = await frame(t, { rol });
      await connected(page);
      await bridge.emit('tolmare://update-beschikbaar', { versie: '1.2.5' });
      await context.setOffline(true);
      await shown(page, '#balken .verbinding-balk');
      await screenshots(page, `${rol}-balken`);
      if (rol === 'beheerder') await screenshots(page, 'beheerder-balken-smal', { sizes: [{ width: 899, height: 560 }] });
      await context.setOffline(false);
    });
  }
});

test('the recording shortcut: prepare when idle, finish when recording, nothing in between or for an administrator', async (t) => {
  const { page, bridge } = await frame(t, { bridge: RECORDER });
  await navigates(page, () => bridge.emit('tolmare://toggle-recording'));
  assert.equal(await hash(page), '#/voorbereiden');
  await navigates(page, () => bridge.emit('tolmare://toggle-recording'));
  assert.deepEqual((await rendered(page)).slice(-2), ['voorbereiden', 'voorbereiden']);

  // While the start is on its way nothing happens.
  const held = bridge.hold('start_recording');
  await page.evaluate(() => import('/state/recording.js').then((m) => { window.opname = m; window.gestart = m.startOpname({ ctype: 'intake', consent: true }); }));
  await held.arrived;
  const screens = (await rendered(page)).length;
  await bridge.emit('tolmare://toggle-recording');
  await settled(page);
  assert.equal((await rendered(page)).length, screens);
  held.answer({ local_id: '1772526600000', capture_system: false });
  await page.evaluate(() => window.gestart);

  // With the screen's finish button on the page, the shortcut presses it.
  await page.evaluate(() => {
    const knop = document.createElement('button');
    knop.className = 'afrond-knop';
    knop.addEventListener('click', () => { window.afgerond = (window.afgerond || 0) + 1; });
    document.getElementById('main').append(knop);
  });
  await bridge.emit('tolmare://toggle-recording');
  assert.deepEqual([await page.evaluate(() => window.afgerond), bridge.argsOf('stop_recording').length], [1, 0]);

  await t.test('an administrator', async (t) => {
    const { page, bridge } = await frame(t, { rol: 'beheerder' });
    await bridge.emit('tolmare://toggle-recording');
    await settled(page);
    assert.deepEqual([await hash(page), await rendered(page)], ['#/beheer/overzicht', ['overzicht']]);
  });
});

test('a revoked pairing from the core: signed out and reloaded, or the core\'s text when it refuses', async (t) => {
  const cases = [
    { name: 'the core signs out', unpair: null },
    { name: 'the core refuses', unpair: 'Tolmare draait al in een ander venster.' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page, bridge } = await frame(t);
      await page.evaluate(() => { window.merkteken = 'nog hier'; });
      if (c.unpair === null) bridge.answer('unpair', () => { bridge.answer('is_paired', false); return null; });
      else bridge.refuse('unpair', c.unpair);
      const reloaded = c.unpair === null ? page.waitForEvent('load') : null;
      await bridge.emit('tolmare://pairing-revoked');
      if (reloaded) {
        await reloaded;
        await shown(page, '.proef-koppelen');
        assert.deepEqual(await page.evaluate(() => [window.merkteken ?? null, sessionStorage.getItem('tolmare.ingetrokken')]), [null, '1']);
      } else {
        await shown(page, '#app > .toestand');
        assert.deepEqual(await page.evaluate(() => [window.merkteken, document.querySelector('#app > .toestand p').textContent,
          document.querySelector('.toast').textContent]),
        ['nog hier', c.unpair, 'De koppeling is ingetrokken door de beheerder — koppel dit apparaat opnieuw.']);
      }
      assert.equal(bridge.argsOf('unpair').length, 1);
    });
  }
});

test('unpairing from the user menu asks first, keeps a leave-check, and says when the core refuses', async (t) => {
  const { page, bridge } = await frame(t, { gedrag: { werkdag: 'grendel' }, bridge: { unpair: null } });
  const unpair = async () => { await page.click('.avatar-knop'); await page.click('text=Dit apparaat ontkoppelen'); };
  await page.evaluate(() => { window.proefMagWeg = false; });
  await unpair();
  await settled(page);
  assert.deepEqual([await page.evaluate(() => window.proefGevraagd), await page.locator('.dialoog').count()], [1, 0]);

  await page.evaluate(() => { window.proefMagWeg = true; });
  await unpair();
  await shown(page, '.dialoog');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.dialoog h2').textContent, document.querySelector('.dialoog-tekst').textContent, document.activeElement.textContent]),
    ['Apparaat ontkoppelen', 'Dit apparaat ontkoppelen? Je verslagen blijven op de Zolk staan. Om opnieuw te koppelen heb je een nieuw koppelbericht van je beheerder nodig.', 'Annuleren']);
  await page.keyboard.press('Enter');
  assert.deepEqual(bridge.argsOf('unpair'), []);

  bridge.refuse('unpair', 'Er loopt een opname.');
  await unpair();
  await page.click('.dialoog .gevaar');
  await eventually(async () => (await toasts(page)).length === 1);
  assert.deepEqual(await toasts(page), ['Ontkoppelen is niet gelukt — de koppeling is nog actief. Probeer het opnieuw.']);

  bridge.answer('unpair', null);
  await unpair();
  await Promise.all([page.waitForEvent('load'), page.click('.dialoog .gevaar')]);
  assert.equal(bridge.argsOf('unpair').length, 2);
});

test('reload keys are swallowed everywhere, and the context menu outside fields', async (t) => {
  const { page } = await frame(t, { before: ({ page }) => page.addInitScript(() => {
    window.proefToetsen = [];
    window.addEventListener('keydown', (e) => { setTimeout(() => window.proefToetsen.push([e.key, e.ctrlKey || e.metaKey, e.defaultPrevented])); }, true);
    window.proefMenus = [];
    window.addEventListener('contextmenu', (e) => window.proefMenus.push([e.target.id || e.target.tagName, e.defaultPrevented]));
  }) });
  await page.evaluate(() => {
    const main = document.getElementById('main');
    for (const [tag, id] of [['input', 'veld'], ['textarea', 'tekst'], ['div', 'bewerkbaar'], ['p', 'gewoon']]) {
      const n = document.createElement(tag);
      n.id = id;
      n.textContent = id;
      if (id === 'bewerkbaar') n.contentEditable = 'true';
      main.append(n);
    }
    window.merkteken = 'nog hier';
  });
  await page.focus('#veld');
  for (const key of ['F5', 'Control+r', 'Control+Shift+R', 'Meta+r', 'Control+Alt+r', 'r']) await page.keyboard.press(key);
  const keys = () => page.evaluate(() => window.proefToetsen.filter(([k]) => !['Control', 'Shift', 'Meta', 'Alt'].includes(k)));
  await eventually(async () => (await keys()).length === 6);
  assert.deepEqual(await keys(),
    [['F5', false, true], ['r', true, true], ['R', true, true], ['r', true, true], ['r', true, false], ['r', false, false]]);
  for (const id of ['veld', 'tekst', 'bewerkbaar', 'gewoon']) await page.click(`#${id}`, { button: 'right' });
  assert.deepEqual(await page.evaluate(() => window.proefMenus), [['veld', false], ['tekst', false], ['bewerkbaar', false], ['gewoon', true]]);
  assert.equal(await page.evaluate(() => window.merkteken), 'nog hier');
});
