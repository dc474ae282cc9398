// The retention policy's and the activity log's pure functions, in the page's own engine and locale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { browserSuite } from './harness.mjs';

const ZOLK_DEV = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../tools/zolk-dev');

const suite = browserSuite();
// Runs `fn(module, arg)` in a page of the test, with `module` imported there from `path`.
async function inPage(t, path, fn, arg = null) {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  return page.evaluate(`(async () => (${fn.toString()})(await import(${JSON.stringify(path)}), ${JSON.stringify(arg)}))()`);
}

const BB = '/screens/admin/policy/rules.js';
const AC = '/screens/admin/audit/rules.js';
const RETENTION = '/words/retention.js';
const COMMANDS = '/words/commands.js';

test('the audio retention is worded from the effective choice and its term', async (t) => {
  const cases = [
    [{}, 'Na goedkeuring', 'De opname wordt gewist zodra het verslag is goedgekeurd; tot dan blijft ze nodig voor het verslag.'],
    [null, 'Na goedkeuring', null],
    [{ audio_retention: 'on_approval', audio_retention_days: 30 }, 'Na goedkeuring', null],
    [{ audio_retention: 'never' }, 'Nooit (afgeraden)', 'De opname wordt nooit automatisch gewist en blijft onbeperkt op de Zolk staan.'],
    [{ audio_retention: 'days' }, 'Geen termijn ingesteld', 'Er is nog geen termijn ingesteld; tot dan wist de Zolk de opname niet.'],
    [{ audio_retention: 'days', audio_retention_days: 0 }, 'Geen termijn ingesteld', null],
    [{ audio_retention: 'days', audio_retention_days: -3 }, 'Geen termijn ingesteld', null],
    [{ audio_retention: 'days', audio_retention_days: 'veel' }, 'Geen termijn ingesteld', null],
    [{ audio_retention: 'days', audio_retention_days: 1 }, '1 dag na de opname', 'De opname wordt 1 dag na de opname gewist, ook als het verslag nog niet is goedgekeurd.'],
    [{ audio_retention: 'days', audio_retention_days: 30 }, '30 dagen na de opname', null],
    [{ audio_retention: 'after_days', audio_retention_days: 36500 }, '36.500 dagen na de opname', null],
    [{ audio_retention: 'days', audio_retention_days: '14' }, '14 dagen na de opname', null],
  ];
  const got = await inPage(t, RETENTION, (m, c) => c.map(([p]) => [m.audioStand(p), m.audioBewaarTekst(p)]), cases);
  got.forEach(([stand, { kort, lang }], i) => {
    const [p, wantKort, wantLang] = cases[i];
    assert.equal(kort, wantKort, JSON.stringify(p));
    if (wantLang) assert.equal(lang, wantLang, JSON.stringify(p));
    assert.equal(stand, { 'Na goedkeuring': 'on_approval', 'Nooit (afgeraden)': 'never' }[wantKort] || 'days', JSON.stringify(p));
  });
});

test('a remote command reads as one sentence of action, outcome and reason', async (t) => {
  const cases = [
    [{ actie: 'update', uitkomst: 'klaar' }, 'Dravoli vroeg op afstand: bijwerken — klaar'],
    [{ actie: 'backup_nu', uitkomst: 'mislukt', reden: 'schijf vol' }, 'Dravoli vroeg op afstand: back-up maken — mislukt (schijf vol)'],
    [{ actie: 'herstart_zolk', uitkomst: 'geweigerd_door_klant', reden: 'uit' }, 'Dravoli vroeg op afstand: dienst herstarten — geweigerd (opdrachten op afstand staan uit)'],
    [{ actie: 'formatteer', uitkomst: 'onbekende_actie', reden: 'onbekend' }, 'Dravoli vroeg op afstand: een onbekende opdracht — niet uitgevoerd (onbekende opdracht)'],
    [{ actie: 'tunnel_herverbinden', uitkomst: 'half', reden: '  ' }, 'Dravoli vroeg op afstand: tunnel opnieuw verbinden — half'],
    [{ actie: 'diagnose_sturen' }, 'Dravoli vroeg op afstand: diagnose sturen — onbekend'],
    [{ actie: 'hersteltest_nu', uitkomst: 'bezig' }, 'Dravoli vroeg op afstand: hersteltest draaien — wordt uitgevoerd'],
    [{ actie: 'constructor', uitkomst: 'toString' }, 'Dravoli vroeg op afstand: een onbekende opdracht — toString'],
    [null, 'Dravoli vroeg op afstand: een onbekende opdracht — onbekend'],
    ['tekst', 'Dravoli vroeg op afstand: een onbekende opdracht — onbekend'],
  ];
  const got = await inPage(t, COMMANDS, (m, c) => c.map(([d]) => m.opdrachtZin(d)), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
});

test('a days field holds a whole number from its minimum to a hundred years, and the engine\'s bad input counts as no whole number', async (t) => {
  const cases = [
    ['', {}, 'Vul een aantal dagen in.'],
    ['   ', {}, 'Vul een aantal dagen in.'],
    ['', { slecht: true }, 'Vul een geheel aantal dagen in.'],
    ['2,5', {}, 'Vul een geheel aantal dagen in.'],
    ['2.5', {}, 'Vul een geheel aantal dagen in.'],
    ['-3', {}, 'Vul een geheel aantal dagen in.'],
    ['1e3', {}, 'Vul een geheel aantal dagen in.'],
    ['٣', {}, 'Vul een geheel aantal dagen in.'],
    ['0', {}, 'Vul minstens 1 in.'],
    ['0', { min: 0 }, 0],
    [' 30 ', {}, 30],
    ['007', {}, 7],
    ['36500', {}, 36500],
    ['36501', {}, 'Dat is meer dan 100 jaar — vul een kleiner getal in.'],
    ['36501', { min: 0 }, 'Dat is meer dan 100 jaar — vul een kleiner getal in.'],
  ];
  const got = await inPage(t, BB, (m, c) => c.map(([tekst, opties]) => m.valideerDagen(tekst, opties)), cases);
  assert.deepEqual(got, cases.map(([, , want]) => (typeof want === 'number' ? { dagen: want } : { fout: want })));
});

test('the report term, the block line and the training count are worded from the stored values', async (t) => {
  const got = await inPage(t, BB, (m) => ({
    verslag: [{}, { report_retention_days: 0 }, { report_retention_days: -1 }, { report_retention_days: 2555 }, { report_retention_days: '30' }]
      .map(m.verslagStand),
    blokkades: [0, 1, 2, 1234, -1, 2.5, '3', null].map(m.bewaarblokkadeTekst),
    paren: [0, 1, 2, 1500, -1, null, 'veel'].map(m.trainingsparenTekst),
    keuzes: m.AUDIO_KEUZES.map((k) => `${k.waarde}=${k.label}`),
    talen: m.TALEN.map((k) => `${k.waarde}=${k.label}`),
    bezig: m.NOG_BEZIG,
  }));
  const onbeperkt = { onbeperkt: true, dagen: null };
  assert.deepEqual(got, {
    verslag: [onbeperkt, onbeperkt, onbeperkt, { onbeperkt: false, dagen: 2555 }, onbeperkt],
    blokkades: ['', '1 gesprek met een bewaarblokkade valt buiten deze termijnen.', '2 gesprekken met een bewaarblokkade vallen buiten deze termijnen.',
      '1.234 gesprekken met een bewaarblokkade vallen buiten deze termijnen.', '', '', '', ''],
    paren: ['Nog geen trainingsparen bewaard.', 'Nu 1 trainingspaar bewaard.', 'Nu 2 trainingsparen bewaard.', 'Nu 1.500 trainingsparen bewaard.',
      'Nog geen trainingsparen bewaard.', 'Nog geen trainingsparen bewaard.', 'Nog geen trainingsparen bewaard.'],
    keuzes: ['on_approval=Na goedkeuring', 'days=Na een aantal dagen', 'never=Nooit (afgeraden)'],
    talen: ['nl=Nederlands', 'en=Engels'],
    bezig: 'Nog bezig met opslaan…',
  });
});

test('the one-save slot refuses a second change while the first runs and is free again however it ended', async (t) => {
  const got = await inPage(t, BB, async (m) => {
    const slot = m.maakSlot();
    let laat;
    const eerste = slot.met(() => new Promise((r) => { laat = r; }));
    const tweede = await slot.met(() => 'tweede');
    const tijdens = slot.bezig;
    laat('eerste');
    const uit = await eerste;
    const fout = await slot.met(() => { throw new Error('stuk'); }).catch((e) => e.message);
    return [tweede, tijdens, uit, fout, slot.bezig, await slot.met(() => 'daarna')];
  });
  assert.deepEqual(got, [null, true, { waarde: 'eerste' }, 'stuk', false, { waarde: 'daarna' }]);
});

test('the query keeps its key order, takes the period\'s bounds at the given day and leaves out what does not fit', async (t) => {
  // Sunday 15 March 2026: the week began on Monday the 9th.
  const cases = [
    [{}, 'limit=50'],
    [{ periode: 'alles', actor: '3', event: 'policy_changed' }, 'actor=3&event=policy_changed&limit=50'],
    [{ periode: 'week', beforeId: 120 }, 'van=2026-03-09&tot=2026-03-15&before_id=120&limit=50'],
    [{ periode: 'vandaag', limit: 500 }, 'van=2026-03-15&tot=2026-03-15&limit=500'],
    [{ periode: 'maand', actor: 0, event: 'Policy_changed' }, 'van=2026-03-01&tot=2026-03-15&limit=50'],
    [{ periode: 'jaar', actor: -2, event: '_x', beforeId: '0' }, 'van=2026-01-01&tot=2026-03-15&limit=50'],
    [{ periode: 'aangepast', van: '2026-02-01', tot: '2026-02-28', actor: 7 }, 'van=2026-02-01&tot=2026-02-28&actor=7&limit=50'],
    [{ periode: 'aangepast', van: '2026-02-01', tot: '' }, 'van=2026-02-01&limit=50'],
    [{ periode: 'aangepast' }, 'limit=50'],
    [{ event: `a${'b'.repeat(59)}` }, `event=a${'b'.repeat(59)}&limit=50`],
    [{ event: `a${'b'.repeat(60)}` }, 'limit=50'],
    [{ event: 'a b&c=d', actor: '1 OR 1', beforeId: '12abc' }, 'limit=50'],
    [{ actor: 2.5, beforeId: 3.5 }, 'limit=50'],
  ];
  const got = await inPage(t, AC, (m, c) => c.map(([f]) => m.auditParams(f, new Date(2026, 2, 15, 12))), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
});

// The entries the activity screen words, with its line for each (the names by user id).
const NAMES = [['2', 'Anna de Vries'], ['4', 'Sanne <b>Jansen</b>']];
const ENTRIES = [
  [{ event: 'report_approved', subject: 14, detail_json: { version: 2 } }, 'Gesprek #14'],
  [{ event: 'audio_deleted', subject: '9', detail_json: '{"bron":"goedkeuring"}' }, 'Gesprek #9'],
  [{ event: 'report_purged', subject: 148 }, 'Gesprek #148'],
  [{ event: 'policy_changed', subject: 'audio_retention', detail_json: { value: 'never' } }, 'Audio wissen → nooit'],
  [{ event: 'policy_changed', subject: 'pin_required', detail_json: { value: true } }, 'Pincode bij openen → aan'],
  [{ event: 'policy_changed', subject: 'audio_retention', detail_json: { value: 'after_days', door: 'x' } }, 'Audio wissen → na een aantal dagen · door: x'],
  [{ event: 'policy_changed', subject: 'report_retention_days', detail_json: { value: 2555 } }, 'Verslagen bewaren (dagen) → 2555'],
  [{ event: 'policy_changed', subject: 'nieuwe_sleutel', detail_json: { value: { a: [1] } } }, 'nieuwe_sleutel → {"a":[1]}'],
  [{ event: 'policy_changed', subject: 'flywheel' }, 'Correcties als trainingsmateriaal'],
  [{ event: 'template_saved', subject: 'intake', detail_json: { ctype: 'mdo', version: 3 } }, 'MDO · versie 3'],
  [{ event: 'template_saved', subject: 'eigen_type' }, 'eigen_type'],
  [{ event: 'user_added', subject: 4, detail_json: { rol: 'medewerker' } }, 'Sanne <b>Jansen</b> · rol: medewerker'],
  [{ event: 'user_archived', subject: 77 }, 'medewerker #77'],
  [{ event: 'pair_code_created', subject: '2' }, 'Voor Anna de Vries'],
  [{ event: 'pair_code_created' }, ''],
  [{ event: 'device_paired', detail_json: { naam: 'Laptop van Sanne', device_name: 'oud' } }, 'Laptop van Sanne'],
  [{ event: 'device_revoked', subject: 5, detail_json: { device_name: 'Werkplek' } }, 'Werkplek'],
  [{ event: 'device_revoked', subject: 5 }, 'apparaat #5'],
  [{ event: 'dictionary_changed', detail_json: { actie: 'verwijderd', spoken: 'mdo' } }, 'woord verwijderd · spoken: mdo'],
  [{ event: 'dictionary_changed', detail_json: {} }, 'woord toegevoegd of gewijzigd'],
  [{ event: 'audit_exported', detail_json: { aantal: 12, filters: { actor: 2 } } }, '12 regels · filters: {"actor":2}'],
  [{ event: 'conversation_deleted', subject: 31, detail_json: { reden: 'dubbele_opname', status_bij_wissen: 'te_reviewen', handmatig: true, door_beheerder: true } },
    'Gesprek #31 · reden: Dubbele opname · status bij wissen: Concept · handmatig door beheerder'],
  [{ event: 'conversation_deleted', subject: 32, detail_json: { reden: 'teruggezet_uit_backup', status_bij_wissen: 'raar', handmatig: true } },
    'Gesprek #32 · reden: Teruggezet uit back-up · status bij wissen: raar · handmatig'],
  [{ event: 'conversation_repurged', subject: 33, detail_json: { reden: 'verzoek_betrokkene', status_bij_wissen: 'goedgekeurd' } },
    'Gesprek #33 · reden: Verzoek van betrokkene · status bij wissen: Goedgekeurd'],
  [{ event: 'report_exported', subject: 9, detail_json: { format: 'pdf', herkomst: 'goedkeuring', version: 2, transcript: true } },
    'Gesprek #9 · Verslag geëxporteerd als PDF, uit de goedgekeurde versie 2, met transcript'],
  [{ event: 'report_exported', subject: 9, detail_json: { format: 'odt', herkomst: 'migratie', version: 1 } },
    'Gesprek #9 · Verslag geëxporteerd als odt, uit een overgezette eerdere goedkeuring (versie 1)'],
  [{ event: 'report_exported', subject: 9, detail_json: { herkomst: 'elders' } }, 'Gesprek #9 · Verslag geëxporteerd, uit herkomst elders'],
  [{ event: 'opdracht_op_afstand', detail_json: { actie: 'backup_nu', uitkomst: 'mislukt', reden: 'x'.repeat(200) } },
    `Dravoli vroeg op afstand: back-up maken — mislukt (${'x'.repeat(200)}`.slice(0, 160)],
  [{ event: 'zolk_started', detail_json: 'geen json' }, 'detail: geen json'],
  [{ event: 'zolk_started', detail_json: '[1,2]' }, ''],
  [{ event: 'zolk_started', detail_json: 7 }, ''],
  [{ event: 'iets_nieuws', subject: 'x', detail_json: { leeg: null, aan: true, lijst: ['a'] } }, 'x · leeg:  · aan: aan · lijst: ["a"]'],
  [{ event: 'pin_set', subject: 3, detail_json: { door_beheerder: true } }, '3'],
  [{ event: 'pair_failed', detail_json: { reden: 'onbekende koppelcode' } }, 'reden: onbekende koppelcode'],
  [{ event: 'iets', subject: 'y'.repeat(200) }, `${'y'.repeat(157)}…`],
  [null, ''],
];

test('an entry reads as the conversation, policy, template, person or device it is about, with its other details', async (t) => {
  const names = NAMES;
  const cases = ENTRIES;
  const got = await inPage(t, AC, (m, c) => {
    const names = new Map(c.names);
    return c.cases.map(([e]) => m.detailsTekst(e, names));
  }, { names, cases });
  got.forEach((tekst, i) => assert.equal(tekst, cases[i][1], JSON.stringify(cases[i][0])));
  assert.ok(got.every((x) => x.length <= 160));
});

test('zolk-dev\'s activity CSV words every event and entry as the screen does', async (t) => {
  // The screen's own cases (those it does not shorten) and the demo set's log.
  const demo = JSON.parse(fs.readFileSync(path.join(ZOLK_DEV, 'zolkdev/demo.json'), 'utf8')).activiteiten
    .map((e) => ({ event: e.event, subject: e.subject ?? null, detail_json: e.details ?? null }));
  const entries = [...ENTRIES.filter(([e, line]) => e && line.length < 157).map(([e]) => e), ...demo,
    { event: 'template_saved', subject: 'mdo', detail_json: { ctype: 'mdo', version: 2 } },
    { event: 'dictionary_changed', detail_json: { actie: 'toegevoegd' } },
    { event: 'update_handmatig_gestart', detail_json: { versie: '2.5.0' } }];
  const script = [
    'import json, sys', `sys.path.insert(0, ${JSON.stringify(ZOLK_DEV)})`, 'from zolkdev import audit_words',
    'given = json.load(sys.stdin)',
    'print(json.dumps({"labels": audit_words.LABELS, "lines": [audit_words.details(e, given["names"]) for e in given["entries"]],',
    '                  "unknown": [audit_words.label(e) for e in given["unknown"]]}))',
  ].join('\n');
  const unknown = ['nieuw_soort_ding', '  _x_ ', ''];
  const python = JSON.parse(execFileSync('python3', ['-c', script], { input: JSON.stringify({ names: Object.fromEntries(NAMES), entries, unknown }) }).toString());
  const screen = await inPage(t, AC, (m, c) => ({
    labels: Object.fromEntries(Object.entries(m.GEBEURTENISSEN).map(([k, v]) => [k, v.label])),
    lines: c.entries.map((e) => m.detailsTekst(e, new Map(c.names))),
    unknown: c.unknown.map((e) => m.gebeurtenisLabel(e)),
  }), { names: NAMES, entries, unknown });
  assert.deepEqual(python.labels, screen.labels);
  assert.deepEqual(python.unknown, screen.unknown);
  entries.forEach((e, i) => assert.equal(python.lines[i], screen.lines[i], JSON.stringify(e)));
  assert.ok(demo.length > 20 && screen.lines.every((x) => !/[{}]/.test(x) || /filters|nieuwe_sleutel|lijst/.test(x)), 'no JSON in the demo lines');
});

test('events, reasons, times and errors are worded for people', async (t) => {
  const got = await inPage(t, AC, (m) => {
    const fout = (status, data, message = 'Fout') => Object.assign(new Error(message), { status, data, detail: data && data.detail });
    const nu = new Date(2026, 2, 15, 12, 0);
    return {
      labels: ['policy_changed', 'nieuw_soort_ding', '  _x_ ', '', null, 'constructor'].map((e) => [m.gebeurtenisLabel(e), m.gebeurtenisIcoon(e)]),
      tabel: [Object.keys(m.GEBEURTENISSEN).length, m.GESPREK_EVENTS.length, m.PERIODES.map((p) => p.key).join(','), m.PAGINA],
      redenen: ['dubbele_opname', 'teruggezet_uit_backup', 'vrije tekst', null].map(m.redenLabel),
      tijden: [new Date(2026, 2, 15, 9, 5), new Date(2026, 2, 14, 23, 59), new Date(2025, 11, 3, 7, 0), 'gisteren', null]
        .map((d) => m.tijdCel(d instanceof Date ? d.toISOString() : d, nu)),
      verwacht: [new Date(2026, 2, 14), new Date(2025, 11, 3)].map((d) => d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'short' })),
      fouten: [
        m.foutTekst(fout(422, { detail: [{ loc: ['body'], msg: 'x' }] }, '[object Object]')),
        m.foutTekst(fout(400, { detail: { code: 'x' } }, '[object Object]')),
        m.foutTekst(fout(409, { detail: 'Dit gesprek heeft een bewaarblokkade; hef die eerst op.' }, 'Dit gesprek heeft een bewaarblokkade; hef die eerst op.')),
        m.foutTekst(fout(502, null, 'Zolk onbereikbaar')),
        m.foutTekst(fout(500, null, '[object Object]'), 'onbekende fout'),
        m.foutTekst(fout(500, null, '   '), 'onbekende fout'),
        m.foutTekst(new Error('Downloads-map niet gevonden: geen HOME')),
      ],
      export: [m.exportTekst(null), m.exportTekst({ format: 'docx', herkomst: 'zonder_snapshot', version: 4 }), m.exportTekst({ format: 'tekst', transcript: 'ja' })],
    };
  });
  assert.deepEqual(got.labels, [['Beleid gewijzigd', 'beleid'], ['Nieuw soort ding', 'audit'], ['X', 'audit'], ['Gebeurtenis', 'audit'],
    ['Gebeurtenis', 'audit'], ['Constructor', 'audit']]);
  assert.deepEqual(got.tabel, [45, 11, 'vandaag,week,maand,jaar,alles,aangepast', 50]);
  assert.deepEqual(got.redenen, ['Dubbele opname', 'Teruggezet uit back-up', 'vrije tekst', '']);
  assert.deepEqual(got.tijden, ['09:05', `${got.verwacht[0]} · 23:59`, `${got.verwacht[1]} · 07:00`, '—', '—']);
  const OUD = 'De Zolk herkende dit verzoek niet (mogelijk een oudere Zolk). Er is niets gewijzigd.';
  assert.deepEqual(got.fouten, [OUD, OUD, 'Dit gesprek heeft een bewaarblokkade; hef die eerst op.', 'De Zolk is op dit moment niet bereikbaar.',
    'onbekende fout', 'onbekende fout', 'Downloads-map niet gevonden: geen HOME']);
  assert.deepEqual(got.export, ['Verslag geëxporteerd', 'Verslag geëxporteerd als Word (docx), uit een oude goedkeuring zonder vastgelegde tekst (versie 4)',
    'Verslag geëxporteerd als platte tekst']);
});
