// The autosave under node's test runner: a scripted save in place of the core or the Zolk, and
// mock timers for the quiet time and the retry.
import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { autosave } from '../../ui/state/autosave.js';

const flush = () => new Promise((r) => setImmediate(r));
const STIL = 800;
const HER = 10000;

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

async function ms(n) {
  mock.timers.tick(n);
  await flush();
}

// A text typed into an autosave whose saves answer, in turn, from `uitkomsten` ('ok', 'fout' or
// 'wacht': held until `laat()`); `saved` lists the text each save sent.
function opzet({ uitkomsten = [], eerstWachten = false } = {}) {
  const w = { tekst: '', saved: [], open: [] };
  const rest = [...uitkomsten];
  w.opslag = autosave({
    stilMs: STIL,
    herprobeerMs: HER,
    eerstWachten,
    bewaar: () => w.opslag.nu(),
    schrijf: async () => {
      w.opslag.vuil = false;
      w.saved.push(w.tekst);
      let u = rest.shift() || 'ok';
      if (u === 'wacht') u = await new Promise((r) => w.open.push(r));
      if (u === 'ok') return true;
      w.opslag.vuil = true;
      w.opslag.herprobeer();
      return false;
    },
  });
  w.typ = (tekst) => {
    w.tekst = tekst;
    w.opslag.vuil = true;
    w.opslag.plan();
  };
  w.laat = (u = 'ok') => w.open.shift()(u);
  return w;
}

test('a save follows the last keystroke by the quiet time, with the last text', async () => {
  const w = opzet();
  w.typ('a');
  await ms(STIL - 1);
  w.typ('ab');
  await ms(STIL - 1);
  assert.deepEqual(w.saved, []);
  await ms(1);
  assert.deepEqual(w.saved, ['ab']);
  await ms(HER);
  assert.deepEqual(w.saved, ['ab'], 'a confirmed save is not repeated');
});

test('a failed save is tried again only after the wait, and then saves the last text', async () => {
  const cases = [
    { name: 'nothing typed after the failure', typed: null, want: ['a', 'a'] },
    { name: 'typed after the failure', typed: 'abc', want: ['a', 'abc'] },
  ];
  for (const c of cases) {
    const w = opzet({ uitkomsten: ['fout'] });
    w.typ('a');
    await ms(STIL);
    assert.deepEqual(w.saved, ['a'], c.name);
    assert.equal(w.opslag.vuil, true, c.name);
    if (c.typed !== null) {
      w.tekst = c.typed;
      w.opslag.vuil = true;
    }
    await ms(HER - 1);
    assert.deepEqual(w.saved, ['a'], `${c.name}: no save in a tight loop`);
    await ms(1);
    assert.deepEqual(w.saved, c.want, c.name);
    assert.equal(w.opslag.vuil, false, c.name);
    mock.timers.reset();
    mock.timers.enable({ apis: ['setTimeout'] });
  }
});

test('a save asked for while one runs waits for it, then saves what is dirty by then', async () => {
  const cases = [
    // Typed during the save: the newest text follows once the first is through.
    { name: 'typed meanwhile', eerstWachten: false, typeMeanwhile: true, want: ['a', 'ab'], waited: true },
    { name: 'typed meanwhile, waiting first', eerstWachten: true, typeMeanwhile: true, want: ['a', 'ab'], waited: true },
    // Nothing new: one owner answers at once, the other only once the save in flight is through.
    { name: 'nothing new', eerstWachten: false, typeMeanwhile: false, want: ['a'], waited: false },
    { name: 'nothing new, waiting first', eerstWachten: true, typeMeanwhile: false, want: ['a'], waited: true },
  ];
  for (const c of cases) {
    const w = opzet({ uitkomsten: ['wacht'], eerstWachten: c.eerstWachten });
    w.typ('a');
    await ms(STIL);
    assert.deepEqual(w.saved, ['a'], c.name);
    if (c.typeMeanwhile) {
      w.tekst = 'ab';
      w.opslag.vuil = true;
    }
    let klaar = false;
    w.opslag.nu().then(() => { klaar = true; });
    await flush();
    assert.deepEqual(w.saved, ['a'], `${c.name}: one save at a time`);
    assert.equal(klaar, !c.waited, `${c.name}: answered before the save in flight`);
    w.laat();
    await flush();
    assert.deepEqual(w.saved, c.want, c.name);
    assert.equal(klaar, true, c.name);
    assert.equal(w.opslag.lopend, null, c.name);
  }
});

test('a stopped autosave saves nothing more: no quiet time, no retry, no save asked', async () => {
  const cases = [
    { name: 'planned', act: (w) => { w.typ('a'); w.opslag.stop(); } },
    { name: 'retry planned', uitkomsten: ['fout'], act: async (w) => { w.typ('a'); await ms(STIL); w.saved.length = 0; w.opslag.stop(); } },
    { name: 'asked after the stop', act: async (w) => { w.opslag.stop(); w.tekst = 'a'; w.opslag.vuil = true; await w.opslag.nu(); w.opslag.herprobeer(); } },
  ];
  for (const c of cases) {
    const w = opzet({ uitkomsten: c.uitkomsten });
    await c.act(w);
    await ms(HER + STIL);
    assert.deepEqual(w.saved, [], c.name);
  }
});

test('a save the owner does not allow waits, and goes once it is allowed', async () => {
  let mag = false;
  const saved = [];
  const opslag = autosave({
    stilMs: STIL, herprobeerMs: HER, mag: () => mag,
    bewaar: () => opslag.nu(),
    schrijf: async () => { opslag.vuil = false; saved.push('x'); return true; },
  });
  opslag.vuil = true;
  opslag.plan();
  await ms(STIL);
  assert.deepEqual(saved, []);
  assert.equal(opslag.vuil, true, 'what is dirty stays dirty');
  mag = true;
  await opslag.nu();
  assert.deepEqual(saved, ['x']);
});
