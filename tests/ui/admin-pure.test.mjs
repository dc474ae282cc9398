// The administration screens' pure functions, in the page's own engine, locale and time zone:
// the template editor's rules, the dictionary's checks and the employees screen's wordings.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite } from './harness.mjs';

const suite = browserSuite();
// Runs `fn(module, arg)` in a page of the test, with `module` imported there from `path`.
async function inPage(t, path, fn, arg = null) {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  return page.evaluate(`(async () => (${fn.toString()})(await import(${JSON.stringify(path)}), ${JSON.stringify(arg)}))()`);
}

const SJ = '/screens/admin/templates/rules.js';
const WB = '/screens/admin/dictionary.js';
const MW = '/screens/admin/employees/rules.js';

test('a section is put in the editor\'s form, moved, sent and compared as the Zolk would store it', async (t) => {
  const got = await inPage(t, SJ, (m) => ({
    normalised: [
      {},
      null,
      { title: ' Aanleiding ', description: 'Waarom?', style: ' Kort ', evidence: 'LETTERLIJK', required: true, extra: 1 },
      { title: 7, style: 'tabel', evidence: 'citaat', required: 'true' },
    ].map(m.normaliseerSectie),
    moved: [[0, 2], [2, 0], [1, 1], [-1, 0], [3, 0], [0.5, 1], [0, 9], [2, -5]].map(([van, naar]) => m.verplaats(['a', 'b', 'c'], van, naar).join('')),
    fresh: (() => { const l = ['a']; return m.verplaats(l, 0, 0) !== l; })(),
    sent: m.sectiesVoorZolk([{ title: '  A ', description: ' x\n', style: 'Bullets', sleutel: 'sj-1', id: 4 }]),
    dirty: [
      [[{ title: 'A' }], [{ title: ' A ', sleutel: 'sj-9' }]],
      [[{ title: 'A', style: 'kort' }], [{ title: 'A', style: 'Kort ' }]],
      [[{ title: 'A' }, { title: 'B' }], [{ title: 'B' }, { title: 'A' }]],
      [[{ title: 'A' }], [{ title: 'A', required: true }]],
      [[{ title: 'A' }], [{ title: 'A', style: 'onbekend' }]],
      [[], [{}]],
    ].map(([a, b]) => m.isVuil(a, b)),
  }));
  const plain = { title: '', description: '', style: 'vrij', evidence: 'samenvatten', required: false };
  assert.deepEqual(got.normalised, [
    plain, plain,
    { title: ' Aanleiding ', description: 'Waarom?', style: 'kort', evidence: 'letterlijk', required: true },
    { ...plain, title: '7' },
  ]);
  assert.deepEqual(got.moved, ['bca', 'cab', 'abc', 'abc', 'abc', 'abc', 'bca', 'cab']);
  assert.equal(got.fresh, true, 'verplaats changed the list it was given');
  assert.deepEqual(got.sent, [{ title: 'A', description: 'x', style: 'bullets', evidence: 'samenvatten', required: false }]);
  assert.deepEqual(got.dirty, [false, false, true, true, false, true]);
});

test('the checks before saving count sections, names and instructions and word their summary', async (t) => {
  const got = await inPage(t, SJ, (m) => {
    const s = (title, description = '') => ({ title, description });
    const n = (count) => Array.from({ length: count }, (_, i) => s(`Onderdeel ${i + 1}`));
    const cases = {
      none: [],
      forty: n(40),
      fortyOne: n(41),
      fortyTwoNameless: [...n(41), s('')],
      oneNameless: [s('A'), s('   ')],
      twoNameless: [s(''), s('B'), s('')],
      namelessAndLong: [s(''), s('B', 'x'.repeat(2001))],
      longName: [s('x'.repeat(121))],
      atTheLimits: [s(` ${'x'.repeat(120)} `, ` ${'y'.repeat(2000)} `)],
      // A name is counted in the units of a text field: an emoji counts twice.
      emoji: [s('😀'.repeat(60)), s('😀'.repeat(61))],
    };
    return Object.fromEntries(Object.entries(cases).map(([k, l]) => {
      const v = m.valideerSecties(l);
      return [k, [v.geldig, v.melding, v.fouten.map((f) => (f ? [f.titel || '', f.instructie || ''].join('|') : null)).filter(Boolean)]];
    }));
  });
  assert.deepEqual(got, {
    none: [false, 'Voeg minstens één onderdeel toe.', []],
    forty: [true, '', []],
    fortyOne: [false, 'Een sjabloon heeft hooguit 40 onderdelen. Verwijder er 1.', []],
    fortyTwoNameless: [false, 'Een sjabloon heeft hooguit 40 onderdelen. Verwijder er 2.', ['Geef dit onderdeel een naam.|']],
    oneNameless: [false, 'Eén onderdeel heeft nog geen naam.', ['Geef dit onderdeel een naam.|']],
    twoNameless: [false, '2 onderdelen hebben nog geen naam.', ['Geef dit onderdeel een naam.|', 'Geef dit onderdeel een naam.|']],
    namelessAndLong: [false, '2 onderdelen moeten nog worden aangepast.', ['Geef dit onderdeel een naam.|', '|Hooguit 2000 tekens.']],
    longName: [false, 'Eén onderdeel moet nog worden aangepast.', ['Hooguit 120 tekens.|']],
    atTheLimits: [true, '', []],
    emoji: [false, 'Eén onderdeel moet nog worden aangepast.', ['Hooguit 120 tekens.|']],
  });
});

test('a type reads in a sentence with its first letter small, unless its first word is an abbreviation', async (t) => {
  const got = await inPage(t, SJ, async (m) => {
    const { CONV_TYPES } = await import('/ui.js');
    return [...CONV_TYPES.map((c) => c.label), 'A b', 'X-ray', ''].map((l) => [l, m.typeInZin(l)]);
  });
  const unchanged = new Set(['MDO', 'SOAP-rapportage', 'DAR-rapportage', 'SBAR-overdracht']);
  for (const [label, zin] of got) {
    const want = unchanged.has(label) ? label : label.charAt(0).toLowerCase() + label.slice(1);
    assert.equal(zin, want, label);
  }
  assert.deepEqual(Object.fromEntries(got.filter(([l]) => ['Oudergesprek', 'Casuïstiekbespreking', 'Netwerk- of familiegesprek'].includes(l))), {
    Oudergesprek: 'oudergesprek', 'Casuïstiekbespreking': 'casuïstiekbespreking', 'Netwerk- of familiegesprek': 'netwerk- of familiegesprek',
  });
});

test('the example follows the style and the place, never the name', async (t) => {
  const got = await inPage(t, SJ, (m) => [
    [{ style: 'vrij' }, 0], [{ style: 'lopend' }, 3], [{ style: 'kort' }, 0], [{ style: 'kort' }, 2], [{ style: 'kort' }, 6],
    [{ style: 'bullets' }, 2], [{ style: 'bullets' }, 4], [{ style: 'Tabel' }, 1], [{ style: 'kort', title: 'Iets anders' }, 2],
  ].map(([s, i]) => m.voorbeeldTekst(s, i)));
  const Z = [
    'We spreken over hoe de afgelopen weken zijn verlopen en welke ondersteuning prettig is.',
    'De vaste contactmomenten geven overzicht.',
    'De afspraken zijn duidelijk voor alle betrokkenen.',
    'Veranderingen in de planning worden tijdig met elkaar afgestemd.',
    'Dit punt komt bij het volgende contact opnieuw aan bod.',
    'Over dit onderwerp zijn geen bijzonderheden gemeld.',
    'De huidige aanpak werkt goed en wordt voortgezet.',
  ];
  const B = ['Over twee weken opnieuw afstemmen.', 'De begeleider maakt een vervolgafspraak.', 'Het overzicht wordt volgende week bijgewerkt.',
    'Vragen gaan eerst via het vaste aanspreekpunt.', 'Het plan wordt na de evaluatie aangepast.'];
  assert.deepEqual(got, [
    `${Z[0]} ${Z[1]}`, `${Z[6]} ${Z[0]}`, Z[1], Z[5], Z[6], [B[2], B[3]], [B[4], B[0]], `${Z[2]} ${Z[3]}`, Z[5],
  ]);
});

test('version lines carry the number, the long date and the name when known; a failed request is asked again', async (t) => {
  const got = await inPage(t, SJ, async (m) => {
    const namen = new Map([[1, 'Bea Bakker']]);
    const lines = [
      [{ version: 3, updated_at: '2026-03-03T09:15:00+01:00', updated_by: 1 }, namen],
      [{ version: 2, updated_at: '2026-01-31T23:30:00Z', updated_by: 9 }, namen],
      [{ version: '4', updated_by: 1 }, namen],
      [{ version: 1, updated_at: 'kapot' }, namen],
      [{ version: 5, updated_by: 1 }, null],
      [null, namen],
    ].map(([v, n]) => m.versieRegel(v, n));
    const { datumLang } = await import('/words/dates.js');
    const dates = [datumLang(new Date(2026, 2, 3)), datumLang('2026-03-03T09:15:00+01:00', { weekdag: true }), datumLang('nee')];
    const cache = new Map();
    let calls = 0;
    const fails = () => { calls += 1; return calls === 1 ? Promise.reject(new Error('weg')) : Promise.resolve(calls); };
    const first = await m.uitCache(cache, 'v1', fails).catch((e) => e.message);
    const second = m.uitCache(cache, 'v1', fails);
    const third = m.uitCache(cache, 'v1', fails);
    return { lines, dates, cached: [first, await second, await third, second === third, calls] };
  });
  assert.deepEqual(got.lines, ['v3 · 3 maart 2026 · Bea Bakker', 'v2 · 1 februari 2026', 'v? · Bea Bakker', 'v1', 'v5', 'v?']);
  assert.deepEqual(got.dates, ['3 maart 2026', 'dinsdag 3 maart 2026', '']);
  assert.deepEqual(got.cached, ['weg', 2, 2, true, 2]);
});

test('the dictionary search folds case and accents on both columns', async (t) => {
  const entries = [
    { spoken: 'café', written: 'koffie' }, { spoken: 'CAFE', written: 'Koffiehuis' }, { spoken: 'mdo', written: 'MDO' },
    { spoken: 'en/of', written: 'en of' }, { spoken: 'Crème', written: 'room' },
  ];
  const got = await inPage(t, WB, (m, e) => ['cafe', 'CAFÉ', 'KOFFIE', 'creme', '  mdo ', 'of', 'room', 'xyz', '', '   ']
    .map((q) => [q, m.filterWoorden(e, q).map((x) => x.spoken)]), entries);
  assert.deepEqual(Object.fromEntries(got), {
    cafe: ['café', 'CAFE'], 'CAFÉ': ['café', 'CAFE'], KOFFIE: ['café', 'CAFE'], creme: ['Crème'], '  mdo ': ['mdo'],
    of: ['café', 'CAFE', 'en/of'], room: ['Crème'], xyz: [], '': entries.map((x) => x.spoken), '   ': entries.map((x) => x.spoken),
  });
});

test('a new dictionary entry is checked, normalised and matched by its key without folding accents', async (t) => {
  const entries = [{ spoken: 'Café', written: 'café' }, { spoken: 'mdo', written: 'MDO' }];
  const cases = [
    ['  ouder   gesprek ', ' oudergesprek ', 'nieuw', 'ouder gesprek', 'oudergesprek', {}],
    ['', '  ', 'fout', '', '', { spoken: 'Vul in wat er gezegd wordt.', written: 'Vul de gewenste schrijfwijze in.' }],
    ['x'.repeat(201), 'y', 'fout', 'x'.repeat(201), 'y', { spoken: 'Hooguit 200 tekens.' }],
    ['x', 'y'.repeat(201), 'fout', 'x', 'y'.repeat(201), { written: 'Hooguit 200 tekens.' }],
    [`a     ${'b'.repeat(198)}`, 'y', 'nieuw', `a ${'b'.repeat(198)}`, 'y', {}],
    ['zorg', ' zorg ', 'fout', 'zorg', 'zorg', { written: 'De schrijfwijze is gelijk aan wat er gezegd wordt.' }],
    ['mdo', 'MDO', 'staat-er-al', 'mdo', 'MDO', {}],
    ['MDO ', 'Mdo', 'vervangen', 'MDO', 'Mdo', {}],
    ['cafe', 'koffie', 'nieuw', 'cafe', 'koffie', {}],
    ['CAFÉ', 'Café', 'vervangen', 'CAFÉ', 'Café', {}],
  ];
  const got = await inPage(t, WB, (m, [e, c]) => c.map(([s, w]) => {
    const r = m.valideerWoord(s, w, e);
    return [m.woordActie(r), r.spoken, r.written, r.fouten, r.bestaand && r.bestaand.spoken];
  }), [entries, cases]);
  const keyOf = { vervangen: { MDO: 'mdo', 'CAFÉ': 'Café' }, 'staat-er-al': { mdo: 'mdo' } };
  cases.forEach(([s, w, actie, spoken, written, fouten], i) => {
    const bestaand = (keyOf[actie] || {})[spoken] || null;
    assert.deepEqual(got[i], [actie, spoken, written, fouten, bestaand], `${s} → ${w}`);
  });
  const counts = await inPage(t, WB, (m) => [0, 1, 2, 1234, 1000000].map(m.aantalTekst));
  assert.deepEqual(counts, ['Nog geen woorden', '1 woord', '2 woorden', '1.234 woorden', '1.000.000 woorden']);
  assert.deepEqual(await inPage(t, WB, (m) => [m.MAX_WOORD, m.STAAT_ER_AL]), [200, 'Deze schrijfwijze staat er al.']);
});

test('the employees screen words the last sighting, the code, the countdown and the copied validity', async (t) => {
  const got = await inPage(t, MW, (m) => {
    const nu = new Date(2026, 2, 3, 9, 30);
    return {
      seen: [new Date(2026, 2, 3, 0, 5), new Date(2026, 2, 2, 23, 59), new Date(2026, 2, 1, 12), new Date(2025, 11, 31), null, '', 'kapot', undefined]
        .map((d) => m.laatstGezien(d instanceof Date ? d.toISOString() : d, nu)),
      codes: ['42', 123456, '007001', ''].map(m.codeGroepen),
      clocks: [600, 599.4, 61, 0.6, 0, -3].map(m.klokTekst),
      minutes: [600000, 149999, 150000, 90000, 20000, 0, -5000].map(m.geldigeMinuten),
      devices: [0, 1, 2].map(m.apparatenTekst),
    };
  });
  assert.deepEqual(got, {
    seen: ['Laatst gezien vandaag', 'Laatst gezien gisteren', 'Laatst gezien 1 maart', 'Laatst gezien 31 december', 'Nog niet gezien',
      'Nog niet gezien', 'Nog niet gezien', 'Nog niet gezien'],
    codes: ['000 042', '123 456', '007 001', '000 000'],
    clocks: ['Nog 10:00 geldig', 'Nog 09:59 geldig', 'Nog 01:01 geldig', 'Nog 00:01 geldig', 'Nog 00:00 geldig', 'Nog 00:00 geldig'],
    minutes: [10, 2, 3, 2, 1, 1, 1],
    devices: ['0 apparaten', '1 apparaat', '2 apparaten'],
  });
});
