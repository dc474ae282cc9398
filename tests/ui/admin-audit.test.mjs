// The activity log in the frame, against zolk-dev through the real gateway: the start requests, the
// rows of a table of entries, filters applied on the server only on submit, paging both ways with
// the true total, the older server and a failing one, the export with its counts and failures, and
// the management dialog of a blocked, an unblocked and a deleted conversation with the focus after it.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots } from './harness.mjs';
import { shown } from './frame-kit.mjs';
import { adminKit, dialog, toasts } from './admin-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = adminKit(suite);
afterEach(() => suite.zolk.clearFaults());

const ANNA = { id: 50, rol: 'medewerker', naam: 'Anna de Vries' };
const SANNE = { id: 51, rol: 'medewerker', naam: 'Sanne <i>Jansen</i>', actief: false };
const OVERVIEW = '/api/v1/admin/audit/overzicht';
const EXPORT = '/api/v1/admin/audit/export';
const DOWNLOADS = '/home/proef/Downloads/';
const at = (day, time = '10:00') => `2026-03-${String(day).padStart(2, '0')}T${time}:00+01:00`;

// Oldest first, as the log is written; the screen shows them newest first. `bea` is the signed-in administrator.
const entriesOf = (bea) => [
  { actor: 50, event: 'recording_started', subject: '..', ts: at(1) },
  { actor: null, event: 'nieuw_soort_ding', subject: '<b>vet</b>', ts: at(2) },
  { actor: 51, event: 'user_added', subject: 50, details: { rol: 'medewerker' }, ts: at(3) },
  { actor: 50, event: 'audio_deleted', subject: 15, ts: at(4) },
  { actor: bea, event: 'conversation_deleted', subject: 31, details: { reden: 'dubbele_opname', status_bij_wissen: 'te_reviewen', handmatig: true, door_beheerder: true }, ts: at(5) },
  { actor: 99, event: 'policy_changed', subject: 'audio_retention', details: { value: 'never' }, ts: at(6) },
  { actor: null, event: 'report_purged', subject: 148, ts: at(7) },
  { actor: 50, event: 'report_approved', subject: 14, details: { version: 1 }, ts: at(8) },
];

function open(t, { entries = entriesOf(kit.me()), blocked = [14], ...options } = {}) {
  return kit.open(t, 'activiteiten', {
    data: {
      gebruikers: [ANNA, SANNE],
      conversations: [
        { id: 14, owner: 50, ctype: 'intake', status: 'goedgekeurd', started_at: '2026-03-02T09:15:00+01:00' },
        { id: 15, owner: 50, ctype: 'eigen_type', status: 'te_reviewen' },
      ],
      bewaarblokkades: blocked.map((gesprek) => ({ gesprek })),
      activiteiten: entries,
    },
    until: '.ac-rij, .ac-leeg, .ac-tabel-vlak .toestand, .toestand',
    ...options,
  });
}

const counter = (page) => page.locator('.ac-teller').textContent();
const rows = (page) => page.evaluate(() => [...document.querySelectorAll('.ac-rij')].map((r) => [...r.cells].map((c) => c.textContent.trim())));
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a.classList.contains('ac-rij') ? `rij ${a.dataset.id}` : (a.getAttribute('aria-label') || (a.labels && a.labels[0] ? a.labels[0].textContent : a.textContent.trim()));
});
// Runs `act` and waits for the page load it starts: new rows, a new empty line or a new failure view.
async function loads(page, act) {
  await page.evaluate(() => { for (const n of document.querySelectorAll('.ac-rij, .ac-leeg, .ac-tabel-vlak .toestand')) n.dataset.oud = '1'; });
  await act();
  await eventually(() => page.evaluate(() => document.querySelector('.ac-teller').textContent !== 'Laden…'
    && !!document.querySelector('.ac-rij:not([data-oud]), .ac-leeg:not([data-oud]), .ac-tabel-vlak .toestand:not([data-oud])')), { what: 'the page to load' });
}
const apply = (page) => loads(page, () => page.getByRole('button', { name: 'Filters toepassen' }).click());
const gets = (sent) => sent((r) => r.method === 'GET').map((r) => r.path);

test('the log starts with users and capabilities, then shows each entry readably', async (t) => {
  const { page, sent } = await open(t);
  await shown(page, '.ac-rij');
  const asked = gets(sent);
  assert.deepEqual([asked.slice(0, 2).sort(), asked.slice(2)], [['/api/v1/admin/users', '/api/v1/capabilities'], [`${OVERVIEW}?limit=50`]]);
  const day = (d) => page.evaluate((x) => new Date(x).toLocaleDateString('nl-NL', { day: 'numeric', month: 'short' }), at(d));
  assert.deepEqual(await rows(page), [
    [`${await day(8)} · 10:00`, 'Anna de Vries', 'Verslag goedgekeurd', 'Gesprek #14', 'Beheren…'],
    [`${await day(7)} · 10:00`, 'Zolk', 'Verslag gewist (bewaartermijn)', 'Gesprek #148', ''],
    [`${await day(6)} · 10:00`, 'medewerker #99', 'Beleid gewijzigd', 'Audio wissen → nooit', ''],
    [`${await day(5)} · 10:00`, 'Bea Bakker', 'Gesprek verwijderd', 'Gesprek #31 · reden: Dubbele opname · status bij wissen: Concept · handmatig door beheerder', ''],
    [`${await day(4)} · 10:00`, 'Anna de Vries', 'Audio gewist', 'Gesprek #15', 'Beheren…'],
    [`${await day(3)} · 10:00`, 'Sanne <i>Jansen</i>', 'Medewerker toegevoegd', 'Anna de Vries · rol: medewerker', ''],
    [`${await day(2)} · 10:00`, 'Zolk', 'Nieuw soort ding', '<b>vet</b>', ''],
    // A subject that is no conversation number offers nothing to manage.
    [`${await day(1)} · 10:00`, 'Anna de Vries', 'Opname gestart', 'Gesprek #..', ''],
  ]);
  assert.deepEqual(await page.evaluate(() => [
    document.querySelector('h1').textContent, document.querySelector('.pagina-kop .sub').textContent,
    document.querySelector('.ac-tabel').getAttribute('aria-label'), [...document.querySelectorAll('.ac-kop th')].map((h) => h.textContent),
    document.querySelectorAll('.ac-tabel b, .ac-tabel i').length, document.querySelector('.ac-rij [data-beheer]').getAttribute('aria-label'),
    [...document.querySelectorAll('#ac-wie option')].map((o) => o.textContent),
    [...document.querySelectorAll('#ac-periode option')].map((o) => `${o.value}${o.selected ? '*' : ''}`).join(' '),
    document.querySelector('.ac-voet').textContent.replace(/\s+/g, ' ').trim(), document.querySelector('.ac-onveranderlijk').textContent,
    [document.querySelector('[data-vorige]').disabled, document.querySelector('[data-volgende]').disabled, document.querySelector('.ac-wis').hidden],
  ]), ['Activiteiten', 'Wie heeft wat gedaan binnen Tolmare?', 'Activiteiten', ['Tijd', 'Medewerker', 'Gebeurtenis', 'Details', 'Acties'], 0,
    'Gesprek #14 beheren', ['Alle medewerkers', 'Anna de Vries', 'Bea Bakker', 'Sanne <i>Jansen</i> (gearchiveerd)'],
    'vandaag week maand jaar alles* aangepast', 'Metagegevens, zonder gesprekinhoud. Vorige Volgende', 'Activiteiten kunnen hier niet worden aangepast of verwijderd.',
    [true, true, true]]);
  assert.equal(await counter(page), '8 gebeurtenissen');
  // The events by label in Dutch order, after "all".
  const events = await page.evaluate(() => [...document.querySelectorAll('#ac-wat option')].map((o) => o.textContent));
  assert.deepEqual([events[0], events.length, events.slice(1)], ['Alle gebeurtenissen', 46, [...events.slice(1)].sort((a, b) => a.localeCompare(b, 'nl'))]);
  await screenshots(page, 'activiteiten', { fullPage: true });
  // Narrow windows stack each entry's lines.
  await screenshots(page, 'activiteiten-gestapeld', { fullPage: true, sizes: [{ width: 899, height: 560 }, { width: 600, height: 560 }] });
  await page.setViewportSize({ width: 899, height: 560 });
  assert.equal(await page.locator('.ac-rij').first().evaluate((r) => getComputedStyle(r).display), 'block');
});

test('filters apply on submit only, with the custom period, and the pages go both ways with the true total', async (t) => {
  const many = Array.from({ length: 51 }, (_, i) => ({ actor: 50, event: 'notes_saved', subject: 14, ts: at(2, `09:${String(i).padStart(2, '0')}`) }));
  const policy = Array.from({ length: 5 }, (_, i) => ({ actor: kit.me(), event: 'policy_changed', subject: 'flywheel', details: { value: i % 2 === 0 }, ts: at(10 + (i % 2)) }));
  const { page, sent } = await open(t, { entries: [...many, ...policy] });
  assert.equal(await counter(page), '56 gebeurtenissen · pagina 1');
  assert.equal((await rows(page)).length, 50);
  sent();

  // A select alone sends nothing.
  await page.locator('#ac-wie').selectOption('50');
  await page.locator('#ac-wat').selectOption('notes_saved');
  await page.locator('#ac-periode').selectOption('week');
  assert.deepEqual(sent(), []);
  await page.locator('#ac-periode').selectOption('alles');
  await apply(page);
  assert.deepEqual(gets(sent), [`${OVERVIEW}?actor=50&event=notes_saved&limit=50`]);
  assert.deepEqual([await counter(page), await focused(page), await page.locator('.ac-wis').isVisible()], ['51 gebeurtenissen · pagina 1', '51 gebeurtenissen · pagina 1', true]);

  // Forward: the cursor of the page's last entry; the focus on the first row. Back: the first page again.
  const firstPage = await page.evaluate(() => [...document.querySelectorAll('.ac-rij')].map((r) => r.dataset.id));
  await loads(page, () => page.getByRole('button', { name: 'Volgende' }).click());
  assert.deepEqual(gets(sent), [`${OVERVIEW}?actor=50&event=notes_saved&before_id=${firstPage.at(-1)}&limit=50`]);
  assert.deepEqual([await counter(page), (await rows(page)).length, await focused(page)], ['51 gebeurtenissen · pagina 2', 1, 'rij 1']);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('[data-vorige]').disabled, document.querySelector('[data-volgende]').disabled]), [false, true]);
  await loads(page, () => page.getByRole('button', { name: 'Vorige' }).click());
  assert.deepEqual(gets(sent), [`${OVERVIEW}?actor=50&event=notes_saved&limit=50`]);
  assert.deepEqual([await counter(page), await focused(page)], ['51 gebeurtenissen · pagina 1', `rij ${firstPage[0]}`]);

  // The custom period: its dates as filled in; choosing it puts the cursor in "Van".
  await page.locator('#ac-periode').selectOption('aangepast');
  assert.equal(await focused(page), 'Van');
  await page.locator('#ac-wie').selectOption('');
  await page.locator('#ac-wat').selectOption('');
  await page.locator('#ac-van').fill('2026-03-09');
  await page.locator('#ac-tot').fill('2026-03-11');
  await apply(page);
  assert.deepEqual([gets(sent), await counter(page)], [[`${OVERVIEW}?van=2026-03-09&tot=2026-03-11&limit=50`], '5 gebeurtenissen']);
  await screenshots(page, 'activiteiten-aangepast', { sizes: [{ width: 900, height: 560 }] });
  // A period of this week: its bounds at today.
  await page.locator('#ac-periode').selectOption('week');
  await apply(page);
  const week = await page.evaluate(async () => (await import('/screens/history.js')).periodeGrenzen('week', new Date()));
  assert.deepEqual([gets(sent), await counter(page), (await rows(page)).length],
    [[`${OVERVIEW}?van=${week.van}&tot=${week.tot}&limit=50`], '0 gebeurtenissen', 0]);
  assert.equal(await page.locator('.ac-geen').textContent(), 'Geen activiteiten in deze selectie.');
  assert.equal(await page.locator('.ac-export').isDisabled(), true);

  await loads(page, () => page.getByRole('button', { name: 'Filters wissen' }).click());
  assert.deepEqual([gets(sent), await counter(page), await page.locator('.ac-wis').isHidden(), await page.locator('.ac-datums').isHidden()],
    [[`${OVERVIEW}?limit=50`], '56 gebeurtenissen · pagina 1', true, true]);
});

test('an older server lists 500 a page by period only; a failing one shows why, and a page that fails can be retried', async (t) => {
  const old = Array.from({ length: 501 }, (_, i) => ({ actor: 50, event: 'notes_saved', subject: 14, ts: at(1 + (i % 20)) }));
  const { page, sent } = await open(t, { entries: old, prepare: async () => { await suite.zolk.fault({ route: '/api/v1/capabilities', status: 404, json: { detail: 'Not Found' } }); } });
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#ac-wie').disabled, document.querySelector('#ac-wat').disabled,
    document.querySelector('.ac-export').hidden, document.querySelector('.ac-melding').textContent.trim()]),
  [true, true, true, 'Filteren op medewerker of gebeurtenis en exporteren vragen een nieuwere Zolk. Je ziet hier de nieuwste regels per periode.']);
  assert.ok(gets(sent).includes('/api/v1/admin/audit?limit=500'));
  assert.deepEqual([await counter(page), (await rows(page)).length], ['500 getoond — er is meer; blader verder', 500]);
  const last = await page.evaluate(() => document.querySelectorAll('.ac-rij')[499].dataset.id);
  await loads(page, () => page.getByRole('button', { name: 'Volgende' }).click());
  assert.deepEqual([gets(sent), await counter(page)], [[`/api/v1/admin/audit?before_id=${last}&limit=500`], '1 getoond']);
  await screenshots(page, 'activiteiten-oud', { sizes: [{ width: 900, height: 560 }] });

  const failing = [
    ['an error', { status: 500, json: { detail: 'Het auditlog is stuk.' } }, ['De activiteiten konden niet worden geladen', 'Het auditlog is stuk. Het auditlog op de Zolk is niet aangeraakt.']],
    ['unreachable', { status: 502, text: 'Zolk onbereikbaar' }, ['Geen verbinding met de Zolk', 'Geen verbinding met de Zolk, dus de activiteiten kunnen nu niet worden getoond.']],
  ];
  for (const [name, fault, want] of failing) {
    const { page: p } = await open(t, { prepare: async () => { await suite.zolk.fault({ route: '/api/v1/capabilities', ...fault }); } });
    assert.deepEqual(await p.evaluate(() => [document.querySelector('.toestand h2').textContent, document.querySelector('.toestand p').textContent,
      !!document.querySelector('.ac-blok'), document.querySelector('.ac-export').hidden]), [...want, false, true], name);
    await suite.zolk.clearFaults();
    await p.locator('.toestand button').click();
    await shown(p, '.ac-rij');
  }

  // A page that fails: the view in the table area, the filters stay; its retry loads with the focus on the counter.
  const { page: p } = await open(t, { prepare: async () => { await suite.zolk.fault({ route: OVERVIEW, status: 500, json: { detail: 'Even niet.' }, times: 2 }); } });
  assert.deepEqual(await p.evaluate(() => [document.querySelector('.ac-tabel-vlak .toestand h2').textContent, document.querySelector('.ac-teller').textContent,
    !!document.querySelector('.ac-filters')]), ['De activiteiten konden niet worden geladen', '', true]);
  await p.getByRole('button', { name: 'Filters toepassen' }).click();
  await shown(p, '.ac-tabel-vlak .toestand');
  await eventually(async () => (await focused(p)) === 'Opnieuw proberen', { what: 'the retry button to take the focus' });
  await loads(p, () => p.locator('.ac-tabel-vlak .toestand button').click());
  assert.deepEqual([await counter(p), await focused(p)], ['8 gebeurtenissen', '8 gebeurtenissen']);
});

test('the export saves the whole selection in Downloads and words each failure once', async (t) => {
  const saveAs = (args) => DOWNLOADS + args.naam;
  const { page, sent, bridge } = await open(t, { bridge: { bewaar_export: saveAs } });
  sent();
  const button = page.locator('.ac-export');
  const exported = async (want) => {
    await button.click();
    await eventually(async () => (await toasts(page)).length > 0 && !(await button.textContent()).includes('Bezig'), { what: 'the export to end' });
    const got = (await toasts(page)).at(-1);
    if (want instanceof RegExp) assert.match(got, want);
    else assert.equal(got, want);
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((x) => x.remove()));
  };
  const named = (n) => new RegExp(`^Bestand opgeslagen: ${DOWNLOADS}activiteiten-\\d{4}-\\d{2}-\\d{2}\\.csv \\(${n} regels\\)$`);
  await exported(named(8));
  assert.deepEqual(sent((r) => r.method === 'POST').map((r) => [r.path, r.body]), [[EXPORT, { format: 'csv' }]]);
  const file = bridge.argsOf('bewaar_export')[0];
  const csv = Buffer.from(file.data).toString('utf8');
  assert.match(file.naam, /^activiteiten-\d{4}-\d{2}-\d{2}\.csv$/);
  assert.deepEqual(csv.replace(/^\ufeff/, '').split('\r\n').slice(0, 2), ['id;tijd;medewerker;gebeurtenis;onderwerp;details',
    `8;${at(8)};Anna de Vries;report_approved;14;"{""version"": 1}"`]);
  assert.equal(await focused(page), 'Exporteer deze selectie');

  // With filters: the body of the applied ones, the actor as a number.
  await page.locator('#ac-wie').selectOption('50');
  await page.locator('#ac-wat').selectOption('audio_deleted');
  await page.locator('#ac-periode').selectOption('aangepast');
  await page.locator('#ac-van').fill('2026-03-01');
  await apply(page);
  await exported(named(1));
  assert.deepEqual(sent((r) => r.method === 'POST').map((r) => r.body), [{ van: '2026-03-01', actor: 50, event: 'audio_deleted', format: 'csv' }]);

  const failures = [
    ['the Zolk refuses', { route: EXPORT, status: 500, json: { detail: 'De export is stuk.' } },
      'Exporteren lukte niet: De export is stuk. Het auditlog is niet veranderd.'],
    ['a validation answer', { route: EXPORT, status: 422, json: { detail: [{ loc: ['body', 'van'], msg: 'bad' }] } },
      'Exporteren lukte niet: De Zolk herkende dit verzoek niet (mogelijk een oudere Zolk). Er is niets gewijzigd. Het auditlog is niet veranderd.'],
    ['unreachable', { route: EXPORT, status: 502, text: 'Zolk onbereikbaar' },
      'Exporteren lukte niet: De Zolk is op dit moment niet bereikbaar. Het auditlog is niet veranderd.'],
    // Without the name header the file still gets its extension.
    ['no name header', { route: EXPORT, text: 'id;tijd\r\n', content_type: 'text/csv' }, `Bestand opgeslagen: ${DOWNLOADS}verslag.csv (1 regels)`],
  ];
  for (const [name, fault, want] of failures) {
    await suite.zolk.fault(fault);
    await exported(want);
    await suite.zolk.clearFaults();
    assert.equal(await button.isEnabled(), true, name);
  }
  bridge.refuse('bewaar_export', 'Downloads-map niet gevonden: geen map');
  await exported('De export is gemaakt maar kon niet worden opgeslagen: Downloads-map niet gevonden: geen map.');

  // While it runs: one at a time, the button busy.
  bridge.answer('bewaar_export', saveAs);
  await suite.zolk.fault({ route: EXPORT, hold: true, times: 1 });
  await button.click();
  await eventually(async () => (await button.textContent()) === 'Bezig…', { what: 'the busy button' });
  assert.equal(await button.isDisabled(), true);
  await screenshots(page, 'activiteiten-export-bezig', { sizes: [{ width: 900, height: 560 }] });
  await suite.zolk.release();
  await eventually(async () => (await toasts(page)).some((x) => x.startsWith('Bestand opgeslagen')), { what: 'the held export' });
});

test('a conversation is managed from its entry: a block lifted, then a deletion with a reason, and the focus after each dialog', async (t) => {
  const { page, sent } = await open(t, { entries: [...entriesOf(kit.me()), { actor: 50, event: 'audio_deleted', subject: 999, ts: at(9) }] });
  const manage = (cid) => page.locator(`[data-beheer="${cid}"]`).first();

  // A conversation that is gone: a toast, no dialog.
  await manage(999).click();
  await eventually(async () => (await toasts(page)).includes('Dit gesprek bestaat niet meer — het is al verwijderd.'), { what: 'the toast' });
  assert.equal(await page.locator('.dialoog-achter').count(), 0);
  sent();

  // Blocked: the minimum, and only the lifting.
  await manage(14).click();
  const d = dialog(page);
  await shown(page, '.dialoog .gegevens');
  const started = await page.evaluate(() => new Date('2026-03-02T09:15:00+01:00').toLocaleString('nl-NL', { dateStyle: 'medium', timeStyle: 'short' }));
  assert.deepEqual(await d.evaluate((x) => [x.querySelector('h2').textContent,
    [...x.querySelectorAll('.gegevens-rij')].map((r) => [...r.children].map((c) => c.textContent).join(': ')),
    x.querySelector('.hulp').textContent, [...x.querySelectorAll('button')].map((b) => b.textContent), document.activeElement.textContent]),
  ['Gesprek #14 beheren', [`Opgenomen: ${started}`, 'Medewerker: Anna de Vries', 'Type: Intake', 'Status: Goedgekeurd', 'Audio: bewaard',
    'Bewaarblokkade: ja — verwijderen kan pas als die eraf is'],
  'Je ziet hier bewust geen titel of inhoud. Elke handeling wordt vastgelegd in het auditlog.', ['Sluiten', 'Blokkade opheffen'], 'Sluiten']);
  await screenshots(page, 'activiteiten-beheer-blokkade');
  // Closed without a change: the focus is back on the row's button, nothing reloaded.
  await d.getByRole('button', { name: 'Sluiten' }).click();
  assert.deepEqual([await focused(page), gets(sent)], ['Gesprek #14 beheren', ['/api/v1/admin/conversations/14/meta']]);

  await manage(14).click();
  await shown(page, '.dialoog .gegevens');
  await dialog(page).getByRole('button', { name: 'Blokkade opheffen' }).click();
  const ask = page.locator('.dialoog-achter').last();
  assert.deepEqual(await ask.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent]),
    ['Bewaarblokkade opheffen', 'De bewaarblokkade van gesprek #14 opheffen? Daarna valt het weer onder de bewaartermijnen. Dit wordt vastgelegd in het auditlog.']);
  await ask.getByRole('button', { name: 'Annuleren' }).click();
  assert.equal(sent((r) => r.method === 'POST').length, 0);
  // A lift that fails: the reason, the button back with the focus.
  await suite.zolk.fault({ route: '/api/v1/conversations/{id}/bewaarblokkade/opheffen', status: 500, json: { detail: 'De blokkade zit vast.' }, times: 1 });
  await dialog(page).getByRole('button', { name: 'Blokkade opheffen' }).click();
  await page.locator('.dialoog-achter').last().getByRole('button', { name: 'Blokkade opheffen' }).click();
  await eventually(async () => (await toasts(page)).includes('De blokkade zit vast.'), { what: 'the failure' });
  await eventually(async () => (await focused(page)) === 'Blokkade opheffen', { what: 'the focus back' });
  sent();
  await dialog(page).getByRole('button', { name: 'Blokkade opheffen' }).click();
  await loads(page, () => page.locator('.dialoog-achter').last().getByRole('button', { name: 'Blokkade opheffen' }).click());
  assert.deepEqual(sent((r) => r.method === 'POST').map((r) => r.path), ['/api/v1/conversations/14/bewaarblokkade/opheffen']);
  assert.ok((await toasts(page)).includes('De bewaarblokkade is opgeheven.'));
  // The list reloaded with the lift at the top; the focus on the same entry's button.
  assert.deepEqual([(await rows(page))[0].slice(1), await page.locator('.dialoog-achter').count(), await focused(page)],
    [['Bea Bakker', 'Bewaarblokkade opgeheven', 'Gesprek #14', 'Beheren…'], 0, 'Gesprek #14 beheren']);
  assert.equal(await page.evaluate(() => document.activeElement.closest('.ac-rij').dataset.id), '8');

  // Unblocked now: deletion, which needs a reason.
  await manage(14).click();
  await shown(page, '.dialoog .gegevens');
  assert.deepEqual(await dialog(page).evaluate((x) => [...x.querySelectorAll('button')].map((b) => b.textContent)), ['Sluiten', 'Definitief verwijderen']);
  await dialog(page).getByRole('button', { name: 'Definitief verwijderen' }).click();
  const del = page.locator('.dialoog-achter').last();
  const confirm = del.locator('button[type="submit"]');
  assert.deepEqual(await del.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent,
    [...x.querySelectorAll('.keuze')].map((k) => k.textContent), x.querySelector('.hulp').textContent, document.activeElement.textContent]),
  ['Gesprek #14 definitief verwijderen', 'De opname, het transcript en alle verslagversies worden onherstelbaar gewist. Dit kan niet ongedaan worden gemaakt. De reden komt in het auditlog.',
    ['Verzoek van betrokkene', 'Ten onrechte opgenomen', 'Toestemming ingetrokken', 'Dubbele opname'], 'Kies een reden om verder te gaan.', 'Annuleren']);
  assert.equal(await confirm.isDisabled(), true);
  // Enter on the focused cancel button destroys nothing.
  await page.keyboard.press('Enter');
  assert.deepEqual([sent((r) => r.method === 'POST'), await page.locator('.dialoog-achter').count(), await focused(page)], [[], 1, 'Definitief verwijderen']);
  await dialog(page).getByRole('button', { name: 'Definitief verwijderen' }).click();
  await page.locator('.dialoog-achter').last().getByLabel('Toestemming ingetrokken').check();
  assert.deepEqual([await page.locator('.dialoog-achter').last().locator('.hulp').textContent(), await confirm.isEnabled()],
    ['Er was toestemming, maar die is later ingetrokken.', true]);
  await screenshots(page, 'activiteiten-verwijderen');
  // Another administrator was first: the dialog stays with its buttons back.
  await suite.zolk.fault({ route: '/api/v1/conversations/{id}/delete', status: 404, json: { detail: 'Dit gesprek bestaat niet (meer) op de Zolk.' }, times: 1 });
  await page.locator('.dialoog-achter').last().locator('button[type="submit"]').click();
  await eventually(async () => (await toasts(page)).at(-1) === 'Dit gesprek bestaat niet meer — het is al verwijderd.', { what: 'the 404 toast' });
  await eventually(async () => (await focused(page)) === 'Definitief verwijderen', { what: 'the focus on the confirm button' });
  assert.equal(await page.locator('.dialoog-achter').count(), 2);
  await loads(page, () => page.locator('.dialoog-achter').last().locator('button[type="submit"]').click());
  assert.deepEqual(sent((r) => r.method === 'POST').map((r) => [r.path, r.body]).at(-1), ['/api/v1/conversations/14/delete', { reden: 'toestemming_ingetrokken' }]);
  assert.ok((await toasts(page)).includes('Het gesprek is definitief verwijderd.'));
  assert.deepEqual([(await rows(page))[0].slice(1, 4), await page.locator('.dialoog-achter').count(), await focused(page)],
    [['Bea Bakker', 'Gesprek verwijderd', 'Gesprek #14 · reden: Toestemming ingetrokken · status bij wissen: Goedgekeurd · handmatig door beheerder'], 0, 'Gesprek #14 beheren']);
  // And it is gone for the next dialog too.
  await manage(14).click();
  await eventually(async () => (await toasts(page)).at(-1) === 'Dit gesprek bestaat niet meer — het is al verwijderd.', { what: 'the gone toast' });
});
