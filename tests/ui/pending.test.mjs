// The recordings still on this device with the scripted bridge: each kind's status, reason and
// buttons, sending (with the other-Zolk confirmation), export and delete with their toasts and
// the core's refusals, the toasts of a sync report, and the card of what is new.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';

const suite = browserSuite();

// 3 March 2026 09:15 in Amsterdam, as the vault writes it: milliseconds as decimal text.
const START = String(Date.parse('2026-03-03T09:15:00+01:00'));
const item = (over) => ({
  local_id: 'opname-1', ctype: 'intake', duration_sec: 754, started_at: START, tracks_total: 1, tracks_uploaded: 0,
  conversation_id: null, geblokkeerd: null, afgerond: false, overgeslagen_sporen: [], wacht_op_bevestiging: false, ...over,
});

// The list of `items` on an empty page, with `naActie` counted in window.naActie.
async function list(t, items, bridge = {}) {
  const opened = await suite.open(t, '/__proef/leeg.html', { clock: true, bridge });
  await opened.page.evaluate(async (lijst) => {
    window.m = await import('/components/pending.js');
    window.naActie = 0;
    document.getElementById('main').append(window.m.wachtrijLijst(lijst, { naActie: () => { window.naActie += 1; } }));
  }, items);
  return opened;
}

// Shows `items` anew on a page of `list`, with the bridge's answers reset to `answers`.
async function show(page, bridge, items, answers) {
  bridge.calls.length = 0;
  for (const [cmd, value] of Object.entries(answers)) bridge.answer(cmd, value);
  await page.evaluate((lijst) => {
    document.querySelector('.toasts')?.replaceChildren();
    window.naActie = 0;
    document.getElementById('main').replaceChildren(window.m.wachtrijLijst(lijst, { naActie: () => { window.naActie += 1; } }));
  }, items);
}

const rows = (page) => page.evaluate(() => [...document.querySelectorAll('.wachtrij .rij')].map((r) => ({
  titel: r.querySelector('.titel').textContent,
  meta: [...r.querySelectorAll('.meta')].map((m) => m.textContent),
  status: r.querySelector('.wachtrij-status').textContent,
  knoppen: [...r.querySelectorAll('.actie button')].map((b) => b.textContent.trim()),
  opmaak: !!r.querySelector('.meta b, .titel b'),
})));
const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((x) => [x.textContent, x.classList.contains('fout')]));
const button = (page, text) => page.getByRole('button', { name: text, exact: true });

test('each kind of pending recording shows its status, reason line and buttons', async (t) => {
  const EXPORT_DELETE = ['Exporteren', 'Verwijderen van dit apparaat'];
  const kinds = [
    { name: 'waiting', item: {}, status: 'Op dit apparaat bewaard', reason: null, buttons: [] },
    { name: 'finished, its local copy kept', item: { afgerond: true }, status: 'Op dit apparaat bewaard', reason: null, buttons: EXPORT_DELETE },
    { name: 'finished without a too-large track', item: { geblokkeerd: 'spoor te groot', afgerond: true },
      status: 'Verslag gemaakt zonder een te groot spoor', reason: 'spoor te groot', buttons: EXPORT_DELETE },
    { name: 'made for another Zolk', item: { geblokkeerd: 'andere Zolk', wacht_op_bevestiging: true },
      status: 'Voor een andere Zolk gemaakt', reason: 'andere Zolk', buttons: ['Naar deze Zolk versturen'] },
    { name: 'refused', item: { geblokkeerd: 'geweigerd <b>door</b> de Zolk' },
      status: 'Geweigerd door de Zolk', reason: 'geweigerd <b>door</b> de Zolk', buttons: ['Opnieuw versturen', ...EXPORT_DELETE] },
    // Finished wins over waiting for confirmation: nothing can be sent any more.
    { name: 'finished and for another Zolk', item: { geblokkeerd: 'x', afgerond: true, wacht_op_bevestiging: true },
      status: 'Verslag gemaakt zonder een te groot spoor', reason: 'x', buttons: EXPORT_DELETE },
  ];
  const { page } = await list(t, kinds.map((k, i) => item({ local_id: `opname-${i}`, ...k.item })));
  const got = await rows(page);
  for (const [i, k] of kinds.entries()) {
    assert.deepEqual([got[i].status, got[i].meta.slice(1), got[i].knoppen, got[i].opmaak],
      [k.status, k.reason === null ? [] : [k.reason], k.buttons, false], k.name);
  }
  await screenshots(page, 'wachtrij-soorten');
});

test('a row names the type, the local start of its milliseconds and a duration other than 0', async (t) => {
  const cases = [
    { item: {}, titel: 'Intake', meta: 'Vandaag · 09:15 · 13 min' },
    { item: { ctype: 'mijn<b>type</b>', duration_sec: 0 }, titel: 'mijn<b>type</b>', meta: 'Vandaag · 09:15' },
    { item: { ctype: '', duration_sec: null, started_at: String(Date.parse('2026-03-02T23:59:00+01:00')) }, titel: 'Opname', meta: 'Gisteren · 23:59' },
    // A date text is not what the vault writes: it is not read as a date.
    { item: { started_at: '2026-03-03T09:15:00Z' }, titel: 'Intake', meta: '— · — · 13 min' },
  ];
  const { page } = await list(t, cases.map((c) => item(c.item)));
  const got = await rows(page);
  assert.deepEqual(got.map((r) => [r.titel, r.meta[0], r.opmaak]), cases.map((c) => [c.titel, c.meta, false]));
});

test('sending asks first for another Zolk, then lifts the block and runs a pass', async (t) => {
  // The pass's report, told by meldSyncRapport.
  const REPORTED = [['1 opname is door de Zolk geweigerd en wordt niet vanzelf opnieuw verstuurd. De opname staat nog veilig op dit apparaat.', true]];
  const cases = [
    { name: 'refused, sent again', item: { geblokkeerd: 'geweigerd' }, button: 'Opnieuw versturen', confirm: null, toasts: REPORTED },
    { name: 'another Zolk, cancelled', item: { geblokkeerd: 'andere', wacht_op_bevestiging: true }, button: 'Naar deze Zolk versturen', confirm: 'Annuleren' },
    { name: 'another Zolk, confirmed', item: { geblokkeerd: 'andere', wacht_op_bevestiging: true }, button: 'Naar deze Zolk versturen', confirm: 'Naar deze Zolk versturen', toasts: REPORTED },
    { name: 'the core refuses', item: { geblokkeerd: 'geweigerd' }, button: 'Opnieuw versturen', confirm: null,
      refuse: ['opnieuw_versturen', 'deze opname is al afgerond; het overgeslagen spoor kan niet alsnog mee'],
      toasts: [['Versturen lukte niet: deze opname is al afgerond; het overgeslagen spoor kan niet alsnog mee', true]] },
    { name: 'the pass fails', item: { geblokkeerd: 'geweigerd' }, button: 'Opnieuw versturen', confirm: null,
      refuse: ['sync_now', 'nog niet gekoppeld aan een Zolk'], toasts: [['Versturen lukte niet: nog niet gekoppeld aan een Zolk', true]] },
  ];
  const { page, bridge } = await list(t, []);
  for (const c of cases) {
    await t.test(c.name, async () => {
      await show(page, bridge, [item({ local_id: 'opn-7', ...c.item })], {
        opnieuw_versturen: null,
        sync_now: { geblokkeerd: 1, uploaded: 0, remaining: 1, errors: ['x'], reauth_required: false },
      });
      if (c.refuse) bridge.refuse(...c.refuse);
      await button(page, c.button).click();
      if (c.confirm) {
        assert.equal(await page.locator('.dialoog-tekst').textContent(),
          'Deze opname is gemaakt toen dit apparaat aan een andere Zolk gekoppeld was. Verstuur hem alleen als hij bij déze organisatie hoort.');
        await page.locator('.dialoog').getByRole('button', { name: c.confirm }).click();
      }
      if (c.confirm === 'Annuleren') {
        await settled(page);
        assert.deepEqual([bridge.argsOf('opnieuw_versturen'), bridge.argsOf('sync_now'), await page.evaluate(() => window.naActie)], [[], [], 0]);
        return;
      }
      await eventually(() => page.evaluate(() => window.naActie === 1), { what: 'naActie' });
      assert.deepEqual(bridge.argsOf('opnieuw_versturen'), [{ localId: 'opn-7', local_id: 'opn-7' }]);
      assert.equal(bridge.argsOf('sync_now').length, c.refuse && c.refuse[0] === 'opnieuw_versturen' ? 0 : 1);
      assert.deepEqual(await toasts(page), c.toasts);
      assert.equal(await button(page, c.button).isDisabled(), true, 'the list is rebuilt by naActie, not by the button');
    });
  }
});

test('export tells where the file is; delete asks, tells, and reports the core\'s refusal', async (t) => {
  const DELETE_SENT = 'Deze opname van dit apparaat verwijderen? Het verslag op de Zolk blijft bestaan; alleen het spoor dat te groot was voor de Zolk gaat weg. Exporteer het eerst als je het wilt bewaren.';
  const DELETE_UNSENT = 'Deze opname van dit apparaat verwijderen? Ze is niet naar de Zolk verstuurd en is daarna nergens meer terug te vinden.';
  const cases = [
    { name: 'export', button: 'Exporteren', answer: ['exporteer_opname', '/home/anna/Downloads/Tolmare-intake'],
      toasts: [['De opname staat ontsleuteld in je Downloads-map: /home/anna/Downloads/Tolmare-intake', false]], enabled: true, naActie: 0 },
    { name: 'export refused', button: 'Exporteren', refuse: ['exporteer_opname', 'map Downloads niet schrijfbaar'],
      toasts: [['Exporteren lukte niet: map Downloads niet schrijfbaar', true]], enabled: true, naActie: 0 },
    { name: 'delete of a finished one', afgerond: true, button: 'Verwijderen van dit apparaat', confirm: 'Verwijderen', text: DELETE_SENT,
      answer: ['verwijder_opname', null], toasts: [['De opname is van dit apparaat verwijderd.', false]], enabled: false, naActie: 1 },
    { name: 'delete refused', button: 'Verwijderen van dit apparaat', confirm: 'Verwijderen', text: DELETE_UNSENT,
      refuse: ['verwijder_opname', 'deze opname wacht nog op verzending en wordt niet verwijderd'],
      toasts: [['Verwijderen lukte niet: deze opname wacht nog op verzending en wordt niet verwijderd', true]], enabled: true, naActie: 0 },
    { name: 'delete cancelled', button: 'Verwijderen van dit apparaat', confirm: 'Annuleren', text: DELETE_UNSENT, toasts: [], enabled: true, naActie: 0 },
  ];
  const { page, bridge } = await list(t, []);
  for (const c of cases) {
    await t.test(c.name, async () => {
      await show(page, bridge, [item({ local_id: 'opn-9', geblokkeerd: 'te groot', afgerond: c.afgerond === true })],
        { exporteer_opname: null, verwijder_opname: null });
      if (c.answer) bridge.answer(...c.answer);
      if (c.refuse) bridge.refuse(...c.refuse);
      await button(page, c.button).click();
      if (c.confirm) {
        assert.deepEqual(await page.evaluate(() => [document.querySelector('.dialoog h2').textContent, document.querySelector('.dialoog-tekst').textContent,
          document.querySelector('.dialoog [data-antwoord=ja]').className]), ['Verwijderen van dit apparaat', c.text, 'knop gevaar']);
        await page.locator('.dialoog').getByRole('button', { name: c.confirm, exact: true }).click();
      }
      const cmd = c.button === 'Exporteren' ? 'exporteer_opname' : 'verwijder_opname';
      if (c.confirm === 'Annuleren') await settled(page);
      else await eventually(async () => (await toasts(page)).length > 0, { what: 'a toast' });
      assert.deepEqual(bridge.argsOf(cmd), c.confirm === 'Annuleren' ? [] : [{ localId: 'opn-9' }]);
      assert.deepEqual([await toasts(page), await button(page, c.button).isEnabled(), await page.evaluate(() => window.naActie)],
        [c.toasts, c.enabled, c.naActie]);
    });
  }
});

test('a sync report becomes its toasts', async (t) => {
  const REFUSED = (n) => `${n} door de Zolk geweigerd en wordt niet vanzelf opnieuw verstuurd. De opname staat nog veilig op dit apparaat.`;
  const cases = [
    { name: 'no report', report: null, want: [] },
    { name: 'a revoked pairing', report: { geblokkeerd: 2, remaining: 5, errors: ['401'], reauth_required: true }, want: [] },
    { name: 'one refused, nothing else open', report: { geblokkeerd: 1, uploaded: 0, remaining: 1, errors: ['x'], reauth_required: false },
      want: [[REFUSED('1 opname is'), true]] },
    { name: 'two refused', report: { geblokkeerd: 2, remaining: 2, errors: [] }, want: [[REFUSED('2 opnames zijn'), true]] },
    { name: 'open without errors', report: { geblokkeerd: 0, remaining: 2, errors: [] }, want: [] },
    { name: 'one open with errors', report: { geblokkeerd: 0, remaining: 1, errors: ['netwerk'] },
      want: [['1 opname wacht nog op de Zolk; Tolmare probeert het vanzelf opnieuw.', false]] },
    { name: 'refused and open', report: { geblokkeerd: 1, remaining: 4, errors: ['netwerk'] },
      want: [[REFUSED('1 opname is'), true], ['3 opnames wachten nog op de Zolk; Tolmare probeert het vanzelf opnieuw.', false]] },
    { name: 'counts absent', report: { errors: ['netwerk'] }, want: [] },
  ];
  const { page } = await list(t, []);
  for (const c of cases) {
    await page.evaluate((r) => { document.querySelector('.toasts')?.replaceChildren(); window.m.meldSyncRapport(r); }, c.report);
    assert.deepEqual(await toasts(page), c.want, c.name);
  }
});

test('the card of what is new follows the stored version, and closing it stores the shown one', async (t) => {
  const cases = [
    { name: 'a fresh pairing', stored: 'vers', version: '1.2.3', card: null, after: '1.2.3' },
    { name: 'an older version seen', stored: '1.2.2', version: '1.2.3-beta', card: 'Nieuw in Tolmare 1.2.3', after: '1.2.2' },
    { name: 'nothing seen yet', stored: null, version: '1.2.3', card: 'Nieuw in Tolmare 1.2.3', after: null },
    { name: 'the same version', stored: '1.2.3', version: '1.2.3', card: null, after: '1.2.3' },
    { name: 'a newer version seen', stored: '1.3.0', version: '1.2.3', card: null, after: '1.2.3' },
    { name: 'no news for this version', stored: '1.2.3', version: '1.2.4', card: null, after: '1.2.4' },
    { name: 'no version from the core', stored: '1.2.2', version: null, card: null, after: '1.2.2' },
    { name: 'storage that throws', stored: '1.2.2', version: '1.2.3', broken: true, card: null, after: '1.2.2' },
  ];
  const { page, bridge } = await suite.open(t, '/__proef/leeg.html');
  for (const c of cases) {
    await t.test(c.name, async () => {
      // A new page each time: the program's version is asked once per page.
      if (c.version === null) bridge.refuse('app_versie', 'geen versie');
      else bridge.answer('app_versie', c.version);
      await page.reload();
      const got = await page.evaluate(async ([stored, broken]) => {
        if (stored !== null) localStorage.setItem('tolmare.nieuw_gezien', stored);
        else localStorage.removeItem('tolmare.nieuw_gezien');
        if (broken) Object.defineProperty(window, 'localStorage', { get() { throw new Error('geen opslag'); } });
        const { nieuwKaart } = await import('/screens/workday.js');
        const kaart = await nieuwKaart({});
        if (kaart) document.getElementById('main').append(kaart);
        return kaart ? kaart.querySelector('.nieuw-titel').textContent : null;
      }, [c.stored, !!c.broken]);
      assert.equal(got, c.card);
      if (!c.broken) assert.equal(await page.evaluate(() => localStorage.getItem('tolmare.nieuw_gezien')), c.after);
      if (c.card) {
        assert.equal(await page.locator('.nieuw-lijst li').count(), 3);
        if (c.name === 'an older version seen') await screenshots(page, 'nieuw-kaart');
        await page.getByRole('button', { name: 'Sluiten' }).click();
        assert.deepEqual([await page.locator('.nieuw-kaart').count(), await page.evaluate(() => localStorage.getItem('tolmare.nieuw_gezien'))], [0, '1.2.3']);
      }
    });
  }
});
