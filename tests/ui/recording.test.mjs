// The recording screen in the frame, with the core's recording, notes and sync commands from the
// scripted bridge and the conversations of zolk-dev through the real gateway: the route guard,
// the clock on the page clock, pausing, the warnings, the finish with its outcome and the way to
// the conversation, a failed stop, the cut-off, and a reload during a pause.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, NARROW, screenshots, settled, WIDE } from './harness.mjs';
import { frameKit, hash, navigates, rendered, shown, toasts } from './frame-kit.mjs';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);
afterEach(() => suite.zolk.clearFaults());

const ID = '1772526600000';
const VEILIG = 'Je gesprek is veilig op dit apparaat opgeslagen en wordt naar de Zolk verstuurd.';
const AFGEKAPT = 'Deze opname heeft de maximale duur bereikt en is automatisch afgerond. Wat is opgenomen, is opgeslagen en wordt verstuurd.';
const NIET_OPGESLAGEN = 'Je notities zijn nog niet opgeslagen — Tolmare blijft het proberen zolang dit venster open is.';
const RAPPORT = { geblokkeerd: 0, uploaded: 0, remaining: 0, errors: [], reauth_required: false };

// The core as the bridge plays it: nothing runs until the page starts a recording; the notes
// and the stop answer what the test puts in `core`.
function kern(over = {}) {
  const core = { status: { recording: false, paused: false, local_id: null, elapsed_sec: 0 }, note: null, ...over };
  return {
    core,
    bridge: {
      start_recording: () => ({ local_id: ID, capture_system: core.systeem === true }),
      pause_recording: true,
      resume_recording: true,
      recording_status: () => core.status,
      stop_recording: () => core.uitkomst || { local_id: ID, afgekapt: false, mislukte_sporen: [] },
      notitie_lezen: () => core.note,
      notitie_bewaren: (a, n) => ({ local_id: a.localId, revisie: n + 1 }),
      sync_now: () => core.rapport || RAPPORT,
    },
  };
}

async function open(t, { core: over, ...options } = {}) {
  const { core, bridge } = kern(over);
  const opened = await frame(t, { real: ['recording'], ...options, bridge: { ...bridge, ...(options.bridge || {}) } });
  return { ...opened, core };
}

// Starts a recording as the preparation screen does and shows the recording screen.
async function begin(page, meta = {}) {
  await page.evaluate(async (m) => {
    const r = await import('/state/recording.js');
    await r.startOpname({ ctype: 'intake', consent: true, ...m });
    location.hash = '#/opname';
  }, meta);
  // The buttons work once the stored note is read: they are enabled then.
  await shown(page, '.opname-scherm .afrond-knop:enabled');
  await settled(page);
}

// What the screen shows.
const look = (page) => page.evaluate(() => {
  const v = document.querySelector('.opname-scherm');
  const t = (s) => v.querySelector(s).textContent.trim();
  const pauze = v.querySelector('.pauze-knop');
  const afrond = v.querySelector('.afrond-knop');
  return {
    titel: t('h1'), bron: t('.opname-bron'), tijd: t('.tijd'), label: v.querySelector('.klok').getAttribute('aria-label'),
    geluid: t('.geluid-tekst'), gepauzeerd: v.classList.contains('gepauzeerd'),
    aan: v.querySelectorAll('.balkjes .aan').length,
    pauze: pauze.hidden ? null : `${pauze.textContent.trim()}${pauze.getAttribute('aria-pressed') === 'true' ? ' (ingedrukt)' : ''}`,
    afrond: `${afrond.textContent.trim()}${afrond.disabled ? ' (uit)' : ''}`,
    meldingen: [...v.querySelectorAll('.opname-meldingen .melding')].map((m) => `${m.classList.contains('fout') ? 'fout' : 'aandacht'}: ${m.textContent.trim()}`),
    hint: t('.voet-hint'),
    notities: v.querySelector('.notities-veld').value,
    status: `${t('.notities-status')}${['ok', 'fout'].filter((c) => v.querySelector('.notities-status').classList.contains(c)).map((c) => ` [${c}]`).join('')}`,
    inhoud: document.getElementById('main').className,
  };
});

const clearToasts = (page) => page.evaluate(() => document.querySelector('.toasts')?.replaceChildren());
const confirmFinish = async (page) => {
  await page.click('.afrond-knop');
  await page.locator('.dialoog').getByRole('button', { name: 'Afronden', exact: true }).click();
};
const lastScreen = async (page) => (await rendered(page)).at(-1);
// Runs `act()` and checks the stand-in screen it leads to.
async function goesTo(page, act, screen) {
  await navigates(page, act);
  assert.equal(await lastScreen(page), screen);
}
const toHash = (page, h) => () => page.evaluate((x) => { location.hash = x; }, h);

test('the screen belongs to a recording: without one the workday opens, after a failed stop it stays', async (t) => {
  const { page, bridge } = await open(t);
  const cases = [
    { name: 'nothing recorded', act: async () => {}, want: 'werkdag' },
    { name: 'a failed stop', act: async () => {
      bridge.refuse('stop_recording', 'De opname kon niet worden afgerond.');
      await begin(page);
      // While it runs, the frame keeps every other route closed.
      await page.evaluate(() => { location.hash = '#/werkdag'; });
      await eventually(async () => (await toasts(page)).includes('Rond eerst de opname af — daarna kun je verder.'), { what: 'the guard' });
      assert.deepEqual([await hash(page), await lastScreen(page)], ['#/opname', 'werkdag']);
      await page.evaluate(async () => (await import('/state/recording.js')).stopOpname());
      // The guard no longer holds: the workday opens, and the screen comes back on its route.
      await goesTo(page, toHash(page, '#/werkdag'), 'werkdag');
    }, want: 'opname' },
  ];
  for (const c of cases) {
    await c.act();
    if (c.want === 'werkdag') {
      await goesTo(page, toHash(page, '#/opname'), 'werkdag');
      assert.equal(await hash(page), '#/werkdag', c.name);
    } else {
      await page.evaluate(() => { location.hash = '#/opname'; });
      await shown(page, '.opname-scherm .melding.fout');
      assert.equal(await hash(page), '#/opname', c.name);
    }
  }
  // A stop that happened before the screen was shown is handled when it is.
  bridge.answer('stop_recording', { local_id: ID, afgekapt: false, mislukte_sporen: [] });
  await goesTo(page, () => page.click('.afrond-knop'), 'werkdag');
  await goesTo(page, () => page.evaluate(async () => {
    const r = await import('/state/recording.js');
    await r.startOpname({ ctype: 'mdo', consent: true });
    await r.stopOpname();
    location.hash = '#/opname';
  }), 'werkdag');
  assert.ok((await toasts(page)).includes(VEILIG));
  assert.equal(bridge.argsOf('sync_now').length, 2);
});

test('the clock counts on the page clock, follows the core every fifth second and keeps a pause for 6 s', async (t) => {
  const { page, core } = await open(t, { clock: true });
  await begin(page, { title: 'Intake <b>Jansen</b>', micId: 'usb', micNaam: 'USB-headset' });
  const seen = () => look(page).then((l) => [l.tijd, l.label, l.gepauzeerd, l.geluid, l.pauze]);
  const head = await look(page);
  assert.deepEqual([head.titel, head.bron, head.tijd, head.aan, head.inhoud.split(' ').sort()],
    ['Intake <b>Jansen</b>', 'Microfoon · USB-headset', '0:00', 0, ['inhoud', 'opname-inhoud', 'opname-scherm-inhoud']]);
  await page.clock.runFor(3000);
  assert.deepEqual(await seen(), ['0:03', '0:03 opgenomen', false, 'Opname loopt', 'Pauzeren']);
  core.status = { recording: true, paused: false, local_id: ID, elapsed_sec: 7.9 };
  await page.clock.runFor(2000);
  await eventually(async () => (await look(page)).tijd === '0:07', { what: 'the core\'s seconds' });

  // Paused: the clock stands; a poll within 6 s that still says "running" only sets the seconds.
  await page.click('.pauze-knop');
  await eventually(async () => (await look(page)).gepauzeerd, { what: 'the pause' });
  assert.deepEqual(await seen(), ['0:07', '0:07 opgenomen, gepauzeerd', true, 'Opname gepauzeerd — er wordt nu niets opgenomen', 'Hervatten (ingedrukt)']);
  await screenshots(page, 'gepauzeerd');
  core.status = { recording: true, paused: false, local_id: ID, elapsed_sec: 8.2 };
  await page.clock.runFor(5000);
  await eventually(async () => (await look(page)).tijd === '0:08', { what: 'the poll within the grace' });
  assert.equal((await look(page)).gepauzeerd, true);
  // Later the core's word holds.
  core.status = { recording: true, paused: false, local_id: ID, elapsed_sec: 3599.5 };
  await page.clock.runFor(5000);
  await eventually(async () => !(await look(page)).gepauzeerd, { what: 'the core\'s state' });
  await page.clock.runFor(1000);
  assert.deepEqual((await seen()).slice(0, 2), ['1:00:00', '1:00:00 opgenomen']);
});

test('a press on a button that the tick draws meanwhile still counts as its click', async (t) => {
  const { page, bridge } = await open(t, { clock: true });
  await begin(page);
  // Pressed, held over the second's tick (the clock and the buttons are drawn again), released.
  const drukOver = async (knop) => {
    const box = await page.locator(knop).boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    const voor = (await look(page)).tijd;
    await page.clock.runFor(1000);
    assert.notEqual((await look(page)).tijd, voor, 'the tick came while the button was held');
    await page.mouse.up();
  };
  await drukOver('.pauze-knop');
  await eventually(async () => (await look(page)).gepauzeerd, { what: 'the pause' });
  assert.equal(bridge.argsOf('pause_recording').length, 1);
  // Paused, the clock stands and nothing is drawn: the resume is an ordinary click.
  await page.click('.pauze-knop');
  await eventually(async () => !(await look(page)).gepauzeerd, { what: 'the resume' });
  await drukOver('.afrond-knop');
  await page.locator('.dialoog').getByRole('button', { name: 'Annuleren' }).click();
  assert.deepEqual(bridge.argsOf('stop_recording'), []);
});

test('a refused pause leaves the recording running and says why', async (t) => {
  const { page, bridge } = await open(t);
  await begin(page);
  const held = bridge.hold('pause_recording');
  await page.click('.pauze-knop');
  await held.arrived;
  assert.equal(await page.isDisabled('.pauze-knop'), true);
  held.refuse('Pauzeren kan nu niet.');
  await eventually(async () => (await toasts(page)).length === 1, { what: 'the toast' });
  assert.deepEqual(await toasts(page), ['Pauzeren lukte niet: Pauzeren kan nu niet.']);
  const l = await look(page);
  assert.deepEqual([l.pauze, l.gepauzeerd, await page.isDisabled('.pauze-knop'), bridge.argsOf('pause_recording').length], ['Pauzeren', false, false, 1]);
});

test('warnings follow the track events in order, the source line the core\'s answer', async (t) => {
  const { page, bridge, core } = await open(t);
  const cases = [
    { meta: { systeem: true, micId: 'usb', micNaam: 'USB-headset' }, systeem: false, bron: 'Microfoon · USB-headset',
      meldingen: ['aandacht: Systeemgeluid is op dit apparaat niet beschikbaar; alleen de microfoon wordt opgenomen.'] },
    { meta: { systeem: true }, systeem: true, bron: 'Microfoon en computergeluid', meldingen: [] },
    { meta: {}, systeem: false, bron: 'Microfoon', meldingen: [] },
  ];
  for (const c of cases) {
    core.systeem = c.systeem;
    await begin(page, c.meta);
    const l = await look(page);
    assert.deepEqual([l.bron, l.meldingen], [c.bron, c.meldingen], JSON.stringify(c.meta));
    await page.evaluate(async () => {
      const r = await import('/state/recording.js');
      await r.stopOpname();
      r.opnameAfgehandeld();
    });
    await goesTo(page, toHash(page, '#/werkdag'), 'werkdag');
  }
  await begin(page);
  await bridge.emit('tolmare://opname-spoor-weg', 'system');
  await bridge.emit('tolmare://opname-spoor-stil', 'mic');
  await bridge.emit('tolmare://opname-spoor-weg', '<i>usb3</i>');
  assert.deepEqual((await look(page)).meldingen, [
    'aandacht: Het systeemgeluid is weggevallen. Tolmare probeert het automatisch opnieuw; controleer je headset of geluidsinstellingen.',
    'aandacht: De microfoon levert alleen stilte. Staat hij gedempt (knop op de headset), of blokkeren de privacy- of geluidsinstellingen van de computer de microfoon?',
    'aandacht: <i>usb3</i> is weggevallen. Tolmare probeert het automatisch opnieuw; controleer je headset of geluidsinstellingen.',
  ]);
  await clearToasts(page);
  await screenshots(page, 'met-meldingen');
  await bridge.emit('tolmare://opname-spoor-terug', 'system');
  await bridge.emit('tolmare://opname-spoor-geluid', 'mic');
  assert.deepEqual((await look(page)).meldingen, [
    'aandacht: <i>usb3</i> is weggevallen. Tolmare probeert het automatisch opnieuw; controleer je headset of geluidsinstellingen.',
    'aandacht: Het systeemgeluid is terug en de opname loopt door. Wat er in de tussentijd is gezegd, ontbreekt.',
  ]);
});

test('the newest warning, the notes field and the buttons stay in view above the footer at both window sizes', async (t) => {
  for (const size of [WIDE, NARROW]) {
    const { page, bridge } = await open(t, { viewport: size });
    await begin(page);
    for (const [event, track] of [['weg', 'system'], ['stil', 'mic'], ['weg', 'usb3']]) {
      await bridge.emit(`tolmare://opname-spoor-${event}`, track);
    }
    await clearToasts(page);
    const seen = await page.evaluate(() => {
      const voet = document.querySelector('.opname-voet').getBoundingClientRect();
      // The part of an element that shows: inside the window, its scrolling column and above the footer.
      const inView = (el) => {
        const r = el.getBoundingClientRect();
        const kolom = el.closest('.opname-links, .opname-rechts').getBoundingClientRect();
        const top = Math.max(r.top, kolom.top, 0);
        const bottom = Math.min(r.bottom, kolom.bottom, voet.top, innerHeight);
        return Math.max(0, Math.round(bottom - top));
      };
      const nieuwste = [...document.querySelectorAll('.opname-meldingen .melding')].at(-1);
      return {
        nieuwste: inView(nieuwste) === Math.round(nieuwste.getBoundingClientRect().height),
        notities: inView(document.querySelector('.notities-veld')) >= 100,
        knoppen: [...document.querySelectorAll('.opname-voet button')].every((b) => b.getBoundingClientRect().bottom <= innerHeight),
      };
    });
    assert.deepEqual(seen, { nieuwste: true, notities: true, knoppen: true }, `${size.width} × ${size.height}`);
    await screenshots(page, 'drie-meldingen', { sizes: [size] });
  }
});

test('finishing asks first, saves the notes before the stop, tells the outcome and opens the conversation', async (t) => {
  const { page, bridge, core } = await open(t);
  await begin(page, { ctype: 'mdo' });
  assert.equal((await look(page)).titel, 'MDO');
  await page.fill('.notities-veld', 'Afspraak: over twee weken bellen');
  await eventually(async () => (await look(page)).status === 'Op dit apparaat opgeslagen [ok]', { what: 'the saved notes' });
  await screenshots(page, 'loopt');
  // Cancelling the question calls nothing.
  const asked = bridge.calls.length;
  await page.click('.afrond-knop');
  await page.locator('.dialoog').getByRole('button', { name: 'Annuleren' }).click();
  await settled(page);
  assert.deepEqual(bridge.calls.slice(asked).filter((x) => x.cmd !== 'recording_status'), []);
  assert.deepEqual((await look(page)).afrond, 'Afronden');

  // The conversation lists this page asks for, counted at the page.
  let listed = 0;
  page.on('request', (r) => { if (new URL(r.url()).pathname.endsWith('/api/v1/conversations')) listed += 1; });
  const iso = (ms) => new Date(Date.now() + ms).toISOString().replace(/\.\d+Z$/, '+00:00');
  const cases = [
    { name: 'linked through the note, nothing uploaded', note: 77, rapport: RAPPORT, want: 'gesprek 77', toasts: [VEILIG] },
    { name: 'the newest fitting one of the list', rapport: { ...RAPPORT, uploaded: 1 },
      list: [{ id: 1, status: 'te_reviewen', started_at: iso(-10000) }, { id: 2, status: 'verwerken', started_at: iso(-60000) },
        { id: 3, status: 'opgenomen', started_at: iso(-120000) }],
      uitkomst: { afgekapt: true, mislukte_sporen: ['system'] }, want: 'gesprek 2',
      toasts: [AFGEKAPT, 'Let op: het systeemgeluid is tijdens dit gesprek weggevallen. Wat wél is opgenomen is opgeslagen en wordt verstuurd, maar het verslag mist dat deel.'] },
    { name: 'a start a little ahead of this clock', rapport: { ...RAPPORT, uploaded: 2 },
      list: [{ id: 4, status: 'opgenomen', started_at: iso(30000) }, { id: 5, status: 'in_wachtrij', started_at: iso(-60000) }],
      uitkomst: { afgekapt: false, mislukte_sporen: ['mic', 'usb3'] }, want: 'gesprek 4',
      toasts: ['Let op: de microfoon en usb3 is tijdens dit gesprek weggevallen. Wat wél is opgenomen is opgeslagen en wordt verstuurd, maar het verslag mist dat deel.'] },
    { name: 'nothing fits the window', rapport: { ...RAPPORT, uploaded: 1, geblokkeerd: 1, remaining: 1 },
      list: [{ id: 6, status: 'opgenomen', started_at: iso(-601000) }, { id: 7, status: 'goedgekeurd', started_at: iso(-1000) },
        { id: 10, status: 'verwerken', started_at: iso(8 * 3600000) }],
      want: 'werkdag', toasts: [VEILIG, '1 opname is door de Zolk geweigerd en wordt niet vanzelf opnieuw verstuurd. De opname staat nog veilig op dit apparaat.'] },
    { name: 'nothing uploaded and no link', rapport: RAPPORT, list: [{ id: 8, status: 'opgenomen', started_at: iso(-1000) }],
      want: 'werkdag', toasts: [VEILIG] },
    { name: 'the list fails', rapport: { ...RAPPORT, uploaded: 1 }, fault: { route: '/api/v1/conversations', status: 500 },
      want: 'werkdag', toasts: [VEILIG, 'Versturen naar de Zolk lukte nog niet: zolk-dev: opgelegde status De opname blijft op dit apparaat bewaard.'] },
    { name: 'the send is refused', refuse: 'Er loopt al een verzending.', note: 9,
      want: 'gesprek 9', toasts: [VEILIG, 'Versturen naar de Zolk lukte nog niet: Er loopt al een verzending. De opname blijft op dit apparaat bewaard.'] },
  ];
  for (const [i, c] of cases.entries()) {
    if (i > 0) await begin(page);
    await clearToasts(page);
    await suite.zolk.fixture({ conversations: (c.list || []).map((x) => ({ owner: suite.zolk.pairing.user_id, title: `Gesprek ${x.id}`, ...x })) });
    if (c.fault) await suite.zolk.fault(c.fault);
    listed = 0;
    core.uitkomst = { local_id: ID, ...(c.uitkomst || { afgekapt: false, mislukte_sporen: [] }) };
    core.rapport = c.rapport;
    if (c.refuse) bridge.refuse('sync_now', c.refuse); else bridge.answer('sync_now', () => core.rapport);
    // The note is read at the start (for the text) and after the send (for the link).
    core.note = null;
    const reads = bridge.argsOf('notitie_lezen').length;
    bridge.answer('notitie_lezen', (a, n) => (n >= reads && c.note ? { text: '', revisie: 1, bevestigd: 1, conversation_id: c.note, conflict: false } : null));
    if (i === 0) await page.fill('.notities-veld', 'Afspraak: over twee weken bellen, en de huisarts');
    const before = bridge.calls.length;
    await goesTo(page, () => confirmFinish(page), c.want);
    const order = bridge.calls.slice(before).map((x) => x.cmd).filter((x) => x !== 'recording_status');
    assert.deepEqual(order.filter((x) => x !== 'notitie_bewaren').slice(0, 3), ['stop_recording', 'sync_now', 'notitie_lezen'], c.name);
    if (i === 0) {
      assert.deepEqual(order.slice(0, 2), ['notitie_bewaren', 'stop_recording'], 'the notes go before the stop');
      assert.equal(bridge.argsOf('notitie_bewaren').at(-1).text, 'Afspraak: over twee weken bellen, en de huisarts');
    }
    assert.deepEqual(await toasts(page), c.toasts, c.name);
    assert.equal(listed, c.rapport && c.rapport.uploaded > 0 && !c.note ? 1 : 0, c.name);
    assert.equal(await page.evaluate(async () => (await import('/state/recording.js')).opnameToestand().toestand), 'rust', c.name);
    if (c.fault) await suite.zolk.clearFaults();
  }
});

test('a failed stop shows what happened, and its button sends and goes to the workday', async (t) => {
  const { page, bridge } = await open(t);
  await begin(page, { title: 'Huisbezoek familie Smit' });
  const held = bridge.hold('stop_recording');
  await confirmFinish(page);
  await held.arrived;
  assert.deepEqual([(await look(page)).pauze, (await look(page)).afrond], [null, 'Opslaan… (uit)']);
  await screenshots(page, 'afronden');
  held.refuse('De opname kon niet worden afgerond.');
  await shown(page, '.opname-meldingen .melding.fout');
  const l = await look(page);
  assert.deepEqual([l.pauze, l.afrond, l.hint, l.meldingen], [null, 'Opnieuw versturen', '', [
    'fout: Versturen is onderbroken — je opname staat nog in dit venster. Laat het open en probeer het zo opnieuw; we gaan verder waar we gebleven waren. (De opname kon niet worden afgerond.)',
  ]]);
  assert.equal(await page.getAttribute('.opname-meldingen .melding.fout', 'role'), 'alert');
  await screenshots(page, 'mislukt');
  await goesTo(page, () => page.click('.afrond-knop'), 'werkdag');
  assert.deepEqual([bridge.argsOf('sync_now').length, bridge.argsOf('stop_recording').length], [1, 1]);
  assert.equal(await page.evaluate(async () => (await import('/state/recording.js')).opnameToestand().toestand), 'rust');
});

test('a cut-off recording is finished by the screen as if the user did it', async (t) => {
  const { page, bridge, core } = await open(t);
  await begin(page);
  core.uitkomst = { local_id: ID, afgekapt: true, mislukte_sporen: [] };
  core.note = null;
  await page.fill('.notities-veld', 'Laatste punt');
  await goesTo(page, () => bridge.emit('tolmare://opname-afgekapt', ID), 'werkdag');
  assert.deepEqual(await toasts(page), [AFGEKAPT]);
  assert.deepEqual([bridge.argsOf('notitie_bewaren').at(-1)?.text, bridge.argsOf('stop_recording').length, bridge.argsOf('sync_now').length],
    ['Laatste punt', 1, 1]);
});

test('notes the core does not save keep trying after the finish', async (t) => {
  const { page, bridge } = await open(t, { clock: true });
  await begin(page);
  bridge.refuse('notitie_bewaren', 'Opslaan lukte niet: de kluis is vergrendeld.');
  await page.fill('.notities-veld', 'Belangrijk');
  await page.clock.runFor(800);
  await eventually(async () => (await look(page)).status.endsWith('[fout]'), { what: 'the failed save' });
  assert.equal((await look(page)).status, 'Opslaan op dit apparaat lukte niet — Tolmare probeert het opnieuw. [fout]');
  await goesTo(page, () => confirmFinish(page), 'werkdag');
  assert.deepEqual(await toasts(page), [NIET_OPGESLAGEN, VEILIG]);
  // Saved before the stop, and once more while closing; the recording stopped all the same.
  assert.deepEqual([bridge.argsOf('notitie_bewaren').length, bridge.argsOf('stop_recording').length], [3, 1]);
  bridge.answer('notitie_bewaren', { revisie: 1 });
  await page.clock.runFor(10000);
  await eventually(async () => bridge.argsOf('notitie_bewaren').length === 4, { what: 'the retry' });
  assert.equal(bridge.argsOf('notitie_bewaren').at(-1).text, 'Belangrijk');
});

test('what is typed while the stored note is still being read is kept and saved', async (t) => {
  const { page, bridge } = await open(t);
  const read = bridge.hold('notitie_lezen');
  await page.evaluate(async () => {
    const r = await import('/state/recording.js');
    await r.startOpname({ ctype: 'intake', consent: true });
    location.hash = '#/opname';
  });
  await read.arrived;
  await shown(page, '.opname-scherm .notities-veld');
  // Until the note is read the buttons have no handlers: a click then would be lost.
  assert.deepEqual(await page.evaluate(() => ['.pauze-knop', '.afrond-knop'].map((s) => document.querySelector(s).disabled)), [true, true]);
  await page.fill('.notities-veld', 'Nieuw getypt');
  read.answer({ text: 'Oud', revisie: 1, bevestigd: 1, conversation_id: null, conflict: false });
  await eventually(async () => (await look(page)).status === 'Op dit apparaat opgeslagen [ok]', { what: 'the saved notes' });
  assert.equal((await look(page)).notities, 'Nieuw getypt');
  assert.deepEqual(bridge.argsOf('notitie_bewaren').map((a) => a.text), ['Nieuw getypt']);
  assert.equal((await look(page)).afrond, 'Afronden');
});

test('after a reload during a pause the screen picks the recording up with its notes', async (t) => {
  const core = { status: { recording: true, paused: true, elapsed_sec: 75.4, local_id: '1700000000000' }, note: { text: 'Eerder getypt', revisie: 2, bevestigd: 2, conversation_id: null, conflict: false } };
  const { page } = await open(t, { core, until: '.opname-scherm .notities-veld' });
  await page.reload();
  await shown(page, '.opname-scherm .notities-veld');
  await eventually(async () => (await look(page)).notities === 'Eerder getypt', { what: 'the stored note' });
  const l = await look(page);
  assert.deepEqual([l.titel, l.bron, l.tijd, l.gepauzeerd, l.pauze, l.status],
    ['Gesprek', 'Microfoon', '1:15', true, 'Hervatten (ingedrukt)', 'Op dit apparaat opgeslagen [ok]']);
  assert.equal(await hash(page), '#/opname');
});
