#!/usr/bin/env node
// The whole work document of a long conversation in Debian's Chromium, served as the interface
// tests serve the page, with zolk-dev answering on loopback through the real gateway: a concept
// of 40 sections with 400 linked lines over a transcript of 3,000 lines, opened from its row on
// the workday.
//
//   from the click on the row until the review mode stands laid out (the record and the draft
//   loaded, the document drawn, the footer counted): median under 250 ms.
//
// It prints the figure with its target and exits with 1 when it is missed.
//
//   bench/ui/conversation.mjs [runs]   (default 15; needs a build with tests)

import { chromium } from 'playwright-core';
import { AssetServer, Bridge, BRIDGE_SCRIPT, CHROMIUM_ARGS, ORIGIN, WIDE, startZolk, stopZolk } from '../../tests/ui/harness.mjs';
import { longRecord } from './long-record.mjs';

const RUNS = Number(process.argv[2]) || 15;
const TARGET_MS = 250;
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
  await context.close();
} finally {
  await browser.close();
  await stopZolk(zolk);
  await assets.stop();
}
process.exit(failed ? 1 : 0);
