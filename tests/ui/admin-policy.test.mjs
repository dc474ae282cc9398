// The retention policy screen in the frame, against zolk-dev through the real gateway: every control
// put back from the Zolk's state, each change saved as one key, one save at a time, refusals and
// failures put back, the "never" confirmation, the days-then-choice sequence, the organisation's
// name in the brand line, and the training material down to its last pair.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots } from './harness.mjs';
import { shown } from './frame-kit.mjs';
import { adminKit, dialog, toasts } from './admin-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = adminKit(suite);
afterEach(() => suite.zolk.clearFaults());

const ANNA = { id: 50, rol: 'medewerker', naam: 'Anna de Vries' };
const POLICY = '/api/v1/admin/policies';
const BELEID = {
  audio_retention: 'after_days', audio_retention_days: 30, report_retention_days: 2555, orphan_audio_days: 0,
  consent_required: false, language: 'de', flywheel: true,
};
const PAREN = [
  { gesprek: 7, gebruiker: 50, verslag_tekens: 4210, ts: '2026-03-03T10:40:00+01:00' },
  { gesprek: 11, gebruiker: 50, verslag_tekens: 12480, ts: '2026-03-04T13:45:00+01:00' },
];

function open(t, { beleid = BELEID, blokkades = [1, 2], paren = PAREN, organisatie, ...options } = {}) {
  return kit.open(t, 'bewaarbeleid', {
    data: {
      organisatie, gebruikers: [ANNA],
      conversations: [1, 2, 7, 11].map((id) => ({ id, owner: 50, status: 'goedgekeurd' })),
      beleid, bewaarblokkades: blokkades.map((gesprek) => ({ gesprek })),
      trainingsparen: paren.map(({ ts, ...p }) => ({ ...p, created_at: ts })),
    },
    until: '.bb-voet, .bb-scherm .toestand',
    ...options,
  });
}

const row = (page, title) => page.locator('.bb-rij', { has: page.locator('.instelling-titel', { hasText: title }) });
const sw = (page, label) => page.getByRole('switch', { name: label });
const status = (page) => page.evaluate(() => {
  const s = document.querySelector('.bb-status');
  return [s.className.replace('bb-status', '').trim(), s.textContent];
});
// The screen as the user sees it: each control's value, what is shown, and the status line.
const seen = (page) => page.evaluate(() => {
  const rij = (t) => [...document.querySelectorAll('.bb-rij')].find((r) => r.querySelector('.instelling-titel').textContent === t);
  const zichtbaar = (n) => !!n && !n.hidden && n.getClientRects().length > 0;
  const dagen = (r) => r.querySelector('.bb-dagen');
  const fout = (r) => (r.querySelector('.bb-fout').hidden ? '' : r.querySelector('.bb-fout').textContent);
  const audio = rij('Audio wissen');
  const verslag = rij('Verslagen bewaren');
  const schakel = (label) => [...document.querySelectorAll('.schakelaar')].find((s) => s.textContent.includes(label)).querySelector('input').checked;
  return {
    naam: document.querySelector('.bb-tekst').value,
    audio: [audio.querySelector('select').value, audio.querySelector('.instelling-sub').textContent, zichtbaar(audio.querySelector('.bb-waarschuwing')),
      zichtbaar(dagen(audio)) ? dagen(audio).querySelector('input').value : null, fout(audio)],
    verslag: [verslag.querySelector('select').value, zichtbaar(dagen(verslag)) ? dagen(verslag).querySelector('input').value : null, fout(verslag)],
    blokkades: document.querySelector('.bb-blokkades')?.textContent ?? null,
    wees: rij('Opnames zonder verslag').querySelector('input').value,
    schakelaars: ['Toestemming voor opname vragen', 'Pincode bij openen', 'Correcties bewaren als trainingsmateriaal'].map(schakel),
    taal: [rij('Taal van de transcriptie').querySelector('select').value,
      [...rij('Taal van de transcriptie').querySelectorAll('option')].map((o) => o.textContent).join(',')],
    fw: [document.querySelector('.bb-fw p').textContent, zichtbaar(document.querySelector('.bb-fw button'))],
  };
});
// Runs `act` and waits until the status line reports the save's end (ok or error).
async function saved(page, act) {
  await page.evaluate(() => { const s = document.querySelector('.bb-status'); s.className = 'bb-status'; s.textContent = ''; });
  await act();
  await eventually(async () => ['ok', 'fout'].includes((await status(page))[0]), { what: 'the end of the save' });
}
const posts = (sent) => sent((r) => r.method === 'POST' && r.path === POLICY).map((r) => r.body);
// A days field gets its text as typed and is committed by leaving it.
async function typeDays(page, title, text) {
  const input = row(page, title).locator('.bb-dagen input');
  await input.click();
  await input.press('Control+A');
  await input.press('Backspace');
  if (text) await input.pressSequentially(text);
  await input.press('Tab');
}

const LANG = {
  days30: 'De opname wordt 30 dagen na de opname gewist, ook als het verslag nog niet is goedgekeurd.',
  approval: 'De opname wordt gewist zodra het verslag is goedgekeurd; tot dan blijft ze nodig voor het verslag.',
  never: 'De opname wordt nooit automatisch gewist en blijft onbeperkt op de Zolk staan.',
};

test('every control shows the Zolk\'s state and each change saves its own key', async (t) => {
  const { page, sent } = await open(t);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('h1').textContent, document.querySelector('.pagina-kop .sub').textContent,
    [...document.querySelectorAll('.instelling-groep > h2')].map((h) => h.textContent)]),
  ['Bewaarbeleid', 'Afspraken voor iedereen in Zorggroep De Linde.', ['Organisatie', 'Opnames en verslagen', 'Toestemming en toegang', 'Gebruik van correcties']]);
  assert.deepEqual(await seen(page), {
    naam: 'Zorggroep De Linde',
    // An older store's "after_days" is the days choice.
    audio: ['days', LANG.days30, false, '30', ''],
    verslag: ['termijn', '2555', ''],
    blokkades: '2 gesprekken met een bewaarblokkade vallen buiten deze termijnen.',
    wees: '0',
    schakelaars: [false, false, true],
    taal: ['de', 'Nederlands,Engels,de'],
    fw: ['Nu 2 trainingsparen bewaard.', true],
  });
  await screenshots(page, 'bewaarbeleid', { fullPage: true });
  sent();

  const changes = [
    ['language', async () => row(page, 'Taal van de transcriptie').locator('select').selectOption('en'), { key: 'language', value: 'en' }],
    ['consent', async () => sw(page, 'Toestemming voor opname vragen').click(), { key: 'consent_required', value: true }],
    ['pin', async () => sw(page, 'Pincode bij openen').click(), { key: 'pin_required', value: true }],
    ['flywheel', async () => sw(page, 'Correcties bewaren als trainingsmateriaal').click(), { key: 'flywheel', value: false }],
    ['orphan days', async () => typeDays(page, 'Opnames zonder verslag', '14'), { key: 'orphan_audio_days', value: 14 }],
    ['report days', async () => typeDays(page, 'Verslagen bewaren', '365'), { key: 'report_retention_days', value: 365 }],
    ['audio days while days is chosen', async () => typeDays(page, 'Audio wissen', '45'), { key: 'audio_retention_days', value: 45 }],
    ['audio on approval', async () => row(page, 'Audio wissen').locator('select').selectOption('on_approval'), { key: 'audio_retention', value: 'on_approval' }],
  ];
  for (const [name, act, body] of changes) {
    await saved(page, act);
    assert.deepEqual([posts(sent), await status(page)], [[body], ['ok', 'Instellingen opgeslagen']], name);
  }
  // Unlimited reports ask first.
  await row(page, 'Verslagen bewaren').locator('select').selectOption('onbeperkt');
  const ask = dialog(page);
  assert.deepEqual(await ask.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent]),
    ['Bewaartermijn', 'Goedgekeurde verslagen onbeperkt bewaren? De ingestelde termijn vervalt dan.']);
  await saved(page, () => ask.getByRole('button', { name: 'Onbeperkt bewaren' }).click());
  assert.deepEqual(posts(sent), [{ key: 'report_retention_days', value: 0 }]);
  // Already unlimited: nothing to ask and nothing to send.
  await row(page, 'Verslagen bewaren').locator('select').selectOption('onbeperkt');
  assert.equal(await page.locator('.dialoog-achter').count(), 0);

  const after = {
    naam: 'Zorggroep De Linde', audio: ['on_approval', LANG.approval, false, null, ''], verslag: ['onbeperkt', null, ''],
    blokkades: '2 gesprekken met een bewaarblokkade vallen buiten deze termijnen.', wees: '14', schakelaars: [true, true, false],
    taal: ['en', 'Nederlands,Engels,de'], fw: ['Nu 2 trainingsparen bewaard.', true],
  };
  assert.deepEqual(await seen(page), after);
  // The Zolk kept all of it: a fresh screen shows the same (the stored "de" is gone from the choices).
  await page.reload();
  await shown(page, '.bb-voet');
  assert.deepEqual(await seen(page), { ...after, taal: ['en', 'Nederlands,Engels'] });

  // The link to the activity log.
  await page.getByRole('button', { name: 'Wijzigingen bekijken in Activiteiten' }).click();
  await eventually(async () => (await page.evaluate(() => location.hash)) === '#/beheer/activiteiten', { what: 'the activity log' });
});

test('one save at a time: a change during a save is refused and put back, a failed save shows the Zolk\'s reason', async (t) => {
  const { page, sent } = await open(t, { beleid: { ...BELEID, language: 'nl' } });
  sent();
  await suite.zolk.fault({ route: POLICY, method: 'POST', hold: true, times: 1 });
  await sw(page, 'Pincode bij openen').click();
  await eventually(async () => (await suite.zolk.requests()).some((r) => r.method === 'POST' && r.path === POLICY), { what: 'the held save' });
  assert.deepEqual(await status(page), ['bezig', 'Opslaan…']);
  // A second switch of the same control, and a change elsewhere, while it runs.
  await sw(page, 'Pincode bij openen').click();
  assert.deepEqual([await sw(page, 'Pincode bij openen').isChecked(), await status(page)], [false, ['bezig', 'Nog bezig met opslaan…']]);
  await row(page, 'Taal van de transcriptie').locator('select').selectOption('en');
  await typeDays(page, 'Opnames zonder verslag', '9');
  assert.deepEqual((await seen(page)).taal[0], 'nl');
  assert.deepEqual((await seen(page)).wees, '0');
  await screenshots(page, 'bewaarbeleid-bezig', { fullPage: true, sizes: [{ width: 900, height: 560 }] });
  await suite.zolk.release();
  await eventually(async () => (await status(page))[0] === 'ok', { what: 'the held save to end' });
  // Only the first change was sent; the switch now shows what the Zolk holds.
  assert.deepEqual([posts(sent), await sw(page, 'Pincode bij openen').isChecked()], [[{ key: 'pin_required', value: true }], true]);

  await suite.zolk.fault({ route: POLICY, method: 'POST', status: 500, json: { detail: 'De schijf van de Zolk is vol.' } });
  const failures = [
    ['orphan days', () => typeDays(page, 'Opnames zonder verslag', '21'), 'Opnames zonder verslag', (s) => s.wees, '0'],
    ['language', () => row(page, 'Taal van de transcriptie').locator('select').selectOption('en'), 'Taal van de transcriptie', (s) => s.taal[0], 'nl'],
    ['report days', () => typeDays(page, 'Verslagen bewaren', '400'), 'Verslagen bewaren', (s) => s.verslag[0], 'termijn'],
    ['a switch: status line only', () => sw(page, 'Correcties bewaren als trainingsmateriaal').click(), null, (s) => s.schakelaars[2], true],
  ];
  for (const [name, act, title, value, want] of failures) {
    await saved(page, act);
    assert.deepEqual(await status(page), ['fout', 'Niet opgeslagen: De schijf van de Zolk is vol.'], name);
    assert.equal(value(await seen(page)), want, name);
    if (title) {
      const r = row(page, title);
      // The reason stands under the row's title, announced, and the changed field is marked and described by it.
      assert.deepEqual(await r.evaluate((x) => {
        const fout = x.querySelector('.bb-fout');
        const gemarkeerd = [...x.querySelectorAll('[aria-invalid="true"]')];
        return [fout.textContent, fout.getAttribute('role'), gemarkeerd.length,
          gemarkeerd.every((v) => (v.getAttribute('aria-describedby') || '').split(' ').includes(fout.id))];
      }), ['De schijf van de Zolk is vol.', 'alert', 1, true], name);
    }
  }
  assert.equal(posts(sent).length, 4);
  await screenshots(page, 'bewaarbeleid-fout');
  // A check that fails before any request empties the status line.
  await typeDays(page, 'Verslagen bewaren', '0');
  assert.deepEqual([await status(page), (await seen(page)).verslag], [['', ''], ['termijn', '0', 'Vul minstens 1 in.']]);
  assert.deepEqual(posts(sent), []);
});

test('"never" asks first, and choosing days without a term opens the field and saves the term before the choice', async (t) => {
  const { page, sent } = await open(t, { beleid: { audio_retention: 'on_approval' } });
  sent();
  const audio = row(page, 'Audio wissen');
  await audio.locator('select').selectOption('never');
  const ask = dialog(page);
  assert.deepEqual(await ask.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent,
    [...x.querySelectorAll('button')].map((b) => b.textContent), document.activeElement.textContent]),
  ['Audio bewaren', 'Audio nooit automatisch wissen? De opnames blijven dan onbeperkt op de Zolk staan, ook na goedkeuring.',
    ['Annuleren', 'Nooit wissen'], 'Annuleren']);
  await screenshots(page, 'bewaarbeleid-nooit');
  await ask.getByRole('button', { name: 'Annuleren' }).click();
  assert.deepEqual([posts(sent), (await seen(page)).audio], [[], ['on_approval', LANG.approval, false, null, '']]);
  await audio.locator('select').selectOption('never');
  await saved(page, () => dialog(page).getByRole('button', { name: 'Nooit wissen' }).click());
  assert.deepEqual([posts(sent), (await seen(page)).audio], [[{ key: 'audio_retention', value: 'never' }], ['never', LANG.never, true, null, '']]);

  // Days with an empty field: nothing sent, the choice stays, the field opens with its error and the focus.
  await audio.locator('select').selectOption('days');
  assert.deepEqual([posts(sent), (await seen(page)).audio, await page.evaluate(() => document.activeElement.labels[0].textContent)],
    [[], ['never', LANG.never, true, '', 'Vul eerst het aantal dagen in; de instelling wordt dan opgeslagen.'], 'Na hoeveel dagen de audio wordt gewist']);
  // Chromium drops a typed comma; "1e" is text it cannot read, which leaves the value empty.
  for (const [text, error] of [['2.5', 'Vul een geheel aantal dagen in.'], ['1e', 'Vul een geheel aantal dagen in.'], ['0', 'Vul minstens 1 in.'], ['36501', 'Dat is meer dan 100 jaar — vul een kleiner getal in.'],
    ['', 'Vul een aantal dagen in.']]) {
    await typeDays(page, 'Audio wissen', text);
    const shownNow = (await seen(page)).audio;
    assert.deepEqual([shownNow[0], shownNow[3] !== null, shownNow[4]], ['never', true, error], text);
  }
  assert.deepEqual(posts(sent), []);
  await screenshots(page, 'bewaarbeleid-dagen-fout', { fullPage: true, sizes: [{ width: 900, height: 560 }] });
  await saved(page, () => typeDays(page, 'Audio wissen', '30'));
  await eventually(async () => (await seen(page)).audio[0] === 'days', { what: 'the days choice' });
  assert.deepEqual(posts(sent), [{ key: 'audio_retention_days', value: 30 }, { key: 'audio_retention', value: 'days' }]);
  assert.deepEqual([(await seen(page)).audio, await status(page)], [['days', LANG.days30, false, '30', ''], ['ok', 'Instellingen opgeslagen']]);

  // A term already in the field: choosing days saves both under one hold of the slot.
  await saved(page, () => audio.locator('select').selectOption('on_approval'));
  sent();
  await audio.locator('select').selectOption('days');
  // The row is drawn again once both saves are done.
  await eventually(async () => (await seen(page)).audio[1] === LANG.days30, { what: 'days again' });
  assert.deepEqual([posts(sent), await status(page)],
    [[{ key: 'audio_retention_days', value: 30 }, { key: 'audio_retention', value: 'days' }], ['ok', 'Instellingen opgeslagen']]);
});

test('choosing a report term without days opens the field, and the organisation\'s name reaches the brand line', async (t) => {
  const { page, sent } = await open(t, { beleid: {}, blokkades: [], paren: [] });
  assert.deepEqual(await seen(page), {
    naam: 'Zorggroep De Linde', audio: ['on_approval', LANG.approval, false, null, ''], verslag: ['onbeperkt', null, ''], blokkades: null, wees: '0',
    schakelaars: [true, false, false], taal: ['nl', 'Nederlands,Engels'], fw: ['Nog geen trainingsparen bewaard.', true],
  });
  sent();
  await row(page, 'Verslagen bewaren').locator('select').selectOption('termijn');
  assert.deepEqual((await seen(page)).verslag, ['onbeperkt', '', 'Vul het aantal dagen in; de termijn wordt dan opgeslagen.']);
  await saved(page, () => typeDays(page, 'Verslagen bewaren', '3650'));
  assert.deepEqual([posts(sent), (await seen(page)).verslag], [[{ key: 'report_retention_days', value: 3650 }], ['termijn', '3650', '']]);

  const name = page.locator('.bb-tekst');
  const brand = () => page.evaluate(() => [document.querySelector('.merk .sub').textContent, document.querySelector('.pagina-kop .sub').textContent]);
  await name.fill('  Zorggroep   De Linde  Oost ');
  await saved(page, () => name.press('Tab'));
  assert.deepEqual([posts(sent), await name.inputValue(), await brand()], [[{ key: 'organisatie_naam', value: 'Zorggroep De Linde Oost' }],
    'Zorggroep De Linde Oost', ['Beheer · Zorggroep De Linde Oost', 'Afspraken voor iedereen in Zorggroep De Linde Oost.']]);
  // The stored name retyped with other blanks: shown normalised, nothing sent.
  await name.fill(' Zorggroep De  Linde Oost');
  await name.press('Tab');
  assert.deepEqual([posts(sent), await name.inputValue()], [[], 'Zorggroep De Linde Oost']);
  await name.fill('');
  await saved(page, () => name.press('Tab'));
  assert.deepEqual([posts(sent), await brand()], [[{ key: 'organisatie_naam', value: '' }], ['Beheer', 'Afspraken voor iedereen in deze organisatie.']]);
  assert.equal(await name.getAttribute('maxlength'), '120');
});

test('the training material lists metadata only and deletes pair by pair down to the last, or all at once', async (t) => {
  const { page, sent } = await open(t);
  const view = page.getByRole('button', { name: 'Bekijken', exact: true });
  await view.click();
  const d = dialog(page);
  await shown(page, '.bb-fw-lijst');
  const rows = () => d.evaluate((x) => [...x.querySelectorAll('.bb-fw-lijst > li')].map((r) => [...r.querySelectorAll('.titel, .meta, button')]
    .map((n) => n.textContent).join(' | ') || r.textContent));
  const day = (iso) => page.evaluate((v) => new Date(v).toLocaleDateString('nl-NL', { day: 'numeric', month: 'long', year: 'numeric' }), iso);
  assert.deepEqual(await d.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent, document.activeElement.textContent,
    [...x.querySelectorAll('[data-wis]')].map((b) => b.getAttribute('aria-label'))]),
  ['Trainingsmateriaal', 'Gecorrigeerde verslagen die op jullie Zolk bewaard zijn als trainingsmateriaal. Je ziet hier alleen metagegevens, nooit de tekst.',
    'Sluiten', ['Trainingspaar van gesprek #11 wissen', 'Trainingspaar van gesprek #7 wissen']]);
  assert.deepEqual(await rows(page), [`Gesprek #11 | Anna de Vries · ${await day(PAREN[1].ts)} · 12.480 tekens | Wissen`,
    `Gesprek #7 | Anna de Vries · ${await day(PAREN[0].ts)} · 4.210 tekens | Wissen`]);
  await screenshots(page, 'bewaarbeleid-trainingsmateriaal');
  sent();

  await d.getByRole('button', { name: 'Trainingspaar van gesprek #11 wissen' }).click();
  const ask = page.locator('.dialoog-achter').last();
  assert.equal(await ask.locator('.dialoog-tekst').textContent(), 'Het trainingspaar van gesprek #11 definitief wissen?');
  await ask.getByRole('button', { name: 'Wissen', exact: true }).click();
  await eventually(async () => (await rows(page)).length === 1, { what: 'one pair left' });
  assert.deepEqual([await page.evaluate(() => document.activeElement.getAttribute('aria-label')), (await toasts(page)).at(-1)],
    ['Trainingspaar van gesprek #7 wissen', 'Trainingspaar gewist.']);
  await d.getByRole('button', { name: 'Trainingspaar van gesprek #7 wissen' }).click();
  await page.locator('.dialoog-achter').last().getByRole('button', { name: 'Wissen', exact: true }).click();
  await eventually(async () => (await rows(page))[0] === 'Geen trainingsparen bewaard.', { what: 'no pair left' });
  assert.deepEqual([await d.getByRole('button', { name: 'Alles wissen' }).isDisabled(), await page.evaluate(() => document.activeElement.textContent)],
    [true, 'Sluiten']);
  assert.equal(sent((r) => r.method === 'POST').length, 2);
  await d.getByRole('button', { name: 'Sluiten' }).click();
  assert.deepEqual([(await seen(page)).fw, await page.evaluate(() => document.activeElement.textContent)], [['Nog geen trainingsparen bewaard.', true], 'Bekijken']);

  // All at once, on a fresh set of three.
  const { page: p2, sent: sent2 } = await open(t, { paren: [...PAREN, { gesprek: 1, gebruiker: 50, verslag_tekens: 10, ts: '2026-03-05T08:00:00+01:00' }] });
  await p2.getByRole('button', { name: 'Bekijken', exact: true }).click();
  await shown(p2, '.bb-fw-lijst [data-wis]');
  sent2();
  await dialog(p2).getByRole('button', { name: 'Alles wissen' }).click();
  const askAll = p2.locator('.dialoog-achter').last();
  assert.equal(await askAll.locator('.dialoog-tekst').textContent(), 'Alle 3 trainingsparen definitief wissen? Dit kan niet ongedaan worden gemaakt.');
  await askAll.getByRole('button', { name: 'Alles wissen' }).click();
  await eventually(async () => (await toasts(p2)).includes('3 trainingsparen gewist.'), { what: 'the toast' });
  assert.deepEqual([sent2((r) => r.method === 'POST').map((r) => r.path), await p2.evaluate(() => document.activeElement.textContent)],
    [['/api/v1/admin/flywheel/delete_all'], 'Sluiten']);
  await p2.keyboard.press('Escape');
  assert.deepEqual((await seen(p2)).fw, ['Nog geen trainingsparen bewaard.', true]);

  // The pairs cannot be fetched again: a toast and no dialog.
  await suite.zolk.fault({ route: '/api/v1/admin/flywheel', method: 'GET', status: 500, json: { detail: 'Het trainingsmateriaal is niet leesbaar.' } });
  await p2.getByRole('button', { name: 'Bekijken', exact: true }).click();
  await eventually(async () => (await toasts(p2)).includes('Het trainingsmateriaal is niet leesbaar.'), { what: 'the error toast' });
  assert.equal(await p2.locator('.dialoog-achter').count(), 0);
});

test('a policy load that fails shows the error or the not-connected view, and the block count and pairs may fail alone', async (t) => {
  const cases = [
    ['error', { status: 500, json: { detail: 'De database is op slot.' } }, ['Het bewaarbeleid kon niet worden geladen', 'De database is op slot. De instellingen op de Zolk zijn niet aangeraakt.', 'Opnieuw proberen']],
    ['unreachable', { status: 502, text: 'Zolk onbereikbaar' }, ['Geen verbinding met de Zolk', 'Geen verbinding met de Zolk. Wat je hier ziet is de laatst bekende stand.', 'Opnieuw verbinden']],
  ];
  for (const [name, fault, want] of cases) {
    const { page } = await open(t, { prepare: async () => { await suite.zolk.fault({ route: POLICY, method: 'GET', ...fault }); } });
    assert.deepEqual(await page.evaluate(() => {
      const v = document.querySelector('.bb-scherm .toestand');
      return [v.querySelector('h2').textContent, v.querySelector('p').textContent, v.querySelector('button').textContent, document.querySelectorAll('.instelling-groep').length];
    }), [...want, 0], name);
    if (name === 'error') await screenshots(page, 'bewaarbeleid-laadfout');
    await suite.zolk.clearFaults();
    await page.locator('.bb-scherm .toestand button').click();
    await shown(page, '.bb-voet');
  }
  const { page } = await open(t, { prepare: async () => {
    for (const route of ['/api/v1/admin/bewaarblokkades', '/api/v1/admin/flywheel']) await suite.zolk.fault({ route, method: 'GET', status: 500, json: { detail: 'stuk' } });
  } });
  const s = await seen(page);
  assert.deepEqual([s.blokkades, s.fw], [null, ['Nog geen trainingsparen bewaard.', false]]);
});
