// The approval of a reviewed concept in the frame against zolk-dev through the real gateway: the
// dialog and its one request, each refusal by its code, and the review notices (conflict with
// the comparison, load failure, old server, refusals, a gone conversation).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { conversationKit, shown, toastShown } from './conversation-kit.mjs';
import { APPROVE, DRAFT, IDS, atWorkday, footer, notices, reviewKit, saved, sections } from './conversation-review-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = conversationKit(suite);
const { concept, review } = reviewKit(kit);
afterEach(() => suite.zolk.clearFaults());

test('the approval asks first, sends one request on a double click and ends in reading', async (t) => {
  const all = { base_report_version: 1, revision: 1, title: 'Eigen titel', sections: Object.fromEntries(IDS.map((id) => [id, { checked: true, text: null }])) };
  await concept({ draft: all });
  const { page, sent } = await review(t);
  const approve = page.locator('.goedkeur-knop');
  const dialog = async () => {
    await approve.click();
    await shown(page, '.goedkeur-dialoog');
    return page.evaluate(() => ({
      heading: document.querySelector('.goedkeur-dialoog h2').textContent,
      label: document.querySelector('.goedkeur-dialoog').getAttribute('aria-labelledby') === document.querySelector('.goedkeur-dialoog h2').id,
      item: document.querySelector('.goedkeur-item').textContent.replace(/\s+/g, ' ').trim(),
      policy: document.querySelector('.goedkeur-dialoog .melding').textContent.trim(),
      focus: document.activeElement.textContent,
    }));
  };
  assert.deepEqual(await dialog(), { heading: 'Verslag goedkeuren?', label: true, item: 'Eigen titel · 3 maart',
    policy: 'Volgens jullie bewaarbeleid wordt de opname na goedkeuring gewist.', focus: 'Terug naar verslag' });
  await screenshots(page, 'goedkeuren');
  const no = [
    () => page.keyboard.press('Escape'),
    () => page.getByRole('button', { name: 'Terug naar verslag' }).click(),
    () => page.getByRole('button', { name: 'Sluiten' }).click(),
    () => page.mouse.click(5, 5),
  ];
  for (const [i, act] of no.entries()) {
    if (i > 0) await dialog();
    await act();
    await eventually(() => page.evaluate(() => !document.querySelector('.goedkeur-dialoog')));
  }
  await settled(page);
  assert.deepEqual(sent, []);
  await dialog();
  await page.dblclick('.goedkeur-dialoog [data-ja]');
  await toastShown(page, 'Verslag goedgekeurd. De opname is volgens het bewaarbeleid gewist.');
  await shown(page, '#main .exportpaneel');
  assert.deepEqual(sent, [{ approve: { base_report_version: 1, expected_revision: 1 } }]);
  assert.equal(await page.textContent('.document-titel h1'), 'Eigen titel');
  assert.match(await page.textContent('.document-status'), /^Goedgekeurd door Anna de Vries · \d+ \w+ · versie 1$/);

  // Under a policy that keeps the audio, the plain toast.
  await concept({ draft: { ...all, title: null }, policy: { audio_retention: 'never' } });
  await page.evaluate(() => { location.hash = '#/gesprekken'; });
  await shown(page, '.proef-scherm');
  await page.evaluate(() => { location.hash = '#/gesprek/7'; });
  await shown(page, '#main .werk-voet');
  await approve.click();
  assert.equal(await page.textContent('.goedkeur-dialoog .melding'), 'Volgens jullie bewaarbeleid blijft de opname bewaard.');
  await page.click('.goedkeur-dialoog [data-ja]');
  await toastShown(page, 'Verslag goedgekeurd.');
  await shown(page, '#main .exportpaneel');
});

test('each refusal of the approval is handled by its code', async (t) => {
  const all = { base_report_version: 1, revision: 1, title: null, sections: Object.fromEntries(IDS.map((id) => [id, { checked: true, text: null }])) };
  const reload = 'fout: Dit verslag is intussen veranderd. Het scherm wordt opnieuw geladen.';
  const cases = [
    { code: 'niet_alles_nagekeken', extra: { ontbrekend: ['zorgen', 'afspraken'] }, toast: 'fout: Niet alle onderdelen zijn nagekeken. Kijk het verslag nog eens na.' },
    { code: 'revisie', toast: reload, reloads: true },
    { code: 'status', toast: reload, reloads: true },
    { code: 'al_goedgekeurd', toast: reload, reloads: true },
    { code: 'geen_verslag', toast: reload, reloads: true },
    { code: 'dubbele_sectie', toast: 'fout: Twee onderdelen hebben dezelfde kop; pas de bewerkte tekst aan of laat het origineel staan.' },
    { code: 'iets_anders', status: 500, extra: { detail: 'De Zolk <struikelde>.' }, toast: 'fout: De Zolk <struikelde>.' },
  ];
  for (const c of cases) {
    await t.test(c.code, async (t) => {
      await concept({ draft: all });
      const { page, sent } = await review(t);
      await page.evaluate(() => { document.querySelector('.werk-voet').dataset.oud = '1'; });
      await suite.zolk.fault({ route: APPROVE, status: c.status || 409, json: { detail: 'Geweigerd', code: c.code, ...c.extra }, times: 1 });
      await page.click('.goedkeur-knop');
      await page.click('.goedkeur-dialoog [data-ja]');
      await toastShown(page, c.toast);
      if (c.reloads) {
        await shown(page, '#main .werk-voet:not([data-oud])');
        return;
      }
      await settled(page);
      assert.equal(await page.locator('.werk-voet[data-oud]').count(), 1, 'the screen stays');
      if (c.code === 'niet_alles_nagekeken') {
        assert.deepEqual((await sections(page)).map((s) => s.split(':')[0]), ['samenvatting ✓', 'zorgen', 'afspraken']);
        const inView = await page.evaluate(() => {
          const r = document.getElementById('onderdeel-zorgen').getBoundingClientRect();
          return r.top >= 0 && r.bottom <= innerHeight;
        });
        assert.equal(inView, true, 'the first listed section is scrolled into view');
        await saved(page, sent, 1);
        assert.deepEqual(sent.at(-1).put.sections.zorgen, { checked: false, text: null });
        assert.equal((await footer(page)).enabled, false);
      } else {
        assert.equal((await footer(page)).enabled, true, 'the button is usable again');
      }
    });
  }
  await t.test('a newer version on the Zolk', async (t) => {
    await concept({ draft: all });
    const { page } = await review(t);
    await suite.zolk.control('POST', '/__zolk/reports/7/versions', { markdown: '## Samenvatting\nNieuw.' });
    await page.click('.goedkeur-knop');
    await page.click('.goedkeur-dialoog [data-ja]');
    await eventually(async () => (await notices(page)).some((n) => n.startsWith('aandacht review-melding [alert]: Er is een nieuwe versie van dit verslag.')));
    assert.deepEqual(await sections(page), ['samenvatting: Mevrouw slaapt weer door.', 'zorgen: Ze eet weinig.', 'afspraken: Huisarts bellen.'], 'no marks of the old version');
    assert.equal((await footer(page)).enabled, false);
  });
});

test('the review notices: conflict with its comparison, load failure, old server, refusals and a gone conversation', async (t) => {
  // Another device saves: the next save here meets its revision.
  await concept();
  const other = (body) => fetch(`${suite.zolk.proxyBase}/api/v1/conversations/7/review-draft`, {
    method: 'PUT', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) }).then((r) => r.status);
  const { page, sent } = await review(t);
  assert.equal(await other({ base_report_version: 1, expected_revision: 0, title: null,
    sections: { zorgen: { checked: true, text: '- Ze eet <b>goed</b>.' } } }), 200);
  await page.click('#onderdeel-samenvatting .check-knop');
  await eventually(async () => (await notices(page)).length === 1);
  assert.deepEqual(await notices(page), ['aandacht review-melding [alert]: Dit verslag is intussen op een ander apparaat bewerkt. Kies wat je wilt behouden; niets wordt stil overschreven. Andere versie bekijken Die versie overnemen Mijn wijzigingen behouden']);
  await screenshots(page, 'nakijken-conflict', { fullPage: true });
  await page.getByRole('button', { name: 'Andere versie bekijken' }).click();
  await shown(page, '.blad .vergelijking');
  const rows = await page.evaluate(() => [document.querySelector('.vergelijking h2').textContent, document.querySelector('.vergelijking > p').textContent,
    ...[...document.querySelectorAll('.vergelijking-rij')].map((r) => [r.querySelector('.kop').textContent,
      ...[...r.querySelectorAll('.twee > div')].map((d) => `${d.querySelector('h4').textContent}: ${d.querySelector('.tekst').textContent}`)].join(' | '))]);
  assert.match(rows[1], /^Opgeslagen op een ander apparaat om \d\d:\d\d\. Sluit dit blad en kies wat je behoudt\.$/);
  assert.deepEqual([rows[0], ...rows.slice(2)], ['Andere versie', 'Samenvatting — gelijk',
    'Zorgen | Hier: - Ze eet weinig. | Ander apparaat · nagekeken: - Ze eet <b>goed</b>.', 'Afspraken — gelijk']);
  await screenshots(page, 'nakijken-vergelijking');
  await page.getByRole('button', { name: 'Sluiten' }).click();
  await page.getByRole('button', { name: 'Mijn wijzigingen behouden' }).click();
  await eventually(async () => (await notices(page)).length === 0 && /^Opgeslagen/.test((await footer(page)).status));
  assert.deepEqual(sent.at(-1).put.sections, { zorgen: { checked: true, text: '- Ze eet <b>goed</b>.' }, samenvatting: { checked: true, text: null } });
  assert.deepEqual(await sections(page), ['samenvatting ✓: Mevrouw slaapt weer door.', 'zorgen ✓ aangepast: Ze eet <b>goed</b>.', 'afspraken: Huisarts bellen.']);
  // Again, and now the other's draft is taken over.
  assert.equal(await other({ base_report_version: 1, expected_revision: 2, title: 'Van elders', sections: {} }), 200);
  await page.click('#onderdeel-afspraken .check-knop');
  await eventually(async () => (await notices(page)).length === 1);
  await page.getByRole('button', { name: 'Die versie overnemen' }).click();
  await eventually(async () => (await notices(page)).length === 0);
  assert.deepEqual([await sections(page), await page.textContent('.document-titel h1')],
    [['samenvatting: Mevrouw slaapt weer door.', 'zorgen: Ze eet weinig.', 'afspraken: Huisarts bellen.'], 'Van elders']);

  const shown1 = async (fault, want, shot) => {
    await suite.zolk.clearFaults();
    await concept();
    if (fault.get) await suite.zolk.fault({ route: DRAFT, method: 'GET', ...fault.get });
    const opened = await review(t);
    if (fault.put) {
      await suite.zolk.fault({ route: DRAFT, method: 'PUT', ...fault.put });
      await opened.page.click('#onderdeel-samenvatting .check-knop');
    }
    await eventually(async () => (await notices(opened.page)).length === 1, { what: want });
    assert.deepEqual(await notices(opened.page), [want]);
    if (shot) await screenshots(opened.page, shot, { fullPage: true });
    return opened.page;
  };
  const load = await shown1({ get: { status: 500, json: { detail: 'Kapot <b>x</b>' } } },
    'aandacht review-melding [alert]: De nagekeken toestand kon niet worden geladen. Kapot <b>x</b> Goedkeuren kan pas als dit lukt. Opnieuw laden', 'nakijken-laadfout');
  assert.equal(await load.textContent('.review-status'), 'De nagekeken toestand kon niet worden geladen.');
  await suite.zolk.clearFaults();
  await load.getByRole('button', { name: 'Opnieuw laden' }).click();
  await eventually(async () => (await notices(load)).length === 0);
  const old = await shown1({ get: { status: 404, json: { detail: 'Not Found' } } },
    'rustig review-melding: Nakijken en goedkeuren vragen een nieuwere Zolk. Je kunt dit verslag wel lezen en de transcriptie bekijken. Vraag je beheerder de Zolk bij te werken.', 'nakijken-oude-zolk');
  assert.equal(await old.textContent('.review-status'), '');
  await shown1({ put: { status: 409, json: { detail: 'Niet meer in review', code: 'status' } } },
    'aandacht review-melding [alert]: Dit gesprek is intussen op een ander apparaat goedgekeurd of opnieuw verwerkt. Laad het scherm opnieuw. Je wijzigingen van zojuist zijn niet opgeslagen; bekijk de nieuwe stand voordat je verder werkt. Opnieuw laden');
  await shown1({ put: { status: 422, json: { detail: 'De tekst is <te> lang.' } } },
    'aandacht review-melding [alert]: De Zolk kon deze wijziging niet opslaan. De tekst is <te> lang. Je tekst staat nog in dit venster; maak de wijziging kleiner of neem contact op met je beheerder.', 'nakijken-geweigerd');
  const gone = await shown1({ put: { status: 404, json: { detail: 'Weg' } } },
    'aandacht review-melding [alert]: Dit gesprek bestaat niet meer op de Zolk. Je kunt hier niets meer opslaan. Naar mijn werkdag');
  // With the failed save the leave-check asks; it then lets the way to the workday go.
  await gone.getByRole('button', { name: 'Naar mijn werkdag' }).click();
  await shown(gone, '.dialoog');
  assert.equal(await gone.textContent('.dialoog-tekst'), 'Je wijzigingen zijn nog niet op de Zolk opgeslagen. Toch weggaan? Ze gaan dan verloren.');
  await gone.getByRole('button', { name: 'Toch weggaan' }).click();
  await atWorkday(gone);
});

test('what is typed in a section editor is kept on the device and comes back, editor open, at the next opening', async (t) => {
  await concept();
  const kopieen = new Map();
  const bridge = {
    review_bewaren: ({ conversationId, review }) => { if (review === null) kopieen.delete(conversationId); else kopieen.set(conversationId, review); return null; },
    review_lezen: ({ conversationId }) => kopieen.get(conversationId) ?? null,
  };
  const first = await review(t, { bridge });
  await first.page.click('.onderdeel[data-id="zorgen"] [data-bewerk]');
  await first.page.fill('.onderdeel-editor textarea', '- Ze eet weinig, zegt haar zoon.');
  await eventually(() => kopieen.get(7)?.editor_text === '- Ze eet weinig, zegt haar zoon.', { what: 'the copy of the typed text' });
  assert.deepEqual([kopieen.get(7).editor_section, kopieen.get(7).changed, first.sent], ['zorgen', [], []]);
  await first.context.close();

  // Another page, as after a kill of the client: the editor opens again with the typed text.
  const again = await review(t, { bridge });
  await shown(again.page, '.onderdeel-editor textarea');
  assert.deepEqual(await again.page.evaluate(() => [document.querySelector('.onderdeel-editor').closest('.onderdeel').dataset.id,
    document.querySelector('.onderdeel-editor textarea').value]), ['zorgen', '- Ze eet weinig, zegt haar zoon.']);
  assert.deepEqual((await notices(again.page)).filter((n) => n.includes('teruggezet')),
    ['rustig teruggezet-melding: Wijzigingen die nog niet op de Zolk stonden, waren op dit apparaat bewaard en zijn teruggezet.']);
  await screenshots(again.page, 'review-teruggezet');
  // Done: the correction is saved by the Zolk and the copy goes.
  await again.page.click('.onderdeel-editor [data-klaar]');
  await saved(again.page, again.sent, (b) => b.sections.zorgen && b.sections.zorgen.text === '- Ze eet weinig, zegt haar zoon.');
  await eventually(() => !kopieen.has(7), { what: 'the copy gone' });
  assert.deepEqual(await sections(again.page), ['samenvatting: Mevrouw slaapt weer door.', 'zorgen aangepast: Ze eet weinig, zegt haar zoon.', 'afspraken: Huisarts bellen.']);
});
