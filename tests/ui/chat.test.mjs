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

test('an answer that stands still ends at the idle limit as incomplete, each piece setting the alarm anew', async (t) => {
  await pause(60000);
  await conversations();
  const { page } = await suite.open(t, '/__proef/verslag.html', { wait: 'body[data-klaar]' });
  await page.evaluate(() => { window.proef.toon({ report: '## Samenvatting\nTekst.' }); window.proef.vraag(7, { eigenKlok: true }); });
  await page.waitForSelector('.chat');
  await ask(page, 'Wat zei de huisarts?');
  await eventually(async () => (await asked())[0]?.pieces === 1, { what: 'het eerste stuk' });
  await page.waitForFunction(() => document.querySelector('.bericht.antwoord').textContent.includes('zolk-dev'));
  await suite.zolk.release();
  await eventually(async () => (await asked())[0].pieces === 2, { what: 'het tweede stuk' });
  await page.waitForFunction(() => document.querySelector('.bericht.antwoord').textContent.includes('waarin woorden'));
  // One alarm for the request and one more for each piece; only the newest still stands.
  const alarms = await page.evaluate(() => window.proef.wekkers.map((w) => [w.ms, w.gewist]));
  assert.ok(alarms.length >= 3, JSON.stringify(alarms));
  assert.deepEqual(alarms, [...alarms.slice(0, -1).map(() => [60000, true]), [60000, false]]);
  assert.equal((await look(page)).bezig, 'true');

  await page.evaluate(() => window.proef.wekkers.at(-1).af());
  await page.waitForFunction(() => document.querySelector('.chat-berichten').getAttribute('aria-busy') === 'false');
  const seen = await look(page);
  assert.deepEqual([seen.berichten.at(-1), seen.knop, seen.spinner],
    ['! Het antwoord kwam niet volledig binnen — probeer het opnieuw.', false, false]);
  await eventually(async () => (await asked())[0].state === 'afgebroken', { what: 'het einde bij de Zolk' });
  assert.deepEqual(await page.evaluate(() => window.proef.wekkers.filter((w) => !w.gewist).length), 0, 'an alarm outlived the answer');
});

test('a line or an answer over its bound ends as too long, and just within it is shown', async (t) => {
  const { page } = await panel(t);
  const { MAX_ANTWOORD, MAX_REGEL } = await page.evaluate(async () => {
    const m = await import('/components/chat.js');
    return { MAX_ANTWOORD: m.MAX_ANTWOORD, MAX_REGEL: m.MAX_REGEL };
  });
  const deltas = (total, piece) => {
    let text = '';
    for (let left = total; left > 0; left -= piece) text += `${JSON.stringify({ delta: 'x'.repeat(Math.min(piece, left)) })}\n`;
    return text;
  };
  const TE_LANG = '! Het antwoord is te lang om te tonen en is afgebroken.';
  const cases = [
    { name: 'one line over the bound, without a line end', text: `{"delta":"${'a'.repeat(MAX_REGEL)}`, want: TE_LANG },
    { name: 'one line over the bound, then more', text: `${' '.repeat(MAX_REGEL + 1)}\n{"ok":true,"answer":"klein"}\n`, want: TE_LANG },
    { name: 'an answer one character over', text: `${deltas(MAX_ANTWOORD + 1, 5000)}{"ok":true}\n`, want: TE_LANG },
    { name: 'a final answer over the bound', text: `{"delta":"a"}\n${JSON.stringify({ ok: true, answer: 'b'.repeat(MAX_ANTWOORD + 1) })}\n`, want: TE_LANG },
    { name: 'an answer of exactly the bound', text: `${deltas(MAX_ANTWOORD, 5000)}{"ok":true}\n`, want: `= ${'x'.repeat(MAX_ANTWOORD)}` },
  ];
  for (const [i, c] of cases.entries()) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: CHAT, text: c.text });
    await ask(page, `Vraag ${i}`);
    await page.waitForFunction((n) => document.querySelectorAll('.bericht.antwoord').length === n
      && document.querySelector('.chat-berichten').getAttribute('aria-busy') === 'false', i + 1, { timeout: 120000 });
    assert.equal((await look(page)).berichten.at(-1), c.want, c.name);
  }
});

// What drawing an answer does to the page: each piece adds its own text, nothing drawn is set
// again, until the finished answer is rendered once.
test('each streamed piece is added to the answer, never redrawing what stands', async (t) => {
  const pieces = Array.from({ length: 400 }, (_, i) => `stuk ${i} `);
  await suite.zolk.fault({ route: CHAT, text: `${pieces.map((p) => JSON.stringify({ delta: p })).join('\n')}\n{"ok":true}\n` });
  const { page } = await panel(t);
  await page.evaluate(() => {
    window.wijzigingen = { tekst: 0, weg: 0, erbij: 0, klaar: false };
    new MutationObserver((records) => {
      for (const r of records) {
        const w = window.wijzigingen;
        if (w.klaar) return;
        const bij = [...r.addedNodes];
        // The finished answer is rendered once, as elements: what follows is no piece.
        if (bij.some((n) => n.nodeType === Node.ELEMENT_NODE && r.target.matches('.bericht.antwoord'))) { w.klaar = true; return; }
        if (r.type === 'characterData') w.tekst++;
        w.erbij += bij.filter((n) => n.nodeType === Node.TEXT_NODE).length;
        w.weg += [...r.removedNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.startsWith('stuk')).length;
      }
    }).observe(document.querySelector('.chat-berichten'), { subtree: true, childList: true, characterData: true });
  });
  await ask(page, 'Lang antwoord');
  await page.waitForFunction(() => document.querySelector('.chat-berichten').getAttribute('aria-busy') === 'false');
  const seen = await page.evaluate(() => window.wijzigingen);
  assert.deepEqual([seen.tekst, seen.weg, seen.erbij], [0, 0, pieces.length]);
  assert.equal((await look(page)).berichten.at(-1), `= ${pieces.join('').trim()}`);
});

test('the stream is cut into lines the same way however its pieces fall, and a long line is refused', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const seen = await page.evaluate(async () => {
    const { regelSnijder } = await import('/components/chat.js');
    const text = 'een\ntwee\n\ndrie met é\r\nvier zonder einde';
    const cut = (sizes) => {
      const lines = [];
      const s = regelSnijder((l) => lines.push(l), 100);
      let at = 0;
      for (let i = 0; at < text.length; i++) {
        const n = sizes[i % sizes.length];
        s.voeg(text.slice(at, at + n));
        at += n;
      }
      return [...lines, `rest:${s.rest()}`];
    };
    const ways = [[1], [2], [3, 1], [7], [text.length]].map(cut);
    const bounded = regelSnijder(() => {}, 5, () => new Error('te lang'));
    const limits = [];
    for (const piece of ['ab', 'cde', '\n', 'abcde\n']) {
      try { bounded.voeg(piece); limits.push('ok'); } catch (e) { limits.push(e.message); }
    }
    try { bounded.voeg('abc'); bounded.voeg('def'); limits.push('ok'); } catch (e) { limits.push(e.message); }
    return { ways, limits };
  });
  for (const way of seen.ways) assert.deepEqual(way, ['een', 'twee', '', 'drie met é\r', 'rest:vier zonder einde']);
  assert.deepEqual(seen.limits, ['ok', 'ok', 'ok', 'ok', 'te lang']);
});
