#!/usr/bin/env node
// Saving a large report from the real window: the demo's approved report, its PDF made 5, 20
// and 100 MB long by zolk-dev, saved with "Download PDF" (the core fetches it through its
// gateway and streams it into Downloads). For each size a fresh client in a fresh window;
// every 20 ms the resident memory of the client and of its WebKit web process is read from
// /proc, from just before the click until the toast of the saved file, and once more 5 s after.
//
// It prints, per size, the time until the toast, the peak and the resident memory after of
// both processes (each with its size before the click), and exits with 1 when a process grows
// by more than TARGET_GROWTH_MB at its peak: the file must never be held whole in memory.
//
//   bench/ui/export-window.mjs [MB ...]   (default 5 20 100; needs a build of the client)

import fs from 'node:fs';
import path from 'node:path';
import { Zolk } from '../../tests/ui/harness.mjs';
import { openPairedWindow } from '../../tests/ui/window-kit.mjs';

const SIZES = process.argv.slice(2).map(Number).filter((n) => n > 0);
const TARGET_GROWTH_MB = 64;
const NAME = 'Begeleidingsgesprek meneer Kramer.pdf';
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (kb) => kb / 1024;

// Resident kB of a process, 0 once it is gone.
const rss = (pid) => {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch { return 0; }
};
const children = (pid) => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => {
  try { return fs.readFileSync(`/proc/${d}/stat`, 'utf8').replace(/^.*\) /, '').split(' ')[1] === String(pid); } catch { return false; }
});
const comm = (pid) => { try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return ''; } };
const environ = (pid) => { try { return fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0'); } catch { return []; } };

// The client of this window (its HOME is the window's own) and its web process.
function processes(desk) {
  const home = desk.dataDir.replace(/\/\.local\/share\/nl\.dravoli\.tolmare$/, '');
  const client = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))
    .find((d) => comm(d) === 'tolmare-client' && environ(d).includes(`HOME=${home}`));
  if (!client) throw new Error('geen client gevonden');
  const web = children(client).find((d) => comm(d).startsWith('WebKitWebProces'));
  if (!web) throw new Error('geen webproces gevonden');
  return { client, web, home };
}

async function measure(sizeMb) {
  const desk = await openPairedWindow({ screen: '1600x1000' });
  try {
    await desk.run("location.hash = '#/gesprek/21';");
    await desk.until("return !!document.querySelector('#main .exportpaneel');", 'the export panel');
    const zolk = new Zolk(desk.zolk, fs.readFileSync(desk.zolk['ca-cert'], 'utf8'), [], null);
    await zolk.fault({ route: '/api/v1/conversations/{id}/export', body_bytes: sizeMb * 1024 * 1024, times: 1 });
    const { client, web, home } = processes(desk);
    const downloads = path.join(home, 'Downloads');
    await pause(3000);
    const before = { client: rss(client), web: rss(web) };
    const peak = { ...before };
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak.client = Math.max(peak.client, rss(client));
        peak.web = Math.max(peak.web, rss(web));
        await pause(20);
      }
    })();
    const started = Date.now();
    await desk.run("[...document.querySelectorAll('.exportpaneel button')].find((b) => b.textContent.trim() === 'Download PDF').click();");
    await desk.until(`return [...document.querySelectorAll('.toast')].some((t) => t.textContent === ${JSON.stringify(`Bestand opgeslagen: ${downloads}/${NAME}`)});`, 'the saved file');
    const seconds = (Date.now() - started) / 1000;
    sampling = false;
    await sampler;
    const size = fs.statSync(path.join(downloads, NAME)).size;
    if (size !== sizeMb * 1024 * 1024) throw new Error(`opgeslagen: ${size} bytes`);
    await pause(5000);
    const after = { client: rss(client), web: rss(web) };
    return { sizeMb, seconds, before, peak, after };
  } finally {
    await desk.close();
  }
}

let failed = false;
const [load] = fs.readFileSync('/proc/loadavg', 'utf8').split(' ');
console.log(`belasting van de machine bij de start: ${load} (${(await import('node:os')).cpus().length} kernen)`);
console.log('MB     tijd   client voor/piek/na (MB)     webproces voor/piek/na (MB)');
for (const sizeMb of SIZES.length ? SIZES : [5, 20, 100]) {
  const r = await measure(sizeMb);
  const row = (p) => `${mb(r.before[p]).toFixed(0).padStart(5)} /${mb(r.peak[p]).toFixed(0).padStart(5)} /${mb(r.after[p]).toFixed(0).padStart(5)}`;
  console.log(`${String(sizeMb).padStart(4)} ${r.seconds.toFixed(2).padStart(7)} s   ${row('client')}            ${row('web')}`);
  for (const p of ['client', 'web']) {
    if (mb(r.peak[p] - r.before[p]) > TARGET_GROWTH_MB) {
      console.log(`  ${p}: ${mb(r.peak[p] - r.before[p]).toFixed(0)} MB groei boven het doel van ${TARGET_GROWTH_MB} MB`);
      failed = true;
    }
  }
}
process.exit(failed ? 1 : 0);
