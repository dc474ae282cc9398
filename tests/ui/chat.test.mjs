// The ask panel through the real gateway to zolk-dev's stand-in: pieces shown before the answer
// is complete, the final answer rendered, what the stream may look like (and how it fails),
// the history sent along and its cap, questions that send nothing, and an answer that nobody
// reads any more ended at the Zolk.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots } from './harness.mjs';

const suite = browserSuite({ zolk: true });
const CHAT = '/api/v1/conversations/{id}/chat';
const LINES = [
  { id: 1, ts: '00:00:05', speaker: 'Anna', text: 'Wat zei de huisarts over de pillen?' },
  { id: 2, ts: '00:00:12', speaker: 'Mevrouw Jansen', text: 'De huisarts wil de medicatielijst zien.' },
  { id: 3, ts: '00:00:40', speaker: 'Anna', text: 'Dan plannen we een nieuwe afspraak.' },
];

// Conversation 7 with its transcript, 8 without; put in place once, by the first test.
let placed = null;
const conversations = () => {
  const owner = suite.zolk.pairing.user_id;
  placed ||= suite.zolk.fixture({
    conversations: [{ id: 7, owner, status: 'te_reviewen', title: 'Evaluatie' }, { id: 8, owner, status: 'te_reviewen' }],
    reports: [{ conversation: 7, versions: ['## Samenvatting\nTekst.'], transcript_lines: LINES }],
  });
  return placed;
};
afterEach(async () => {
  await suite.zolk.clearFaults();
  await suite.zolk.control('DELETE', '/__zolk/chat');
});

const asked = async () => (await suite.zolk.control('GET', '/__zolk/chat')).asked;
const pause = (ms) => suite.zolk.control('PUT', '/__zolk/chat', { pause_ms: ms });

// The document page with the ask panel open for conversation `cid`.
async function panel(t, { cid = 7, ...options } = {}) {
  await conversations();
  const opened = await suite.open(t, '/__proef/verslag.html', { wait: 'body[data-klaar]', ...options });
  await opened.page.evaluate(({ c, lines }) => {
    window.proef.toon({ report: '## Samenvatting\nDe huisarts wil de medicatielijst zien.\n## Afspraken\n- Een nieuwe afspraak plannen.', transcript_lines: lines });
    window.proef.vraag(c);
  }, { c: cid, lines: LINES });
  await opened.page.waitForSelector('.chat');
  return opened;
}

async function ask(page, question) {
  await page.locator('.chat input').fill(question);
  await page.keyboard.press('Enter');
}

// The panel's state: its messages (a failure as "!" and its text), busy marks and the field.
const look = (page) => page.evaluate(() => {
  const p = document.querySelector('.chat');
  return {
    berichten: [...p.querySelectorAll('.bericht')].map((b) => `${b.classList.contains('vraag') ? '?' : b.classList.contains('fout') ? '!' : '='} ${b.textContent.trim()}`),
    bezig: p.querySelector('.chat-berichten').getAttribute('aria-busy'),
    knop: p.querySelector('button[type=submit]').disabled,
    veld: p.querySelector('input').value,
    focus: document.activeElement === p.querySelector('input'),
    spinner: !!p.querySelector('.bericht .spinner'),
  };
});

test('an answer streams in through the gateway piece by piece and ends rendered, with the page headers', async (t) => {
  await pause(60000);
  const { page } = await panel(t);
  assert.deepEqual(await page.evaluate(() => [document.activeElement.placeholder, document.activeElement.maxLength, document.activeElement.autocomplete,
    document.querySelector('.chat').getAttribute('aria-label'), document.querySelector('.chat-berichten').getAttribute('role')]),
  ['Stel een vraag over dit gesprek…', 2000, 'off', 'Vraag het gesprek', 'log']);
  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/chat')) sent.push(r); });
  await ask(page, '  Wat zei de huisarts?  ');
  await eventually(async () => (await asked()).length === 1 && (await asked())[0].pieces === 1, { what: 'het eerste stuk' });
  await page.waitForFunction(() => document.querySelector('.bericht.antwoord')?.textContent.includes('zolk-dev'));
  const first = await look(page);
  assert.deepEqual(first, { berichten: ['? Wat zei de huisarts?', '= Dit antwoord komt van zolk-dev, een vervanger zonder taalmodel:'],
    bezig: 'true', knop: true, veld: '', focus: true, spinner: false });
  await screenshots(page, 'vraag-stroomt');

  const headers = await sent[0].allHeaders();
  assert.deepEqual([sent[0].method(), new URL(sent[0].url()).pathname.replace(/^\/p\/[0-9a-f]+/, ''), new URL(sent[0].url()).search,
    headers.authorization.trim(), headers['x-tolmare-versie'], headers['content-type'], JSON.parse(sent[0].postData())],
  ['POST', '/api/v1/conversations/7/chat', '?stream=1', 'Bearer', 'web-1.4', 'application/json', { question: 'Wat zei de huisarts?', history: [] }]);
  const arrived = (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/conversations/7/chat').at(-1);
  const h = Object.fromEntries(arrived.headers.map(([k, v]) => [k.toLowerCase(), v]));
  assert.deepEqual([arrived.query, /^Bearer \S{20,}$/.test(h.authorization), h['x-tolmare-versie']], ['stream=1', true, 'app-1.2.4']);

  // Each release lets one more piece through, and the page shows it before the end.
  await suite.zolk.release();
  await page.waitForFunction(() => document.querySelector('.bericht.antwoord').textContent.includes('waarin woorden'));
  assert.equal((await look(page)).bezig, 'true');
  while ((await asked())[0].state === 'bezig') {
    await suite.zolk.release();
    await new Promise((r) => setTimeout(r, 20));
  }
  await page.waitForFunction(() => document.querySelector('.chat-berichten').getAttribute('aria-busy') === 'false');
  const done = await page.evaluate(() => {
    const a = document.querySelector('.bericht.antwoord');
    return { items: [...a.querySelectorAll('li')].map((li) => li.textContent), p: a.querySelector('p').textContent };
  });
  assert.deepEqual(done, {
    p: 'Dit antwoord komt van zolk-dev, een vervanger zonder taalmodel: dit zijn de regels uit het transcript waarin woorden uit je vraag staan.',
    items: ['00:00:05 · Anna: Wat zei de huisarts over de pillen?', '00:00:12 · Mevrouw Jansen: De huisarts wil de medicatielijst zien.'],
  });
  assert.deepEqual((({ bezig, knop, focus }) => ({ bezig, knop, focus }))(await look(page)), { bezig: 'false', knop: false, focus: true });

  // The next question carries the answered one along.
  await pause(0);
  await ask(page, 'En de afspraak?');
  await eventually(async () => (await asked())[1]?.state === 'klaar', { what: 'het tweede antwoord' });
  const second = (await asked())[1].history;
  assert.deepEqual([second.length, second[0], second[1].role, second[1].text.startsWith('Dit antwoord komt van zolk-dev')],
    [2, { role: 'user', text: 'Wat zei de huisarts?' }, 'assistant', true]);

  await page.getByRole('button', { name: 'Transcript openen' }).click();
  assert.deepEqual(await page.evaluate(() => window.proef.transcript), [[]]);
});

test('only the last six history entries go along, and an empty or a second question sends nothing', async (t) => {
  await pause(0);
  const { page } = await panel(t);
  await ask(page, '   ');
  for (let i = 1; i <= 5; i++) {
    await ask(page, `Vraag ${i} over de huisarts`);
    await page.waitForFunction((n) => document.querySelectorAll('.bericht.antwoord').length === n
      && document.querySelector('.chat-berichten').getAttribute('aria-busy') === 'false', i);
  }
  const histories = (await asked()).map((a) => a.history.filter((e) => e.role === 'user').map((e) => e.text));
  assert.deepEqual(histories, [
    [],
    ['Vraag 1 over de huisarts'],
    ['Vraag 1 over de huisarts', 'Vraag 2 over de huisarts'],
    ['Vraag 1 over de huisarts', 'Vraag 2 over de huisarts', 'Vraag 3 over de huisarts'],
    // After four answered questions the oldest question and answer stay behind.
    ['Vraag 2 over de huisarts', 'Vraag 3 over de huisarts', 'Vraag 4 over de huisarts'],
  ]);
  assert.deepEqual((await asked()).map((a) => a.history.length), [0, 2, 4, 6, 6]);

  await pause(60000);
  await ask(page, 'Lang antwoord over de huisarts');
  await eventually(async () => (await asked()).length === 6 && (await asked())[5].pieces >= 1, { what: 'het zesde antwoord' });
  await page.locator('.chat input').fill('Tussendoor');
  await page.keyboard.press('Enter');
  await page.locator('.chat button[type=submit]').click({ force: true });
  assert.equal((await asked()).length, 6, 'a question while an answer streams went out');
  assert.equal(await page.locator('.chat input').inputValue(), 'Tussendoor');
  await pause(0);
  await suite.zolk.release();
});

test('every way a stream can end shows an answer or a failure in the panel, never an empty answer', async (t) => {
  const cases = [
    { name: 'a final line without a line end', fault: { text: '{"delta":"Hallo "}\n{"delta":"daar"}\n{"ok":true,"answer":"Hallo **daar**"}' },
      want: '= Hallo daar', strong: 'daar' },
    { name: 'lines that are no JSON object are skipped', fault: { text: 'kapot\n[1]\n"tekst"\n\n{"delta":"Goed"}\n{"ok":true,"answer":"Goed"}\n' }, want: '= Goed' },
    { name: 'a delta and the end on one line', fault: { text: '{"delta":"Alles in één","ok":true}\n' }, want: '= Alles in één' },
    { name: 'ok false with its error', fault: { text: '{"delta":"Half"}\n{"ok":false,"error":"Het model is nu bezet."}\n' }, want: '! Het model is nu bezet.', shot: 'vraag-mislukt' },
    { name: 'ok false without an error', fault: { text: '{"ok":false,"error":"  "}\n' }, want: '! Er kwam geen antwoord.' },
    { name: 'an empty answer after streamed text', fault: { text: '{"delta":"Alleen gestroomd"}\n{"ok":true,"answer":""}\n' }, want: '= Alleen gestroomd' },
    { name: 'an empty answer and nothing streamed', fault: { text: '{"ok":true,"answer":""}\n' }, want: '! Er kwam geen antwoord.' },
    { name: 'no final message', fault: { text: '{"delta":"Zonder einde"}\n' }, want: '! Het antwoord kwam niet volledig binnen — probeer het opnieuw.' },
    { name: 'a later final message wins', fault: { text: '{"ok":false,"error":"eerst"}\n{"ok":true,"answer":"toch"}\n' }, want: '= toch' },
    { name: '401, without signing out', fault: { status: 401, json: { detail: 'onbekend apparaat' } }, want: '! De koppeling met de Zolk is verbroken. Koppel dit apparaat opnieuw.' },
    { name: '500 without detail', fault: { status: 500, json: {} }, want: '! De Zolk gaf status 500.' },
    { name: '500 with a text body', fault: { status: 500, text: 'stuk', content_type: 'text/plain' }, want: '! De Zolk gaf status 500.' },
    { name: "the Zolk's own refusal", fault: { status: 422, json: { detail: 'Een vraag is hoogstens 2000 tekens lang.' } }, want: '! Een vraag is hoogstens 2000 tekens lang.' },
    // The gateway resets the page's connection: whether the page still read the head first
    // depends on when the reset overtakes it.
    { name: 'an answer that breaks off', fault: { text: '{"delta":"Begin"}\n{"ok":true,"answer":"Begin en einde"}\n', close_after_bytes: 18 },
      want: ['! Het antwoord kwam niet volledig binnen — probeer het opnieuw.', '! De Zolk is op dit moment niet bereikbaar.'] },
    { name: 'no Zolk behind the gateway', fault: { status: 502, text: 'Zolk onbereikbaar', content_type: 'text/plain' }, want: '! De Zolk gaf status 502.' },
  ];
  const { page, bridge } = await panel(t);
  for (const [i, c] of cases.entries()) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: CHAT, ...c.fault });
    await ask(page, `Vraag ${i}`);
    await page.waitForFunction((n) => document.querySelectorAll('.bericht.antwoord').length === n
      && document.querySelector('.chat-berichten').getAttribute('aria-busy') === 'false', i + 1);
    const seen = await look(page);
    const wanted = [c.want].flat();
    assert.ok(wanted.includes(seen.berichten.at(-1)), `${c.name}: ${seen.berichten.at(-1)}`);
    assert.deepEqual([seen.knop, seen.focus, seen.spinner], [false, true, false], c.name);
    if (c.strong) assert.equal(await page.locator('.bericht.antwoord').last().locator('strong').textContent(), c.strong);
    if (wanted[0].startsWith('!')) assert.equal(await page.locator('.bericht.antwoord').last().locator('svg.icon').count(), 1, c.name);
    if (c.shot) await screenshots(page, c.shot);
  }
  assert.deepEqual(bridge.argsOf('unpair'), [], 'the panel signed out');
  // Failed answers do not enter the history.
  await suite.zolk.clearFaults();
  await pause(0);
  await ask(page, 'Laatste vraag');
  await eventually(async () => (await asked()).length === 1);
  assert.deepEqual((await asked())[0].history.filter((e) => e.role === 'user').map((e) => e.text),
    cases.flatMap((c, i) => ([c.want].flat()[0].startsWith('=') ? [`Vraag ${i}`] : [])).slice(-3));
});

test('closing the panel or its sheet during an answer ends the request at the Zolk', async (t) => {
  const cases = [
    { name: 'side panel', viewport: { width: 1280, height: 800 }, close: (p) => p.getByRole('button', { name: 'Vraagpaneel sluiten' }).click() },
    { name: 'sheet', viewport: { width: 1199, height: 800 }, close: (p) => p.keyboard.press('Escape') },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      await suite.zolk.control('DELETE', '/__zolk/chat');
      await pause(60000);
      const { page } = await panel(t, { viewport: c.viewport });
      assert.equal(await page.evaluate(() => document.activeElement.placeholder), 'Stel een vraag over dit gesprek…');
      await ask(page, 'Wat zei de huisarts?');
      await eventually(async () => (await asked())[0]?.pieces === 1, { what: 'het eerste stuk' });
      await page.evaluate(() => { window.paneel = document.querySelector('.chat'); });
      await c.close(page);
      await eventually(async () => (await asked())[0].state === 'afgebroken', { what: 'het einde bij de Zolk' });
      await page.waitForFunction(() => window.paneel.querySelector('.chat-berichten').getAttribute('aria-busy') === 'false');
      assert.deepEqual(await page.evaluate(() => [window.paneel.isConnected, window.paneel.querySelector('.bericht.antwoord').textContent,
        window.paneel.querySelector('.bericht.antwoord').classList.contains('fout')]), [false, 'Het antwoord is afgebroken.', true]);
      assert.equal((await asked())[0].pieces, 1);
    });
  }
});

test('without the gateway yet a question fails with the start-up text, and an unknown conversation with the Zolk\'s', async (t) => {
  await conversations();
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const early = await page.evaluate(async () => {
    const m = await import('/components/chat.js');
    return m.stelVraag(7, 'Hallo', []).then(() => 'beantwoord', (e) => e.message);
  });
  assert.equal(early, 'De verbinding met de Zolk start nog op — probeer het zo opnieuw.');
  const late = await page.evaluate(async () => {
    await (await import('/api.js')).initTransport();
    const m = await import('/components/chat.js');
    const delen = [];
    const fout = await m.stelVraag(99, 'Hallo', [], (d) => delen.push(d)).then(() => null, (e) => [e.message, e.status]);
    const geen = await m.stelVraag(8, 'Hallo', [], (d) => delen.push(d)).then(() => null, (e) => e.message);
    return { fout, geen, delen };
  });
  assert.deepEqual(late, { fout: ['Dit gesprek bestaat niet (meer) op de Zolk.', 404],
    geen: 'Bij dit gesprek is nog geen transcript, dus ook niets om vragen over te beantwoorden.', delen: [] });
});
