// The page's pure helpers under node's test runner, in a fixed time zone.
process.env.TZ = 'Europe/Amsterdam';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { CONV_TYPES, escapeHtml, fmtDur, fmtElapsed, mdToHtml } from '../../ui/ui.js';
import { NIEUW, beslisNieuw, vergelijkVersie, versieDelen } from '../../ui/nieuw.js';
import { initialen } from '../../ui/components/dom.js';
import { fmtDagRelatief, fmtDatumEtiket, fmtTijd, lokaleDatum } from '../../ui/words/dates.js';
import { bestandsnaamUit, isOudeZolk } from '../../ui/api.js';
import { isNetwerkFout, netteFout } from '../../ui/components/state-view.js';
import { geldigePin } from '../../ui/components/pin-field.js';
import { bewaaktLaden } from '../../ui/components/guarded-load.js';

const fout = (message, fields = {}) => Object.assign(new Error(message), fields);

test('escapeHtml turns the five special characters into entities, ampersand first', () => {
  const cases = [
    [`<a href="x" title='y'>&amp;</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;'],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [false, 'false'],
    ['gewoon', 'gewoon'],
  ];
  for (const [input, want] of cases) assert.equal(escapeHtml(input), want, String(input));
});

test('fmtElapsed shows a running clock, with hours only when there are some', () => {
  const cases = [[0, '0:00'], [61, '1:01'], [599.9, '9:59'], [3600, '1:00:00'], [75 * 60 + 12, '1:15:12'], [-5, '0:00']];
  for (const [s, want] of cases) assert.equal(fmtElapsed(s), want, String(s));
});

test('fmtDur rounds to seconds, minutes, or hours and minutes', () => {
  const cases = [
    [null, '—'], [undefined, '—'], ['', '—'], ['abc', '—'], [NaN, '—'],
    [0, '0 sec'], [44.4, '44 sec'], [59.6, '60 sec'], [60, '1 min'], [90, '2 min'], [3569, '59 min'],
    [3599, '1 u'], [4800, '1 u 20 min'], [7200, '2 u'],
  ];
  for (const [s, want] of cases) assert.equal(fmtDur(s), want, String(s));
});

test('mdToHtml makes sections, flat lists, paragraphs, strong text and claims', () => {
  const cases = [
    ['## Doel\nTekst', '<div class="sec"><div class="sec-head"><h3 class="grow">Doel</h3></div><p>Tekst</p></div>'],
    ['### Drie', '<div class="sec"><div class="sec-head"><h3 class="grow">Drie</h3></div></div>'],
    ['#### Vier', '<p>#### Vier</p>'],
    ['# Een', '<p># Een</p>'],
    ['##Vast', '<p>##Vast</p>'],
    ['## Kop met **vet**', '<div class="sec"><div class="sec-head"><h3 class="grow">Kop met **vet**</h3></div></div>'],
    ['- a\n- b\n\n* c', '<ul><li>a</li><li>b</li></ul><ul><li>c</li></ul>'],
    ['- a\nregel', '<ul><li>a</li></ul><p>regel</p>'],
    ['**vet** en **ook** en ****', '<p><strong>vet</strong> en <strong>ook</strong> en ****</p>'],
    ['<script>x</script>', '<p>&lt;script&gt;x&lt;/script&gt;</p>'],
    ['voor\n## A\nin a\n## B', '<p>voor</p><div class="sec"><div class="sec-head"><h3 class="grow">A</h3></div><p>in a</p></div><div class="sec"><div class="sec-head"><h3 class="grow">B</h3></div></div>'],
  ];
  for (const [md, want] of cases) assert.equal(mdToHtml(md), want, md);
  const annotations = { 'De cliënt  slaapt BETER ': ['s1', 's"2'], 'Zonder bron': [] };
  assert.equal(
    mdToHtml('- de cliënt slaapt beter\nZonder bron', annotations),
    '<ul><li><span class="claim" role="button" tabindex="0" data-refs="s1,s&quot;2">de cliënt slaapt beter</span></li></ul><p>Zonder bron</p>',
  );
});

test('versions are three numbers with an optional suffix, compared number by number', () => {
  const parts = [['1.2.3', [1, 2, 3]], [' 1.2.3-beta ', [1, 2, 3]], ['10.0.1+abc', [10, 0, 1]], ['1.2', null], ['dev', null], [null, null], ['1.2.3.4', null]];
  for (const [v, want] of parts) assert.deepEqual(versieDelen(v), want, String(v));
  const compare = [['1.2.3', '1.2.4', -1], ['1.10.0', '1.9.9', 1], ['1.2.3-beta', '1.2.3', 0], ['dev', '1.2.3', null]];
  for (const [a, b, want] of compare) assert.equal(vergelijkVersie(a, b), want, `${a} ${b}`);
});

test('beslisNieuw shows a version\'s news once and stores what the device has seen', () => {
  const niets = (opslaan = null) => ({ tonen: false, regels: [], opslaan });
  const cases = [
    ['freshly paired', { opgeslagen: 'vers', huidig: '1.2.3' }, niets('1.2.3')],
    ['nothing stored yet', { opgeslagen: null, huidig: '1.2.3' }, { tonen: true, regels: [...NIEUW['1.2.3']], opslaan: null }],
    ['updated from an older version', { opgeslagen: '1.2.2', huidig: '1.2.3' }, { tonen: true, regels: [...NIEUW['1.2.3']], opslaan: null }],
    ['already seen, pre-release', { opgeslagen: '1.2.3', huidig: '1.2.3-beta' }, niets()],
    ['downgrade', { opgeslagen: '1.2.4', huidig: '1.2.3' }, niets('1.2.3')],
    ['not a version', { opgeslagen: '1.2.2', huidig: 'dev' }, niets()],
    ['version without news', { opgeslagen: '1.2.3', huidig: '1.2.4' }, niets('1.2.4')],
    ['pre-release stored without suffix', { opgeslagen: null, huidig: '1.2.4-rc1' }, niets('1.2.4')],
    ['storage not working', { opslagWerkt: false, opgeslagen: null, huidig: '1.2.3' }, niets()],
    ['blank and foreign lines dropped', { opgeslagen: null, huidig: '2.0.0', nieuws: { '2.0.0': [' ', 3, 'Nieuw.'] } }, { tonen: true, regels: ['Nieuw.'], opslaan: null }],
    ['entry that is no list', { opgeslagen: null, huidig: '2.0.0', nieuws: { '2.0.0': 'Nieuw.' } }, niets('2.0.0')],
  ];
  for (const [name, input, want] of cases) assert.deepEqual(beslisNieuw({ opslagWerkt: true, ...input }), want, name);
  assert.equal(NIEUW['1.2.4'], undefined);
});

test('initialen takes the first letters of the first two words', () => {
  const cases = [['Anna de Vries', 'AD'], ['  ', '?'], [null, '?'], ['anna', 'A'], ['émile zola', 'ÉZ'], ['  Bo   Ek ', 'BE']];
  for (const [naam, want] of cases) assert.equal(initialen(naam), want, String(naam));
});

test('date helpers read the local calendar in Dutch', () => {
  // 3 March 2026 is a Tuesday; 23:30 UTC on the 2nd is already the 3rd in Amsterdam.
  const d = new Date('2026-03-02T23:30:00Z');
  assert.equal(fmtDatumEtiket(d), 'DINSDAG 3 MAART');
  assert.equal(fmtDatumEtiket('geen datum'), '');
  assert.equal(fmtTijd(d), '00:30');
  assert.equal(fmtTijd(new Date('2026-07-01T07:05:00Z')), '09:05');
  assert.equal(fmtTijd('x'), '—');
  assert.equal(lokaleDatum(d), '2026-03-03');
  assert.equal(lokaleDatum('x'), '');
  const now = new Date();
  const dayBefore = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 23, 59);
  const longAgo = new Date(2020, 0, 15, 12);
  assert.equal(fmtDagRelatief(now), 'Vandaag');
  assert.equal(fmtDagRelatief(dayBefore), 'Gisteren');
  assert.equal(fmtDagRelatief(longAgo), '15 januari');
  assert.equal(fmtDagRelatief('x'), '—');
});

test('bestandsnaamUit decodes, cleans and completes the file name', () => {
  const cases = [
    [encodeURIComponent('map/Verslag: "Jan" <2>.pdf'), 'pdf', 'mapVerslag Jan 2.pdf'],
    [encodeURIComponent('rapport'), 'pdf', 'rapport.pdf'],
    [null, 'markdown', 'verslag.md'],
    [undefined, 'tekst', 'verslag.txt'],
    ['VERSLAG.PDF', 'pdf', 'VERSLAG.PDF'],
    [null, 'csv', 'verslag'],
    [encodeURIComponent('Één\u0007 '), 'docx', 'Één.docx'],
    ['%E0%A4%A', 'pdf', '%E0%A4%A.pdf'],
    [encodeURIComponent('///'), 'constructor', 'verslag'],
  ];
  for (const [header, format, want] of cases) assert.equal(bestandsnaamUit(header, format), want, `${header} ${format}`);
});

test('isOudeZolk recognises only the plain 404 of an unknown route', () => {
  const cases = [
    [fout('Not Found', { status: 404, detail: ' not found ' }), true],
    [fout('Fout 404', { status: 404 }), false],
    [fout('Not Found', { status: 404 }), true],
    [fout('Gesprek onbekend', { status: 404, detail: 'Gesprek onbekend' }), false],
    [fout('Not Found', { status: 405, detail: 'Not Found' }), false],
    [null, false],
  ];
  for (const [e, want] of cases) assert.equal(isOudeZolk(e), want, e && e.message);
});

test('isNetwerkFout counts the gateway\'s 502, 503, 504 and requests without answer', () => {
  const cases = [
    [fout('Fout 502', { status: 502 }), true],
    [fout('Zolk in onderhoud', { status: 503 }), true],
    [fout('Fout 504', { status: 504 }), true],
    [fout('Er ging iets mis', { status: 500, detail: 'Er ging iets mis' }), false],
    [new TypeError('Failed to fetch'), true],
    [new TypeError('NetworkError when attempting to fetch resource.'), true],
    [fout('The operation was aborted.'), true],
    [fout('De verbinding met de Zolk start nog op — probeer het zo opnieuw.'), true],
    [fout(''), true],
    [fout('Geen toegang', { status: 403 }), false],
  ];
  for (const [e, want] of cases) assert.equal(isNetwerkFout(e), want, e.message);
  assert.equal(netteFout(fout('Fout 502', { status: 502 })), 'De Zolk is op dit moment niet bereikbaar.');
  assert.equal(netteFout(fout('Geen toegang', { status: 403 })), 'Geen toegang');
});

test('the conversation types are the seventeen that zolk-dev allows, in order', () => {
  assert.equal(CONV_TYPES.length, 17);
  assert.deepEqual(CONV_TYPES.map((t) => t.key).slice(0, 2), ['intake', 'evaluatie']);
  const zolkDev = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../tools/zolk-dev');
  const out = spawnSync('/usr/bin/python3', ['-c', 'import json, sys; sys.path.insert(0, sys.argv[1]); '
    + 'from zolkdev.conv_types import CONV_TYPES; print(json.dumps(CONV_TYPES))', zolkDev], { encoding: 'utf8' });
  assert.equal(out.status, 0, out.stderr);
  assert.deepEqual(CONV_TYPES.map((t) => t.key), JSON.parse(out.stdout));
});

test('a PIN is 4 to 6 digits and nothing else', () => {
  const accepted = ['1234', '12345', '123456', '0000', '000000'];
  const refused = ['', '123', '1234567', '12a4', ' 1234', '1234 ', '12 34', '-1234', '12.34', '١٢٣٤', '1234\n', '１２３４'];
  for (const pin of accepted) assert.equal(geldigePin(pin), true, JSON.stringify(pin));
  for (const pin of refused) assert.equal(geldigePin(pin), false, JSON.stringify(pin));
});

test('a load counts only while the screen stands and no newer load of the same part began', () => {
  const cases = [
    { name: 'alone', steps: [], want: [true] },
    { name: 'overtaken by a newer load', steps: ['nieuw'], want: [false, true] },
    { name: 'overtaken twice', steps: ['nieuw', 'nieuw'], want: [false, false, true] },
    { name: 'the screen was left', steps: ['weg'], want: [false] },
    { name: 'a newer load after the screen was left', steps: ['weg', 'nieuw'], want: [false, false] },
  ];
  for (const c of cases) {
    let actueel = true;
    const laden = bewaaktLaden(() => actueel);
    const geldig = [laden.nieuw()];
    for (const stap of c.steps) {
      if (stap === 'nieuw') geldig.push(laden.nieuw());
      else actueel = false;
    }
    assert.deepEqual(geldig.map((g) => g()), c.want, c.name);
  }
  const a = bewaaktLaden(() => true);
  const b = bewaaktLaden(() => true);
  const eerste = a.nieuw();
  b.nieuw();
  assert.equal(eerste(), true, 'each part counts its own loads');
});
