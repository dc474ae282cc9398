// The notes state under node's test runner: the scripted bridge in place of the core's notes
// commands, and mock timers for the quiet time and the retry.
import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { bridge, flush } from './node-bridge.mjs';

let fresh = 0;
let m;
// The status lines the subscribers saw, without repeats.
let lines;

beforeEach(async () => {
  bridge.calls = [];
  bridge.answers = {
    notitie_lezen: null,
    notitie_bewaren: (a) => ({ local_id: a.localId, revisie: bridge.callsOf('notitie_bewaren').length }),
  };
  mock.timers.enable({ apis: ['setTimeout'] });
  m = await import(`../../ui/state/notes.js?t=${++fresh}`);
  lines = [];
  m.abonneerNotities((s) => { const l = m.notitieStatusTekst(s); if (lines.at(-1) !== l) lines.push(l); });
});
afterEach(() => mock.timers.reset());

async function ms(n) {
  mock.timers.tick(n);
  await flush();
}

const saved = () => bridge.callsOf('notitie_bewaren').map((a) => `${a.localId}:${a.text}`);

// An answer of notitie_bewaren that waits until the test settles it.
function held() {
  let settle;
  const p = new Promise((r) => { settle = r; });
  bridge.answers.notitie_bewaren = () => p;
  return settle;
}

test('a save follows 800 ms after the last keystroke, not before', async () => {
  await m.startNotities({ localId: 'a' });
  m.zetNotitieTekst('h');
  await ms(500);
  m.zetNotitieTekst('ha');
  await ms(799);
  assert.deepEqual(saved(), []);
  assert.equal(m.notitiesVuil(), true);
  await ms(1);
  assert.deepEqual(saved(), ['a:ha']);
  const s = m.notitieToestand();
  assert.deepEqual([s.toestand, s.tekst, s.revisie, s.waar, m.notitiesVuil()], ['opgeslagen', 'ha', 1, 'apparaat', false]);
  assert.deepEqual(lines, ['', 'Nog niet opgeslagen', 'Bezig met opslaan…', 'Op dit apparaat opgeslagen']);
});

test('the stored note is read at the start', async () => {
  const cases = [
    { answer: null, want: ['leeg', '', 0] },
    { answer: new Error('De kluis is vergrendeld.'), want: ['leeg', '', 0] },
    { answer: { text: 'Vorige keer', revisie: 3, bevestigd: 2 }, want: ['opgeslagen', 'Vorige keer', 3] },
    { answer: { text: 'Zonder revisie' }, want: ['opgeslagen', 'Zonder revisie', 0] },
    { answer: { text: '', revisie: 2 }, want: ['leeg', '', 2] },
    { answer: { text: 42, revisie: 9 }, want: ['leeg', '', 0] },
  ];
  for (const c of cases) {
    bridge.answers.notitie_lezen = c.answer;
    await m.startNotities({ localId: `id-${cases.indexOf(c)}` });
    const s = m.notitieToestand();
    assert.deepEqual([s.toestand, s.tekst, s.revisie], c.want, JSON.stringify(c.answer));
  }
  assert.deepEqual(bridge.callsOf('notitie_lezen').map((a) => a.localId), cases.map((_, i) => `id-${i}`));
  // A note read at the start is not written back.
  assert.deepEqual(await m.opslaanNu().then((s) => s.toestand), 'leeg');
  assert.deepEqual(saved(), []);
});

test('text typed during a save is saved right after it', async () => {
  await m.startNotities({ localId: 'a' });
  const first = held();
  m.zetNotitieTekst('een');
  await ms(800);
  m.zetNotitieTekst('een twee');
  assert.equal(m.notitieStatusTekst(m.notitieToestand()), 'Nog niet opgeslagen');
  // A save asked for now waits for the running one, then saves the newest text once.
  const done = m.opslaanNu();
  bridge.answers.notitie_bewaren = () => ({ local_id: 'a' });
  first({ local_id: 'a', revisie: 4 });
  const s = await done;
  await ms(800);
  assert.deepEqual(saved(), ['a:een', 'a:een twee']);
  assert.deepEqual([s.toestand, s.tekst, s.revisie], ['opgeslagen', 'een twee', 5]);
  assert.deepEqual(lines, ['', 'Nog niet opgeslagen', 'Bezig met opslaan…', 'Nog niet opgeslagen',
    'Op dit apparaat opgeslagen', 'Bezig met opslaan…', 'Op dit apparaat opgeslagen']);
});

test('a failed save is tried again after 10 s, earlier only on typing or a save now', async () => {
  const cases = [
    { name: 'nothing', after: 9999, act: null, want: 1 },
    { name: 'the retry', after: 10000, act: null, want: 2 },
    { name: 'typing', after: 3000 + 800, act: { at: 3000, fn: () => m.zetNotitieTekst('tekst!') }, want: 2 },
    { name: 'a save now', after: 2000, act: { at: 2000, fn: () => m.opslaanNu() }, want: 2 },
  ];
  for (const c of cases) {
    m.stopNotities();
    bridge.calls = [];
    bridge.answers.notitie_bewaren = new Error('Opslaan lukte niet: de kluis is vergrendeld.');
    await m.startNotities({ localId: c.name });
    m.zetNotitieTekst('tekst');
    await ms(800);
    const s = m.notitieToestand();
    assert.deepEqual([s.toestand, s.tekst, s.fout.message, m.notitiesVuil()],
      ['mislukt', 'tekst', 'Opslaan lukte niet: de kluis is vergrendeld.', true], c.name);
    assert.equal(m.notitieStatusTekst(s), 'Opslaan op dit apparaat lukte niet — Tolmare probeert het opnieuw.');
    if (c.act) {
      await ms(c.act.at);
      c.act.fn();
      await flush();
      await ms(c.after - c.act.at);
    } else {
      await ms(c.after);
    }
    assert.equal(saved().length, c.want, c.name);
  }
  // Once the core confirms, the retries end.
  bridge.answers.notitie_bewaren = { local_id: 'x', revisie: 1 };
  await ms(10000);
  const n = saved().length;
  assert.equal(m.notitieToestand().toestand, 'opgeslagen');
  await ms(30000);
  assert.equal(saved().length, n);
});

test('emptying a text counts as a change only when a note was stored', async () => {
  const cases = [
    { name: 'never stored', stored: null, want: ['leeg', ''] },
    { name: 'stored before', stored: { text: 'Oud', revisie: 1 }, want: ['wijzigt', 'Nog niet opgeslagen'] },
  ];
  for (const c of cases) {
    bridge.calls = [];
    bridge.answers.notitie_lezen = c.stored;
    await m.startNotities({ localId: c.name });
    m.zetNotitieTekst('x');
    m.zetNotitieTekst('');
    const s = m.notitieToestand();
    assert.deepEqual([s.toestand, m.notitieStatusTekst(s)], c.want, c.name);
    // Either way the empty text is saved after the quiet time, and then the line says so.
    await ms(800);
    assert.deepEqual(saved(), [`${c.name}:`], c.name);
    assert.equal(m.notitieStatusTekst(m.notitieToestand()), 'Op dit apparaat opgeslagen', c.name);
  }
});

test('nothing is saved without something typed, or without a target', async () => {
  await m.opslaanNu();
  m.zetNotitieTekst('zonder doel');
  await ms(800);
  bridge.answers.notitie_lezen = { text: 'Bewaard', revisie: 2 };
  await m.startNotities({ localId: 'a' });
  assert.equal((await m.opslaanNu()).toestand, 'opgeslagen');
  // Stopped notes forget what was typed and plan nothing.
  m.zetNotitieTekst('na de stop vergeten');
  m.stopNotities();
  await ms(20000);
  assert.deepEqual([saved(), m.notitieToestand().tekst, m.notitiesVuil()], [[], 'na de stop vergeten', false]);
});

test('unsaved notes of an earlier recording keep saving after the next one starts', async () => {
  await m.startNotities({ localId: 'a' });
  bridge.answers.notitie_bewaren = new Error('kapot');
  m.zetNotitieTekst('van a');
  // The next recording starts within the quiet time: a's text is saved at once, on its own.
  await m.startNotities({ localId: 'b' });
  await flush();
  assert.deepEqual(saved(), ['a:van a']);
  assert.deepEqual([m.notitieToestand().toestand, m.notitieToestand().tekst, m.notitiesVuil()], ['leeg', '', false]);
  m.zetNotitieTekst('van b');
  await ms(800);
  bridge.answers.notitie_bewaren = { revisie: 1 };
  await ms(9200);
  // a's retry comes 10 s after its failure; b's after its own.
  assert.deepEqual(saved(), ['a:van a', 'b:van b', 'a:van a']);
  await ms(800);
  assert.deepEqual(saved(), ['a:van a', 'b:van b', 'a:van a', 'b:van b']);
  assert.deepEqual([m.notitieToestand().tekst, m.notitieToestand().toestand], ['van b', 'opgeslagen']);
  await ms(30000);
  assert.equal(saved().length, 4, 'a confirmed saving stays quiet');

  // Back to a recording whose notes still wait for the core: its own text, not the stored one.
  bridge.answers.notitie_bewaren = new Error('kapot');
  m.zetNotitieTekst('van b, later');
  await m.startNotities({ localId: 'c' });
  bridge.answers.notitie_lezen = { text: 'van b', revisie: 1 };
  await m.startNotities({ localId: 'b' });
  assert.deepEqual([m.notitieToestand().tekst, m.notitieToestand().toestand], ['van b, later', 'mislukt']);
  assert.deepEqual(bridge.callsOf('notitie_lezen').map((a) => a.localId), ['a', 'b', 'c']);
});

test('starting the same recording\'s notes over keeps unsaved text', async () => {
  const cases = [
    { name: 'within the quiet time', fail: false, want: 'wijzigt' },
    { name: 'after a failed save', fail: true, want: 'mislukt' },
  ];
  for (const c of cases) {
    bridge.calls = [];
    bridge.answers.notitie_lezen = { text: 'opgeslagen tekst', revisie: 1 };
    bridge.answers.notitie_bewaren = c.fail ? new Error('kapot') : { revisie: 2 };
    await m.startNotities({ localId: c.name });
    m.zetNotitieTekst('opgeslagen tekst en meer');
    if (c.fail) await ms(800);
    await m.startNotities({ localId: c.name });
    assert.deepEqual([m.notitieToestand().tekst, m.notitieToestand().toestand], ['opgeslagen tekst en meer', c.want], c.name);
    assert.equal(bridge.callsOf('notitie_lezen').length, 1, c.name);
    bridge.answers.notitie_bewaren = { revisie: 2 };
    await ms(c.fail ? 10000 : 800);
    assert.deepEqual(saved().at(-1), `${c.name}:opgeslagen tekst en meer`, c.name);
    m.stopNotities();
  }
  // Saved notes are read again.
  bridge.calls = [];
  await m.startNotities({ localId: 'schoon' });
  await m.startNotities({ localId: 'schoon' });
  assert.equal(bridge.callsOf('notitie_lezen').length, 2);
});

test('a subscriber that throws is logged and the others still hear', async (t) => {
  const logged = t.mock.method(console, 'error', () => {});
  m.abonneerNotities(() => { throw new Error('stuk'); });
  const heard = [];
  const stop = m.abonneerNotities((s) => heard.push(s.toestand));
  await m.startNotities({ localId: 'a' });
  m.zetNotitieTekst('x');
  stop();
  m.zetNotitieTekst('xy');
  assert.deepEqual(heard, ['leeg', 'leeg', 'wijzigt']);
  assert.equal(logged.mock.callCount(), 4);
});
