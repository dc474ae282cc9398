#!/usr/bin/env node
// The report document of a long conversation in Debian's Chromium, served as the interface
// tests serve the page (the client's own asset table and policy): a report of 40 sections with
// 400 linked lines over a transcript of 3,000 lines.
//
//   renderDocument in review mode, from the record in hand (its Markdown parsed) until the last
//   line is laid out: median under 100 ms;
//   opening a source (a claim chosen, its lines found among the 3,000 and shown in the side
//   panel, laid out): median under 16 ms.
//
// It prints each figure with its target and exits with 1 when one is missed.
//
//   bench/ui/report.mjs [runs]      (default 25 drawings and 100 sources; needs a build with tests)

import { chromium } from 'playwright-core';
import { AssetServer, CHROMIUM_ARGS, ORIGIN, WIDE } from '../../tests/ui/harness.mjs';
import { CLAIMS, LINES, SECTIONS, longRecord as record } from './long-record.mjs';

const RUNS = Number(process.argv[2]) || 25;
const TARGET_DRAW_MS = 100;
const TARGET_SOURCE_MS = 16;

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];

const assets = new AssetServer();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
let failed = false;
try {
  const context = await browser.newContext({ locale: 'nl-NL', timezoneId: 'Europe/Amsterdam', viewport: WIDE });
  await context.route(`${ORIGIN}/**`, (route) => assets.fulfil(route));
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/__proef/verslag.html`);
  await page.waitForSelector('body[data-klaar]', { state: 'attached' });
  const data = record();
  const figures = await page.evaluate(async ({ data, runs }) => {
    const rd = await import('/components/report-document.js');
    const host = document.getElementById('document');
    const paneel = document.getElementById('paneel');
    const nagekeken = new Set();
    const draw = () => {
      const onderdelen = rd.parseVerslag(data.report);
      rd.renderDocument(host, {
        onderdelen, annotations: data.annotations, nagekeken, bewerkt: {},
        onBron: (refs, claim) => rd.toonBron(paneel, rd.bronInhoud({ regels: data.transcript_lines, refs, fragment: claim.textContent.replace(/\s+/g, ' ').trim() })),
        onToggle: () => {},
        acties: () => { const b = document.createElement('button'); b.className = 'knop stil klein'; b.textContent = 'Aanpassen'; return b; },
      });
      return onderdelen.length;
    };
    const laidOut = (el) => el.getBoundingClientRect().bottom;
    const drawing = [];
    for (let i = 0; i < runs + 3; i++) {
      host.replaceChildren();
      laidOut(host);
      const t0 = performance.now();
      draw();
      laidOut(host.querySelector('.onderdeel:last-of-type .onderdeel-tekst > :last-child'));
      if (i >= 3) drawing.push(performance.now() - t0);
    }
    const claims = [...host.querySelectorAll('.claim')];
    const opening = [];
    for (let i = 0; i < runs * 4 + 5; i++) {
      const claim = claims[(i * 37) % claims.length];
      const t0 = performance.now();
      claim.click();
      laidOut(paneel.querySelector('.bron-voet'));
      if (i >= 5) opening.push(performance.now() - t0);
    }
    return { sections: host.querySelectorAll('.onderdeel').length, claims: claims.length, shown: paneel.querySelectorAll('.bronregel').length, drawing, opening };
  }, { data, runs: RUNS });

  console.log(`werkbelasting: ${figures.sections} onderdelen, ${figures.claims} bronregels, ${LINES} transcriptregels (Chromium ${browser.version()})`);
  const lines = [
    ['document tekenen (nakijken)', figures.drawing, TARGET_DRAW_MS],
    ['bron openen', figures.opening, TARGET_SOURCE_MS],
  ];
  for (const [name, xs, target] of lines) {
    const m = median(xs);
    const miss = m >= target;
    failed ||= miss;
    console.log(`${name}: mediaan ${m.toFixed(1)} ms, p90 ${p90(xs).toFixed(1)} ms over ${xs.length} keer (doel < ${target} ms)${miss ? ' — GEMIST' : ''}`);
  }
  if (figures.sections !== SECTIONS || figures.claims !== CLAIMS || figures.shown < 2) {
    console.log('de werkbelasting klopt niet: het document is niet getekend zoals bedoeld');
    failed = true;
  }
  await context.close();
} finally {
  await browser.close();
  await assets.stop();
}
process.exit(failed ? 1 : 0);
