#!/usr/bin/env node
// The whole work document of a long conversation: a concept of 40 sections with 400 linked
// lines over a transcript of 3,000 lines, from zolk-dev through the real gateway.
//
//   opening (Debian's Chromium, served as the interface tests serve the page): from the click on
//   the row on the workday until the review mode stands laid out (the record and the draft
//   loaded, the document drawn, the footer counted): median under 250 ms;
//   typing, in Chromium and in the real client's window (WebKitGTK, the engine users have): keys
//   in the section editor of the middle section (key events, the text put in by the engine's own
//   editing, the editor's handlers and the layout after each key), against the same keys in the
//   same textarea (the editor's markup without its handlers, at its width) holding the same text
//   in the same report as a static page under the same style sheets: in Chromium a second tab, in the window
//   (one browsing context) a page of its own beside the client's, which is hidden meanwhile and
//   whose handlers are stopped before they see the keys (all but the reload-key guard, which the
//   page registered first). Rounds of 50 keys in turn, each charged to the processor time of the
//   thread that ran it; the ratio is the median of the rounds' own ratios. Target: no slower,
//   within the 10% a verdict must allow for (≤ 1.1×); beside it the pages' own clocks and the
//   textarea against itself, which shows what two rounds of one page differ.
//
// It prints each figure with its peer and target and exits with 1 when one is missed.
//
//   bench/ui/conversation.mjs [runs] [--no-window]   (default 15 openings; needs a build with tests)

import fs from 'node:fs';
import os from 'node:os';
import { chromium } from 'playwright-core';
import { AssetServer, Bridge, BRIDGE_SCRIPT, CHROMIUM_ARGS, ORIGIN, WIDE, Zolk, startZolk, stopZolk } from '../../tests/ui/harness.mjs';
import { longRecord, staticPage } from './long-record.mjs';
import { threadClock } from './thread-clock.mjs';
import { CONTROL_ROUNDS, KEYS, ROUNDS, findThread, pairedRounds, typeRound, typingVerdict } from './typing.mjs';

const RUNS = Number(process.argv.find((a) => /^\d+$/.test(a))) || 15;
const WINDOW = !process.argv.includes('--no-window');
const TARGET_MS = 250;
const ID = 77;
const settle = () => new Promise((resolve) => { requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))); });
const comm = (tid) => { try { return fs.readFileSync(`/proc/${tid}/comm`, 'utf8').trim(); } catch { return '?'; } };

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];

const clock = threadClock();
const data = longRecord();
const conversation = (owner) => ({
  conversations: [{ id: ID, owner, ctype: 'evaluatie', title: 'Een lang gesprek', status: 'te_reviewen', dagen_terug: 0, tijd: '08:00', duration_sec: 5400 }],
  reports: [{ conversation: ID, versions: [data.report], transcript_lines: data.transcript_lines, annotations: data.annotations }],
});
const middle = Math.floor(data.sections / 2);
console.log(`${os.cpus().length} kernen, belasting ${os.loadavg()[0].toFixed(1)} bij de start`);

// The typing measurement and its control; `ours` counts the rounds typed into the editor.
async function typing(engine, ours, plain, start, arrived) {
  await findThread(clock, ours);
  await findThread(clock, plain);
  const m = await pairedRounds(clock, ours, plain, ROUNDS);
  const control = await pairedRounds(clock, plain, plain, CONTROL_ROUNDS);
  console.log(`  threads: ${comm(ours.tid)} ${ours.tid} (editor), ${comm(plain.tid)} ${plain.tid} (statische pagina)`);
  const v = typingVerdict(engine, m, control);
  for (const line of v.lines) console.log(line);
  failed ||= !v.met;
  const typed = (await arrived()) - start.length;
  if (typed !== ours.rounds * KEYS) {
    console.log(`het getypte kwam niet aan in de editor (${typed} van ${ours.rounds * KEYS} tekens)`);
    failed = true;
  }
}

const assets = new AssetServer();
const zolk = await startZolk();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
let failed = false;
try {
  await zolk.fixture({ organisatie: { naam: 'Zorggroep De Linde', zolk_versie: '2.4.0', pin_vereist: false }, ...conversation(zolk.pairing.user_id) });
  const context = await browser.newContext({ locale: 'nl-NL', timezoneId: 'Europe/Amsterdam', viewport: WIDE });
  const bridge = new Bridge({ is_paired: true, proxy_base: zolk.proxyBase, recording_status: { recording: false }, list_pending: [] });
  await context.exposeFunction('__proefRoep', (cmd, args) => bridge.call(cmd, args));
  await context.addInitScript(BRIDGE_SCRIPT);
  await context.route(`${ORIGIN}/**`, (route) => assets.fulfil(route));
  const page = await context.newPage();
  bridge.page = page;
  await page.goto(`${ORIGIN}/#/werkdag`);
  await page.waitForSelector('#main .rij.klikbaar');

  const times = [];
  for (let i = 0; i < RUNS + 2; i++) {
    const ms = await page.evaluate(() => new Promise((resolve) => {
      const row = document.querySelector('#main .rij.klikbaar');
      const t0 = performance.now();
      const klaar = () => {
        const voet = document.querySelector('#main .werk-voet .voet-teller');
        const last = document.querySelector('#main .document-inhoud .onderdeel:last-of-type .onderdeel-tekst > :last-child');
        if (!voet || !last || !voet.textContent) return false;
        last.getBoundingClientRect();
        voet.getBoundingClientRect();
        resolve(performance.now() - t0);
        return true;
      };
      const wacht = new MutationObserver(() => { if (klaar()) wacht.disconnect(); });
      wacht.observe(document.getElementById('main'), { childList: true, subtree: true, characterData: true });
      row.click();
    }));
    if (i >= 2) times.push(ms);
    await page.evaluate(() => { location.hash = '#/werkdag'; });
    await page.waitForSelector('#main .rij.klikbaar');
  }
  // The workload as the last run drew it.
  await page.locator('#main .rij.klikbaar').click();
  await page.waitForSelector('#main .werk-voet');
  const drawn = await page.evaluate(() => [document.querySelectorAll('#main .onderdeel').length, document.querySelectorAll('#main .claim').length,
    document.querySelector('.voet-teller').textContent]);
  console.log(`werkbelasting: ${drawn[0]} onderdelen, ${drawn[1]} bronregels, ${data.transcript_lines.length} transcriptregels, zolk-dev via de gateway (Chromium ${browser.version()})`);
  if (drawn[0] !== data.sections || drawn[1] !== data.claims || drawn[2] !== `0 van ${data.sections} onderdelen nagekeken`) {
    console.log('de werkbelasting klopt niet: het werkdocument is niet getekend zoals bedoeld');
    failed = true;
  }
  const m = median(times);
  const miss = m >= TARGET_MS;
  failed ||= miss;
  console.log(`werkdocument openen (nakijken): mediaan ${m.toFixed(1)} ms, p90 ${p90(times).toFixed(1)} ms over ${times.length} keer (doel < ${TARGET_MS} ms)${miss ? ' — GEMIST' : ''}`);

  // Typing: the editor of the middle section, and a textarea with its text in the static page.
  await page.locator('#main .onderdeel').nth(middle).locator('[data-bewerk]').click();
  await page.waitForSelector('#main .onderdeel-editor textarea:focus');
  const plain = await context.newPage();
  await plain.goto(`${ORIGIN}/__proef/verslag.html`);
  await plain.waitForSelector('body[data-klaar]', { state: 'attached' });
  // The static page gets the editor's own markup, without its handlers: the same textarea with
  // the same styles, so that what differs is the page around it and what runs per key.
  // At the editor's own width: a wider column wraps the text in fewer lines, less to lay out.
  const [start, editor, width] = await page.evaluate(() => {
    const e = document.querySelector('#main .onderdeel-editor');
    return [e.querySelector('textarea').value, e.outerHTML, e.querySelector('textarea').getBoundingClientRect().width];
  });
  await plain.evaluate(({ html, middle, start, editor, width }) => {
    document.getElementById('document').innerHTML = html;
    const section = document.querySelectorAll('#document section')[middle];
    section.insertAdjacentHTML('beforeend', editor);
    const veld = section.querySelector('textarea');
    veld.style.boxSizing = 'border-box';
    veld.style.width = `${width}px`;
    veld.value = start;
    veld.focus();
  }, { html: staticPage(data), middle, start, editor, width });
  // Both textareas in the middle of the view, where the caret of a key stays in sight.
  for (const p of [page, plain]) await p.evaluate(() => document.activeElement.scrollIntoView({ block: 'center' }));
  const tab = (name, p, counts) => ({
    name, rounds: 0,
    async enter() { await p.bringToFront(); await p.evaluate(settle); },
    async round(keys) { if (counts) this.rounds += 1; return p.evaluate(typeRound, keys); },
  });
  await typing(`Chromium ${browser.version()}`, tab('editor', page, true), tab('statische pagina', plain, false), start,
    () => page.evaluate(() => document.querySelector('#main .onderdeel-editor textarea').value.length));
  await context.close();
} finally {
  await browser.close();
  await stopZolk(zolk);
  await assets.stop();
}

if (WINDOW) {
  const { openPairedWindow } = await import('../../tests/ui/window-kit.mjs');
  const desk = await openPairedWindow({ screen: '1600x1000' });
  try {
    await desk.command('POST', '/timeouts', { script: 600000 });
    await desk.command('POST', '/window/rect', WIDE);
    const own = new Zolk(desk.zolk, fs.readFileSync(desk.zolk['ca-cert'], 'utf8'), [], null);
    await own.fixture(conversation(desk.paired.user_id));
    await desk.run('location.hash = arguments[0];', [`#/gesprek/${ID}`]);
    await desk.until(`return document.querySelector('#main .voet-teller')?.textContent === '0 van ${data.sections} onderdelen nagekeken';`, 'the review');
    await desk.run("document.querySelectorAll('#main .onderdeel')[arguments[0]].querySelector('[data-bewerk]').click();", [middle]);
    await desk.until("return !!document.activeElement && document.activeElement.matches('#main .onderdeel-editor textarea');", 'the editor');
    // The static page as the interface tests' report page has it, with the editor's markup and
    // text in the same section, beside the client's page; `__proefKant(statisch)` shows one of
    // the two with its own scroll position and its textarea focused.
    const start = await desk.run(`const [html, middle] = arguments;
      const editor = document.querySelector('#main .onderdeel-editor');
      const peer = document.createElement('div');
      peer.id = 'proef-statisch';
      peer.hidden = true;
      peer.style.minHeight = '100%';
      peer.innerHTML = '<main class="inhoud"><div class="werkvlak"><div class="werkvlak-in"><article class="document" aria-label="Verslag"></article>'
        + '<aside class="bronpaneel-host" hidden></aside></div></div></main>';
      peer.querySelector('article').innerHTML = html;
      peer.querySelectorAll('article > section')[middle].insertAdjacentHTML('beforeend', editor.outerHTML);
      document.body.append(peer);
      const velden = { app: editor.querySelector('textarea'), peer: peer.querySelector('textarea') };
      velden.peer.value = velden.app.value;
      // At the editor's own width, as in Chromium.
      velden.peer.style.boxSizing = 'border-box';
      velden.peer.style.width = velden.app.getBoundingClientRect().width + 'px';
      const stop = (e) => e.stopImmediatePropagation();
      const stand = { shown: 'app', scroll: {} };
      velden.app.scrollIntoView({ block: 'center' });
      window.__proefKant = (statisch) => {
        const nu = statisch ? 'peer' : 'app';
        if (stand.shown !== nu) {
          stand.scroll[stand.shown] = window.scrollY;
          document.getElementById('app').hidden = statisch;
          peer.hidden = !statisch;
          for (const t of ['keydown', 'keyup', 'input']) (statisch ? window.addEventListener : window.removeEventListener).call(window, t, stop, true);
          stand.shown = nu;
          if (nu in stand.scroll) window.scrollTo(0, stand.scroll[nu]);
          else velden[nu].scrollIntoView({ block: 'center' });
        }
        if (document.activeElement !== velden[nu]) velden[nu].focus({ preventScroll: true });
        return true;
      };
      return velden.app.value;`, [staticPage(data), middle]);
    const side = (name, statisch) => ({
      name, rounds: 0,
      async enter() {
        await desk.run('return window.__proefKant(arguments[0]);', [statisch]);
        await desk.command('POST', '/execute/async', { script: `const done = arguments[arguments.length - 1]; (${settle.toString()})().then(() => done(true));`, args: [] });
      },
      async round(keys) {
        if (!statisch) this.rounds += 1;
        return desk.run(`return (${typeRound.toString()})(arguments[0]);`, [keys]);
      },
    });
    const agent = await desk.run('return navigator.userAgent');
    await typing(`het venster van de client, ${agent.match(/AppleWebKit\/[\d.]+/)?.[0] ?? agent}`, side('editor', false), side('statische pagina', true), start,
      async () => { await desk.run('return window.__proefKant(false);', [false]); return desk.run("return document.querySelector('#main .onderdeel-editor textarea').value.length;"); });
  } finally {
    await desk.close();
  }
} else {
  console.log('venster: overgeslagen (--no-window)');
}
console.log(`belasting ${os.loadavg()[0].toFixed(1)} aan het eind; oordeel: ${failed ? 'een doel GEMIST' : 'alle doelen gehaald'}`);
process.exit(failed ? 1 : 0);
