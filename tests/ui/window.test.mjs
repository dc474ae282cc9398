// The history and the settings in the real client's window, through its real gateway to a
// zolk-dev with the demo set: a search lists the demo employee's conversations, the connection
// check succeeds, and unpairing from the settings has the core forget the pairing and ends in
// the pairing wizard.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openPairedWindow } from './window-kit.mjs';

let desk = null;
before(async () => { desk = await openPairedWindow(); });
after(async () => { if (desk) await desk.close(); });

const go = (hash) => desk.run('location.hash = arguments[0];', [hash]);

test('a search in the history lists the demo conversations, page by page', async () => {
  await go('#/gesprekken');
  await desk.until("return document.querySelectorAll('.zoek-lijst .rij').length === 50;", 'the first page');
  const first = await desk.run("return [document.querySelector('.resultaten-kop').textContent, document.querySelector('.meer-blok button').textContent];");
  assert.match(first[0], /^1\d\d resultaten$/);
  assert.match(first[1], /^Meer laden \(50 van 1\d\d\)$/);
  await desk.run(`const i = document.getElementById('zoek-invoer'); i.value = 'jansen';
    i.dispatchEvent(new Event('input', { bubbles: true }));
    i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`);
  await desk.until("return /^\\d+ resultaten?$/.test(document.querySelector('.resultaten-kop').textContent) && document.querySelectorAll('.zoek-lijst .rij').length < 50;", 'the search');
  const found = await desk.run("return [...document.querySelectorAll('.zoek-lijst .rij .titel')].map((t) => t.textContent);");
  assert.ok(found.includes('Intake mevrouw Jansen'), found.join(', '));
  assert.ok(found.every((title) => title.includes('Jansen')), found.join(', '));
  assert.ok(await desk.run("return !!document.querySelector('.zoek-lijst .snippet mark');"), 'an archive row shows its hit');
  await desk.screenshot('venster-gesprekken');
});

test('"Verbinding controleren" in the settings reaches the Zolk', async () => {
  await go('#/instellingen');
  await desk.until("return !!document.querySelector('.instellingen-scherm .voet-belofte');", 'the settings');
  await desk.until("return document.querySelector('#verbinding-rij .verbinding-stand').textContent === 'Verbonden';", 'connected');
  await desk.run("[...document.querySelectorAll('#verbinding-rij button')].find((b) => b.textContent === 'Verbinding controleren').click();");
  await desk.until("return [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'De Zolk is bereikbaar.');", 'the toast');
  await desk.screenshot('venster-instellingen');
});

test('unpairing from the settings ends in the pairing wizard, with the pairing gone', async () => {
  await desk.run(`document.querySelector('.instelling-details > summary').click();
    [...document.querySelectorAll('.instelling-details button')].find((b) => b.textContent === 'Dit apparaat ontkoppelen').click();`);
  await desk.until("return !!document.querySelector('.dialoog .gevaar');", 'the question');
  await desk.run("document.querySelector('.dialoog .gevaar').click();");
  await desk.until("return !!document.querySelector('.koppel-scherm textarea') && !document.querySelector('.app');", 'the pairing wizard');
  assert.deepEqual(await desk.invoke('is_paired'), { ok: false });
  assert.equal(fs.existsSync(path.join(desk.dataDir, 'config.json')), false);
});
