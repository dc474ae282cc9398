// The retention policy's and the activity log's pure functions, in the page's own engine and locale.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite } from './harness.mjs';

const suite = browserSuite();
// Runs `fn(module, arg)` in a page of the test, with `module` imported there from `path`.
async function inPage(t, path, fn, arg = null) {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  return page.evaluate(`(async () => (${fn.toString()})(await import(${JSON.stringify(path)}), ${JSON.stringify(arg)}))()`);
}

const BB = '/screens/admin-policy.js';
const AC = '/screens/admin-audit.js';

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
  const got = await inPage(t, BB, (m, c) => c.map(([p]) => [m.audioStand(p), m.audioBewaarTekst(p)]), cases);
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
  const got = await inPage(t, AC, (m, c) => c.map(([d]) => m.opdrachtZin(d)), cases);
  assert.deepEqual(got, cases.map(([, want]) => want));
});
