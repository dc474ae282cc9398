// The dictionary screen in the frame, against zolk-dev through the real gateway: the table with
// its counter and search, adding and replacing with their checks, removal by the body route and
// the older server's path route, the dot terms that never go into a path, and a failing load.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots } from './harness.mjs';
import { shown } from './frame-kit.mjs';
import { adminKit, dialog, toasts } from './admin-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = adminKit(suite);
afterEach(() => suite.zolk.clearFaults());

const WORDS = [
  { spoken: 'mdo', written: 'MDO' }, { spoken: 'café', written: 'koffie' }, { spoken: 'CAFE', written: 'Koffiehuis' },
  { spoken: 'en/of', written: 'en of' }, { spoken: '.', written: 'punt' }, { spoken: 'ouder gesprek', written: '<b>oudergesprek</b>' },
];
const open = (t, woordenboek = WORDS, options = {}) => kit.open(t, 'woordenboek', { data: { woordenboek }, until: '.wb-tabel tbody tr', ...options });

// The counter and the rows (spoken → written), or the one line that stands in their place.
const table = (page) => page.evaluate(() => [document.querySelector('.wb-teller').textContent,
  ...[...document.querySelectorAll('.wb-tabel tbody tr')].map((r) => (r.classList.contains('wb-rij')
    ? `${r.cells[0].textContent} → ${r.cells[1].textContent}` : `[${r.textContent.trim().replace(/\s+/g, ' ')}]`))]);
const errors = (page) => page.evaluate(() => [...document.querySelectorAll('.wb-form .veld')].map((v) => (v.querySelector('.veld-fout').hidden ? '' : v.querySelector('.veld-fout').textContent)));
const focused = (page) => page.evaluate(() => document.activeElement.labels?.[0]?.textContent || document.activeElement.getAttribute('aria-label') || document.activeElement.textContent);
const reloaded = async (page, act) => {
  await page.evaluate(() => { for (const r of document.querySelectorAll('.wb-tabel tbody tr')) r.dataset.oud = '1'; });
  await act();
  await shown(page, '.wb-tabel tbody tr:not([data-oud])');
};
const add = async (page, spoken, written) => {
  await page.getByLabel('Gesproken term').fill(spoken);
  await page.getByLabel('Gewenste schrijfwijze').fill(written);
  await page.getByRole('button', { name: 'Toevoegen', exact: true }).click();
};

test('the table counts its words and the search filters both columns per keystroke, without asking the Zolk', async (t) => {
  const { page, sent } = await open(t);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('h1').textContent, document.querySelector('.pagina-kop .sub').textContent,
    document.querySelector('.wb-tabel').getAttribute('aria-label'), [...document.querySelectorAll('.wb-kop th')].map((h) => h.textContent),
    document.querySelector('.wb-rij button').getAttribute('aria-label'), document.querySelectorAll('.wb-tabel b').length]),
  ['Woordenboek', 'Laat Tolmare jullie termen consequent schrijven.', 'Woordenboek', ['Als je zegt', 'Schrijf dan', 'Acties'], '. verwijderen', 0]);
  assert.deepEqual(await table(page), ['6 woorden', '. → punt', 'CAFE → Koffiehuis', 'café → koffie', 'en/of → en of', 'mdo → MDO',
    'ouder gesprek → <b>oudergesprek</b>']);
  await screenshots(page, 'woordenboek', { fullPage: true });
  sent();
  const cases = [
    ['cafe', ['2 woorden gevonden', 'CAFE → Koffiehuis', 'café → koffie']],
    ['KOFFIE', ['2 woorden gevonden', 'CAFE → Koffiehuis', 'café → koffie']],
    [' of ', ['3 woorden gevonden', 'CAFE → Koffiehuis', 'café → koffie', 'en/of → en of']],
    ['/OF', ['1 woord gevonden', 'en/of → en of']],
    ['xyz', ['Geen woorden gevonden', '[Geen woorden gevonden voor “xyz”.]']],
    ['', ['6 woorden', '. → punt', 'CAFE → Koffiehuis', 'café → koffie', 'en/of → en of', 'mdo → MDO', 'ouder gesprek → <b>oudergesprek</b>']],
  ];
  for (const [query, want] of cases) {
    await page.fill('#wb-zoek', query);
    assert.deepEqual(await table(page), want, query);
  }
  assert.deepEqual(sent(), [], 'the search asked the Zolk');
  assert.equal(await page.getAttribute('#wb-zoek', 'maxlength'), '200');

  // "Woord toevoegen" brings the form and puts the cursor in its first field.
  await page.getByRole('button', { name: 'Woord toevoegen' }).click();
  assert.equal(await focused(page), 'Gesproken term');

  for (const [name, list, want] of [
    ['empty', [], ['Nog geen woorden', '[Nog geen woorden. Voeg hieronder de eerste schrijfwijze toe.]']],
    ['many', Array.from({ length: 1234 }, (_, i) => ({ spoken: `woord ${i}`, written: `Woord ${i}` })), null],
  ]) {
    const { page: p } = await open(t, name === 'empty' ? [] : WORDS, name === 'many' ? {
      prepare: async () => { await suite.zolk.fault({ route: '/api/v1/dictionary', method: 'GET', json: list }); },
    } : {});
    const seen = await table(p);
    if (want) assert.deepEqual(seen, want, name);
    else assert.deepEqual([seen[0], seen.length], ['1.234 woorden', 1235], name);
    if (name === 'empty') await screenshots(p, 'woordenboek-leeg');
  }
});

test('adding checks the form, sends the normalised term, asks before replacing and loads the table again', async (t) => {
  const { page, sent } = await open(t);
  sent();
  const refused = [
    ['', '', ['Vul in wat er gezegd wordt.', 'Vul de gewenste schrijfwijze in.'], 'Gesproken term'],
    ['zorg', ' zorg ', ['', 'De schrijfwijze is gelijk aan wat er gezegd wordt.'], 'Gewenste schrijfwijze'],
    ['  mdo ', 'MDO', ['', 'Deze schrijfwijze staat er al.'], 'Gewenste schrijfwijze'],
  ];
  for (const [spoken, written, want, focus] of refused) {
    await add(page, spoken, written);
    assert.deepEqual([await errors(page), await focused(page)], [want, focus], `${spoken} → ${written}`);
  }
  assert.deepEqual(sent(), [], 'a refused entry was sent');

  // A new term, with blanks around and inside it.
  await page.fill('#wb-zoek', 'mdo');
  await reloaded(page, () => add(page, '  zorg   plan ', ' zorgplan '));
  assert.deepEqual(sent().map((r) => [r.method, r.path, r.body]), [
    ['POST', '/api/v1/dictionary', { spoken: 'zorg plan', written: 'zorgplan' }], ['GET', '/api/v1/dictionary', undefined]]);
  assert.deepEqual([await toasts(page), await page.inputValue('#wb-zoek'), await page.getByLabel('Gesproken term').inputValue(),
    await focused(page), (await table(page))[0]], [['Toegevoegd. Geldt voor nieuwe verwerkingen.'], '', '', 'Gesproken term', '7 woorden']);

  // Another written form for a known key asks first; cancelling sends nothing.
  await add(page, 'Mdo', 'M.D.O.');
  const ask = dialog(page);
  assert.deepEqual(await ask.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent,
    [...x.querySelectorAll('button')].map((b) => b.textContent)]), ['Schrijfwijze vervangen',
    '“mdo” staat al in het woordenboek als “MDO”. Vervangen door “M.D.O.”?', ['Annuleren', 'Vervangen']]);
  await screenshots(page, 'woordenboek-vervangen');
  await ask.getByRole('button', { name: 'Annuleren' }).click();
  assert.deepEqual([sent(), await focused(page)], [[], 'Gewenste schrijfwijze']);
  await page.getByRole('button', { name: 'Toevoegen', exact: true }).click();
  await reloaded(page, () => dialog(page).getByRole('button', { name: 'Vervangen' }).click());
  assert.deepEqual(sent().map((r) => r.body).filter(Boolean), [{ spoken: 'Mdo', written: 'M.D.O.' }]);
  assert.ok((await toasts(page)).includes('Schrijfwijze vervangen. Geldt voor nieuwe verwerkingen.'));
  assert.ok((await table(page)).includes('Mdo → M.D.O.'));

  // An accent makes another key: no question, a new entry.
  await reloaded(page, () => add(page, 'Crème', 'room'));
  await reloaded(page, () => add(page, 'creme', 'slagroom'));
  assert.equal(await page.locator('.dialoog-achter').count(), 0);
  assert.deepEqual((await table(page)).filter((r) => r.includes('room')), ['creme → slagroom', 'Crème → room']);

  // A refusal of the Zolk stays under the written form, with the input kept.
  await suite.zolk.fault({ route: '/api/v1/dictionary', method: 'POST', status: 400, json: { detail: 'Hooguit 200 tekens.' } });
  await add(page, 'lang', 'Lang');
  await page.locator('.wb-form .veld-fout:not([hidden])').waitFor();
  assert.deepEqual([await errors(page), await page.getByLabel('Gesproken term').inputValue(), await focused(page),
    await page.getByRole('button', { name: 'Toevoegen', exact: true }).isEnabled()], [['', 'Toevoegen lukte niet: Hooguit 200 tekens.'], 'lang', 'Gewenste schrijfwijze', true]);
  await page.getByRole('button', { name: 'Annuleren' }).click();
  assert.deepEqual([await errors(page), await page.getByLabel('Gesproken term').inputValue(), await focused(page)], [['', ''], '', 'Gesproken term']);
});

test('removal asks first, sends the term in the body, says when it was gone already, and reloads', async (t) => {
  const { page, sent } = await open(t);
  const remove = (spoken) => page.getByRole('button', { name: `${spoken} verwijderen`, exact: true });
  await remove('en/of').click();
  const ask = dialog(page);
  assert.deepEqual(await ask.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent, document.activeElement.textContent]),
    ['Woord verwijderen', '“en/of” → “en of” uit het woordenboek halen? Nieuwe verwerkingen gebruiken deze schrijfwijze dan niet meer.', 'Annuleren']);
  await screenshots(page, 'woordenboek-verwijderen');
  sent();
  await ask.getByRole('button', { name: 'Annuleren' }).click();
  assert.deepEqual([sent(), await focused(page)], [[], 'en/of verwijderen']);

  await remove('en/of').click();
  await reloaded(page, () => dialog(page).getByRole('button', { name: 'Verwijderen' }).click());
  assert.deepEqual(sent().map((r) => [r.method, r.path, r.body]), [
    ['POST', '/api/v1/dictionary/verwijderen', { spoken: 'en/of' }], ['GET', '/api/v1/dictionary', undefined]]);
  assert.deepEqual([await toasts(page), await focused(page), (await table(page)).includes('en/of → en of')],
    [['Verwijderd uit het woordenboek.'], 'Zoek een woord', false]);

  await suite.zolk.fault({ route: '/api/v1/dictionary/verwijderen', method: 'POST', json: { verwijderd: false }, times: 1 });
  await remove('mdo').click();
  await reloaded(page, () => dialog(page).getByRole('button', { name: 'Verwijderen' }).click());
  assert.ok((await toasts(page)).includes('Dit woord stond al niet meer in het woordenboek.'));

  // Another failure is told and sends nothing more; the table stays.
  await suite.zolk.fault({ route: '/api/v1/dictionary/verwijderen', method: 'POST', status: 500, json: { detail: 'Even niet.' }, times: 1 });
  sent();
  await remove('mdo').click();
  await dialog(page).getByRole('button', { name: 'Verwijderen' }).click();
  await eventually(async () => (await toasts(page)).includes('Verwijderen lukte niet: Even niet.'));
  assert.deepEqual([sent().map((r) => r.path), await focused(page)], [['/api/v1/dictionary/verwijderen'], 'mdo verwijderen']);
});

test('on a server without the body route the term goes in the path, encoded; a dot term is refused without a request', async (t) => {
  const { page, sent } = await open(t);
  const remove = (spoken) => page.getByRole('button', { name: `${spoken} verwijderen`, exact: true });
  const cases = [['en/of', 405, '/api/v1/dictionary/en%2Fof'], ['café', 404, '/api/v1/dictionary/caf%C3%A9']];
  for (const [spoken, status, path] of cases) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: '/api/v1/dictionary/verwijderen', method: 'POST', status, json: { detail: status === 404 ? 'Not Found' : 'Method Not Allowed' } });
    await suite.zolk.clearRequests();
    sent();
    await remove(spoken).click();
    await reloaded(page, () => dialog(page).getByRole('button', { name: 'Verwijderen' }).click());
    assert.deepEqual(sent().map((r) => [r.method, r.path]), [['POST', '/api/v1/dictionary/verwijderen'], ['DELETE', path], ['GET', '/api/v1/dictionary']], spoken);
    // The path reached the Zolk as sent, and the entry is gone there.
    assert.ok((await suite.zolk.requests()).some((r) => r.method === 'DELETE' && r.path === path), spoken);
    assert.ok((await toasts(page)).includes('Verwijderd uit het woordenboek.'), spoken);
    assert.equal((await table(page)).some((r) => r.startsWith(`${spoken} →`)), false, spoken);
  }
  sent();
  await remove('.').click();
  await dialog(page).getByRole('button', { name: 'Verwijderen' }).click();
  await eventually(async () => (await toasts(page)).includes('Verwijderen lukte niet: dit woord kan alleen een nieuwere Zolk verwijderen'));
  assert.deepEqual(sent().map((r) => [r.method, r.path]), [['POST', '/api/v1/dictionary/verwijderen']]);
  assert.ok((await table(page)).includes('. → punt'));
  assert.equal((await suite.zolk.requests()).filter((r) => r.method === 'DELETE').length, 1, 'a dot term went into a path');
});

test('a failing load shows why inside the table and the form still adds', async (t) => {
  for (const [status, title] of [[500, 'Het woordenboek kon niet worden geladen'], [502, 'Geen verbinding met de Zolk']]) {
    const { page } = await open(t, WORDS, {
      until: '.wb-tabel .toestand',
      prepare: async () => { await suite.zolk.fault({ route: '/api/v1/dictionary', method: 'GET', status, times: 1 }); },
    });
    assert.deepEqual(await page.evaluate(() => [document.querySelector('.wb-teller').textContent, document.querySelector('.wb-tabel .toestand h2').textContent,
      document.querySelector('.wb-tabel .toestand p').textContent]), ['', title,
      status === 500 ? 'zolk-dev: opgelegde status Het woordenboek op de Zolk is niet aangeraakt.' : 'Geen verbinding met de Zolk. Wat je hier ziet is de laatst bekende stand.']);
    if (status === 500) {
      await screenshots(page, 'woordenboek-fout');
      await reloaded(page, () => add(page, 'wmo', 'Wmo'));
      assert.ok((await table(page)).includes('wmo → Wmo'));
    } else {
      await reloaded(page, () => page.locator('.wb-tabel .toestand button').click());
      assert.equal((await table(page))[0], '6 woorden');
    }
  }
});
