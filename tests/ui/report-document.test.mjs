// The report document in Chromium: its pure functions in the page's own engine, the review and
// reading views on a page wired as the work document wires it, claims found by their normalised
// text, sources beside the document from 1200 px and in a sheet below, the marked fragment, the
// colliding sections, and server text that holds markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, screenshots } from './harness.mjs';

const suite = browserSuite();
const MODULE = '/components/report-document.js';

const MARKUP = '<img src=x onerror="window.geraakt=1"> Jansen & Zn "groot"';
const REPORT = [
  '# Evaluatie mevrouw Jansen',
  'Mevrouw   SLAAPT weer door.',
  '## Wat gaat goed',
  '- Ze wandelt elke dag.',
  '* Een **vette** regel met [onduidelijk] erin.',
  'Een alinea zonder bron.',
  '## Zorgen',
  `- ${MARKUP}`,
  '## A',
  'Eerste A.',
  '## A',
  'Tweede A.',
  '## A 2',
  'Derde.',
].join('\n');
const ANNOTATIONS = {
  'mevrouw slaapt weer door.': [2, 1],
  'Ze wandelt elke dag.': ['r-3'],
  'Een alinea zonder bron.': [],
  [MARKUP]: ['x"><b>y</b>', 9],
  'Tweede A.': [4],
  'Eerste A.': [1],
};
const LINES = [
  { id: 1, ts: '00:00:05', speaker: 'Anna', text: 'Slaapt u weer door?' },
  { id: 2, ts: '00:00:09', speaker: 'Mevrouw Jansen', text: 'Ja, ik slaap weer door & <b>goed</b>.' },
  { id: 'r-3', ts: '00:01:00', text: 'Ik wandel elke dag.' },
  { id: 4, ts: '00:01:30', speaker: 'Anna', text: 'Tweede keer A.' },
];

// The page of the wired document, with a conversation drawn; answers the section ids.
async function open(t, data = {}, options = {}) {
  const opened = await suite.open(t, '/__proef/verslag.html', { wait: 'body[data-klaar]', ...options });
  const ids = await opened.page.evaluate((d) => window.proef.toon(d), { report: REPORT, annotations: ANNOTATIONS, transcript_lines: LINES, ...data });
  return { ...opened, ids };
}

// What each section shows: its element id, classes, heading text (screen-reader text included),
// check mark, and lines with claims as [refs] and bold as *…*.
const sections = (page) => page.evaluate(() => [...document.querySelectorAll('#document .onderdeel')].map((s) => {
  const knop = s.querySelector('.check-knop');
  const vink = s.querySelector('.check');
  const lijn = (n) => {
    const kopie = n.cloneNode(true);
    for (const c of kopie.querySelectorAll('.claim')) c.replaceWith(`{${c.textContent}}[${c.dataset.refs}]`);
    for (const b of kopie.querySelectorAll('strong')) b.replaceWith(`*${b.textContent}*`);
    return `${n.tagName.toLowerCase()}: ${kopie.textContent}`;
  };
  return {
    id: s.id,
    klassen: s.className,
    label: document.getElementById(s.getAttribute('aria-labelledby')).textContent,
    vink: knop ? `knop ${knop.getAttribute('aria-pressed')} "${knop.getAttribute('aria-label')}" "${knop.title}"` : vink ? vink.className : null,
    extra: [...s.querySelectorAll('.aangepast-label, .botsend-uitleg, .onderdeel-acties:not([hidden])')].map((x) => x.textContent.trim()),
    regels: [...s.querySelectorAll('.onderdeel-tekst p, .onderdeel-tekst li')].map(lijn),
  };
}));

test('section ids, parsing, collisions and the editable text follow their rules', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const got = await page.evaluate(async (url) => {
    const m = await import(url);
    const ids = (titels) => { const gezien = new Map(); return titels.map((x) => m.sectieId(x, gezien)); };
    const parse = (md) => m.parseVerslag(md).map((o) => [o.id, o.titel, o.regels.map((r) => `${r.soort}:${r.tekst}`)]);
    return {
      ids: [
        ids(['Wat gaat goed', 'Wat gaat goed', 'Wat  gaat goed ']),
        ids(['A', 'A', 'A 2']),
        ids(['Één & twee!', '  -Zorgen-  ', 'Straße × Æble', '', '!!!', 'Ÿ', 'constructor', '__proto__']),
        (() => { const gezien = {}; return [m.sectieId('X', gezien), m.sectieId('x', gezien), gezien.x]; })(),
      ],
      parse: [
        parse('# Titel\n## Samenvatting\nTekst\n## Afspraken\n- Bellen'),
        parse('Voor de kop\r\n\r\n## Daarna\r\nregel\r'),
        parse('# Eerste\n# Tweede titel\ntekst\n# Later wel een kop\n###  Drie  \n#### Vier\n##Geen kop\n#'),
        parse('  * punt\n-  streep\n*geen punt\n  gewoon met spaties  \n \t \n-\tTab'),
        parse(''),
        parse('\n  \n'),
      ],
      botsend: [
        [...m.botsendeOnderdelen(m.parseVerslag('## A\n## A\n## A 2'))],
        [...m.botsendeOnderdelen(m.parseVerslag('## B\n## C\n## B'))],
        [...m.botsendeOnderdelen([{ id: 'x' }, { id: 'y' }, { id: 'x' }, { id: 'x' }, { id: 'y' }])],
        [...m.botsendeOnderdelen([])],
      ],
      regelsUit: [
        m.regelsUit('Eerste\r\n\r\n- punt\n## geen kop\n   \n* ster'),
        m.regelsUit(''),
      ],
      tekstVan: [
        m.tekstVan({ regels: [{ soort: 'p', tekst: 'Alinea' }, { soort: 'li', tekst: 'punt' }, { soort: 'li', tekst: '**vet**' }] }),
        m.tekstVan({ regels: [] }),
      ],
      terug: m.regelsUit(m.tekstVan(m.parseVerslag('## X\nAlinea\n- een\n- twee')[0])),
    };
  }, MODULE);
  assert.deepEqual(got.ids, [
    ['wat-gaat-goed', 'wat-gaat-goed-2', 'wat-gaat-goed-3'],
    ['a', 'a-2', 'a-2'],
    ['één-twee', 'zorgen', 'stra-e-æble', 'onderdeel', 'onderdeel-2', 'ÿ', 'constructor', 'proto'],
    ['x', 'x-2', 2],
  ]);
  assert.deepEqual(got.parse, [
    [['samenvatting', 'Samenvatting', ['p:Tekst']], ['afspraken', 'Afspraken', ['li:Bellen']]],
    [['samenvatting', 'Samenvatting', ['p:Voor de kop']], ['daarna', 'Daarna', ['p:regel']]],
    [['samenvatting', 'Samenvatting', ['p:tekst']], ['later-wel-een-kop', 'Later wel een kop', []],
      ['drie', 'Drie', ['p:#### Vier', 'p:##Geen kop', 'p:#']]],
    [['samenvatting', 'Samenvatting', ['li:punt', 'li:streep', 'p:*geen punt', 'p:  gewoon met spaties  ', 'li:Tab']]],
    [],
    [],
  ]);
  assert.deepEqual(got.botsend, [[1], [], [0, 1, 2], []]);
  assert.deepEqual(got.regelsUit, [
    [{ soort: 'p', tekst: 'Eerste' }, { soort: 'li', tekst: 'punt' }, { soort: 'p', tekst: '## geen kop' }, { soort: 'li', tekst: 'ster' }],
    [],
  ]);
  assert.deepEqual(got.tekstVan, ['Alinea\n- punt\n- **vet**', '']);
  assert.deepEqual(got.terug, [{ soort: 'p', tekst: 'Alinea' }, { soort: 'li', tekst: 'een' }, { soort: 'li', tekst: 'twee' }]);
});

test('the review view marks what is still to check, draws claims by their normalised text and keeps server markup as text', async (t) => {
  const { page, ids } = await open(t, { nagekeken: ['wat-gaat-goed', 'a'], bewerkt: { zorgen: 'Nieuwe tekst\n- met punt', a: 'Eerste A.' } });
  assert.deepEqual(ids, ['samenvatting', 'wat-gaat-goed', 'zorgen', 'a', 'a-2', 'a-2']);
  const seen = await sections(page);
  assert.deepEqual(seen, [
    { id: 'onderdeel-samenvatting', klassen: 'onderdeel nakijken', label: 'Samenvatting, nog nakijken',
      vink: 'knop false "Samenvatting klopt" "Onderdeel klopt"', extra: ['Aanpassen'],
      regels: ['p: {Mevrouw   SLAAPT weer door.}[2,1]'] },
    { id: 'onderdeel-wat-gaat-goed', klassen: 'onderdeel', label: 'Wat gaat goed, nagekeken',
      vink: 'knop true "Wat gaat goed klopt" "Nagekeken — klik om weer open te zetten"', extra: ['Aanpassen'],
      regels: ['li: {Ze wandelt elke dag.}[r-3]', 'li: Een *vette* regel met [onduidelijk in de opname] erin.', 'p: Een alinea zonder bron.'] },
    { id: 'onderdeel-zorgen', klassen: 'onderdeel nakijken aangepast', label: 'Zorgen, nog nakijken, aangepast',
      vink: 'knop false "Zorgen klopt" "Onderdeel klopt"', extra: ['Aangepast', 'Aanpassen'],
      regels: ['p: Nieuwe tekst', 'li: met punt'] },
    // An edited text equal to a line of the report still finds its source by its text.
    { id: 'onderdeel-a', klassen: 'onderdeel aangepast', label: 'A, nagekeken, aangepast',
      vink: 'knop true "A klopt" "Nagekeken — klik om weer open te zetten"', extra: ['Aangepast', 'Aanpassen'],
      regels: ['p: {Eerste A.}[1]'] },
    { id: 'onderdeel-a-2--eerder-4', klassen: 'onderdeel botsend', label: 'A', vink: null,
      extra: ['Deze kop botst met een later onderdeel. Aanpassen en nakijken gebeurt daar; deze tekst blijft zoals hij is.'],
      regels: ['p: {Tweede A.}[4]'] },
    { id: 'onderdeel-a-2', klassen: 'onderdeel nakijken', label: 'A 2, nog nakijken',
      vink: 'knop false "A 2 klopt" "Onderdeel klopt"', extra: ['Aanpassen'], regels: ['p: Derde.'] },
  ]);
  // The markup line, unedited, with its escaped reference ids.
  const markup = await page.evaluate(({ md, ann }) => {
    window.proef.toon({ report: md, annotations: ann });
    const claim = document.querySelector('#onderdeel-zorgen .claim');
    return { text: claim.textContent, refs: claim.dataset.refs, img: document.querySelectorAll('#document img, #document b').length,
      hit: window.geraakt, role: claim.getAttribute('role'), tab: claim.tabIndex, label: claim.getAttribute('aria-label'),
      icon: /^url\("data:image\/svg\+xml/.test(getComputedStyle(claim, '::after').maskImage || getComputedStyle(claim, '::after').webkitMaskImage) };
  }, { md: `## Zorgen\n- ${MARKUP}`, ann: ANNOTATIONS });
  assert.deepEqual(markup, { text: MARKUP, refs: 'x"><b>y</b>,9', img: 0, hit: undefined, role: 'button', tab: 0, label: 'Bron in het gesprek tonen', icon: true });
  const tip = await page.evaluate(() => {
    window.proef.toon({ report: '## X\n[onduidelijk] en nog eens [onduidelijk]' });
    return [...document.querySelectorAll('.onduidelijk')].map((s) => [s.textContent, s.title]);
  });
  assert.deepEqual(tip, Array(2).fill(['[onduidelijk in de opname]', 'Onduidelijk in de opname — controleer de bron']));
});

test('a check toggle asks for the opposite of its state, and the reading view has no marks, notes or actions', async (t) => {
  const { page } = await open(t, { nagekeken: ['wat-gaat-goed'] });
  await page.getByRole('button', { name: 'Samenvatting klopt' }).click();
  await page.getByRole('button', { name: 'Wat gaat goed klopt' }).click();
  assert.deepEqual(await page.evaluate(() => window.proef.toggles), [['samenvatting', true], ['wat-gaat-goed', false]]);
  assert.equal(await page.getByRole('button', { name: 'Samenvatting klopt' }).getAttribute('aria-pressed'), 'true');
  await screenshots(page, 'verslag-nakijken', { fullPage: true });

  await page.evaluate(({ md, ann, lines }) => window.proef.toon({ report: md, annotations: ann, transcript_lines: lines, lezen: true, bewerkt: { zorgen: 'Genegeerd' } }),
    { md: REPORT, ann: ANNOTATIONS, lines: LINES });
  const seen = await sections(page);
  assert.deepEqual(seen.map((s) => [s.klassen, s.label, s.vink, s.extra]), [
    ['onderdeel', 'Samenvatting', null, []],
    ['onderdeel', 'Wat gaat goed', null, []],
    ['onderdeel', 'Zorgen', null, []],
    ['onderdeel', 'A', null, []],
    ['onderdeel botsend', 'A', null, []],
    ['onderdeel', 'A 2', null, []],
  ]);
  assert.equal(seen[2].regels[0], `li: {${MARKUP}}[x"><b>y</b>,9]`);
  await screenshots(page, 'verslag-lezen', { fullPage: true });

  const leeg = await page.evaluate(() => {
    window.proef.toon({ report: '# Alleen een titel\n\n', intro: 'Vooraf.' });
    const d = document.getElementById('document');
    return [d.querySelector('.document-intro').textContent, d.querySelector('.toestand h2').textContent, d.querySelector('.toestand p').textContent];
  });
  assert.deepEqual(leeg, ['Vooraf.', 'Nog geen verslag', 'Het verslag verschijnt hier zodra de Zolk klaar is.']);
});

// What the source shows: where, its lines as "ts · speaker | quote with [marked]", and the rest.
const source = (page) => page.evaluate(() => {
  const blad = document.querySelector('.blad');
  const paneel = document.getElementById('paneel');
  const bron = (blad || paneel).querySelector('.bronpaneel');
  if (!bron) return null;
  return {
    waar: blad ? `blad "${blad.getAttribute('aria-label')}" ${blad.querySelector('[data-blad-sluit]').textContent}` : paneel.hidden ? 'verborgen' : 'paneel',
    label: bron.getAttribute('aria-label'),
    kop: [bron.querySelector('h2').textContent, bron.querySelector('.sub').textContent],
    regels: [...bron.querySelectorAll('.bronregel')].map((r) => {
      const c = r.querySelector('.citaat').cloneNode(true);
      for (const m of c.querySelectorAll('mark')) m.replaceWith(`[${m.textContent}]`);
      return `${r.querySelector('.spreker').textContent} | ${c.textContent}`;
    }),
    leeg: bron.querySelector('.leeg')?.textContent ?? null,
    sluit: bron.querySelector('[data-sluit]')?.getAttribute('aria-label') ?? null,
    actief: [...document.querySelectorAll('.claim.actief')].map((c) => c.textContent),
  };
});

test('a source opens beside the document from 1200 px and in a sheet below, and closing gives the focus back to its claim', async (t) => {
  const cases = [
    { name: 'side panel', viewport: { width: 1200, height: 800 }, waar: 'paneel', shot: 'bron-paneel' },
    { name: 'sheet', viewport: { width: 1199, height: 800 }, waar: 'blad "Bron" Sluiten en verder nakijken', shot: 'bron-blad' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page } = await open(t, {}, { viewport: c.viewport });
      await page.locator('.claim', { hasText: 'SLAAPT' }).click();
      assert.deepEqual(await source(page), {
        waar: c.waar, label: 'Bron bij je selectie', kop: ['Terug naar het gesprek', 'Bron bij je selectie'],
        // In transcript order, whatever the annotation's order.
        regels: ['00:00:05 · Anna | “Slaapt u weer door?”', '00:00:09 · Mevrouw Jansen | “Ja, ik slaap weer door & <b>goed</b>.”'],
        leeg: null, sluit: 'Bron sluiten', actief: ['Mevrouw   SLAAPT weer door.'],
      });
      assert.equal(await page.evaluate(() => document.querySelectorAll('.bronpaneel b').length), 0);
      await page.getByRole('button', { name: 'Volledig transcript openen' }).click();
      assert.deepEqual(await page.evaluate(() => window.proef.transcript), [['2', '1']]);
      await screenshots(page, c.shot);
      await page.getByRole('button', { name: 'Bron sluiten' }).click();
      assert.deepEqual(await page.evaluate(() => [document.activeElement.className, !!document.querySelector('.blad'),
        document.getElementById('paneel').hidden, document.getElementById('paneel').childElementCount]),
      ['claim', false, true, 0]);

      // The keyboard opens a claim too, and a source without transcript lines says so.
      const claim = page.locator('.claim', { hasText: 'Ze wandelt' });
      await claim.focus();
      await page.keyboard.press('Enter');
      assert.deepEqual((await source(page)).regels, ['00:01:00 | “Ik wandel elke dag.”']);
      if (c.waar !== 'paneel') await page.keyboard.press('Escape');
      await page.locator('.claim', { hasText: 'Jansen & Zn' }).focus();
      await page.keyboard.press(' ');
      const zonder = await source(page);
      assert.deepEqual([zonder.regels, zonder.leeg, zonder.actief], [[],
        'Voor deze passage is geen bronfragment gekoppeld. Open het volledige transcript om het gesprek terug te lezen.', [MARKUP]]);
      if (c.waar !== 'paneel') {
        await page.keyboard.press('Escape');
        assert.equal(await page.evaluate(() => document.activeElement.textContent), MARKUP);
      }
    });
  }
});

test('the fragment is found in the raw line and every piece escaped on its own', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const cases = [
    ['Tom & Jerry amp', 'amp', 'Tom & Jerry [amp]'],
    ['x < y <b>', '<b>', 'x < y [<b>]'],
    ['a &lt; b', 'lt', 'a &[lt]; b'],
    ['Ik SLAAP weer', 'slaap', 'Ik [SLAAP] weer'],
    ['prijs (ja) 3.5 of 3x5', '(ja) 3.5', 'prijs [(ja) 3.5] of 3x5'],
    ['eerst hier, dan hier', 'HIER', 'eerst [hier], dan hier'],
    ['geen treffer', 'xyz', 'geen treffer'],
    ['leeg fragment', '', 'leeg fragment'],
    ['"quote" \'en\'', '"quote"', '["quote"] \'en\''],
  ];
  const got = await page.evaluate(async ({ url, cases }) => {
    const m = await import(url);
    return cases.map(([text, fragment]) => {
      const p = m.bronInhoud({ regels: [{ id: 1, ts: '0:01', text }], refs: [1], fragment });
      const c = p.querySelector('.citaat');
      const marks = c.querySelectorAll('mark').length;
      for (const x of c.querySelectorAll('mark')) x.replaceWith(`[${x.textContent}]`);
      return [c.textContent.slice(1, -1), marks <= 1, c.querySelectorAll('*').length];
    });
  }, { url: MODULE, cases });
  assert.deepEqual(got, cases.map(([, , want]) => [want, true, 0]));
});

test('the full transcript shows every line with its time and speaker, and highlights the asked ones', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const got = await page.evaluate(async ({ url, lines }) => {
    const m = await import(url);
    const vol = m.transcriptWeergave(lines, new Set([2, 'r-3']));
    const leeg = m.transcriptWeergave([], []);
    document.getElementById('main').append(vol);
    return {
      label: vol.getAttribute('aria-label'),
      rijen: [...vol.querySelectorAll('p')].map((p) => [p.id, p.className, p.querySelector('.ts').textContent, p.querySelector('strong')?.textContent ?? null, p.textContent]),
      vind: document.getElementById('tr-r-3') === vol.lastElementChild.previousElementSibling,
      leeg: [leeg.getAttribute('aria-label'), leeg.textContent],
      html: vol.querySelectorAll('b').length,
    };
  }, { url: MODULE, lines: LINES });
  assert.deepEqual(got, {
    label: 'Volledig transcript',
    rijen: [
      ['tr-1', '', '00:00:05', 'Anna:', '00:00:05Anna: Slaapt u weer door?'],
      ['tr-2', 'hl', '00:00:09', 'Mevrouw Jansen:', '00:00:09Mevrouw Jansen: Ja, ik slaap weer door & <b>goed</b>.'],
      ['tr-r-3', 'hl', '00:01:00', null, '00:01:00Ik wandel elke dag.'],
      ['tr-4', '', '00:01:30', 'Anna:', '00:01:30Anna: Tweede keer A.'],
    ],
    vind: true,
    leeg: ['Volledig transcript', 'Er is geen transcript beschikbaar voor dit gesprek.'],
    html: 0,
  });
});
