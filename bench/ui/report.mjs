#!/usr/bin/env node
// The report document of a long conversation beside the same text as a static page: a report
// of 40 sections with 400 linked lines over a transcript of 3,000 lines, in Debian's Chromium
// (served as the interface tests serve the page: the client's own asset table and policy) and
// in the real client's window (WebKitGTK, the engine users have, driven by WebKitWebDriver).
//
//   drawing: renderDocument in review mode, from the record in hand (its Markdown parsed)
//   until the page stands laid out as its first frame needs it, against the static page: the
//   same headings, paragraphs, lists and bold text as finished markup, set into the same place
//   under the same style sheets and laid out. Both are drawn in turn, round after round; the
//   ratio is the median of the rounds' own ratios. Targets: at most 2× the static page in
//   Chromium, at most 1.5× in the window; in Chromium also a median under 100 ms. Beside it,
//   not judged: the same with every line of the report laid out (text out of view included),
//   the cost once the whole report has been scrolled through;
//   opening a source (a claim chosen, its lines found among the 3,000 and shown in the side
//   panel, laid out): median under 16 ms.
//
// It prints each figure with its peer, ratio and target, and exits with 1 when one is missed.
//
//   bench/ui/report.mjs [runs] [--no-window]   (default 25 drawings and 100 sources; needs a
//                                               build with tests)

import os from 'node:os';
import { chromium } from 'playwright-core';
import { AssetServer, CHROMIUM_ARGS, ORIGIN, WIDE } from '../../tests/ui/harness.mjs';
import { CLAIMS, LINES, SECTIONS, longRecord as record, staticPage } from './long-record.mjs';

const RUNS = Number(process.argv.find((a) => /^\d+$/.test(a))) || 25;
const WINDOW = !process.argv.includes('--no-window');
const TARGET_DRAW_MS = 100;
const TARGET_SOURCE_MS = 16;
const TARGET_RATIO = { chromium: 2, venster: 1.5 };

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.9)];

// Runs in the page: both drawings in turn, then sources opened. Self-contained, so that the
// window's driver can run its text as well.
async function measure({ data, statisch, runs }) {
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
  };
  const laidOut = (el) => el.getBoundingClientRect().bottom;
  // The page's layout, which the first frame needs; `all` also lays out the last line, and with
  // it every line that the engine would otherwise leave until it comes into view.
  let all = false;
  // Each drawing starts on a settled page, a frame after the last: what the engine leaves for
  // the next frame after a drawing (its own bookkeeping of text out of view) is not laid on
  // the drawing that follows it.
  const frame = () => new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); });
  const time = async (work, last) => {
    host.replaceChildren();
    laidOut(host);
    await frame();
    const t0 = performance.now();
    work();
    laidOut(host);
    if (all) laidOut(host.querySelector(last));
    const ms = performance.now() - t0;
    if (!host.querySelector(last)) throw new Error('de laatste regel ontbreekt');
    return ms;
  };
  const ours = () => time(draw, '.onderdeel:last-of-type .onderdeel-tekst > :last-child');
  const plain = () => time(() => { host.innerHTML = statisch; }, 'section:last-of-type > :last-child');
  const rounds = async (n) => {
    const drawing = [];
    const page = [];
    for (let i = 0; i < n + 3; i++) {
      // The order alternates, so that neither side always follows the other's garbage.
      const [a, b] = i % 2 ? [await plain(), await ours()] : [await ours(), await plain()];
      if (i >= 3) {
        drawing.push(i % 2 ? b : a);
        page.push(i % 2 ? a : b);
      }
    }
    return { drawing, page };
  };
  const { drawing, page } = await rounds(runs);
  all = true;
  const wholeStyle = document.createElement('style');
  wholeStyle.textContent = '.onderdeel-tekst { content-visibility: visible; }';
  document.head.append(wholeStyle);
  const whole = await rounds(Math.max(5, Math.round(runs / 2)));
  wholeStyle.remove();
  all = false;
  draw();
  const claims = [...host.querySelectorAll('.claim')];
  const mark = getComputedStyle(claims[0], '::after');
  const opening = [];
  for (let i = 0; i < runs * 4 + 5; i++) {
    const claim = claims[(i * 37) % claims.length];
    const t0 = performance.now();
    claim.click();
    laidOut(paneel.querySelector('.bron-voet'));
    if (i >= 5) opening.push(performance.now() - t0);
  }
  return {
    sections: host.querySelectorAll('.onderdeel').length, claims: claims.length,
    elements: host.querySelectorAll('*').length, marked: /data:image/.test(mark.maskImage || mark.webkitMaskImage || ''),
    shown: paneel.querySelectorAll('.bronregel').length, drawing, page, opening, whole,
  };
}

// The document's place in the window, as the interface tests' report page has it.
const PLACE = `<main id="main" class="inhoud"><div class="werkvlak"><div class="werkvlak-in">
  <article class="document" id="document" aria-label="Verslag"></article>
  <aside class="bronpaneel-host" id="paneel" hidden></aside></div></div></main>`;

let failed = false;
const data = record();
const statisch = staticPage(data);

function report(engine, figures) {
  const ratios = figures.drawing.map((x, i) => x / figures.page[i]);
  const ratio = median(ratios);
  console.log(`${engine}: ${figures.sections} onderdelen, ${figures.claims} bronregels, ${figures.elements} elementen in het document, ${LINES} transcriptregels`);
  const checks = [
    [`  document tekenen (nakijken): mediaan ${median(figures.drawing).toFixed(1)} ms, p90 ${p90(figures.drawing).toFixed(1)} ms; `
      + `statische pagina met dezelfde tekst: mediaan ${median(figures.page).toFixed(1)} ms; verhouding ${ratio.toFixed(2)}× `
      + `(mediaan van ${ratios.length} rondes, doel ≤ ${TARGET_RATIO[engine]}×)`, ratio <= TARGET_RATIO[engine]],
    [`  bron openen: mediaan ${median(figures.opening).toFixed(1)} ms, p90 ${p90(figures.opening).toFixed(1)} ms over ${figures.opening.length} keer (doel < ${TARGET_SOURCE_MS} ms)`,
      median(figures.opening) < TARGET_SOURCE_MS],
  ];
  if (engine === 'chromium') {
    checks.push([`  document tekenen absoluut: mediaan ${median(figures.drawing).toFixed(1)} ms (doel < ${TARGET_DRAW_MS} ms)`,
      median(figures.drawing) < TARGET_DRAW_MS]);
  }
  for (const [line, met] of checks) {
    failed ||= !met;
    console.log(`${line}${met ? '' : ' — GEMIST'}`);
  }
  const whole = figures.whole.drawing.map((x, i) => x / figures.whole.page[i]);
  console.log(`  ter informatie, elke regel opgemaakt (ook buiten beeld): mediaan ${median(figures.whole.drawing).toFixed(1)} ms tegen `
    + `${median(figures.whole.page).toFixed(1)} ms; verhouding ${median(whole).toFixed(2)}× (mediaan van ${whole.length} rondes, niet beoordeeld)`);
  if (figures.sections !== SECTIONS || figures.claims !== CLAIMS || figures.shown < 2 || !figures.marked) {
    console.log('  de werkbelasting klopt niet: het document is niet getekend zoals bedoeld');
    failed = true;
  }
}

console.log(`${os.cpus().length} kernen, belasting ${os.loadavg()[0].toFixed(1)} bij de start`);
const assets = new AssetServer();
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
try {
  const context = await browser.newContext({ locale: 'nl-NL', timezoneId: 'Europe/Amsterdam', viewport: WIDE });
  await context.route(`${ORIGIN}/**`, (route) => assets.fulfil(route));
  const page = await context.newPage();
  await page.goto(`${ORIGIN}/__proef/verslag.html`);
  await page.waitForSelector('body[data-klaar]', { state: 'attached' });
  const figures = await page.evaluate(measure, { data, statisch, runs: RUNS });
  console.log(`Chromium ${browser.version()}`);
  report('chromium', figures);
  await context.close();
} finally {
  await browser.close();
  await assets.stop();
}

if (WINDOW) {
  const { openWindow } = await import('../../tests/ui/window-kit.mjs');
  const desk = await openWindow({ screen: '1600x1000' });
  try {
    await desk.command('POST', '/timeouts', { script: 600000 });
    // As wide as the Chromium page, so that a source opens in the side panel there too.
    await desk.command('POST', '/window/rect', WIDE);
    const width = await desk.run('return window.innerWidth');
    if (width < 1200) throw new Error(`het venster is ${width} px breed: de bron komt dan niet in het zijpaneel`);
    // The client's own page with its style sheets; the document gets the report page's place.
    await desk.run(`document.body.innerHTML = arguments[0]; return true;`, [PLACE]);
    const answer = await desk.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        (${measure.toString()})(arguments[0]).then(done, (e) => done({ fout: String(e) + ' ' + (e && e.stack) }));`,
      args: [{ data, statisch, runs: RUNS }],
    });
    if (answer.status !== 200 || !answer.value || answer.value.fout) throw new Error(`meting in het venster: ${JSON.stringify(answer.value).slice(0, 400)}`);
    const agent = await desk.run('return navigator.userAgent');
    console.log(`het venster van de client (${agent.match(/AppleWebKit\/[\d.]+/)?.[0] ?? agent})`);
    report('venster', answer.value);
  } finally {
    await desk.close();
  }
} else {
  console.log('venster: overgeslagen (--no-window)');
}
console.log(`belasting ${os.loadavg()[0].toFixed(1)} aan het eind; oordeel: ${failed ? 'een doel GEMIST' : 'alle doelen gehaald'}`);
process.exit(failed ? 1 : 0);
