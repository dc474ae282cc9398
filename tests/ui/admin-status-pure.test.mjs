// The overview's and the connection screen's pure wordings, in the page's own engine, locale and
// time zone, on the page clock (Tuesday 3 March 2026, 09:30 in Amsterdam): the software line and
// the update offer for a table of update blocks, the answers of a manual update, the remote-command
// line, the health problems and key figures, and the connection's update check and relay row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite } from './harness.mjs';

const suite = browserSuite();
async function inPage(t, path, fn, arg = null) {
  const { page } = await suite.open(t, '/__proef/leeg.html', { clock: true });
  return page.evaluate(`(async () => (${fn.toString()})(await import(${JSON.stringify(path)}), ${JSON.stringify(arg)}))()`);
}

const OV = '/screens/admin/overview.js';
const VB = '/screens/admin/connection.js';

test('the software line tells a rolled back or stuck update with attention, else the version, the automatic updates and the last check', async (t) => {
  const vandaag = '2026-03-03T04:16:00+01:00';
  const cases = [
    ['no block', null, null],
    ['not an object', 'x', null],
    ['rolled back, still on the old version', { versie: '1.4.0', laatste_update: { van: '1.4.0', naar: '1.5.0', status: 'teruggedraaid', reden: 'schijf <vol>' } },
      { tekst: 'Update naar 1.5.0 is teruggedraaid; Tolmare draait door op 1.4.0.', meta: 'Reden: schijf <vol>', aandacht: true }],
    ['rolled back, but on the new version now', { versie: '1.5.0', laatste_update: { van: '1.4.0', naar: '1.5.0', status: 'teruggedraaid' } },
      { tekst: 'Tolmare 1.5.0', meta: '', aandacht: false }],
    ['stuck, no target named', { versie: '1.4.0', laatste_update: { van: '1.4.0', naar: '', status: 'handmatig_ingrijpen' } },
      { tekst: 'De update naar een nieuwe versie is niet gelukt en vraagt handmatig ingrijpen. Tolmare draait op 1.4.0.', meta: '', aandacht: true }],
    ['automatic updates off', { versie: '2.4.0', automatisch: false }, { tekst: 'Tolmare 2.4.0 · automatische updates staan uit', meta: '', aandacht: false }],
    ['updated automatically', { versie: '2.4.0', automatisch: true, laatste_update: { van: '2.3.0', naar: '2.4.0', status: 'toegepast', moment: vandaag } },
      { tekst: 'Tolmare 2.4.0 · automatisch bijgewerkt vandaag om 04:16', meta: '', aandacht: false }],
    ['automatic, applied long ago', { versie: '2.4.0', automatisch: true, laatste_update: { naar: '2.4.0', status: 'toegepast', moment: 'kapot' } },
      { tekst: 'Geïnstalleerd als versie 2.4.0; automatische updates staan aan, controle elke nacht om 04:15.', meta: '', aandacht: false }],
    ['postponed without target or reason', { versie: '2.4.0', laatste_poging: { moment: vandaag, uitkomst: 'uitgesteld' } },
      { tekst: 'Tolmare 2.4.0', meta: 'Laatste controle vandaag om 04:16: update uitgesteld omdat er werd gewerkt.', aandacht: false }],
    ['postponed with both', { versie: '2.4.0', laatste_poging: { moment: '2026-03-02T04:15:00+01:00', uitkomst: 'uitgesteld', doel: '2.5.0', reden: 'opname' } },
      { tekst: 'Tolmare 2.4.0', meta: 'Laatste controle gisteren om 04:15: update naar 2.5.0 uitgesteld (opname).', aandacht: false }],
    ['failed to apply', { versie: '2.4.0', laatste_poging: { moment: '2025-09-25T04:16:00+02:00', uitkomst: 'toepassen_mislukt', doel: '2.5.0' } },
      { tekst: 'Tolmare 2.4.0', meta: 'Laatste controle op 25 september om 04:16: de update naar 2.5.0 is niet gelukt; Tolmare draait door op 2.4.0.', aandacht: false }],
    ['refused', { versie: '2.4.0', laatste_poging: { moment: vandaag, uitkomst: 'geweigerd', reden: 'handtekening' } },
      { tekst: 'Tolmare 2.4.0', meta: 'Laatste controle vandaag om 04:16: update niet geïnstalleerd (handtekening).', aandacht: false }],
    ['check failed', { versie: '2.4.0', laatste_poging: { moment: vandaag, uitkomst: 'check_mislukt' } },
      { tekst: 'Tolmare 2.4.0', meta: 'Laatste controle vandaag om 04:16: de Zolk kon de updateserver niet bereiken.', aandacht: false }],
    ['another outcome', { versie: '2.4.0', laatste_poging: { moment: vandaag, uitkomst: 'actueel' } },
      { tekst: 'Tolmare 2.4.0', meta: 'Laatste controle vandaag om 04:16.', aandacht: false }],
    ['an unreadable check moment', { versie: '2.4.0', laatste_poging: { moment: 'gisteren', uitkomst: 'check_mislukt' } },
      { tekst: 'Tolmare 2.4.0', meta: '', aandacht: false }],
  ];
  const got = await inPage(t, OV, (m, c) => c.map(([, block]) => m.softwareRegel(block)), cases);
  cases.forEach(([name, , want], i) => assert.deepEqual(got[i], want, name));
});

test('"Nu bijwerken" is offered only by a server with the manual run, after a failed attempt or for a higher version', async (t) => {
  const h = { bezig: false };
  const cases = [
    ['no block', undefined, false],
    ['an older server without handmatig', { versie: '1.4.0', laatste_poging: { uitkomst: 'geweigerd' } }, false],
    ['while a run is busy', { versie: '1.4.0', handmatig: { bezig: true }, laatste_poging: { uitkomst: 'geweigerd' } }, false],
    ...['toepassen_mislukt', 'geweigerd', 'uitgesteld', 'check_mislukt'].map((u) => [u, { versie: '1.4.0', handmatig: h, laatste_poging: { uitkomst: u } }, true]),
    ['current', { versie: '1.4.0', handmatig: h, laatste_poging: { uitkomst: 'actueel', doel: '1.4.0' } }, false],
    ['a higher target', { versie: '1.4.0', handmatig: h, laatste_poging: { doel: '1.10.0' } }, true],
    ['a lower target', { versie: '1.4.0', handmatig: h, laatste_poging: { doel: '1.3.9' } }, false],
    ['a target "dev"', { versie: '1.4.0', handmatig: h, laatste_poging: { doel: 'dev' } }, false],
    ['a two-part target', { versie: '1.4.0', handmatig: h, laatste_poging: { doel: '2.0' } }, false],
    ['a rolled back higher update', { versie: '1.4.0', handmatig: h, laatste_update: { status: 'teruggedraaid', naar: '1.5.0' } }, true],
    ['an applied higher update', { versie: '1.4.0', handmatig: h, laatste_update: { status: 'toegepast', naar: '1.5.0' } }, false],
  ];
  const got = await inPage(t, OV, (m, c) => ({
    offer: c.map(([, block]) => m.updateNuMogelijk(block)),
    messages: ['gestart', 'al_bezig', 'te_snel', 'geen_update', 'kapot', undefined].map(m.updateNuMelding),
  }), cases);
  cases.forEach(([name, , want], i) => assert.equal(got.offer[i], want, name));
  assert.deepEqual(got.messages, [
    { soort: 'ok', tekst: 'De update is gestart. De Zolk herstart zo meteen; dit scherm volgt de voortgang.' },
    { soort: 'info', tekst: 'Er loopt al een update. Even geduld; dit scherm laat zien wanneer hij klaar is.' },
    { soort: 'info', tekst: 'Er is net al een update gestart. Probeer het over tien minuten opnieuw.' },
    { soort: 'info', tekst: 'Er is geen nieuwere versie om te installeren. Tolmare is bij.' },
    { soort: 'fout', tekst: 'De update kon niet worden gestart. Probeer het later opnieuw.' },
    { soort: 'fout', tekst: 'De update kon niet worden gestart. Probeer het later opnieuw.' },
  ]);
});

test('the remote-command line, the health problems, the back-up and remote figures and the moment wording', async (t) => {
  const uit = 'Opdrachten op afstand staan uit; Tolmare kan deze Zolk niets op afstand laten doen.';
  const got = await inPage(t, OV, async (m) => ({
    remote: [
      null, [], {}, { toegestaan: false },
      { toegestaan: true, laatste: { actie: 'backup_nu', uitkomst: 'mislukt', reden: 'schijf vol', moment: '2026-03-02T22:05:00+01:00' } },
      { toegestaan: false, laatste: { actie: 'update', uitkomst: 'geweigerd_door_klant', moment: 'nooit' } },
    ].map(m.opdrachtRegel),
    problems: [
      [{}, null],
      [{ storage_warn: true, storage_free: '1,2 GB', backup: { ok: false } }, { certificaat: { verloopt_bijna: true, dagen_resterend: 1 } }],
      [{ storage_warn: true, storage_free: '', backup: {} }, { certificaat: { verloopt_bijna: false, dagen_resterend: 3 } }],
    ].map(([s, v]) => m.problemen(s, v)),
    backup: [null, { ok: false, tijdstip: '2026-03-03T03:00:00+01:00' }, {}, { ok: true, tijdstip: 'x' }, { ok: true, tijdstip: '2026-03-03T00:00:00+01:00' },
      { ok: true, tijdstip: '2026-03-02T23:59:00+01:00' }, { ok: true, tijdstip: '2026-02-25T03:00:00+01:00' }].map((b) => m.backupWaarde(b)),
    remoteFigure: [null, {}, { tunnel: { ingesteld: true, actief: true } }, { tunnel: { ingesteld: true, actief: false } }, { tunnel: { actief: true } }].map(m.opAfstand),
    when: ['', null, 'x', '2026-03-03T00:05:00+01:00', '2026-03-02T23:55:00+01:00', '2025-12-31T12:00:00+01:00'].map(m.wanneer),
    certificate: [1, 2, 12, '3', 0, null, 'x'].map((await import('/words/certificate.js')).certificaatZin),
  }));
  const cert = 'Het certificaat van de Zolk verloopt';
  assert.deepEqual(got.certificate, [`${cert} over 1 dag.`, `${cert} over 2 dagen.`, `${cert} over 12 dagen.`, `${cert} over 3 dagen.`,
    `${cert} vandaag.`, `${cert} binnenkort.`, `${cert} binnenkort.`]);
  assert.deepEqual(got.remote, [
    null, null, null, { tekst: uit, meta: '', aandacht: false },
    { tekst: 'Dravoli vroeg op afstand: back-up maken — mislukt (schijf vol)', meta: 'Gevraagd gisteren om 22:05.', aandacht: true },
    { tekst: 'Dravoli vroeg op afstand: bijwerken — geweigerd (opdrachten op afstand staan uit)', meta: uit, aandacht: false },
  ]);
  assert.deepEqual(got.problems, [
    [],
    ['De schijf van de Zolk raakt vol (nog 1,2 GB vrij).', 'Het certificaat van de Zolk verloopt over 1 dag.', 'De nachtelijke back-up is mislukt.'],
    ['De schijf van de Zolk raakt vol (nog weinig vrij).'],
  ]);
  assert.deepEqual(got.backup, ['Nog niet gemaakt', 'Mislukt', 'Mislukt', 'Onbekend', 'Vandaag om 00:00', 'Gisteren om 23:59', '25 februari']);
  assert.deepEqual(got.remoteFigure, ['Niet ingesteld', 'Niet ingesteld', 'Beschikbaar', 'Niet actief', 'Niet ingesteld']);
  assert.deepEqual(got.when, ['', '', '', 'vandaag om 00:05', 'gisteren om 23:55', 'op 31 december om 12:00']);
});

test('the connection words the update check, the way in from outside and the certificate date', async (t) => {
  const got = await inPage(t, VB, (m) => ({
    checks: [
      null, {}, { status: 'actueel' },
      { tijd: '2026-03-03T04:15:00+01:00', status: 'toepassen_mislukt', reden: 'schijf vol' },
      { tijd: '2026-03-03T04:15:00+01:00', status: 'toegepast', naar: '1.5.0', reden: 'x' },
      { tijd: '2026-03-03T04:15:00+01:00', status: 'geweigerd' },
      { tijd: '2026-03-03T04:15:00+01:00', status: 'uitgesteld', reden: 'opname' },
      { tijd: 'kapot', status: 'vreemd', reden: 'mislukt' },
    ].map(m.updateCheckTekst),
    dots: ['actueel', 'toegepast', 'gereed_dryrun', 'uitgesteld', 'check_mislukt', 'geweigerd', 'toepassen_mislukt', 'anders', undefined]
      .map((s) => m.updateStand(s).stip),
    outside: [undefined, { ingesteld: false, actief: true }, { ingesteld: true, actief: true }, { ingesteld: true }].map((x) => m.buitenStand(x).tekst),
    dates: ['2027-03-03', '2027-03-03T12:00:00Z', undefined, 'kapot'].map(m.fmtGeldigTot),
    moment: m.fmtMoment('2026-03-03T04:15:00+01:00'),
    standard: new Date('2026-03-03T04:15:00+01:00').toLocaleString('nl-NL'),
  }));
  const at = got.standard;
  assert.deepEqual(got.checks, [
    null, null, null,
    `${at} — installeren is niet gelukt; vraag je Tolmare-beheerder om hulp (schijf vol)`,
    `${at} — update geïnstalleerd (versie 1.5.0)`,
    `${at} — update geweigerd`,
    `${at} — uitgesteld (de Zolk was bezig); vannacht een nieuwe poging`,
    'onbekend tijdstip',
  ]);
  assert.deepEqual(got.dots, ['klaar', 'klaar', 'klaar', 'concept', 'concept', 'concept', 'concept', 'wacht', 'wacht']);
  assert.deepEqual(got.outside, ['Nog niet ingesteld', 'Nog niet ingesteld', 'Beschikbaar', 'Ingesteld, maar niet actief']);
  assert.deepEqual(got.dates, ['3 maart 2027', '3 maart 2027', '?', '?']);
  assert.deepEqual([got.moment, at], ['3-3-2026, 04:15:00', '3-3-2026, 04:15:00']);
});
