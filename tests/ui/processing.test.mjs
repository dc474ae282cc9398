// The processing screen: its pure functions in the page's engine, and the screen in the frame
// while zolk-dev's stand-in is stepped by the test through the real gateway and event stream:
// the markers, the running step, the texts per state, events of other conversations, the retry
// after a failure (and a refused one), and the notes sheet.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { conversationKit, shown, steps, toastShown } from './conversation-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = conversationKit(suite);
afterEach(() => suite.zolk.clearFaults());

const SUB = ['De gesproken tekst wordt uitgewerkt.', 'Tolmare maakt een eerste versie van je verslag.',
  'Tolmare controleert het concept op onjuiste aanvullingen.', 'Tolmare koppelt passages aan de gesproken tekst.'];
const KLAAR = ['De gesproken tekst is uitgewerkt.', 'De eerste versie van je verslag is geschreven.',
  'Het concept is gecontroleerd op onjuiste aanvullingen.', 'De passages zijn gekoppeld aan de gesproken tekst.'];
const TITELS = ['Gesprek uitwerken', 'Conceptverslag schrijven', 'Concept controleren', 'Bronnen koppelen'];
const LINES = [{ id: 1, ts: '00:00:04', speaker: 'Anna', text: 'Goedemorgen.' }];

// The expected step texts: `done` steps done, `running` the running index (or null), `right` the
// texts on the right by index.
function want(done, running, right = {}) {
  return TITELS.map((titel, i) => {
    const klaar = i < done;
    const bezig = !klaar && i === running;
    const r = right[i] !== undefined ? ` | ${right[i]}` : '';
    if (klaar) return `klaar check ${titel} (klaar) | ${KLAAR[i]}${r}`;
    if (bezig) return `bezig* spinner ${titel} (bezig) | ${SUB[i]}${r}`;
    return `wacht ${i + 1} ${titel} | ${SUB[i]}${r}`;
  });
}

const push = (event, data) => suite.zolk.push(event, data);
const step = (id, body) => suite.zolk.control('POST', `/__zolk/processing/${id}/step`, body);

test('the stage of processing and what the Zolk still holds follow their rules', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const got = await page.evaluate(async () => {
    const m = await import('/screens/conversation/processing.js');
    const s = (o) => JSON.stringify(m.stadiumVan(o));
    return {
      shape: [m.STAPPEN.map((x) => x.key), m.STAP_VAN_TEKST.map((r) => `${r.prefix}>${r.stap}`)],
      stages: [
        s({ status: 'te_reviewen' }), s({ status: 'goedgekeurd', jobState: 'mislukt' }), s({ status: 'verwerken', jobState: 'klaar' }),
        s({ status: 'mislukt', heeftTranscript: true }), s({ status: 'in_wachtrij', jobState: 'mislukt' }), s({ status: 'mislukt' }),
        s({ status: 'opgenomen' }), s({ status: 'in_wachtrij', jobState: 'in_wachtrij', msg: 'Verslag controleren' }), s({}),
        s({ status: 'verwerken' }), s({ status: 'in_wachtrij', jobState: 'verwerken' }), s({ status: 'opgenomen', jobState: 'transcript_klaar' }),
        s({ status: 'verwerken', heeftTranscript: true }), s({ status: 'verwerken', heeftTranscript: true, msg: 'Verslag controleren (2/3)' }),
        s({ status: 'verwerken', msg: 'Bronregels koppelen' }), s({ status: 'verwerken', heeftTranscript: true, msg: 'Iets anders' }),
        s({ status: 'verwerken', msg: 'verslag controleren' }), s({ status: 'verwerken', msg: ' Verslag controleren' }),
        s({ status: 'verwerken', heeftTranscript: 'ja', msg: null }),
      ],
      held: [
        m.bewaardTekst({}, false), m.bewaardTekst({}, true),
        m.bewaardTekst({ audio_deleted_at: '2026-03-03T10:00:00Z' }, true), m.bewaardTekst({ audio_deleted_at: '2026-03-03T10:00:00Z' }, false),
        m.bewaardTekst({ error: 'Geen Audio gevonden' }, true), m.bewaardTekst({ error: 'stuk' }, true), m.bewaardTekst(null, false),
      ],
    };
  });
  assert.deepEqual(got.shape, [['uitwerken', 'concept', 'controle', 'bronnen'],
    ['Verslagmodel laden>1', 'Verslag schrijven>1', 'Transcript verwerken>1', 'Eindverslag schrijven>1', 'Verslag is lang>1', 'Verslag controleren>2', 'Bronregels koppelen>3']]);
  const done = '{"actief":-1,"klaar":4,"wacht":false}';
  const waits = '{"actief":null,"klaar":0,"wacht":true}';
  const at = (n) => `{"actief":${n},"klaar":${n},"wacht":false}`;
  assert.deepEqual(got.stages, [
    done, done, done,
    '{"actief":null,"klaar":1,"wacht":false,"mislukt":true}', '{"actief":null,"klaar":0,"wacht":false,"mislukt":true}',
    '{"actief":null,"klaar":0,"wacht":false,"mislukt":true}',
    waits, waits, waits,
    at(0), at(0), at(1),
    at(1), at(2),
    at(3), at(1),
    at(0), at(0),
    at(0),
  ]);
  assert.deepEqual(got.held, [
    'De opname is bewaard op de Zolk.', 'De opname en het transcript zijn bewaard op de Zolk.',
    'Het transcript is bewaard op de Zolk; de opname zelf is er niet meer.', 'Er is geen opname meer op de Zolk.',
    'Het transcript is bewaard op de Zolk; de opname zelf is er niet meer.', 'De opname en het transcript zijn bewaard op de Zolk.',
    'De opname is bewaard op de Zolk.',
  ]);
});

test('the stand-in steps a received recording through the four steps into the review', async (t) => {
  await kit.fixture([{ id: 31, status: 'opgenomen', title: 'Intake <b>Jansen</b>', ctype: 'intake', duration_sec: 1500 },
    { id: 32, status: 'verwerken', title: 'Ander gesprek' }]);
  const { page } = await kit.open(t, 31);
  const head = await page.evaluate(() => ({
    h1: document.querySelector('.verwerking h1').textContent,
    meta: document.querySelector('.meta-regel').textContent,
    side: [...document.querySelectorAll('.verwerking-zij h2')].map((h) => h.textContent),
    bar: [...document.querySelectorAll('.balk-rechts button')].map((b) => `${b.getAttribute('aria-label') || b.textContent.trim()} ${b.disabled}`),
    title: document.querySelector('.balk-titel').textContent,
    actions: [...document.querySelectorAll('.verwerking-acties button')].map((b) => b.textContent.trim()),
    markup: !!document.querySelector('#main b'),
  }));
  assert.deepEqual(head, {
    h1: 'Je verslag wordt gemaakt', meta: 'Intake · 3 maart 2026 · 25 min',
    side: ['Je hoeft hier niet te wachten', 'Wat gebeurt er daarna?'], bar: ['Meer acties true'],
    title: 'Intake <b>Jansen</b>', actions: ['Terug naar mijn werkdag', 'Mijn notities bekijken'], markup: false,
  });
  assert.deepEqual(await steps(page), want(0, null, { 0: 'Opname ontvangen' }));
  await screenshots(page, 'verwerking-ontvangen');

  // Queued: the screen shows it once it is built again.
  await suite.zolk.control('POST', '/__zolk/processing/31/start');
  await page.evaluate(() => { location.hash = '#/gesprekken'; });
  await shown(page, '.proef-scherm');
  await page.evaluate(() => { location.hash = '#/gesprek/31'; });
  await shown(page, '.stappen li');
  assert.deepEqual(await steps(page), want(0, null, { 0: 'In de wachtrij op de Zolk' }));
  await screenshots(page, 'verwerking-wachtrij');

  const until = (rows) => eventually(async () => JSON.stringify(await steps(page)) === JSON.stringify(rows), { what: rows.join(' / ') });
  await step(31);
  const uitwerken = 'Opname uitwerken (zolk-dev speelt dit na; er luistert niemand)';
  await until(want(0, 0, { 0: uitwerken }));
  await screenshots(page, 'verwerking-uitwerken');

  // Events of another conversation change nothing; the same id written as text does.
  await push('progress', { conversation_id: 32, msg: 'Verslag controleren' });
  await push('job', { conversation_id: 32, state: 'klaar' });
  await push('progress', { conversation_id: '31', msg: 'Eigen <i>tekst</i>' });
  await until(want(0, 0, { 0: 'Eigen <i>tekst</i>' }));
  await push('progress', { conversation_id: 31 });
  await until(want(0, 0));

  // The transcript: the frame builds the route again, now with the first step done (the
  // progress text that came with it went to the screen it replaced).
  await page.evaluate(() => { document.querySelector('.verwerking-in').dataset.oud = '1'; });
  await step(31);
  await shown(page, '.verwerking-in:not([data-oud])');
  const rebuilt = await steps(page);
  assert.deepEqual([rebuilt[0], rebuilt[1].split(' | ').slice(0, 2).join(' | '), rebuilt.slice(2)],
    [want(1, 1, { 0: 'Verzending voltooid' })[0], want(1, 1)[1], want(1, 1).slice(2)]);
  await step(31);
  await until(want(1, 1, { 0: 'Verzending voltooid', 1: 'Verslag schrijven uit vaste zinnen (zolk-dev speelt dit na)' }));
  await step(31);
  await until(want(2, 2, { 0: 'Verzending voltooid', 2: 'Verslag controleren (zolk-dev speelt dit na)' }));
  await step(31);
  await until(want(3, 3, { 0: 'Verzending voltooid', 3: 'Bronregels koppelen (zolk-dev speelt dit na)' }));
  await screenshots(page, 'verwerking-bronnen');
  await step(31);
  await shown(page, '#main .werk-voet');
  assert.equal(await page.textContent('.document-status'), 'Concept · nog niet goedgekeurd');
  assert.match(await page.textContent('.document-inhoud'), /niemand heeft de opname beluisterd/);
});

test('a job event "klaar" shows every step done before the route is built again', async (t) => {
  await kit.fixture([{ id: 33, status: 'verwerken' }]);
  const { page } = await kit.open(t, 33);
  assert.deepEqual(await steps(page), want(0, 0));
  // Under an open dialog the frame leaves the screen standing, so its own drawing shows.
  await page.evaluate(() => { import('/components/dialog.js').then((d) => d.bevestig('Even wachten?')); });
  await shown(page, '.dialoog');
  await push('job', { conversation_id: 33, state: 'klaar' });
  await eventually(async () => (await steps(page))[0].startsWith('klaar'));
  assert.deepEqual(await steps(page), want(4, null, { 0: 'Verzending voltooid' }));
  await page.keyboard.press('Escape');
});

test('a failed processing says what the Zolk holds and offers a retry, which can be refused', async (t) => {
  await kit.fixture([{ id: 34, status: 'mislukt', title: 'Mislukt' }, { id: 35, status: 'verwerken', title: 'Loopt' }],
    [{ conversation: 34, transcript_lines: LINES, error: 'Geen audio <meer> gevonden' }]);
  const { page } = await kit.open(t, 34);
  const failed = () => page.evaluate(() => ({
    h1: document.querySelector('.verwerking h1').textContent,
    notice: document.querySelector('.verwerking-fout [role="alert"]')?.textContent.replace(/\s+/g, ' ').trim() ?? null,
    retry: !!document.querySelector('[data-opnieuw]'),
    side: document.querySelector('.verwerking-zij').textContent.replace(/\s+/g, ' ').trim(),
  }));
  // A failure promises no concept and no message about one.
  const sideFailed = 'Wat kun je nu doen? Er komt nu geen concept, dus ook geen melding. Probeer het opnieuw; blijft het mislukken, vraag dan je beheerder om hulp. '
    + 'Wat gebeurt er daarna? Zodra het verslag er is, lees je het na en pas je aan wat nodig is. Pas na jouw goedkeuring kun je het overzetten naar je dossier.';
  assert.deepEqual(await failed(), {
    h1: 'Het verslag kon niet worden gemaakt',
    notice: 'De Zolk meldde een fout bij het verwerken. Geen audio <meer> gevonden Het transcript is bewaard op de Zolk; de opname zelf is er niet meer.',
    retry: true,
    side: sideFailed,
  });
  assert.deepEqual(await steps(page), want(1, null, { 0: 'Verzending voltooid' }));
  await screenshots(page, 'verwerking-mislukt');

  // A refused retry keeps the screen and gives the button back.
  await suite.zolk.fault({ route: '/api/v1/conversations/{id}/reprocess', status: 503, times: 1 });
  const retry = page.getByRole('button', { name: 'Opnieuw proberen' });
  await retry.click();
  await toastShown(page, 'fout: De Zolk is op dit moment niet bereikbaar.');
  assert.equal(await retry.isEnabled(), true);
  // Accepted: the route is built again, with the newly queued processing.
  await retry.click();
  await eventually(() => page.evaluate(() => document.querySelector('.verwerking h1')?.textContent === 'Je verslag wordt gemaakt'));
  assert.deepEqual(await steps(page), want(0, null, { 0: 'In de wachtrij op de Zolk' }));
  assert.equal((await page.$$('[data-opnieuw]')).length, 0);
  assert.match((await failed()).side, /^Je hoeft hier niet te wachten Ga gerust verder\. Je krijgt een melding als het concept klaarstaat\./);

  // A live failure shows the notice at once, without a retry until the conversation is opened again.
  await page.evaluate(() => { location.hash = '#/gesprek/35'; });
  await eventually(async () => (await page.textContent('.balk-titel')) === 'Loopt');
  await suite.zolk.control('POST', '/__zolk/processing/35/start');
  await step(35);
  await step(35, { mislukt: 'Het model gaf geen antwoord' });
  await eventually(async () => (await failed()).notice !== null);
  assert.deepEqual(await failed(), {
    h1: 'Je verslag wordt gemaakt',
    notice: 'De Zolk meldde een fout bij het verwerken. De opname is bewaard op de Zolk.',
    retry: false,
    side: sideFailed,
  });
});

test('the notes open in a sheet, and a server without the route says so', async (t) => {
  await kit.fixture([{ id: 36, status: 'in_wachtrij' }]);
  const NOTES = '/api/v1/conversations/{id}/notes';
  const { page } = await kit.open(t, 36);
  const open = page.getByRole('button', { name: 'Mijn notities bekijken' });
  const sheet = async () => {
    await shown(page, '.blad');
    const seen = await page.evaluate(() => [...document.querySelectorAll('.blad .notities-blad > *')].map((e) => `${e.tagName.toLowerCase()}: ${e.textContent}`));
    return seen;
  };
  const close = async () => { await page.getByRole('button', { name: 'Sluiten' }).click(); await eventually(() => page.evaluate(() => !document.querySelector('.blad'))); };
  const uitleg = 'p: Notities zijn je eigen aantekeningen. Ze gaan niet naar het verslagmodel en niet mee in de export; je ziet ze straks naast het verslag.';

  await open.click();
  assert.deepEqual(await sheet(), ['h2: Mijn notities', 'p: Bij dit gesprek zijn geen eigen notities bewaard, of ze zijn nog onderweg vanaf je apparaat.', uitleg]);
  await close();
  await suite.zolk.fault({ route: NOTES, json: { text: 'Regel één\n<b>Regel twee</b>', revision: 3 } });
  await open.click();
  assert.deepEqual(await sheet(), ['h2: Mijn notities', 'p: Regel één\n<b>Regel twee</b>', uitleg]);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.notities-tekst')).whiteSpace), 'pre-wrap');
  await screenshots(page, 'verwerking-notities');
  await close();
  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route: NOTES, json: { text: '', revision: 2 } });
  await open.click();
  assert.deepEqual((await sheet())[1], 'p: Bij dit gesprek zijn geen eigen notities bewaard.');
  await close();

  const refusals = [
    [{ status: 404, json: { detail: 'Not Found' } }, 'fout: Notities vragen een nieuwere Zolk.'],
    [{ status: 500, json: { detail: 'Notities <kapot>' } }, 'fout: Notities <kapot>'],
  ];
  for (const [fault, text] of refusals) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: NOTES, ...fault });
    await open.click();
    await toastShown(page, text);
    await settled(page);
    assert.equal(await page.locator('.blad').count(), 0, text);
  }
});
