// The employees screen in the frame, against zolk-dev through the real gateway: who may be
// deleted or archived, devices counted without the revoked ones, search and archive, adding an
// employee and the pairing that follows, each confirmation with its request, the PIN dialog, and
// the pairing panel on the page clock, beside the list and as a sheet.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled, WIDE } from './harness.mjs';
import { frameKit, shown, withCtx } from './frame-kit.mjs';
import { adminKit, dialog, toasts } from './admin-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = adminKit(suite);
afterEach(() => suite.zolk.clearFaults());

const ANNA = 21;
const EMILE = 22;
const PETER = 23;
const TEAM = {
  gebruikers: [
    { id: ANNA, rol: 'medewerker', naam: 'Anna de Vries' },
    { id: EMILE, rol: 'medewerker', naam: 'Émile <b>Dubois</b>' },
    { id: PETER, rol: 'medewerker', naam: 'Peter de Boer', actief: false },
  ],
  apparaten: [
    { gebruiker: ANNA, naam: 'Laptop van Anna', platform: 'windows', dagen_terug: 0, tijd: '00:01' },
    { gebruiker: ANNA, naam: '', platform: '', dagen_terug: 1, tijd: '12:00' },
    { gebruiker: ANNA, naam: 'Oude laptop', platform: 'linux', ingetrokken: true },
    { gebruiker: PETER, naam: 'Laptop van Peter', ingetrokken: true },
  ],
  conversations: [{ owner: ANNA }, { owner: ANNA }, { owner: ANNA }, { owner: PETER }, { owner: PETER }],
};
const SCREEN = { until: '.mw-rij, .mw-leeg', permissions: ['clipboard-read', 'clipboard-write'] };
const open = (t, options = {}) => kit.open(t, 'medewerkers', { data: TEAM, ...SCREEN, ...options });

const row = (page, name) => page.locator('.mw-rij', { has: page.locator('.mw-naam', { hasText: name }) });
async function expand(page, name) {
  await row(page, name).locator('.mw-kop').click();
  await row(page, name).locator('.mw-detail').waitFor();
}
// What the list shows: per row the name, its chip, the role line and the devices text.
const rows = (page) => page.evaluate(() => [...document.querySelectorAll('.mw-rij')].map((r) => [
  r.querySelector('.mw-naam > span').textContent, r.querySelector('.chip')?.textContent ?? '', r.querySelector('.mw-rol').textContent,
  r.querySelector('.mw-apparaten').textContent]));
const detailOf = (page, name) => row(page, name).evaluate((r) => ({
  devices: [...r.querySelectorAll('.apparaat-rij')].map((d) => d.querySelector('.groei').innerText.replace(/\s+/g, ' ').trim()),
  actions: [...r.querySelectorAll('.mw-acties > *')].map((a) => a.textContent.trim()),
  note: r.querySelector('.mw-detail > p')?.textContent ?? null,
}));
// Renders the current route again, as the frame does after a change.
const again = (page) => page.evaluate(() => window.dispatchEvent(new HashChangeEvent('hashchange')));
// Runs `act()` and waits until the list was drawn anew.
async function redrawn(page, act) {
  await page.evaluate(() => { document.querySelector('.mw-lijst').dataset.oud = '1'; });
  await act();
  await shown(page, '.mw-lijst:not([data-oud])');
}
const clearToasts = (page) => page.evaluate(() => document.querySelector('.toasts')?.replaceChildren());
const emptyState = (page) => page.evaluate(() => [...document.querySelectorAll('.mw-leeg h2, .mw-leeg p')].map((e) => e.textContent));

test('the list shows who is who and what each may do; the own row and the only administrator are protected', async (t) => {
  const { page } = await open(t);
  assert.deepEqual(await rows(page), [
    ['Anna de Vries', '', 'Medewerker', '2 apparaten'],
    ['Bea Bakker', 'jij', 'Beheerder', '1 apparaat'],
    ['Émile <b>Dubois</b>', '', 'Medewerker', '0 apparaten'],
  ]);
  assert.equal(await page.locator('.mw-naam b').count(), 0, 'a name went in as markup');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('h1').textContent, document.querySelector('.pagina-kop .sub').textContent,
    [...document.querySelectorAll('.tabel-kop span')].map((s) => s.textContent), document.querySelector('.mw-archief').textContent]),
  ['Medewerkers', 'Beheer wie een apparaat mag koppelen.', ['Medewerker', 'Apparaten'], 'Gearchiveerde medewerkers bekijken']);
  for (const name of ['Anna de Vries', 'Bea Bakker', 'Émile']) await expand(page, name);
  assert.deepEqual(await detailOf(page, 'Anna de Vries'), {
    devices: ['Laptop van Anna · windows Laatst gezien vandaag', 'Apparaat Laatst gezien gisteren'],
    actions: ['Apparaat koppelen', 'Pincode', 'Archiveren'], note: null,
  });
  assert.deepEqual((await detailOf(page, 'Bea Bakker')).actions, ['Apparaat koppelen', 'Pincode']);
  assert.deepEqual(await detailOf(page, 'Émile'), { devices: [], actions: ['Apparaat koppelen', 'Pincode', 'Verwijderen'], note: 'Nog geen gekoppeld apparaat.' });
  assert.equal(await row(page, 'Anna de Vries').locator('.mw-kop').getAttribute('aria-expanded'), 'true');
  await screenshots(page, 'medewerkers', { fullPage: true });

  await page.click('.mw-archief');
  assert.deepEqual(await rows(page), [['Peter de Boer', '', 'Medewerker · gearchiveerd', '0 apparaten']]);
  await expand(page, 'Peter de Boer');
  assert.deepEqual(await detailOf(page, 'Peter de Boer'), { devices: [], actions: ['Heractiveren', '2 gesprek(ken) bewaard'], note: null });
  assert.equal(await page.textContent('.mw-archief'), 'Actieve medewerkers bekijken');
  await screenshots(page, 'medewerkers-archief');

  // The last active administrator is protected though it is someone else; a second one lifts that.
  const list = (admins) => [
    ...admins.map(([id, name, active = true]) => ({ id, name, role: 'beheerder', active, conversations: 0, devices: [] })),
    { id: 40, name: 'Kees', role: 'medewerker', active: true, conversations: 2, devices: [] },
  ];
  const cases = [
    ['the only active administrator', list([[30, 'Lotte Smit'], [31, 'Oud', false]]), { 'Lotte Smit': [], Kees: ['Archiveren'] }],
    ['two active administrators', list([[30, 'Lotte Smit'], [31, 'Mark']]), { 'Lotte Smit': ['Verwijderen'], Mark: ['Verwijderen'], Kees: ['Archiveren'] }],
  ];
  for (const [name, answer, want] of cases) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: '/api/v1/admin/users', method: 'GET', json: answer });
    await redrawn(page, () => again(page));
    const got = {};
    for (const who of Object.keys(want)) {
      await expand(page, who);
      got[who] = (await detailOf(page, who)).actions.filter((a) => a === 'Verwijderen' || a === 'Archiveren');
    }
    assert.deepEqual(got, want, name);
  }
});

test('the search looks for the name in any case, without folding accents, and each empty list says why', async (t) => {
  const { page } = await open(t);
  const names = async () => (await rows(page)).map((r) => r[0]);
  const cases = [
    ['ANNA', ['Anna de Vries']], ['  DE  ', ['Anna de Vries']], ['xyz', []], ['émile', ['Émile <b>Dubois</b>']], ['emile', []], ['', null],
  ];
  for (const [query, want] of cases) {
    await page.fill('#mw-zoek', query);
    if (want === null) assert.equal((await names()).length, 3, 'clearing the search restores the list');
    else if (want.length) assert.deepEqual(await names(), want, query);
    else assert.deepEqual(await emptyState(page), ['Geen medewerker gevonden', 'Probeer een andere naam.'], query);
  }
  await page.fill('#mw-zoek', 'zzz');
  await page.click('.zoekveld button');
  assert.deepEqual([(await names()).length, await page.inputValue('#mw-zoek'), await page.evaluate(() => document.activeElement.id)], [3, '', 'mw-zoek']);
  await page.fill('#mw-zoek', 'Anna');
  await page.click('.mw-archief');
  assert.deepEqual(await emptyState(page), ['Geen gearchiveerde medewerkers']);

  const { page: alone } = await kit.open(t, 'medewerkers', { ...SCREEN });
  await alone.click('.mw-archief');
  await alone.click('.mw-archief');
  await suite.zolk.fault({ route: '/api/v1/admin/users', method: 'GET', json: [] });
  await again(alone);
  await eventually(async () => (await emptyState(alone))[0] === 'Nog geen medewerkers');
  assert.deepEqual(await emptyState(alone), ['Nog geen medewerkers', 'Voeg de eerste medewerker toe en geef een koppelbericht voor het apparaat.']);
});

test('adding an employee checks the name, then opens the new row and asks a pairing code for it', async (t) => {
  const { page, sent } = await open(t, { clock: true });
  sent();
  await page.click('.mw-toevoegen');
  const d = dialog(page);
  assert.deepEqual(await d.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('input[type=text]').placeholder,
    x.querySelector('input[type=text]').maxLength, x.querySelector('legend').textContent, x.querySelector('input:checked').value,
    x.querySelector('.rol-keuze + .hulp').textContent, document.activeElement === x.querySelector('input[type=text]')]),
  ['Medewerker toevoegen', 'Bijv. Sanne Jansen', 80, 'Rol', 'medewerker', 'Neemt gesprekken op en kijkt de eigen verslagen na.', true]);
  await d.getByRole('button', { name: 'Toevoegen' }).click();
  assert.equal(await d.locator('.veld-fout').textContent(), 'Vul een naam in.');
  await d.getByLabel('Naam').fill('   ');
  await d.getByRole('button', { name: 'Toevoegen' }).click();
  assert.equal(await d.locator('.veld-fout').textContent(), 'Vul een naam in.');
  await d.getByLabel('Beheerder').check();
  assert.equal(await d.locator('.rol-keuze + .hulp').textContent(),
    'Beheert medewerkers, sjablonen en instellingen — ziet nooit de inhoud van andermans verslagen.');
  await d.getByLabel('Naam').fill('  Karin Mol ');
  await screenshots(page, 'medewerkers-toevoegen');
  assert.deepEqual(sent(), [], 'a refused name was sent');
  await d.getByRole('button', { name: 'Toevoegen' }).click();

  await page.locator('.koppelpaneel').waitFor();
  const userId = Number(await row(page, 'Karin Mol').getAttribute('data-id'));
  assert.deepEqual(sent().map((c) => [c.method, c.path, c.body]), [
    ['POST', '/api/v1/admin/users', { name: 'Karin Mol', role: 'beheerder' }],
    ['GET', '/api/v1/admin/users', undefined],
    ['POST', '/api/v1/pair/start', { user_id: userId }],
    ['GET', '/api/v1/admin/verbinding', undefined],
  ]);
  assert.deepEqual(await toasts(page), ['Karin Mol is toegevoegd.']);
  assert.equal(await row(page, 'Karin Mol').getAttribute('class'), 'mw-rij open gekozen');
  assert.equal(await page.textContent('.koppelpaneel .bron-kop p'), 'Voor Karin Mol');
});

test('the options of a navigation open the add dialog or a pairing at the first drawing only', async (t) => {
  const frame = frameKit(suite);
  const { page } = await frame(t, { rol: 'beheerder', naam: 'Bea Bakker', hash: '#/beheer/overzicht', real: ['admin/employees'] });
  await suite.zolk.fixture({ gebruikers: [{ id: kit.me(), rol: 'beheerder', naam: 'Bea Bakker' }, ...TEAM.gebruikers] });
  await withCtx(page, (ctx) => ctx.ga('medewerkers', { nieuw: true }));
  await dialog(page).getByRole('heading', { name: 'Medewerker toevoegen' }).waitFor();
  await page.keyboard.press('Escape');
  await withCtx(page, (ctx) => ctx.ga('overzicht'));
  await shown(page, '.proef-scherm');
  await withCtx(page, (ctx, id) => ctx.ga('medewerkers', { koppel: id }), ANNA);
  await page.locator('.koppelpaneel').waitFor();
  assert.deepEqual([await row(page, 'Anna de Vries').getAttribute('class'), await page.textContent('.koppelpaneel .bron-kop p')],
    ['mw-rij open gekozen', 'Voor Anna de Vries']);
  // A re-render carries no options.
  await page.click('.koppelpaneel [data-sluit-paneel]');
  await redrawn(page, () => again(page));
  await settled(page);
  assert.deepEqual([await page.locator('.koppelpaneel').count(), await page.locator('.mw-rij.open').count()], [0, 0]);
});

test('each confirmation says what it does, sends its request only when confirmed and tells the outcome', async (t) => {
  const { page, sent } = await open(t);
  const cases = [
    { name: 'revoke', who: 'Anna de Vries', button: (r) => r.locator('.apparaat-rij').first().getByRole('button', { name: 'Intrekken' }),
      title: 'Apparaat intrekken', ok: 'Intrekken', danger: true,
      text: 'Het apparaat "Laptop van Anna" van Anna de Vries intrekken? Dat apparaat kan daarna niets meer versturen of ophalen; opnieuw koppelen kan met een nieuw koppelbericht.',
      path: /^\/api\/v1\/admin\/devices\/\d+\/revoke$/, toast: 'Apparaat ingetrokken.', shot: 'medewerkers-intrekken' },
    { name: 'archive', who: 'Anna de Vries', button: (r) => r.getByRole('button', { name: 'Archiveren' }), title: null, ok: 'Archiveren', danger: false,
      text: 'Anna de Vries heeft 3 gesprek(ken) die bewaard blijven. De medewerker verdwijnt uit de actieve lijst en de apparaten worden losgekoppeld.',
      path: `/api/v1/admin/users/${ANNA}/deactivate`, toast: 'Medewerker gearchiveerd.', shot: 'medewerkers-archiveren' },
    { name: 'delete', who: 'Émile', button: (r) => r.getByRole('button', { name: 'Verwijderen' }), title: null, ok: 'Verwijderen', danger: true,
      text: 'Émile <b>Dubois</b> definitief verwijderen? Dit kan niet ongedaan worden gemaakt.',
      path: `/api/v1/admin/users/${EMILE}/delete`, toast: 'Medewerker verwijderd.', shot: 'medewerkers-verwijderen' },
  ];
  for (const c of cases) {
    await expand(page, c.who);
    const button = c.button(row(page, c.who));
    sent();
    await button.click();
    const d = dialog(page);
    assert.deepEqual(await d.evaluate((x) => [x.querySelector('h2')?.textContent ?? null, x.querySelector('.dialoog-tekst').textContent,
      [...x.querySelectorAll('button')].map((b) => b.textContent), document.activeElement.textContent]),
    [c.title, c.text, ['Annuleren', c.ok], c.danger ? 'Annuleren' : c.ok], c.name);
    await screenshots(page, c.shot);
    await d.getByRole('button', { name: 'Annuleren' }).click();
    assert.deepEqual(sent(), [], `${c.name}: cancelled, yet sent`);
    await button.click();
    await redrawn(page, () => dialog(page).getByRole('button', { name: c.ok }).click());
    assert.ok((await toasts(page)).includes(c.toast), c.toast);
    const [request] = sent((r) => r.method === 'POST');
    assert.ok(typeof c.path === 'string' ? request.path === c.path : c.path.test(request.path), `${c.name}: ${request.path}`);
  }
  // After the re-renders: the revoked device is gone, Anna is archived, Émile deleted.
  assert.deepEqual(await rows(page), [['Bea Bakker', 'jij', 'Beheerder', '1 apparaat']]);
  await page.click('.mw-archief');
  await expand(page, 'Anna de Vries');
  sent();
  await redrawn(page, () => row(page, 'Anna de Vries').getByRole('button', { name: 'Heractiveren' }).click());
  assert.ok((await toasts(page)).includes('Medewerker geheractiveerd.'));
  assert.deepEqual(sent().map((r) => r.path), [`/api/v1/admin/users/${ANNA}/reactivate`, '/api/v1/admin/users']);

  // A refusal of the Zolk is told in its own words and changes nothing on the page.
  await expand(page, 'Anna de Vries');
  await suite.zolk.fault({ route: '/api/v1/admin/users/{id}/deactivate', status: 409, json: { detail: 'Dat mag nu even niet.' } });
  await row(page, 'Anna de Vries').getByRole('button', { name: 'Archiveren' }).click();
  await dialog(page).getByRole('button', { name: 'Archiveren' }).click();
  await eventually(async () => (await toasts(page)).includes('Dat mag nu even niet.'));
  assert.equal(await page.locator('.toast.fout').last().textContent(), 'Dat mag nu even niet.');
  assert.equal(await row(page, 'Anna de Vries').getAttribute('class'), 'mw-rij open');
});

test('the PIN dialog sets and clears a PIN, keeps a refusal in its error line, and tells the lock about one\'s own', async (t) => {
  const { page, sent } = await open(t, { data: { ...TEAM, organisatie: { pin_vereist: true } } });
  const lock = () => page.evaluate(async () => (await import('/components/lock.js')).pinVergrendelingActief());
  assert.equal(await lock(), false);
  await expand(page, 'Anna de Vries');
  await row(page, 'Anna de Vries').getByRole('button', { name: 'Pincode' }).click();
  const d = dialog(page);
  const field = d.getByLabel('Nieuwe pincode');
  assert.deepEqual(await d.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('input').type, x.querySelector('input').maxLength,
    x.querySelector('input').autocomplete, [...x.querySelectorAll('.dialoog-knoppen button')].map((b) => b.textContent)]),
  ['Pincode voor Anna de Vries', 'password', 6, 'off', ['Pincode wissen', 'Annuleren', 'Instellen']]);
  sent();
  for (const wrong of ['123', '12a4', '']) {
    await field.fill(wrong);
    await d.getByRole('button', { name: 'Instellen' }).click();
    assert.equal(await d.locator('.veld-fout').textContent(), 'Een pincode bestaat uit 4 tot 6 cijfers.', wrong);
  }
  assert.deepEqual(sent(), []);
  await field.fill(' 4829 ');
  await screenshots(page, 'medewerkers-pincode');
  await suite.zolk.fault({ route: '/api/v1/admin/users/pin', status: 400, json: { detail: 'De Zolk wil deze pincode niet.' }, times: 1 });
  await d.getByRole('button', { name: 'Instellen' }).click();
  await d.locator('.veld-fout', { hasText: 'De Zolk wil deze pincode niet.' }).waitFor();
  await d.getByRole('button', { name: 'Instellen' }).click();
  await eventually(async () => (await toasts(page)).includes('Pincode ingesteld voor Anna de Vries.'));
  assert.equal(await page.locator('.dialoog-achter').count(), 0);
  assert.deepEqual(sent().map((r) => r.body), [{ user_id: ANNA, pin: '4829' }, { user_id: ANNA, pin: '4829' }]);

  await row(page, 'Anna de Vries').getByRole('button', { name: 'Pincode' }).click();
  await dialog(page).getByRole('button', { name: 'Pincode wissen' }).click();
  const ask = dialog(page);
  await screenshots(page, 'medewerkers-pincode-wissen');
  assert.deepEqual(await ask.evaluate((x) => [x.querySelector('.dialoog-tekst').textContent, document.activeElement.textContent]),
    ['De pincode van Anna de Vries wissen? Zonder pincode kan Anna de Vries het scherm niet vergrendelen zolang jullie organisatie er een vraagt.', 'Annuleren']);
  await ask.getByRole('button', { name: 'Wissen' }).click();
  await eventually(async () => (await toasts(page)).includes('Pincode gewist.'));
  assert.deepEqual(sent().map((r) => r.body), [{ user_id: ANNA, pin: null }]);
  assert.equal(await lock(), false, 'another\'s PIN changed one\'s own lock');

  // One's own PIN: the lock knows at once, and the screen is drawn again.
  for (const [action, want] of [['set', true], ['clear', false]]) {
    await expand(page, 'Bea Bakker');
    await row(page, 'Bea Bakker').getByRole('button', { name: 'Pincode' }).click();
    if (action === 'set') {
      await dialog(page).getByLabel('Nieuwe pincode').fill('246810');
      await dialog(page).getByRole('button', { name: 'Instellen' }).click();
    } else {
      await dialog(page).getByRole('button', { name: 'Pincode wissen' }).click();
      await dialog(page).getByRole('button', { name: 'Wissen' }).click();
    }
    await eventually(async () => (await lock()) === want, { what: `the lock after ${action}` });
    await shown(page, '.mw-lijst:not(:has(.mw-rij.open))');
  }
  await expand(page, 'Bea Bakker');
  await row(page, 'Bea Bakker').getByRole('button', { name: 'Pincode' }).click();
  await dialog(page).getByLabel('Nieuwe pincode').fill('1111');
  await page.keyboard.press('Escape');
  assert.deepEqual([await page.locator('.dialoog-achter').count(), await lock()], [0, false]);
});

// The pairing panel ---------------------------------------------------------------------------

const message = (page, fields) => page.evaluate(async (f) => (await import('/koppelbericht.js')).koppelberichtTekst(f), fields);
const clipboard = (page) => page.evaluate(() => navigator.clipboard.readText());
const clock = (page) => page.textContent('.koppelpaneel .klok span');

test('the panel beside the list shows the code, counts down every second and copies the whole message', async (t) => {
  const { page } = await open(t, { clock: true });
  await expand(page, 'Anna de Vries');
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/v1/pair/start'));
  await row(page, 'Anna de Vries').getByRole('button', { name: 'Apparaat koppelen' }).dblclick();
  const code = (await (await answer).json());
  await page.locator('.koppelpaneel').waitFor();
  await settled(page);
  const starts = (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/pair/start');
  assert.equal(starts.length, 1, 'a double click made two codes');
  const grouped = `${code.code.slice(0, 3)} ${code.code.slice(3)}`;
  assert.deepEqual(await page.evaluate(() => {
    const p = document.querySelector('.beheer-zijpaneel .koppelpaneel');
    return [p.querySelector('h2').textContent, p.querySelector('.bron-kop p').textContent, p.querySelector('.koppelcode').textContent,
      p.querySelector('.koppelcode').getAttribute('aria-label'), document.activeElement.textContent,
      [...p.querySelectorAll('.tech-lijst dt, .tech-lijst dd')].map((x) => x.textContent),
      [...p.querySelectorAll('.stappen-lijst li')].map((li) => [li.querySelector('strong').textContent, li.querySelector('span').textContent]),
      p.querySelector('.melding p').textContent, document.querySelector('.mw-rij.gekozen .mw-naam').textContent];
  }), ['Nieuw apparaat koppelen', 'Voor Anna de Vries', grouped, `Koppelcode ${grouped}`, 'Kopieer koppelbericht',
    ['Adres in de praktijk', suite.zolk.url, 'Controlegetal', suite.zolk.checkNumber],
    [['Kopieer het bericht', 'Kopieer het volledige koppelbericht.'],
      ['Deel het met Anna', 'Stuur het bericht via een veilige weg, bijvoorbeeld persoonlijk of via jullie interne chat.'],
      ['Anna plakt het in de app', 'In de Tolmare-app op het nieuwe apparaat, daarna rondt Anna de koppeling af.']],
    'Ook voor een apparaat buiten kantoor zodra toegang van buiten is ingesteld (Verbinding).', 'Anna de Vries']);
  assert.equal(code.expires_min, 10);
  assert.equal(await clock(page), 'Nog 10:00 geldig');
  await page.clock.runFor(1000);
  assert.equal(await clock(page), 'Nog 09:59 geldig');
  await page.click('.koppelpaneel details summary');
  await screenshots(page, 'medewerkers-koppelpaneel', { sizes: [WIDE] });

  const base = { naam: 'Anna de Vries', adres: suite.zolk.url, adresOpAfstand: '', code: code.code, controlegetal: code.controlegetal };
  for (const [runTo, minutes] of [[0, 10], [599 - 90, 2], [70, 1]]) {
    await page.clock.runFor(runTo * 1000);
    await clearToasts(page);
    await page.click('[data-kopieer]');
    await eventually(async () => (await toasts(page)).includes('Koppelbericht gekopieerd — deel het met Anna.'));
    assert.equal(await clipboard(page), await message(page, { ...base, geldigMin: minutes }), `${minutes} minutes`);
  }
  assert.equal(await clock(page), 'Nog 00:20 geldig');
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('nee')); });
  await page.click('[data-kopieer]');
  await eventually(async () => (await toasts(page)).includes('Kopiëren lukte niet.'));

  await page.clock.runFor(20000);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.koppelpaneel .klok').className, document.querySelector('.koppelpaneel .klok span').textContent,
    document.querySelector('.koppelpaneel [role=status]').textContent, document.querySelector('[data-kopieer]').disabled]),
  ['klok verlopen', 'Deze code is verlopen — maak een nieuwe.', 'De koppelcode is verlopen — maak een nieuwe.', true]);
  await screenshots(page, 'medewerkers-koppelpaneel-verlopen', { sizes: [WIDE] });

  await page.click('[data-sluit-paneel]');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.beheer-zijpaneel').hidden, document.querySelectorAll('.mw-rij.gekozen').length,
    document.activeElement.textContent]), [true, 0, 'Apparaat koppelen']);
});

test('below 1200 px the panel is a sheet; the remote address, a missing check number and a failing connection answer', async (t) => {
  const { page } = await open(t, { clock: true, viewport: { width: 1199, height: 800 }, data: { ...TEAM, organisatie: { relay_url: 'https://linde.relay.example' } } });
  await expand(page, 'Anna de Vries');
  const koppel = row(page, 'Anna de Vries').getByRole('button', { name: 'Apparaat koppelen' });
  const cases = [
    { name: 'with a remote address', fault: null, remote: 'https://linde.relay.example', address: suite.zolk.url, check: suite.zolk.checkNumber },
    { name: 'without a check number', fault: { route: '/api/v1/pair/start', json: { code: 4213, expires_min: 0 } },
      remote: 'https://linde.relay.example', address: suite.zolk.url, check: '', code: '004213' },
    { name: 'the connection answer failing', fault: { route: '/api/v1/admin/verbinding', status: 500 },
      remote: '', address: 'https://zolk.local:8443', check: suite.zolk.checkNumber },
  ];
  for (const c of cases) {
    await suite.zolk.clearFaults();
    if (c.fault) await suite.zolk.fault(c.fault);
    const answer = page.waitForResponse((r) => r.url().endsWith('/api/v1/pair/start'));
    await koppel.click();
    const code = c.code || (await (await answer).json()).code;
    await page.locator('.blad .koppelpaneel').waitFor();
    await settled(page);
    assert.deepEqual(await page.evaluate(() => {
      const blad = document.querySelector('.blad');
      return [blad.getAttribute('aria-label'), blad.querySelector('[data-blad-sluit]').textContent, !!blad.querySelector('[data-sluit-paneel]'),
        document.querySelector('.beheer-zijpaneel').hidden, document.querySelectorAll('.mw-rij.gekozen').length,
        document.querySelector('.koppelpaneel .klok span').textContent,
        [...blad.querySelectorAll('.tech-lijst dt, .tech-lijst dd')].map((x) => x.textContent), blad.querySelector('.melding p').textContent];
    }), ['Nieuw apparaat koppelen', 'Sluiten', false, true, 0, 'Nog 10:00 geldig', [
      'Adres in de praktijk', c.address, ...(c.remote ? ['Adres op afstand', c.remote] : []), 'Controlegetal',
      c.check || 'Niet beschikbaar — de desktop-app kan dan niet koppelen. Vraag je Tolmare-beheerder om hulp.'],
    c.remote ? 'Ook voor een apparaat buiten kantoor.' : 'Ook voor een apparaat buiten kantoor zodra toegang van buiten is ingesteld (Verbinding).'], c.name);
    await clearToasts(page);
    await page.click('[data-kopieer]');
    await eventually(async () => (await toasts(page)).some((x) => x.startsWith('Koppelbericht gekopieerd')));
    assert.equal(await clipboard(page), await message(page, {
      naam: 'Anna de Vries', adres: c.address, adresOpAfstand: c.remote, code, controlegetal: c.check, geldigMin: 10,
    }), c.name);
    if (c.name === 'with a remote address') await screenshots(page, 'medewerkers-koppelblad', { sizes: [{ width: 1100, height: 800 }, { width: 900, height: 560 }] });
    await page.click('.blad [data-blad-sluit]');
    assert.equal(await page.locator('.blad').count(), 0);
  }
  // A failed request shows why and opens nothing.
  await suite.zolk.clearFaults();
  await suite.zolk.fault({ route: '/api/v1/pair/start', status: 409, json: { detail: 'Deze medewerker is gearchiveerd; heractiveer de medewerker eerst.' } });
  await koppel.click();
  await eventually(async () => (await toasts(page)).includes('Deze medewerker is gearchiveerd; heractiveer de medewerker eerst.'));
  assert.equal(await page.locator('.koppelpaneel').count(), 0);
  await suite.zolk.clearFaults();
  await koppel.click();
  await page.locator('.blad .koppelpaneel').waitFor();
});
