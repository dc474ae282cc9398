// The activity log's actions, against zolk-dev through the real gateway: the export with its counts
// and failures, and the management dialog of a blocked, an unblocked and a deleted conversation
// with the focus after each dialog.
import fs from 'node:fs';
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots } from './harness.mjs';
import { shown } from './frame-kit.mjs';
import { dialog, toasts } from './admin-kit.mjs';
import { EXPORT, apply, at, auditKit, entriesOf, focused, gets, loads, rows } from './admin-audit-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = auditKit(suite);
const open = (t, options) => kit.open(t, options);
afterEach(() => suite.zolk.clearFaults());

test('the export saves the whole selection in Downloads and words each failure once', async (t) => {
  // The real core of the file's gateway fetches the export and saves it in its Downloads folder.
  const DOWNLOADS = `${suite.zolk.downloads}/`;
  fs.rmSync(DOWNLOADS, { recursive: true, force: true });
  const saveAs = suite.zolk.core('bewaar_export');
  const { page, sent, bridge } = await open(t, { bridge: { bewaar_export: saveAs } });
  sent();
  const button = page.locator('.ac-export');
  const exported = async (want) => {
    fs.rmSync(DOWNLOADS, { recursive: true, force: true });
    await button.click();
    await eventually(async () => (await toasts(page)).length > 0 && !(await button.textContent()).includes('Bezig'), { what: 'the export to end' });
    const got = (await toasts(page)).at(-1);
    if (want instanceof RegExp) assert.match(got, want);
    else assert.equal(got, want);
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((x) => x.remove()));
  };
  const named = (n) => new RegExp(`^Bestand opgeslagen: ${DOWNLOADS}activiteiten-\\d{4}-\\d{2}-\\d{2}\\.csv \\(${n} regels\\)$`);
  await exported(named(8));
  // The page itself sends no export request: the core fetches it.
  assert.deepEqual(sent((r) => r.method === 'POST'), []);
  const file = bridge.argsOf('bewaar_export')[0];
  assert.deepEqual([file.naam, file.pad, file.lijf], ['verslag.csv', EXPORT, { format: 'csv' }]);
  const [name] = fs.readdirSync(DOWNLOADS);
  const csv = fs.readFileSync(DOWNLOADS + name, 'utf8');
  assert.match(name, /^activiteiten-\d{4}-\d{2}-\d{2}\.csv$/);
  // The file holds the screen's words, not the log's codes and JSON.
  assert.deepEqual(csv.replace(/^\ufeff/, '').split('\r\n').slice(0, 2), ['id;tijd;medewerker;gebeurtenis;details',
    '8;2026-03-08 10:00;Anna de Vries;Verslag goedgekeurd;Gesprek #14']);
  assert.equal(await focused(page), 'Exporteer deze selectie');

  // With filters: the body of the applied ones, the actor as a number.
  await page.locator('#ac-wie').selectOption('50');
  await page.locator('#ac-wat').selectOption('audio_deleted');
  await page.locator('#ac-periode').selectOption('aangepast');
  await page.locator('#ac-van').fill('2026-03-01');
  await apply(page);
  await exported(named(1));
  assert.deepEqual(bridge.argsOf('bewaar_export').at(-1).lijf, { van: '2026-03-01', actor: 50, event: 'audio_deleted', format: 'csv' });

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
