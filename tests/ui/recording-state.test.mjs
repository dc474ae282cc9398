// The recording state under node's test runner: the scripted bridge in place of the core,
// and mock timers for the clock, the status poll and the grace after a switch.
import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { bridge, flush } from './node-bridge.mjs';

let fresh = 0;
let m;

beforeEach(async () => {
  bridge.calls = [];
  bridge.listeners = new Map();
  bridge.answers = {
    start_recording: { local_id: '1772526600000', capture_system: false },
    pause_recording: true,
    resume_recording: true,
    stop_recording: { local_id: '1772526600000', afgekapt: false, mislukte_sporen: [] },
    recording_status: { recording: true, paused: false, local_id: '1772526600000', elapsed_sec: 0 },
  };
  mock.timers.enable({ apis: ['setInterval', 'setTimeout', 'Date'], now: Date.parse('2026-03-03T08:30:00Z') });
  // A module of its own for every test: its state starts empty.
  m = await import(`../../ui/state/recording.js?t=${++fresh}`);
});
afterEach(() => mock.timers.reset());

// Moves the mock clock in whole seconds, letting each tick's poll settle.
async function seconds(n) {
  for (let i = 0; i < n; i++) {
    mock.timers.tick(1000);
    await flush();
  }
}

const start = (meta = {}) => m.startOpname({ ctype: 'intake', consent: true, ...meta });

test('a start sends the meta the core expects and records once the core does', async () => {
  const cases = [
    { name: 'everything, a chosen microphone',
      meta: { ctype: 'mdo', title: 'MDO Jan', goal: 'Plan', participants: 'Jan, Els', consent: 1, systeem: true, micId: 'usb-1', micNaam: 'USB-microfoon' },
      answer: { local_id: '17', capture_system: true },
      sent: { meta: { ctype: 'mdo', goal: 'Plan', participants: 'Jan, Els', consent: true, title: 'MDO Jan', capture_system: true }, mic: 'USB-microfoon' },
      after: { localId: '17', systeem: true, micNaam: 'USB-microfoon', meldingen: [] } },
    { name: 'empty texts and the default microphone',
      meta: { ctype: 'intake', title: '', goal: '', consent: true, micId: 'default', micNaam: 'Ingebouwd' },
      answer: { local_id: '18', capture_system: false },
      sent: { meta: { ctype: 'intake', goal: null, participants: null, consent: true, title: null, capture_system: false }, mic: null },
      after: { localId: '18', systeem: false, micNaam: 'Ingebouwd', meldingen: [] } },
    { name: 'system sound asked for but not recorded',
      meta: { ctype: 'intake', consent: true, systeem: true, micId: 'usb-1' },
      answer: { local_id: '19', capture_system: false },
      sent: { meta: { ctype: 'intake', goal: null, participants: null, consent: true, title: null, capture_system: true }, mic: null },
      after: { localId: '19', systeem: false, micNaam: '',
        meldingen: [['geensysteem', 'Systeemgeluid is op dit apparaat niet beschikbaar; alleen de microfoon wordt opgenomen.']] } },
  ];
  for (const c of cases) {
    m = await import(`../../ui/state/recording.js?t=${++fresh}`);
    bridge.calls = [];
    bridge.answers.start_recording = c.answer;
    const seen = [];
    m.abonneerOpname((s) => { if (seen.at(-1) !== s.toestand) seen.push(s.toestand); });
    await m.startOpname(c.meta);
    assert.deepEqual(bridge.callsOf('start_recording'), [c.sent], c.name);
    const s = m.opnameToestand();
    assert.deepEqual({ localId: s.localId, systeem: s.systeem, micNaam: s.micNaam, meldingen: [...s.meldingen] }, c.after, c.name);
    assert.deepEqual(seen, ['rust', 'voorbereiden', 'opnemen'], c.name);
    assert.equal(s.gestart, Date.parse('2026-03-03T08:30:00Z'));
    assert.deepEqual([m.opnameLoopt(), m.opnameActief()], [true, true]);
    await assert.rejects(m.startOpname(c.meta), { message: 'Er loopt al een opname — rond die eerst af.' });
    await m.stopOpname();
  }
});

test('a refused start returns to rest with the core\'s error', async () => {
  bridge.answers.start_recording = new Error('Geen toegang tot de microfoon.');
  await assert.rejects(start(), { message: 'Geen toegang tot de microfoon.' });
  const s = m.opnameToestand();
  assert.deepEqual([s.toestand, s.fout.message, m.opnameLoopt(), bridge.listening()], ['rust', 'Geen toegang tot de microfoon.', false, 0]);
  await seconds(5);
  assert.deepEqual(bridge.callsOf('recording_status'), [], 'a clock ran after the refusal');
});

test('the clock counts only while recording and the core corrects it every fifth second', async () => {
  await start();
  await seconds(3);
  assert.equal(m.opnameToestand().seconden, 3);
  bridge.answers.recording_status = { recording: true, paused: false, elapsed_sec: 7.9 };
  await seconds(2);
  assert.equal(m.opnameToestand().seconden, 7);

  // Within 6 s of the user's own pause an answer that still says "recording" keeps the pause;
  // it only corrects the seconds.
  assert.equal(await m.pauzeerOpname(), true);
  bridge.answers.recording_status = { recording: true, paused: false, elapsed_sec: 9.2 };
  await seconds(5);
  assert.deepEqual([m.opnameToestand().toestand, m.opnameToestand().seconden], ['gepauzeerd', 9]);
  // Later it is the core's word.
  bridge.answers.recording_status = { recording: true, paused: false, elapsed_sec: 9.5 };
  await seconds(5);
  assert.deepEqual([m.opnameToestand().toestand, m.opnameToestand().seconden], ['opnemen', 9]);

  // The other way: a resume keeps its state against a stale "paused" for 6 s.
  await m.pauzeerOpname();
  await seconds(7);
  assert.equal(await m.hervatOpname(), true);
  bridge.answers.recording_status = { recording: true, paused: true, elapsed_sec: 20 };
  await seconds(3);
  assert.equal(m.opnameToestand().toestand, 'opnemen');
  await seconds(5);
  assert.equal(m.opnameToestand().toestand, 'gepauzeerd');

  // Failed and empty answers change nothing.
  for (const answer of [new Error('kapot'), null, { recording: false, paused: false, elapsed_sec: 99 }]) {
    bridge.answers.recording_status = answer;
    await seconds(5);
    assert.deepEqual([m.opnameToestand().toestand, m.opnameToestand().seconden], ['gepauzeerd', 20]);
  }
});

test('the level follows the core four times a second while recording and is 0 while paused', async () => {
  await start();
  const cases = [
    { name: 'the test tone', level: 0.244, want: 0.244 },
    { name: 'silence', level: 0, want: 0 },
    { name: 'an older core without a level', level: undefined, want: 0 },
    { name: 'beyond full scale', level: 3, want: 1 },
  ];
  for (const c of cases) {
    bridge.answers.recording_status = { recording: true, paused: false, elapsed_sec: 1, level: c.level };
    mock.timers.tick(250);
    await flush();
    assert.equal(m.opnameToestand().level, c.want, c.name);
  }
  bridge.answers.recording_status = { recording: true, paused: false, elapsed_sec: 1, level: 0.5 };
  mock.timers.tick(250);
  await flush();
  assert.equal(await m.pauzeerOpname(), true);
  assert.equal(m.opnameToestand().level, 0, 'a pause shows no level at once');
  const asked = bridge.callsOf('recording_status').length;
  mock.timers.tick(1000);
  await flush();
  assert.deepEqual([m.opnameToestand().level, bridge.callsOf('recording_status').length], [0, asked], 'no level poll while paused');
});

test('pause and resume act only in their state and leave it when the core refuses', async () => {
  assert.deepEqual([await m.pauzeerOpname(), await m.hervatOpname()], [false, false]);
  await start();
  assert.equal(await m.hervatOpname(), false);
  bridge.answers.pause_recording = new Error('Pauzeren kan nu niet.');
  await assert.rejects(m.pauzeerOpname(), { message: 'Pauzeren kan nu niet.' });
  assert.equal(m.opnameToestand().toestand, 'opnemen');
  assert.deepEqual([bridge.callsOf('resume_recording').length, bridge.callsOf('pause_recording').length], [0, 1]);
});

test('track events set and clear their warnings in order; a cut-off stops the recording', async () => {
  await start();
  const warnings = () => [...m.opnameToestand().meldingen];
  bridge.emit('tolmare://opname-spoor-weg', 'system');
  bridge.emit('tolmare://opname-spoor-stil', 'mic');
  bridge.emit('tolmare://opname-spoor-weg', 'usb3');
  assert.deepEqual(warnings(), [
    ['spoor-system', 'Het systeemgeluid is weggevallen. Tolmare probeert het automatisch opnieuw; controleer je headset of geluidsinstellingen.'],
    ['stil-mic', 'De microfoon levert alleen stilte. Staat hij gedempt (knop op de headset), of blokkeren de privacy- of geluidsinstellingen van de computer de microfoon?'],
    ['spoor-usb3', 'usb3 is weggevallen. Tolmare probeert het automatisch opnieuw; controleer je headset of geluidsinstellingen.'],
  ]);
  bridge.emit('tolmare://opname-spoor-terug', 'system');
  bridge.emit('tolmare://opname-spoor-geluid', 'mic');
  bridge.emit('tolmare://opname-spoor-stil', 'mic');
  assert.deepEqual(warnings().map(([k]) => k), ['spoor-usb3', 'spoor-terug-system', 'stil-mic']);
  assert.equal(m.opnameToestand().meldingen.get('spoor-terug-system'),
    'Het systeemgeluid is terug en de opname loopt door. Wat er in de tussentijd is gezegd, ontbreekt.');

  bridge.answers.stop_recording = { local_id: '1772526600000', afgekapt: true, mislukte_sporen: [] };
  bridge.emit('tolmare://opname-afgekapt', '1772526600000');
  await flush();
  assert.deepEqual([m.opnameToestand().toestand, m.opnameToestand().uitkomst.afgekapt], ['lokaal_bewaard', true]);
  bridge.emit('tolmare://opname-afgekapt', '1772526600000');
  await flush();
  assert.equal(bridge.callsOf('stop_recording').length, 1);
});

test('a stop finishes once, keeps its outcome or error, and done empties the state', async () => {
  assert.equal((await m.stopOpname()).toestand, 'rust');
  assert.deepEqual(bridge.callsOf('stop_recording'), []);
  const cases = [
    { name: 'stored', answer: { local_id: '1', afgekapt: false, mislukte_sporen: ['system'] }, want: 'lokaal_bewaard' },
    { name: 'failed', answer: new Error('De opname kon niet worden afgerond.'), want: 'mislukt' },
  ];
  for (const c of cases) {
    bridge.calls = [];
    bridge.answers.stop_recording = c.answer;
    await start();
    await seconds(2);
    bridge.emit('tolmare://opname-spoor-weg', 'mic');
    const [first, second] = [m.stopOpname(), m.stopOpname()];
    assert.equal((await second).toestand, 'afronden', c.name);
    const after = await first;
    assert.equal(after.toestand, c.want, c.name);
    assert.equal(bridge.callsOf('stop_recording').length, 1, c.name);
    if (c.want === 'mislukt') assert.equal(after.fout.message, 'De opname kon niet worden afgerond.');
    else assert.deepEqual(after.uitkomst, c.answer);
    await seconds(5);
    assert.equal(m.opnameToestand().seconden, 2, 'the clock ran on after the stop');
    assert.equal(m.opnameLoopt(), false);

    m.opnameAfgehandeld();
    const s = m.opnameToestand();
    assert.deepEqual([s.toestand, s.localId, s.meldingen.size, s.uitkomst, s.fout, bridge.listening()], ['rust', null, 0, null, null, 0], c.name);
  }
});

test('done is ignored while a recording runs', async () => {
  await start();
  m.opnameAfgehandeld();
  assert.deepEqual([m.opnameToestand().toestand, bridge.listening()], ['opnemen', 5]);
});

test('after a reload a running recording is picked up from the core', async () => {
  const cases = [
    { name: 'paused', status: { recording: true, paused: true, elapsed_sec: 75.4, local_id: '1700000000000' },
      want: { picked: true, toestand: 'gepauzeerd', seconden: 75, localId: '1700000000000', gestart: Date.parse('2026-03-03T08:30:00Z') - 75400 } },
    { name: 'recording', status: { recording: true, paused: false, elapsed_sec: 3, local_id: '5' },
      want: { picked: true, toestand: 'opnemen', seconden: 3, localId: '5', gestart: Date.parse('2026-03-03T08:30:00Z') - 3000 } },
    { name: 'nothing runs', status: { recording: false, paused: false, elapsed_sec: 0, local_id: null },
      want: { picked: false, toestand: 'rust', seconden: 0, localId: null, gestart: null } },
    { name: 'the core fails', status: new Error('state vergrendeld'),
      want: { picked: false, toestand: 'rust', seconden: 0, localId: null, gestart: null } },
  ];
  for (const c of cases) {
    m = await import(`../../ui/state/recording.js?t=${++fresh}`);
    bridge.listeners = new Map();
    bridge.answers.recording_status = c.status;
    const picked = await m.hervatNaHerlaad();
    const s = m.opnameToestand();
    assert.deepEqual({ picked, toestand: s.toestand, seconden: s.seconden, localId: s.localId, gestart: s.gestart }, c.want, c.name);
    assert.equal(s.meta, null);
    assert.equal(bridge.listening(), picked ? 5 : 0, c.name);
  }
  // The picked-up recording runs its clock, and a second pick-up asks nothing.
  bridge.answers.recording_status = { recording: true, paused: false, elapsed_sec: 3, local_id: '5' };
  await m.hervatNaHerlaad();
  const asked = bridge.callsOf('recording_status').length;
  assert.equal(await m.hervatNaHerlaad(), false);
  assert.equal(bridge.callsOf('recording_status').length, asked);
  await seconds(1);
  assert.equal(m.opnameToestand().seconden, 4);
});

test('a subscriber that throws is logged and the others still hear every change', async (t) => {
  const logged = t.mock.method(console, 'error', () => {});
  const heard = [];
  m.abonneerOpname(() => { throw new Error('stuk'); });
  const stop = m.abonneerOpname((s) => heard.push(s.toestand));
  await start();
  stop();
  await m.pauzeerOpname();
  // The start tells twice in preparation: once begun, once the core named the recording.
  assert.deepEqual(heard, ['rust', 'voorbereiden', 'voorbereiden', 'opnemen']);
  assert.equal(logged.mock.callCount(), heard.length + 1);
  assert.deepEqual([m.SPOORNAAM.mic, m.SPOORNAAM.system, [...m.OPNAME_LOOPT]],
    ['de microfoon', 'het systeemgeluid', ['voorbereiden', 'opnemen', 'gepauzeerd', 'afronden']]);
});
