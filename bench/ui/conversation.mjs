#!/usr/bin/env node
// The whole work document of a long conversation in Debian's Chromium, served as the interface
// tests serve the page, with zolk-dev answering on loopback through the real gateway: a concept
// of 40 sections with 400 linked lines over a transcript of 3,000 lines, opened from its row on
// the workday.
//
//   opening: from the click on the row until the review mode stands laid out (the record and
//   the draft loaded, the document drawn, the footer counted): median under 250 ms;
//   typing: a key in the section editor of the middle section, its key events, the text put in
//   by the engine's own editing, the editor's handlers and the layout after it, against the same
//   key in the same textarea (the editor's markup without its handlers) holding the same text in
//   the same report as a static page (in a second tab, under the same style sheets). Both take
//   their keys in turn, 25 at a time, each round timed whole; the ratio is the median of the
//   rounds' own ratios. Target: no slower, within the 10% by which two rounds of the same page
//   differ on a loaded machine (≤ 1.1×).
//
// It prints each figure with its peer and target and exits with 1 when one is missed.
//
//   bench/ui/conversation.mjs [runs]   (default 15; needs a build with tests)

import { chromium } from 'playwright-core';
import { AssetServer, Bridge, BRIDGE_SCRIPT, CHROMIUM_ARGS, ORIGIN, WIDE, startZolk, stopZolk } from '../../tests/ui/harness.mjs';
import { longRecord, staticPage } from './long-record.mjs';

const RUNS = Number(process.argv[2]) || 15;
const TARGET_MS = 250;
const TARGET_TYPING = 1.1;
const KEYS = 25;
const ID = 77;

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];

const assets = new AssetServer();
const zolk = await startZolk();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
let failed = false;
try {
  const data = longRecord();
  await zolk.fixture({
    organisatie: { naam: 'Zorggroep De Linde', zolk_versie: '2.4.0', pin_vereist: false },
    conversations: [{ id: ID, owner: zolk.pairing.user_id, ctype: 'evaluatie', title: 'Een lang gesprek', status: 'te_reviewen', dagen_terug: 0, tijd: '08:00', duration_sec: 5400 }],
    reports: [{ conversation: ID, versions: [data.report], transcript_lines: data.transcript_lines, annotations: data.annotations }],
  });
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
  const middle = Math.floor(data.sections / 2);
  await page.locator('#main .onderdeel').nth(middle).locator('[data-bewerk]').click();
  await page.waitForSelector('#main .onderdeel-editor textarea:focus');
  const plain = await context.newPage();
  await plain.goto(`${ORIGIN}/__proef/verslag.html`);
  await plain.waitForSelector('body[data-klaar]', { state: 'attached' });
  // The static page gets the editor's own markup, without its handlers: the same textarea with
  // the same styles, so that what differs is the page around it and what runs per key.
  const [start, editor] = await page.evaluate(() => {
    const e = document.querySelector('#main .onderdeel-editor');
    return [e.querySelector('textarea').value, e.outerHTML];
  });
  await plain.evaluate(({ html, middle, start, editor }) => {
    document.getElementById('document').innerHTML = html;
    const section = document.querySelectorAll('#document section')[middle];
    section.insertAdjacentHTML('beforeend', editor);
    const veld = section.querySelector('textarea');
    veld.value = start;
    veld.focus();
  }, { html: staticPage(data), middle, start, editor });
  // Runs in the page: KEYS keys into the focused textarea, each laid out before the next; the
  // time of the whole round, as the page's clock is too coarse for a single key.
  const type = (keys) => {
    const veld = document.activeElement;
    veld.setSelectionRange(veld.value.length, veld.value.length);
    const t0 = performance.now();
    for (let i = 0; i < keys; i++) {
      const key = 'abcdefghij klmnop'[i % 17];
      veld.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
      document.execCommand('insertText', false, key);
      veld.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true }));
      veld.getBoundingClientRect();
    }
    const ms = (performance.now() - t0) / keys;
    return veld.tagName === 'TEXTAREA' ? ms : null;
  };
  const typed = [[], []];
  const ratios = [];
  for (let r = 0; r < RUNS + 2; r++) {
    const order = r % 2 ? [plain, page] : [page, plain];
    const got = [];
    for (const p of order) {
      await p.bringToFront();
      got.push(await p.evaluate(type, KEYS));
    }
    const [ours, theirs] = r % 2 ? [got[1], got[0]] : got;
    if (!ours || !theirs) throw new Error('het tekstvak had de focus niet');
    if (r < 2) continue;
    typed[0].push(ours);
    typed[1].push(theirs);
    ratios.push(ours / theirs);
  }
  const arrived = await page.evaluate(() => document.querySelector('#main .onderdeel-editor textarea').value.length);
  if (arrived !== start.length + (RUNS + 2) * KEYS) {
    console.log(`het getypte kwam niet aan in de editor (${arrived - start.length} van ${(RUNS + 2) * KEYS} tekens)`);
    failed = true;
  }
  const ratio = median(ratios);
  const slow = ratio > TARGET_TYPING;
  failed ||= slow;
  console.log(`typen in de editor van een onderdeel: mediaan ${median(typed[0]).toFixed(3)} ms, p90 ${p90(typed[0]).toFixed(3)} ms per toets (gemiddeld per ronde); `
    + `hetzelfde tekstvak in de statische pagina: mediaan ${median(typed[1]).toFixed(3)} ms, p90 ${p90(typed[1]).toFixed(3)} ms; `
    + `verhouding ${ratio.toFixed(2)}× (mediaan van ${ratios.length} rondes van ${KEYS} toetsen, doel ≤ ${TARGET_TYPING}×)${slow ? ' — GEMIST' : ''}`);
  await context.close();
} finally {
  await browser.close();
  await stopZolk(zolk);
  await assets.stop();
}
process.exit(failed ? 1 : 0);
