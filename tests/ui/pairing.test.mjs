// The pairing wizard on the real entry page of an unpaired device, with a scripted `pair`:
// pasting and checking the message, what step 2 shows and adds, the manual form, what `pair`
// is sent, its refusals, the revoked notice, the clipboard, the focus at each step, and the
// start of the application through zolk-dev after "Aan de slag".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots } from './harness.mjs';
import { frameKit, shown } from './frame-kit.mjs';
import { koppelberichtTekst } from '../../ui/koppelbericht.js';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);

const GETAL = 'A1B2C-3D4E5-F6A7B-8C9D0';
const BERICHT = koppelberichtTekst({ naam: 'Anna de Vries', adres: 'https://zolk.praktijk.nl:8443', code: '482913', controlegetal: GETAL });
const BEIDE = koppelberichtTekst({
  naam: 'Anna de Vries', adres: 'https://zolk.praktijk.nl:8443', adresOpAfstand: 'https://relay.zorg.nl/z/42', code: '482913', controlegetal: GETAL,
});
const ALLEEN_CODE = 'Koppel je apparaat aan Tolmare (Anna de Vries):\n3. Koppelcode: 482 913 (nog 10 minuten geldig)';
const GELUKT = { user_id: 7, base_url: 'https://zolk.praktijk.nl:8443', device_name: 'Laptop van Anna', route: 'LAN' };

const FOUT = {
  onherkend: 'Dit lijkt geen koppelbericht. Plak het volledige bericht van je beheerder, of vul de gegevens handmatig in.',
  klembord: 'Plak het bericht met Ctrl+V.',
  adres: 'Vul het adres van de organisatie in.',
  code: 'De koppelcode bestaat uit 6 cijfers.',
  getalLeeg: 'Vul het controlegetal in dat naast de koppelcode staat.',
  getal: 'Het controlegetal bestaat uit 20 tekens in vier groepjes (cijfers en letters A–F). Toont de Zolk er maar 12? Werk dan eerst de Zolk bij.',
};

const wizard = (t, options = {}) => frame(t, {
  real: ['pairing'], until: '.koppel-scherm', ...options, bridge: { is_paired: false, pair: GELUKT, ...options.bridge },
});

// What has the focus: its accessible name, label or text.
const focus = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  return (a.getAttribute('aria-label') || (a.labels && a.labels[0] && a.labels[0].textContent) || a.textContent).trim();
});
// The step list: what each circle shows (its number, or "check"), the step and its state.
const steps = (page) => page.$$eval('.koppel-stappen .stap', (list) => list.map((s) => {
  const bol = s.querySelector('.bol');
  const mark = s.classList.contains('klaar') ? 'klaar' : s.getAttribute('aria-current') === 'step' ? 'huidig' : 'open';
  return `${bol.querySelector('svg') ? 'check' : bol.textContent.trim()} ${s.lastElementChild.textContent} ${mark}`;
}));
// The visible field errors by label.
const fieldErrors = (page) => page.$$eval('.koppel-midden .veld', (list) => Object.fromEntries(list
  .map((v) => [v.querySelector('label').textContent, v.querySelector('.veld-fout').hidden ? '' : v.querySelector('.veld-fout').textContent])
  .filter(([, f]) => f)));
const midden = (page) => page.$eval('.koppel-midden', (m) => ({
  welkom: m.querySelector('.welkom').textContent, titel: m.querySelector('h1').textContent, intro: m.querySelector('.intro').textContent,
}));
const button = (page, name) => page.getByRole('button', { name, exact: true });

async function toStep2(page, tekst) {
  await page.getByLabel('Koppelbericht').fill(tekst);
  await button(page, 'Bericht controleren').click();
  await shown(page, '.gegevens');
}

test('step 1 checks the pasted text: the button follows the field, an unknown text is refused and typing clears the error', async (t) => {
  const { page, bridge } = await wizard(t);
  assert.equal(await focus(page), 'Koppelbericht');
  assert.deepEqual(await steps(page), ['1 Bericht plakken huidig', '2 Verbinden open', '3 Aan de slag open']);
  assert.deepEqual(await midden(page), { welkom: 'Welkom bij Tolmare', titel: 'Verbind met je organisatie.',
    intro: 'Je beheerder heeft je een koppelbericht gegeven. Plak het hieronder om te beginnen.' });
  assert.deepEqual(await page.$eval('textarea', (a) => [a.rows, a.autocomplete, a.spellcheck, a.placeholder]),
    [8, 'off', false, 'Plak hier het volledige bericht van je beheerder…']);
  const controleer = button(page, 'Bericht controleren');
  assert.equal(await controleer.isDisabled(), true);
  await page.getByLabel('Koppelbericht').fill('  \n ');
  assert.equal(await controleer.isDisabled(), true);
  await screenshots(page, 'stap-1');

  await page.getByLabel('Koppelbericht').fill('Hoi, je code is 123 456');
  await controleer.click();
  assert.deepEqual(await fieldErrors(page), { Koppelbericht: FOUT.onherkend });
  assert.equal(await focus(page), 'Koppelbericht');
  await screenshots(page, 'stap-1-onherkend');
  await page.getByLabel('Koppelbericht').press('End');
  await page.keyboard.type('!');
  assert.deepEqual(await fieldErrors(page), {});
  assert.equal(await page.getByLabel('Koppelbericht').inputValue(), 'Hoi, je code is 123 456!');

  // The help sheet, from the top bar and from the side column.
  for (const opener of [page.locator('.koppel-kop .kop-hulp'), page.locator('.koppel-zij .link-knop')]) {
    await opener.click();
    await shown(page, '.blad .hulp-inhoud');
    assert.equal(await page.$eval('.blad', (b) => [b.getAttribute('aria-label'), b.querySelector('h2').textContent, b.querySelectorAll('ol li').length].join(' | ')),
      'Hulp bij koppelen | Zo koppel je dit apparaat | 3');
    await screenshots(page, 'hulp');
    await button(page, 'Terug naar koppelen').click();
    await eventually(() => page.evaluate(() => !document.querySelector('.blad')), { what: 'the sheet closed' });
  }
  assert.deepEqual(bridge.argsOf('pair'), []);
});

test('step 2 shows what was received, adds fields only for what is missing and starts the focus there', async (t) => {
  const { page } = await wizard(t);
  const rows = () => page.$$eval('.gegevens-rij', (list) => list.map((r) => [
    r.querySelector('.groei > span').textContent, r.classList.contains('ontbreekt') ? 'ontbreekt' : 'aanwezig',
    r.querySelector('.gegevens-waarde').textContent, r.querySelector('.gegevens-sub') ? r.querySelector('.gegevens-sub').textContent : '',
  ]));
  const added = () => page.$$eval('.koppel-form .veld label', (list) => list.map((l) => l.textContent));
  const cases = [
    [BERICHT, [
      ['Adres van de organisatie', 'aanwezig', 'Herkend', 'https://zolk.praktijk.nl:8443'],
      ['Persoonlijke koppelcode', 'aanwezig', '6 cijfers', ''],
      ['Controlegetal voor veilige koppeling', 'aanwezig', 'Aanwezig', '']], [], 'Verbinden',
    'Je koppelbericht is herkend. Verbind om op dit apparaat aan de slag te gaan.', 'stap-2'],
    [BEIDE, [
      ['Adres van de organisatie', 'aanwezig', 'In de praktijk en op afstand', 'https://zolk.praktijk.nl:8443 · https://relay.zorg.nl/z/42'],
      ['Persoonlijke koppelcode', 'aanwezig', '6 cijfers', ''],
      ['Controlegetal voor veilige koppeling', 'aanwezig', 'Aanwezig', '']], [], 'Verbinden',
    'Je koppelbericht is herkend. Verbind om op dit apparaat aan de slag te gaan.', null],
    [ALLEEN_CODE, [
      ['Adres van de organisatie', 'ontbreekt', 'Ontbreekt', ''],
      ['Persoonlijke koppelcode', 'aanwezig', '6 cijfers', ''],
      ['Controlegetal voor veilige koppeling', 'ontbreekt', 'Ontbreekt', '']],
    ['Adres van de organisatie', 'Controlegetal voor veilige koppeling'], 'Adres van de organisatie',
    'Je koppelbericht is herkend, maar niet alles staat erin. Vul aan wat ontbreekt en verbind.', 'stap-2-aanvullen'],
    [`${GETAL}\nhttps://zolk.local`, [
      ['Adres van de organisatie', 'aanwezig', 'Herkend', 'https://zolk.local'],
      ['Persoonlijke koppelcode', 'ontbreekt', 'Ontbreekt', ''],
      ['Controlegetal voor veilige koppeling', 'aanwezig', 'Aanwezig', '']],
    ['Persoonlijke koppelcode'], 'Persoonlijke koppelcode',
    'Je koppelbericht is herkend, maar niet alles staat erin. Vul aan wat ontbreekt en verbind.', null],
  ];
  for (const [tekst, wantRows, wantAdded, wantFocus, intro, shot] of cases) {
    await toStep2(page, tekst);
    assert.deepEqual([await rows(), await added(), await focus(page)], [wantRows, wantAdded, wantFocus], tekst);
    assert.deepEqual(await steps(page), ['check Bericht plakken klaar', '2 Verbinden huidig', '3 Aan de slag open']);
    const welkom = tekst.startsWith('Koppel') ? 'Welkom, Anna' : 'Welkom bij Tolmare';
    assert.deepEqual(await midden(page), { welkom, titel: 'Verbind met je organisatie.', intro });
    if (shot) {
      await screenshots(page, shot);
      await screenshots(page, `${shot}-gestapeld`, { sizes: [{ width: 899, height: 560 }] });
    }
    // "Bericht wijzigen" goes back with the text kept.
    await button(page, 'Bericht wijzigen').click();
    await shown(page, 'textarea');
    assert.equal(await page.getByLabel('Koppelbericht').inputValue(), tekst);
  }
});

test('step 2 checks the added fields, sends nothing while one is wrong, and sends pair what the message and fields hold', async (t) => {
  const { page, bridge } = await wizard(t);
  await toStep2(page, ALLEEN_CODE);
  const verbinden = button(page, 'Verbinden');
  const adres = page.getByLabel('Adres van de organisatie');
  const getal = page.getByLabel('Controlegetal voor veilige koppeling');
  assert.deepEqual(await getal.evaluate((i) => [i.maxLength, i.placeholder, i.autocomplete, i.getAttribute('autocapitalize')]),
    [23, 'A1B2C-3D4E5-F6A7B-8C9D0', 'off', 'characters']);

  await verbinden.click();
  assert.deepEqual(await fieldErrors(page), { 'Adres van de organisatie': FOUT.adres, 'Controlegetal voor veilige koppeling': FOUT.getalLeeg });
  assert.equal(await focus(page), 'Adres van de organisatie');
  await screenshots(page, 'stap-2-fouten');

  await adres.fill('  https://zolk.praktijk.nl:8443//  ');
  await getal.fill('a1b2c 3d4e5');
  assert.equal(await getal.inputValue(), 'A1B2C-3D4E5');
  await verbinden.click();
  assert.deepEqual(await fieldErrors(page), { 'Controlegetal voor veilige koppeling': FOUT.getal });
  assert.equal(await focus(page), 'Controlegetal voor veilige koppeling');
  await getal.pressSequentially('f6a7b8c9d0ff');
  assert.equal(await getal.inputValue(), GETAL);
  assert.deepEqual(bridge.argsOf('pair'), []);

  // The device name: from the first name, the pencil selects it.
  const naam = page.getByLabel('Naam van dit apparaat');
  assert.deepEqual(await naam.evaluate((i) => [i.value, i.maxLength, i.placeholder]), ['Laptop van Anna', 60, 'bijv. Laptop van Sanne']);
  await button(page, 'Naam wijzigen').click();
  assert.deepEqual([await focus(page), await page.evaluate(() => String(getSelection()) || document.activeElement.value.slice(
    document.activeElement.selectionStart, document.activeElement.selectionEnd))], ['Naam van dit apparaat', 'Laptop van Anna']);
  await naam.fill('  Werkplek 3  ');

  const held = bridge.hold('pair');
  await verbinden.click();
  assert.deepEqual(await held.arrived, {
    code: '482913', deviceName: 'Werkplek 3', baseUrl: 'https://zolk.praktijk.nl:8443/', relayUrl: null, fingerprint: 'A1B2C3D4E5F6A7B8C9D0',
  });
  const bezig = page.locator('.koppel-form button[type=submit]');
  assert.deepEqual([await bezig.textContent(), await bezig.isDisabled(), await bezig.locator('.spinner').count()], ['Verbinden…', true, 1]);
  await page.locator('.koppel-form').evaluate((f) => f.requestSubmit());
  held.answer(GELUKT);
  await shown(page, '.stap.huidig:last-child');
  assert.equal(bridge.argsOf('pair').length, 1, 'a submit while connecting sends nothing');
  assert.deepEqual(await midden(page), { welkom: 'Welkom, Anna', titel: 'Dit apparaat is gekoppeld.',
    intro: 'Verbonden in de praktijk. Tolmare herkent dit apparaat voortaan vanzelf; je hoeft niet opnieuw te koppelen.' });
  assert.deepEqual([await focus(page), await steps(page)], ['Aan de slag', ['check Bericht plakken klaar', 'check Verbinden klaar', '3 Aan de slag huidig']]);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolmare.nieuw_gezien')), 'vers');
  await screenshots(page, 'stap-3');
});

test('the manual form checks every field, keeps the parsed values and connects without a name', async (t) => {
  const { page, bridge } = await wizard(t, { bridge: { pair: { ...GELUKT, route: 'relay' } } });
  await button(page, 'Liever handmatig invullen').click();
  await shown(page, '.koppel-form .veld');
  const labels = await page.$$eval('.koppel-form .veld label', (list) => list.map((l) => l.textContent));
  assert.deepEqual(labels, ['Adres van de organisatie', 'Adres op afstand (als dat in het bericht staat)', 'Naam van dit apparaat',
    'Persoonlijke koppelcode', 'Controlegetal voor veilige koppeling']);
  assert.deepEqual([await focus(page), await steps(page)], ['Adres van de organisatie', ['check Bericht plakken klaar', '2 Verbinden huidig', '3 Aan de slag open']]);
  assert.equal((await midden(page)).intro, 'Neem de gegevens uit je koppelbericht over.');

  // A remote address alone is not enough.
  await page.getByLabel('Adres op afstand').fill('https://relay.zorg.nl/');
  await page.getByLabel('Persoonlijke koppelcode').fill('48291');
  await button(page, 'Verbinden').click();
  assert.deepEqual(await fieldErrors(page), {
    'Adres van de organisatie': FOUT.adres, 'Persoonlijke koppelcode': FOUT.code, 'Controlegetal voor veilige koppeling': FOUT.getalLeeg,
  });
  assert.equal(await focus(page), 'Adres van de organisatie');
  await screenshots(page, 'handmatig-fouten');
  await page.getByLabel('Adres van de organisatie').fill('https://zolk.praktijk.nl/');
  await page.getByLabel('Persoonlijke koppelcode').fill('48291x');
  await page.getByLabel('Controlegetal voor veilige koppeling').fill('A1B2C-3D4E5-F6A7B-8C9D');
  await button(page, 'Verbinden').click();
  assert.deepEqual(await fieldErrors(page), { 'Persoonlijke koppelcode': FOUT.code, 'Controlegetal voor veilige koppeling': FOUT.getal });
  assert.equal(await focus(page), 'Persoonlijke koppelcode');
  assert.deepEqual(bridge.argsOf('pair'), []);

  await page.getByLabel('Persoonlijke koppelcode').fill('482913');
  await page.getByLabel('Controlegetal voor veilige koppeling').fill('a1b2c3d4e5f6a7b8c9d0');
  await button(page, 'Verbinden').click();
  await shown(page, '.stap.huidig:last-child');
  assert.deepEqual(bridge.argsOf('pair'), [{
    code: '482913', deviceName: 'Onbekend apparaat', baseUrl: 'https://zolk.praktijk.nl', relayUrl: 'https://relay.zorg.nl', fingerprint: 'A1B2C3D4E5F6A7B8C9D0',
  }]);
  assert.deepEqual(await midden(page), { welkom: 'Gelukt', titel: 'Dit apparaat is gekoppeld.',
    intro: 'Verbonden op afstand. Tolmare herkent dit apparaat voortaan vanzelf; je hoeft niet opnieuw te koppelen.' });
});

test('the manual form from step 2 starts with what the message held; back to step 1 keeps the text', async (t) => {
  const { page } = await wizard(t);
  await toStep2(page, BEIDE);
  await button(page, 'Liever handmatig invullen').click();
  await shown(page, '.koppel-form .veld');
  const values = await page.$$eval('.koppel-form .veld input', (list) => list.map((i) => i.value));
  assert.deepEqual(values, ['https://zolk.praktijk.nl:8443', 'https://relay.zorg.nl/z/42', 'Laptop van Anna', '482913', GETAL]);
  assert.equal(await focus(page), 'Naam van dit apparaat');
  await screenshots(page, 'handmatig');
  await button(page, 'Toch het koppelbericht plakken').click();
  await shown(page, 'textarea');
  assert.equal(await page.getByLabel('Koppelbericht').inputValue(), BEIDE);
});

test('a refused pair shows the core\'s text, or the unreachable sentence, in the error box with the focus; the form keeps its input', async (t) => {
  const { page, bridge } = await wizard(t);
  await toStep2(page, ALLEEN_CODE);
  await page.getByLabel('Adres van de organisatie').fill('https://zolk.praktijk.nl');
  await page.getByLabel('Controlegetal voor veilige koppeling').fill(GETAL);
  const onbereikbaar = 'De Zolk is op dit moment niet bereikbaar.';
  const cases = [
    ['Tolmare draait al in een ander venster. Sluit dit venster en gebruik het Tolmare-icoon in het systeemvak.', null],
    ['Er loopt een opname — koppelen kan zodra die is afgerond.', null],
    ['Koppelen kan alleen over een beveiligde verbinding (https). Controleer het adres van de Zolk.', null],
    ['Het controlegetal komt NIET overeen met deze Zolk. Stop met koppelen en waarschuw je beheerder — mogelijk zit er iets tussen jou en de Zolk.', null],
    ['De Zolk reageerde niet (time-out). Controleer of de Zolk aanstaat en probeer het opnieuw.', null],
    ['Het adres van de Zolk is niet gevonden op dit netwerk. Controleer of het adres klopt en of dit apparaat op hetzelfde (wifi-)netwerk zit als de Zolk.', null],
    ['koppelen mislukt (401 Unauthorized). Controleer de code — die is 10 minuten geldig.', null],
    ['CA-cert opslaan: Geen ruimte meer op het apparaat', null],
    [onbereikbaar, onbereikbaar],
    [`In de praktijk: ${onbereikbaar} Op afstand: ${onbereikbaar}`, onbereikbaar],
  ];
  const box = page.locator('.koppel-fout');
  assert.equal(await box.isHidden(), true);
  for (const [text, shownText] of cases) {
    bridge.refuse('pair', text);
    await button(page, 'Verbinden').click();
    await eventually(async () => (await box.isVisible()) && (await box.textContent()) === (shownText || text), { what: text });
    assert.deepEqual([await box.getAttribute('role'), await page.evaluate(() => document.activeElement.classList.contains('koppel-fout'))],
      ['alert', true], text);
    assert.deepEqual([await button(page, 'Verbinden').isEnabled(), await page.getByLabel('Adres van de organisatie').inputValue(),
      await page.getByLabel('Controlegetal voor veilige koppeling').inputValue()], [true, 'https://zolk.praktijk.nl', GETAL]);
    if (text.startsWith('Het controlegetal')) await screenshots(page, 'stap-2-geweigerd');
  }
  assert.equal(bridge.argsOf('pair').length, cases.length);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolmare.nieuw_gezien')), null);
});

test('the revoked notice shows on step 1 after a revoked pairing, again after step 2, and not after a reload', async (t) => {
  const { page } = await wizard(t, {
    before: async ({ context }) => context.addInitScript(() => {
      if (!sessionStorage.getItem('proef-eenmaal')) {
        sessionStorage.setItem('proef-eenmaal', '1');
        sessionStorage.setItem('tolmare.ingetrokken', '1');
      }
    }),
  });
  const notice = () => page.evaluate(() => {
    const m = document.querySelector('.koppel-midden .melding[role=status]');
    return m ? m.textContent : null;
  });
  const want = 'De koppeling van dit apparaat is ingetrokken. Je gegevens op de Zolk zijn er nog. Vraag je beheerder om een nieuw koppelbericht om verder te werken.';
  assert.equal(await notice(), want);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tolmare.ingetrokken')), null);
  await screenshots(page, 'stap-1-ingetrokken');
  await toStep2(page, BERICHT);
  assert.equal(await notice(), null);
  await button(page, 'Bericht wijzigen').click();
  await shown(page, 'textarea');
  assert.equal(await notice(), want);
  await page.reload();
  await shown(page, '.koppel-scherm textarea');
  assert.equal(await notice(), null);
});

test('"Plakken" fills the field from the clipboard where allowed, and otherwise asks for Ctrl+V', async (t) => {
  const cases = [
    ['granted, with the message', ['clipboard-read', 'clipboard-write'], BERICHT, BERICHT, 'Bericht controleren', {}],
    ['granted, but empty', ['clipboard-read', 'clipboard-write'], '', '', 'Koppelbericht', { Koppelbericht: FOUT.klembord }],
    ['denied', [], null, '', 'Koppelbericht', { Koppelbericht: FOUT.klembord }],
  ];
  for (const [name, permissions, clipboard, wantText, wantFocus, wantErrors] of cases) {
    const { page, context } = await wizard(t);
    if (permissions.length) await context.grantPermissions(permissions);
    if (clipboard !== null) await page.evaluate((x) => navigator.clipboard.writeText(x), clipboard);
    await page.getByRole('button', { name: 'Plakken' }).click();
    await eventually(async () => (await focus(page)) === wantFocus, { what: `${name}: the focus on ${wantFocus}` });
    assert.deepEqual([await page.getByLabel('Koppelbericht').inputValue(), await fieldErrors(page),
      await button(page, 'Bericht controleren').isEnabled()], [wantText, wantErrors, !!wantText], name);
  }
});

test('"Aan de slag" starts the application without a reload: the user comes from zolk-dev', async (t) => {
  let paired = false;
  const { page, bridge } = await wizard(t, {
    naam: 'Anna de Vries',
    bridge: { is_paired: () => paired, pair: () => { paired = true; return GELUKT; } },
  });
  await page.evaluate(() => { window.proefZelfdePagina = true; });
  await toStep2(page, BERICHT);
  await button(page, 'Verbinden').click();
  await shown(page, '.stap.huidig:last-child');
  await suite.zolk.clearRequests();
  await button(page, 'Aan de slag').click();
  await shown(page, '.app.medewerker .proef-scherm');
  assert.equal(await page.evaluate(() => window.proefZelfdePagina), true, 'the page was not reloaded');
  const me = (await suite.zolk.requests()).filter((r) => r.path === '/api/v1/me');
  assert.equal(me.length, 1);
  assert.equal(await page.$eval('.avatar-knop', (b) => b.getAttribute('aria-label')), 'Gebruikersmenu van Anna de Vries');
  assert.equal(bridge.argsOf('pair').length, 1);
});
