// The review draft state: its pure functions under node, and the state itself in Chromium
// against zolk-dev through the real gateway with the page clock: the autosave and its one save
// in flight, the failure kinds and their retry, a real conflict between two devices, answers of
// an earlier review, a reopened review after a failed save, versions, and the approval.
process.env.TZ = 'Europe/Amsterdam';

import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, settled } from './harness.mjs';
import { allesNagekeken, bewerkteTeksten, nagekekenSet, reviewStatusTekst } from '../../ui/state/review.js';

const suite = browserSuite({ zolk: true });
const REPORT = '## Samenvatting\nTekst.\n## Zorgen\n- Eten\n## Afspraken\n- Bellen';
const DRAFT = '/api/v1/conversations/{id}/review-draft';
const APPROVE = '/api/v1/conversations/{id}/approve';

test('the pure functions: marked ids, all reviewed, rewritten texts and the status lines', () => {
  const secties = { a: { checked: true, text: null }, b: { checked: false, text: 'Nieuw' }, c: { checked: true, text: '' }, d: { checked: 'ja', text: 5 } };
  assert.deepEqual([...nagekekenSet(secties)], ['a', 'c']);
  assert.deepEqual([...nagekekenSet(undefined)], []);
  assert.deepEqual({ ...bewerkteTeksten(secties) }, { b: 'Nieuw', c: '' });
  const o = (...ids) => ids.map((id) => ({ id }));
  const cases = [[o('a', 'c'), true], [o('a', 'b'), false], [o('a', 'x'), false], [[], false], [o('d'), false], [o('toString'), false]];
  for (const [onderdelen, want] of cases) assert.equal(allesNagekeken(onderdelen, secties), want, JSON.stringify(onderdelen));
  const lines = [
    [{ toestand: 'leeg' }, ''],
    [{ toestand: 'geladen' }, ''],
    [{ toestand: 'wijzigt' }, 'Nog niet opgeslagen'],
    [{ toestand: 'bezig' }, 'Bezig met opslaan…'],
    [{ toestand: 'opgeslagen', updatedAt: null }, 'Opgeslagen'],
    [{ toestand: 'opgeslagen', updatedAt: '2026-03-03T08:05:00Z' }, 'Opgeslagen · 09:05'],
    [{ toestand: 'opgeslagen', updatedAt: 'gisteren' }, 'Opgeslagen'],
    [{ toestand: 'mislukt' }, 'Opslaan lukte niet — Tolmare probeert het opnieuw. Je wijzigingen staan nog in dit venster.'],
    [{ toestand: 'conflict' }, 'Dit verslag is intussen op een ander apparaat bewerkt.'],
    [{ toestand: 'nieuw_concept' }, 'Er is een nieuwe versie van dit verslag.'],
    [{ toestand: 'status' }, 'Dit gesprek is intussen op een ander apparaat goedgekeurd of opnieuw verwerkt. Laad het scherm opnieuw.'],
    [{ toestand: 'weg' }, 'Dit gesprek bestaat niet meer op de Zolk.'],
    [{ toestand: 'geweigerd' }, 'De Zolk kon deze wijziging niet opslaan. Je wijzigingen staan nog in dit venster.'],
    [{ toestand: 'laadfout' }, 'De nagekeken toestand kon niet worden geladen.'],
    [{ toestand: 'oude_zolk' }, 'Nakijken en goedkeuren vragen een nieuwere Zolk.'],
    [{ toestand: 'constructor' }, ''],
  ];
  for (const [s, want] of lines) assert.equal(reviewStatusTekst(s), want, s.toestand);
  assert.equal(reviewStatusTekst(), '');
});

// Conversations 7 and 8 in review, 9 approved; every report as given, no draft saved.
async function reset(reports = {}) {
  const owner = suite.zolk.pairing.user_id;
  await suite.zolk.fixture({
    conversations: [{ id: 7, owner, status: 'te_reviewen', title: 'Evaluatie' }, { id: 8, owner, status: 'te_reviewen' }, { id: 9, owner, status: 'goedgekeurd' }],
    reports: [{ conversation: 7, versions: [REPORT] }, { conversation: 8, versions: ['## Eigen\nAnders.'] }, { conversation: 9, versions: [REPORT] }]
      .map((r) => ({ ...r, ...(reports[r.conversation] || {}) })),
  });
}
afterEach(() => suite.zolk.clearFaults());

// A page with the review state as window.r; its status lines (without repeats) in window.regels,
// and the saves and approvals it sent in `sent`.
async function review(t, options = {}) {
  const opened = await suite.open(t, '/__proef/leeg.html', { clock: true, ...options });
  await opened.page.evaluate(async () => {
    await (await import('/api.js')).initTransport();
    window.r = await import('/state/review.js');
    window.regels = [];
    window.r.abonneerReview((s) => { const l = window.r.reviewStatusTekst(s); if (window.regels.at(-1) !== l) window.regels.push(l); });
  });
  const sent = [];
  opened.page.on('request', (q) => {
    if (q.method() !== 'GET' && /\/(review-draft|approve)$/.test(new URL(q.url()).pathname)) {
      sent.push({ method: q.method(), cid: Number(new URL(q.url()).pathname.split('/').at(-2)), body: JSON.parse(q.postData()) });
    }
  });
  return { ...opened, sent };
}

// Runs `fn(r, arg)` in the page (r: the review module); answers its result.
const run = (page, fn, arg) => page.evaluate(`(${fn.toString()})(window.r, ${JSON.stringify(arg ?? null)})`);

// The state as plain data, with the predicates and the status line.
const state = (page) => run(page, (r) => {
  const s = r.reviewToestand();
  return { ...s, secties: { ...s.secties }, fout: s.fout && { message: s.fout.message, status: s.fout.status },
    vuil: r.reviewVuil(), blok: r.reviewGeblokkeerd(), tekst: r.reviewStatusTekst() };
});
const until = (page, toestand, waarvoor = '') => eventually(async () => (await state(page)).toestand === toestand, { what: `de toestand ${toestand} ${waarvoor}` });
const stored = async (cid = 7) => (await suite.zolk.control('GET', `/__zolk/reports/${cid}`)).draft;
const puts = async () => (await suite.zolk.requests()).filter((q) => q.method === 'PUT' && q.path.endsWith('/review-draft')).length;
// A held request must have reached zolk-dev before the release, or the release passes it by.
const zolkHolds = (count) => eventually(async () => (await puts()) >= count, { what: 'het vastgehouden verzoek bij de Zolk' });

test('changes under 800 ms apart give one save, 800 ms after the last, with the last confirmed revision', async (t) => {
  await reset();
  const { page, sent } = await review(t);
  await suite.zolk.clearRequests();
  const loaded = await run(page, async (r) => { const s = await r.startReview(7); return [s.toestand, s.cid, s.baseVersie, s.laatsteVersie, s.revisie]; });
  assert.deepEqual(loaded, ['geladen', 7, 1, 1, 0]);
  await run(page, (r) => r.zetSectie('samenvatting', { checked: true }));
  await page.clock.runFor(500);
  await run(page, (r) => r.zetSectie('zorgen', { text: '- Eten met de buren' }));
  await page.clock.runFor(500);
  await run(page, (r) => r.zetTitel('  Evaluatie van maart  '));
  await page.clock.runFor(799);
  assert.equal(await puts(), 0);
  await page.clock.runFor(1);
  await until(page, 'opgeslagen');
  assert.deepEqual(sent, [{ method: 'PUT', cid: 7, body: { base_report_version: 1, expected_revision: 0, title: 'Evaluatie van maart',
    sections: { samenvatting: { checked: true, text: null }, zorgen: { checked: false, text: '- Eten met de buren' } } } }]);
  const s = await state(page);
  assert.deepEqual([s.revisie, s.vuil, s.blok, s.tekst], [1, false, false, `Opgeslagen · ${await page.evaluate((u) => new Date(u).toTimeString().slice(0, 5), s.updatedAt)}`]);
  assert.deepEqual(await page.evaluate(() => window.regels.map((l) => l.replace(/ · .*/, ''))), ['', 'Nog niet opgeslagen', 'Bezig met opslaan…', 'Opgeslagen']);

  // The next save is based on the revision the Zolk confirmed; a text change clears a mark
  // unless the mark comes with it.
  await run(page, (r) => { r.zetSectie('samenvatting', { text: 'Anders.' }); r.zetSectie('zorgen', { text: 'Weer anders', checked: true }); });
  assert.deepEqual((await state(page)).secties, { samenvatting: { checked: false, text: 'Anders.' }, zorgen: { checked: true, text: 'Weer anders' } });
  await page.clock.runFor(800);
  await until(page, 'opgeslagen');
  assert.deepEqual([sent.length, sent[1].body.expected_revision, (await stored()).revision], [2, 1, 2]);
  // Frozen, every edit is refused and changes nothing; thawed, editing works again.
  const frozen = await run(page, (r) => {
    r.bevries();
    const refused = [r.zetSectie('afspraken', { checked: true }), r.zetTitel('X'), r.reviewToestand().toestand];
    r.ontdooi();
    return [...refused, r.zetSectie('afspraken', { checked: true })];
  });
  assert.deepEqual(frozen, [false, false, 'opgeslagen', true]);
});

test('a change during a save gives a second save right after it', async (t) => {
  await reset();
  const { page, sent } = await review(t);
  await run(page, (r) => r.startReview(7));
  const puts0 = await puts();
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', hold: true, times: 1 });
  await run(page, (r) => r.zetSectie('samenvatting', { checked: true }));
  await page.clock.runFor(800);
  await eventually(async () => sent.length === 1);
  await run(page, (r) => r.zetSectie('zorgen', { checked: true }));
  assert.equal((await state(page)).toestand, 'wijzigt');
  await zolkHolds(puts0 + 1);
  await suite.zolk.release();
  // No clock step: the second save goes at once, with the revision the first one got.
  await eventually(async () => sent.length === 2 && (await state(page)).toestand === 'opgeslagen', { what: 'de tweede opslag' });
  assert.deepEqual(sent.map((x) => [x.body.expected_revision, Object.keys(x.body.sections)]), [[0, ['samenvatting']], [1, ['samenvatting', 'zorgen']]]);
  assert.deepEqual([(await stored()).revision, (await state(page)).revisie], [2, 2]);
  await page.clock.runFor(20000);
  assert.equal(sent.length, 2);
});

test('each failure of a save has its state; only the recoverable ones are tried again, after exactly 10 s', async (t) => {
  const cases = [
    { name: '503', fault: { status: 503 }, toestand: 'mislukt', retry: true },
    { name: '408', fault: { status: 408 }, toestand: 'mislukt', retry: true },
    { name: '429', fault: { status: 429 }, toestand: 'mislukt', retry: true },
    { name: '500 without a body', fault: { status: 500, text: '' }, toestand: 'mislukt', retry: true },
    { name: '422', fault: { status: 422, json: { detail: 'De tekst van een onderdeel is hoogstens 20000 tekens lang.' } }, toestand: 'geweigerd', retry: false,
      fout: 'De tekst van een onderdeel is hoogstens 20000 tekens lang.' },
    { name: '404', fault: { status: 404, json: { detail: 'Dit gesprek bestaat niet (meer) op de Zolk.' } }, toestand: 'weg', retry: false, bewerken: false },
    { name: '409 revisie', fault: { status: 409, json: { code: 'revisie', draft: { revision: 4, base_report_version: 1, sections: {} } } }, toestand: 'conflict', retry: false,
      conflict: { revision: 4, base_report_version: 1, sections: {} } },
    { name: '409 nieuw_concept', fault: { status: 409, json: { code: 'nieuw_concept', latest_report_version: 5 } }, toestand: 'nieuw_concept', retry: false, nieuwConcept: 5 },
    { name: '409 of another code', fault: { status: 409, json: { code: 'gearchiveerd' } }, toestand: 'status', retry: false },
  ];
  const { page, sent } = await review(t);
  for (const c of cases) {
    await run(page, (r) => r.stopReview());
    await reset();
    sent.length = 0;
    await run(page, (r) => r.startReview(7));
    // Every save fails until the state is there (Chromium itself tries a 408 once more).
    await suite.zolk.fault({ route: DRAFT, method: 'PUT', ...c.fault });
    await run(page, (r) => r.zetSectie('samenvatting', { checked: true }));
    await page.clock.runFor(800);
    await until(page, c.toestand, c.name);
    await suite.zolk.clearFaults();
    const s = await state(page);
    // Whatever went wrong, the buffer stays and the review counts as unsaved.
    assert.deepEqual([s.secties.samenvatting, s.vuil, s.blok, s.fout.status], [{ checked: true, text: null }, true, true, c.fault.status], c.name);
    if (c.fout) assert.equal(s.fout.message, c.fout, c.name);
    if (c.conflict) assert.deepEqual(s.conflict, c.conflict, c.name);
    if (c.nieuwConcept) assert.equal(s.nieuwConcept, c.nieuwConcept, c.name);
    if (c.bewerken === false) assert.equal(await run(page, (r) => r.zetSectie('zorgen', { checked: true })), false, c.name);
    if (c.toestand !== 'mislukt') {
      // Nothing loops: no save without a new change.
      await page.clock.runFor(30000);
      assert.equal(sent.length, 1, c.name);
      continue;
    }
    await page.clock.runFor(9999);
    assert.equal(sent.length, 1, `${c.name}: tried again too early`);
    await page.clock.runFor(1);
    await until(page, 'opgeslagen');
    assert.equal(sent.length, 2, c.name);
  }
});

test('a conflict made by a second device is resolved by keeping mine or taking theirs', async (t) => {
  const cases = [
    { name: 'keep mine, with the draft in the reply', act: 'behoudMijn', fault: null },
    { name: 'keep mine, the draft loaded first', act: 'behoudMijn', fault: { status: 409, json: { code: 'revisie' } } },
    { name: 'take theirs', act: 'neemServerOver', fault: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      await reset();
      const here = await review(t);
      const there = await review(t);
      await run(here.page, async (r) => { await r.startReview(7); r.zetSectie('samenvatting', { checked: true }); await r.opslaanNu(); });
      await run(there.page, async (r) => {
        await r.startReview(7);
        r.zetSectie('afspraken', { text: '- Bellen, en mailen', checked: true });
        r.zetTitel('Titel van daar');
        await r.opslaanNu();
      });
      assert.equal((await stored()).revision, 2);
      if (c.fault) await suite.zolk.fault({ route: DRAFT, method: 'PUT', times: 1, ...c.fault });
      await run(here.page, (r) => r.zetSectie('zorgen', { text: '- Eten, van hier' }));
      await here.page.clock.runFor(800);
      await until(here.page, 'conflict');
      const conflict = await state(here.page);
      assert.deepEqual([conflict.conflict && conflict.conflict.revision, conflict.vuil, conflict.blok, conflict.tekst],
        [c.fault ? null : 2, true, true, 'Dit verslag is intussen op een ander apparaat bewerkt.']);
      await run(here.page, (r, act) => r[act](), c.act);
      await until(here.page, 'opgeslagen');
      const s = await state(here.page);
      if (c.act === 'behoudMijn') {
        const want = { samenvatting: { checked: true, text: null }, afspraken: { checked: true, text: '- Bellen, en mailen' }, zorgen: { checked: false, text: '- Eten, van hier' } };
        assert.deepEqual(here.sent.at(-1).body, { base_report_version: 1, expected_revision: 2, title: 'Titel van daar', sections: want });
        assert.deepEqual([s.secties, s.revisie, s.conflict, (await stored()).revision, (await stored()).sections], [want, 3, null, 3, want]);
      } else {
        assert.deepEqual([s.secties, s.titel, s.revisie, s.vuil, (await stored()).revision], [
          { samenvatting: { checked: true, text: null }, afspraken: { checked: true, text: '- Bellen, en mailen' } }, 'Titel van daar', 2, false, 2]);
        assert.equal(here.sent.length, 2, 'taking theirs saved');
      }
    });
  }
});

test('an answer that belongs to an earlier review changes nothing in the current one', async (t) => {
  const cases = [
    { name: 'a save', fault: { route: DRAFT, method: 'PUT', hold: true }, start: async (page) => {
      await run(page, (r) => r.startReview(7));
      await run(page, (r) => r.zetSectie('samenvatting', { checked: true }));
      await page.clock.runFor(800);
    } },
    { name: 'a load', fault: { route: '/api/v1/conversations/7/review-draft', method: 'GET', hold: true }, start: async (page) => {
      await run(page, (r) => { r.startReview(7); });
    } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      await reset();
      await suite.zolk.clearRequests();
      const { page } = await review(t);
      await suite.zolk.fault({ ...c.fault, times: 1 });
      await c.start(page);
      await eventually(async () => (await suite.zolk.requests()).some((q) => q.path === '/api/v1/conversations/7/review-draft' && q.method === c.fault.method));
      assert.deepEqual(await run(page, async (r) => { const s = await r.startReview(8); return [s.cid, s.toestand]; }), [8, 'geladen']);
      const before = await page.evaluate(() => window.regels.length);
      const answered = page.waitForEvent('requestfinished', (q) => q.url().endsWith('/conversations/7/review-draft'));
      await suite.zolk.release();
      await answered;
      await settled(page);
      const s = await state(page);
      assert.deepEqual([s.cid, s.toestand, s.baseVersie, s.secties, s.fout], [8, 'geladen', 1, {}, null]);
      assert.equal(await page.evaluate(() => window.regels.length), before, 'a subscriber heard the earlier review');
    });
  }
});

test('reopening a review after a failed save puts the unsaved sections back and saves them', async (t) => {
  await reset();
  const { page, sent } = await review(t);
  await run(page, async (r) => { await r.startReview(7); r.zetSectie('samenvatting', { checked: true }); await r.opslaanNu(); });
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', status: 503, times: 2 });
  await run(page, (r) => { r.zetSectie('zorgen', { text: 'Nog niet bewaard' }); r.zetTitel('Nieuwe titel'); });
  await page.clock.runFor(800);
  await until(page, 'mislukt');
  // A render of the same conversation: the save is tried once more (it fails), then the draft
  // loads and the local changes go back over it.
  const reopened = await run(page, async (r) => { const s = await r.startReview(7); return [s.toestand, s.revisie, { ...s.secties }, s.titel]; });
  assert.deepEqual(reopened, ['wijzigt', 1, { samenvatting: { checked: true, text: null }, zorgen: { checked: false, text: 'Nog niet bewaard' } }, 'Nieuwe titel']);
  assert.equal(sent.length, 3);
  await page.clock.runFor(800);
  await until(page, 'opgeslagen');
  assert.deepEqual([(await stored()).sections.zorgen, (await stored()).title, (await stored()).revision], [{ checked: false, text: 'Nog niet bewaard' }, 'Nieuwe titel', 2]);
  // Opening another conversation instead leaves nothing of this one behind.
  await run(page, async (r) => { r.zetSectie('afspraken', { checked: true }); await r.startReview(8); });
  assert.deepEqual([(await state(page)).cid, (await state(page)).secties, (await stored()).revision], [8, {}, 3]);
});

test('drafts load by their version; corrections go along to a new version, marks do not', async (t) => {
  await reset({ 7: { versions: [REPORT, REPORT, '## Samenvatting\nNieuw.\n## Afspraken\n- Anders'],
    draft: { base_report_version: 2, revision: 3, title: 'Oud', updated_at: '2026-03-03T08:00:00+01:00', sections: {
      samenvatting: { checked: true, text: 'Herschreven' }, zorgen: { checked: true, text: 'Weg in de nieuwe' }, afspraken: { checked: true, text: null } } } } });
  const { page, sent } = await review(t);
  const s = await run(page, async (r) => { const x = await r.startReview(7); return [x.toestand, x.baseVersie, x.laatsteVersie, x.nieuwConcept, x.revisie, r.reviewGeblokkeerd(), r.reviewVuil()]; });
  assert.deepEqual(s, ['nieuw_concept', 2, 3, 3, 3, true, false]);
  await run(page, (r) => r.neemMeeNaarVersie(3, ['samenvatting', 'afspraken']));
  await until(page, 'opgeslagen');
  assert.deepEqual(sent.at(-1).body, { base_report_version: 3, expected_revision: 3, title: 'Oud', sections: { samenvatting: { checked: false, text: 'Herschreven' } } });
  assert.deepEqual([(await state(page)).baseVersie, (await state(page)).nieuwConcept], [3, null]);

  // A new processing meanwhile: a forced version check meets it.
  await suite.zolk.control('POST', '/__zolk/reports/7/versions', { markdown: REPORT });
  await run(page, (r) => r.controleerVersie());
  await until(page, 'nieuw_concept');
  assert.equal((await state(page)).nieuwConcept, 4);
  // Reopening marks: the listed marked sections only, and a save follows.
  await run(page, async (r) => { await r.neemMeeNaarVersie(4, ['samenvatting']); r.zetSectie('afspraken', { checked: true }); await r.opslaanNu(); });
  await run(page, (r) => r.zetOpen(['afspraken', 'zorgen', 'bestaat-niet']));
  assert.deepEqual((await state(page)).secties, { samenvatting: { checked: false, text: 'Herschreven' }, afspraken: { checked: false, text: null } });
  await page.clock.runFor(800);
  await until(page, 'opgeslagen');
  assert.equal((await stored()).sections.afspraken.checked, false);

  // A fresh draft loads as "geladen" without a status line; a saved one as "opgeslagen".
  await reset();
  assert.deepEqual(await run(page, async (r) => { const x = await r.startReview(7); return [x.toestand, r.reviewStatusTekst(), x.revisie, x.updatedAt]; }), ['geladen', '', 0, null]);
});

test('approval: its own preconditions first, then exactly the reviewed version and revision', async (t) => {
  await reset();
  const { page, sent } = await review(t);
  const approve = () => run(page, (r) => r.keurGoed().then((a) => ({ ok: a }), (e) => ({ message: e.message, code: e.code ?? null, status: e.status ?? null, data: e.data ?? null })));

  assert.deepEqual(await approve(), { message: 'Geen review geladen', code: null, status: null, data: null });
  const failures = [
    { name: 'an old server', fault: { status: 404, json: { detail: 'Not Found' } }, toestand: 'oude_zolk', want: ['Nakijken en goedkeuren vragen een nieuwere Zolk.', 'oude_zolk'] },
    { name: 'a failed load', fault: { status: 500, json: { detail: 'stuk' } }, toestand: 'laadfout', want: ['De nagekeken toestand is niet geladen.', 'niet_geladen'] },
  ];
  for (const c of failures) {
    await suite.zolk.fault({ route: DRAFT, method: 'GET', times: 1, ...c.fault });
    await run(page, (r) => r.startReview(7));
    assert.equal((await state(page)).toestand, c.toestand, c.name);
    assert.equal(await run(page, (r) => r.zetSectie('samenvatting', { checked: true })), false, c.name);
    const a = await approve();
    assert.deepEqual([a.message, a.code], c.want, c.name);
  }

  // Dirty, with a save that fails: not approved, and nothing sent.
  await run(page, (r) => r.startReview(7));
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', status: 503, times: 1 });
  await run(page, (r) => { for (const id of ['samenvatting', 'zorgen', 'afspraken']) r.zetSectie(id, { checked: true }); });
  assert.deepEqual(await approve(), { message: 'Je wijzigingen zijn nog niet opgeslagen.', code: 'niet_opgeslagen', status: null, data: null });
  assert.deepEqual(sent.map((x) => x.method), ['PUT']);

  // Another review started while the save runs: this one is never approved in its place.
  const heldPuts = await puts();
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', hold: true, times: 1 });
  const pending = run(page, (r) => { window.goed = r.keurGoed().then((a) => ({ ok: a }), (e) => ({ message: e.message })); });
  await pending;
  await eventually(async () => sent.length === 2);
  await run(page, (r) => r.startReview(8));
  await zolkHolds(heldPuts + 1);
  await suite.zolk.release();
  assert.deepEqual(await page.evaluate(() => window.goed), { message: 'Geen review geladen' });
  assert.deepEqual(sent.map((x) => x.method), ['PUT', 'PUT']);

  // Dirty, and the save works: the save, then the approval of that revision.
  await run(page, (r) => r.startReview(7));
  const before = (await state(page)).revisie;
  await run(page, (r) => { for (const id of ['samenvatting', 'zorgen', 'afspraken']) r.zetSectie(id, { checked: false }); });
  await run(page, (r) => { for (const id of ['samenvatting', 'zorgen', 'afspraken']) r.zetSectie(id, { checked: true }); });
  const ok = await approve();
  assert.equal(ok.ok.approved.report_version, 1);
  assert.deepEqual(sent.slice(-2).map((x) => [x.method, x.cid, x.method === 'POST' ? x.body : x.body.expected_revision]),
    [['PUT', 7, before], ['POST', 7, { base_report_version: 1, expected_revision: before + 1 }]]);
  // The Zolk's refusal comes back unchanged, for the work document to read.
  await reset();
  await run(page, async (r) => { await r.startReview(7); r.zetSectie('samenvatting', { checked: true }); await r.opslaanNu(); });
  const refused = await approve();
  assert.deepEqual([refused.status, refused.data.code, refused.data.ontbrekend], [409, 'niet_alles_nagekeken', ['zorgen', 'afspraken']]);
  assert.equal(sent.at(-1).method, 'POST');
  await suite.zolk.fault({ route: APPROVE, status: 503, times: 1 });
  assert.equal((await approve()).status, 503);
});

test('a save whose answer was lost meets its own draft on the retry and counts as saved with that revision', async (t) => {
  await reset();
  const { page, sent } = await review(t);
  await run(page, (r) => r.startReview(7));
  const putsBefore = await puts();
  // The Zolk stores the draft; its answer is cut before a byte of the body.
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', close_after_bytes: 0, times: 1 });
  await run(page, (r) => { r.zetSectie('samenvatting', { checked: true, text: 'Tekst, herschreven.' }); r.zetTitel('Eigen titel'); });
  await page.clock.runFor(800);
  // The same draft reaches the Zolk again, against the revision it already stored: sent by the
  // page 10 s after it saw the cut answer, or at once by the browser itself, whose kept-alive
  // connection closed before any byte of an answer. Either way that second answer is a 409
  // with exactly what was sent.
  await eventually(async () => {
    const now = (await state(page)).toestand;
    if (now === 'mislukt') await page.clock.runFor(10000);
    return now === 'opgeslagen';
  }, { what: 'de toestand opgeslagen na de herhaling' });
  assert.equal((await stored()).revision, 1, 'the Zolk holds the first save');
  assert.equal(await puts() - putsBefore, 2);
  const s = await state(page);
  assert.deepEqual([s.revisie, s.conflict, s.vuil, s.blok], [1, null, false, false]);
  assert.ok(sent.length >= 1 && sent.length <= 2, `the page sent ${sent.length} saves`);
  assert.ok(sent.every((x) => x.body.expected_revision === 0));
  // The next change builds on that revision and is stored as the next one.
  await run(page, (r) => r.zetSectie('zorgen', { checked: true }));
  await page.clock.runFor(800);
  await until(page, 'opgeslagen');
  assert.deepEqual([sent.at(-1).body.expected_revision, (await stored()).revision], [1, 2]);
  // A draft that differs in anything is still a conflict.
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', status: 409, times: 1, json: { code: 'revisie', draft: {
    revision: 3, base_report_version: 1, title: 'Eigen titel', sections: { samenvatting: { checked: true, text: 'Tekst, herschreven.' } } } } });
  await run(page, (r) => r.zetSectie('afspraken', { checked: true }));
  await page.clock.runFor(800);
  await until(page, 'conflict');
});

// A scripted core that keeps the device copies in memory, by conversation.
function kopieKern(begin = {}) {
  const kopieen = new Map(Object.entries(begin).map(([k, v]) => [Number(k), v]));
  const schrijfsels = [];
  return {
    kopieen,
    schrijfsels,
    bridge: {
      review_bewaren: ({ conversationId, review }) => {
        schrijfsels.push({ cid: conversationId, review });
        if (review === null) kopieen.delete(conversationId); else kopieen.set(conversationId, review);
        return null;
      },
      review_lezen: ({ conversationId }) => kopieen.get(conversationId) ?? null,
    },
  };
}

test('unconfirmed work is on the device 800 ms after the last change, stays through failed saves and goes once the Zolk holds it', async (t) => {
  await reset();
  const kern = kopieKern();
  const { page } = await review(t, { bridge: kern.bridge });
  await run(page, (r) => r.startReview(7));
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', status: 503 });
  await run(page, (r) => { r.zetSectie('zorgen', { text: '- Eten met de buren' }); r.zetEditor('afspraken', '- Bellen en'); });
  await page.clock.runFor(799);
  assert.equal(kern.schrijfsels.length, 0);
  await page.clock.runFor(1);
  await until(page, 'mislukt');
  await eventually(() => kern.kopieen.has(7), { what: 'de kopie' });
  assert.deepEqual(kern.kopieen.get(7), { base_report_version: 1, revision: 0, title: null, title_changed: false,
    sections: { zorgen: { checked: false, text: '- Eten met de buren' } }, changed: ['zorgen'], editor_section: 'afspraken', editor_text: '- Bellen en' });
  // Only typing in the editor: the copy follows, and nothing goes to the Zolk for it.
  await run(page, (r) => r.zetEditor('afspraken', '- Bellen en mailen'));
  await page.clock.runFor(800);
  await eventually(() => kern.kopieen.get(7).editor_text === '- Bellen en mailen', { what: 'de tekst van de editor' });
  // Saved at last: the copy holds only the editor's text; closed, the copy goes.
  await suite.zolk.clearFaults();
  await page.clock.runFor(10000);
  await until(page, 'opgeslagen');
  await page.clock.runFor(800);
  await eventually(() => kern.kopieen.get(7).changed.length === 0, { what: 'de kopie na de bevestiging' });
  assert.deepEqual([kern.kopieen.get(7).revision, kern.kopieen.get(7).editor_text], [1, '- Bellen en mailen']);
  await run(page, (r) => r.zetEditor(null));
  await page.clock.runFor(800);
  await eventually(() => !kern.kopieen.has(7), { what: 'de kopie weg' });

  // Asked to save now (the program ends), the copy is written at once, without the 800 ms.
  await suite.zolk.fault({ route: DRAFT, method: 'PUT', status: 503 });
  await run(page, (r) => r.zetSectie('afspraken', { checked: true }));
  const s = await run(page, async (r) => (await r.bewaarNu()).toestand);
  assert.equal(s, 'mislukt');
  assert.deepEqual(kern.kopieen.get(7).sections.afspraken, { checked: true, text: null });
  // Opening another conversation never drops what waits to be written.
  await run(page, (r) => r.zetSectie('samenvatting', { checked: true }));
  await run(page, (r) => r.startReview(8));
  await eventually(() => kern.kopieen.get(7).changed.includes('samenvatting'), { what: 'de kopie bij het wisselen' });
});

test('opening the conversation again offers back what the device kept, by what the Zolk holds meanwhile', async (t) => {
  const werk = (extra = {}) => ({ base_report_version: 1, revision: 0, title: 'Van het apparaat', title_changed: true,
    sections: { zorgen: { checked: false, text: 'Bewaard op het apparaat' } }, changed: ['zorgen'], editor_section: 'afspraken', editor_text: 'Half getypt', ...extra });
  const cases = [
    { name: 'the Zolk holds nothing of it: put back and saved', draft: null, kopie: werk(),
      want: { toestand: 'opgeslagen', titel: 'Van het apparaat', zorgen: { checked: false, text: 'Bewaard op het apparaat' }, hersteld: true, revisie: 1, puts: 1 } },
    { name: 'the Zolk holds it already (its answer was lost): only the editor comes back', kopie: werk(),
      draft: { base_report_version: 1, revision: 1, title: 'Van het apparaat', updated_at: '2026-03-03T08:00:00+01:00', sections: { zorgen: { checked: false, text: 'Bewaard op het apparaat' } } },
      want: { toestand: 'opgeslagen', titel: 'Van het apparaat', zorgen: { checked: false, text: 'Bewaard op het apparaat' }, hersteld: true, revisie: 1, puts: 0 } },
    { name: 'another device saved meanwhile: a conflict, nothing overwritten', kopie: werk(),
      draft: { base_report_version: 1, revision: 1, title: null, updated_at: '2026-03-03T08:00:00+01:00', sections: { zorgen: { checked: true, text: 'Van daar' } } },
      want: { toestand: 'conflict', titel: 'Van het apparaat', zorgen: { checked: false, text: 'Bewaard op het apparaat' }, hersteld: true, revisie: 1, puts: 0 } },
    { name: 'corrections of an older version wait to be carried along', kopie: werk({ editor_section: null, editor_text: null }),
      versions: [REPORT, REPORT], draft: null,
      want: { toestand: 'nieuw_concept', titel: 'Van het apparaat', zorgen: { checked: false, text: 'Bewaard op het apparaat' }, hersteld: true, revisie: 0, puts: 0, editor: null, nieuwConcept: 2 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      await reset({ 7: { ...(c.versions ? { versions: c.versions } : {}), ...(c.draft ? { draft: c.draft } : {}) } });
      const kern = kopieKern({ 7: c.kopie });
      const { page, sent } = await review(t, { bridge: kern.bridge });
      await run(page, (r) => r.startReview(7));
      await page.clock.runFor(800);
      if (c.want.puts) await until(page, c.want.toestand);
      const s = await state(page);
      assert.deepEqual({ toestand: s.toestand, titel: s.titel, zorgen: s.secties.zorgen, hersteld: s.hersteld, revisie: s.revisie, puts: sent.length },
        { toestand: c.want.toestand, titel: c.want.titel, zorgen: c.want.zorgen, hersteld: c.want.hersteld, revisie: c.want.revisie, puts: c.want.puts });
      assert.deepEqual(s.editor, 'editor' in c.want ? c.want.editor : { id: 'afspraken', tekst: 'Half getypt' });
      if (c.want.nieuwConcept) assert.equal(s.nieuwConcept, c.want.nieuwConcept);
      if (c.want.toestand === 'conflict') assert.equal(s.conflict.revision, 1);
      // The copy stays while work is unconfirmed (the open editor counts) and follows the state.
      await eventually(() => kern.schrijfsels.length > 0, { what: 'de kopie bijgewerkt' });
      assert.notEqual(kern.kopieen.get(7), undefined, 'the copy stays');
    });
  }
});
