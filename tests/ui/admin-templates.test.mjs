// The template editor in the frame, against zolk-dev through the real gateway: a type without a
// template, loading and its failures, what counts as a change, saving with its body and new
// version, the limits, moving sections by button and by dragging, the version history, and the
// questions before unsaved work is lost.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots, settled } from './harness.mjs';
import { frameKit, hash, shown, withCtx } from './frame-kit.mjs';
import { adminKit, dialog, toasts } from './admin-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = adminKit(suite);
afterEach(() => suite.zolk.clearFaults());

const LOTTE = 30;
const S = (title, extra = {}) => ({ title, description: '', style: 'vrij', evidence: 'samenvatten', required: false, ...extra });
const TEMPLATE = '/api/v1/templates/{ctype}';
const open = (t, sjablonen = {}, options = {}) => kit.open(t, 'sjablonen', {
  data: { gebruikers: [{ id: LOTTE, rol: 'beheerder', naam: 'Lotte Smit' }], sjablonen }, until: '.sj-lijst-vak > *:not([role=status])', ...options,
});

// What the editor shows: the rows' titles (and markers), the footer and its buttons.
const editor = (page) => page.evaluate(() => ({
  rows: [...document.querySelectorAll('.sj-rij')].map((r) => r.querySelector('.sj-rij-titel').textContent
    + (r.querySelector('.sj-rij-fout') ? ` [${r.querySelector('.sj-rij-fout').textContent}]` : '')),
  footer: document.querySelector('.sj-voet').hidden ? null : {
    status: document.querySelector('.sj-status').textContent,
    alert: document.querySelector('.sj-status').getAttribute('role'),
    save: [document.querySelector('[data-opslaan]').textContent, document.querySelector('[data-opslaan]').disabled],
    revert: !document.querySelector('[data-terug]').hidden,
  },
}));
const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a.labels && a.labels[0] ? a.labels[0].textContent : (a.getAttribute('aria-label') || a.textContent.trim());
});
const posts = (sent) => sent((r) => r.method === 'POST').map((r) => r.body);
const clearToasts = (page) => page.evaluate(() => document.querySelector('.toasts')?.replaceChildren());
const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
const rowOf = (page, title) => page.locator('.sj-rij', { has: page.locator('.sj-rij-titel', { hasText: exactly(title) }) });
const expand = (page, title) => rowOf(page, title).locator('.sj-rij-knop').click();

test('a type without a template starts from one empty section, and its first save is version 1', async (t) => {
  const { page, sent } = await open(t);
  assert.deepEqual(await page.evaluate(() => [
    [...document.querySelectorAll('.sj-kruimel li')].map((l) => l.textContent), document.querySelector('.sj-kruimel [aria-current]').textContent,
    document.querySelector('h1').textContent, document.querySelector('.pagina-kop .sub').textContent,
    document.querySelector('.pagina-kop .link-knop').hidden,
    [...document.querySelectorAll('.sj-lijst-vak .toestand h2, .sj-lijst-vak .toestand p, .sj-lijst-vak .toestand button')].map((x) => x.textContent),
    [...document.querySelectorAll('.sj-doc > *')].map((x) => x.textContent)]), [
    ['Sjablonen', 'Intake'], 'Intake', 'Opzet van het verslag', 'Bepaal wat er in een intake terugkomt.', true,
    ['Nog geen sjabloon voor dit type', 'Begin met één onderdeel en bouw de opzet van daaruit op.', 'Standaardopzet beginnen'],
    [await page.evaluate(async () => (await import('/words/dates.js')).datumLang(new Date(), { weekdag: true })), 'Intake',
      'Voeg een onderdeel toe om hier een voorbeeld te zien.']]);
  assert.equal((await editor(page)).footer, null);
  await screenshots(page, 'sjablonen-leeg');

  await page.getByRole('button', { name: 'Standaardopzet beginnen' }).click();
  assert.deepEqual([await editor(page), await focused(page)], [{ rows: ['Naamloos onderdeel'],
    footer: { status: 'Niet-opgeslagen wijzigingen', alert: null, save: ['Wijzigingen opslaan', false], revert: true } }, 'Naam onderdeel']);
  await page.click('[data-opslaan]');
  assert.deepEqual([await editor(page), await focused(page), await page.textContent('.sj-paneel .veld-fout')], [{
    rows: ['Naamloos onderdeel [Naam ontbreekt]'],
    footer: { status: 'Eén onderdeel heeft nog geen naam.', alert: 'alert', save: ['Wijzigingen opslaan', false], revert: true },
  }, 'Naam onderdeel', 'Geef dit onderdeel een naam.']);
  assert.deepEqual(posts(sent), [], 'an invalid template was sent');

  await page.getByLabel('Naam onderdeel').fill('Afspraken');
  assert.deepEqual(await editor(page), { rows: ['Afspraken'],
    footer: { status: 'Niet-opgeslagen wijzigingen', alert: null, save: ['Wijzigingen opslaan', false], revert: true } });
  assert.equal(await page.locator('.sj-paneel .veld.fout').count(), 0);
  await page.getByLabel('Instructie voor Tolmare').fill('  Wat is er afgesproken?  ');
  await page.getByLabel('Weergave').selectOption('bullets');
  await page.getByLabel('Altijd tonen').check();
  sent();
  await page.click('[data-opslaan]');
  await eventually(async () => (await toasts(page)).includes('Sjabloon opgeslagen als versie 1.'));
  assert.deepEqual(sent().map((r) => [r.method, r.path, r.body]), [
    ['POST', '/api/v1/templates', { ctype: 'intake', sections: [{ title: 'Afspraken', description: 'Wat is er afgesproken?', style: 'bullets', evidence: 'samenvatten', required: true }] }],
    ['GET', '/api/v1/templates/intake', undefined],
  ]);
  assert.deepEqual([await editor(page), await focused(page), await page.isVisible('text=Versiegeschiedenis')], [
    { rows: ['Afspraken'], footer: { status: '', alert: null, save: ['Wijzigingen opslaan', true], revert: false } }, 'Gesprekstype', true]);

  // Without a stored template, undoing drops the work and shows the empty state again.
  await page.getByLabel('Gesprekstype').selectOption('mdo');
  await page.getByRole('button', { name: 'Standaardopzet beginnen' }).click();
  await page.click('[data-terug]');
  assert.deepEqual(await dialog(page).evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent]),
    ['Wijzigingen terugdraaien', 'Alle niet-opgeslagen wijzigingen weggooien en terug naar de opgeslagen opzet?']);
  await dialog(page).getByRole('button', { name: 'Terugdraaien' }).click();
  await page.getByRole('button', { name: 'Standaardopzet beginnen' }).waitFor();
  assert.equal((await editor(page)).footer, null);
});

test('a stored template loads, odd styles read as what they mean, and blanks at the edges change nothing', async (t) => {
  const stored = { ctype: 'intake', version: 4, versions: [{ version: 4 }],
    sections: [S('Aanleiding', { style: 'Kort ', evidence: ' LETTERLIJK', required: true, description: 'Waarom?' }), S('Afspraken', { style: 'tabel' })] };
  const { page } = await open(t, {}, {
    until: '.sj-lijst-vak [role=status]',
    prepare: async () => { await suite.zolk.fault({ route: TEMPLATE, method: 'GET', hold: true, json: stored }); },
  });
  assert.deepEqual([await page.textContent('.sj-lijst-vak'), (await editor(page)).footer, await page.textContent('.sj-doc-leeg')],
    ['Sjabloon laden…', null, 'Voeg een onderdeel toe om hier een voorbeeld te zien.']);
  await suite.zolk.release();
  await page.locator('.sj-rij').first().waitFor();
  assert.deepEqual(await editor(page), { rows: ['Aanleiding', 'Afspraken'], footer: { status: '', alert: null, save: ['Wijzigingen opslaan', true], revert: false } });
  await expand(page, 'Aanleiding');
  const panel = () => page.evaluate(() => {
    const p = document.querySelector('.sj-paneel');
    return [p.querySelector('select').value, p.querySelector('details').open, p.querySelector('details select').value, p.querySelector('input[type=checkbox]').checked];
  });
  assert.deepEqual(await panel(), ['kort', true, 'letterlijk', true]);
  assert.equal(await focused(page), 'Aanleiding');
  await expand(page, 'Afspraken');
  assert.deepEqual([await panel(), await page.locator('.sj-paneel').count()], [['vrij', false, 'samenvatten', false], 1]);
  await page.getByLabel('Naam onderdeel').fill('  Afspraken ');
  assert.equal((await editor(page)).footer.status, '', 'blanks at the edges made the editor dirty');
  await page.getByLabel('Weergave').selectOption('lopend');
  assert.deepEqual((await editor(page)).footer, { status: 'Niet-opgeslagen wijzigingen', alert: null, save: ['Wijzigingen opslaan', false], revert: true });
  const example = await page.evaluate(async () => {
    const m = await import('/screens/admin/templates/rules.js');
    return [[...document.querySelectorAll('.sj-doc-blok')].map((b) => [b.querySelector('h4').textContent, b.querySelector('p, ul').textContent]),
      [[m.voorbeeldTekst({ style: 'kort' }, 0)], [m.voorbeeldTekst({ style: 'lopend' }, 1)]]];
  });
  assert.deepEqual(example[0].map((b) => b[1]), example[1].map((x) => x[0]));
  assert.deepEqual(example[0].map((b) => b[0]), ['Aanleiding', 'Afspraken']);
  await screenshots(page, 'sjablonen');

  await page.click('[data-terug]');
  await screenshots(page, 'sjablonen-terugdraaien');
  await dialog(page).getByRole('button', { name: 'Annuleren' }).click();
  assert.deepEqual([await focused(page), (await editor(page)).footer.revert], ['Terugdraaien', true]);
  await page.click('[data-terug]');
  await dialog(page).getByRole('button', { name: 'Terugdraaien' }).click();
  assert.deepEqual([(await editor(page)).footer.status, await focused(page), await page.locator('.sj-paneel').count()], ['', 'Gesprekstype', 0]);

  // A failing load shows why inside the list, keeps the footer away and tries again on request.
  for (const [status, title] of [[500, 'Het sjabloon kon niet worden geladen'], [503, 'Geen verbinding met de Zolk']]) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: TEMPLATE, method: 'GET', status });
    await page.getByLabel('Gesprekstype').selectOption('evaluatie');
    await page.locator('.sj-lijst-vak .toestand h2', { hasText: title }).waitFor();
    assert.deepEqual([await page.textContent('.sj-lijst-vak .toestand h2'), (await editor(page)).footer], [title, null], String(status));
    if (status === 500) assert.match(await page.textContent('.sj-lijst-vak .toestand p'), /Het sjabloon op de Zolk is niet aangeraakt\.$/);
    await suite.zolk.clearFaults();
    await page.locator('.sj-lijst-vak .toestand button').click();
    await page.getByRole('button', { name: 'Standaardopzet beginnen' }).waitFor();
    await page.getByLabel('Gesprekstype').selectOption('intake');
    await page.locator('.sj-lijst-vak .toestand h2', { hasText: 'Nog geen sjabloon voor dit type' }).waitFor();
  }
});

test('a save sends the five fields and shows its version; a refusal keeps the work; a missing fresh copy is said', async (t) => {
  const me = kit.me();
  const { page, sent } = await open(t, { intake: [{ updated_by: me, sections: [S('Aanleiding', { description: 'Waarom?' }), S('Afspraken')] }] });
  await expand(page, 'Aanleiding');
  await page.getByLabel('Instructie voor Tolmare').fill(' Waarom is de cliënt aangemeld? ');
  await suite.zolk.fault({ route: '/api/v1/templates', method: 'POST', hold: true });
  sent();
  await page.click('[data-opslaan]');
  await eventually(async () => (await suite.zolk.requests()).some((r) => r.method === 'POST' && r.path === '/api/v1/templates'));
  assert.deepEqual([await editor(page), await page.evaluate(() => [document.querySelector('.sj-editor').inert, document.querySelector('#sj-type').disabled])], [
    { rows: ['Aanleiding', 'Afspraken'], footer: { status: 'Niet-opgeslagen wijzigingen', alert: null, save: ['Opslaan…', true], revert: false } }, [true, true]]);
  await suite.zolk.release();
  await eventually(async () => (await toasts(page)).includes('Sjabloon opgeslagen als versie 2.'));
  assert.deepEqual(posts(sent), [{ ctype: 'intake', sections: [
    { title: 'Aanleiding', description: 'Waarom is de cliënt aangemeld?', style: 'vrij', evidence: 'samenvatten', required: false },
    { title: 'Afspraken', description: '', style: 'vrij', evidence: 'samenvatten', required: false }] }]);
  assert.deepEqual([(await editor(page)).footer.save, await focused(page), await page.evaluate(() => document.querySelector('.sj-editor').inert)],
    [['Wijzigingen opslaan', true], 'Gesprekstype', false]);

  await suite.zolk.clearFaults();
  await expand(page, 'Afspraken');
  let name = 'Vervolg';
  await page.getByLabel('Naam onderdeel').fill(name);
  for (const [detail, reason] of [['Een sjabloon heeft hooguit 40 onderdelen', 'Een sjabloon heeft hooguit 40 onderdelen.'], ['Nee!', 'Nee!']]) {
    await suite.zolk.fault({ route: '/api/v1/templates', method: 'POST', status: 400, json: { detail }, times: 1 });
    await page.click('[data-opslaan]');
    await page.locator('.sj-status.fout').waitFor();
    assert.deepEqual([await editor(page), await focused(page)], [{ rows: ['Aanleiding', name],
      footer: { status: `Opslaan lukte niet: ${reason} Je wijzigingen staan er nog.`, alert: 'alert', save: ['Wijzigingen opslaan', false], revert: true } }, 'Wijzigingen opslaan']);
    if (reason === 'Nee!') await screenshots(page, 'sjablonen-opslaan-mislukt');
    name = `Vervolg ${reason.length}`;
    await page.getByLabel('Naam onderdeel').fill(name);
  }
  await clearToasts(page);
  await suite.zolk.fault({ route: TEMPLATE, method: 'GET', status: 500, times: 1 });
  await page.click('[data-opslaan]');
  await eventually(async () => (await toasts(page)).includes('Sjabloon opgeslagen. De nieuwe versie kon niet worden opgehaald; laad de pagina later opnieuw.'));
  assert.deepEqual((await editor(page)).footer, { status: '', alert: null, save: ['Wijzigingen opslaan', true], revert: false });
  const stored = await page.evaluate(async () => (await import('/api.js')).api.get('/api/v1/templates/intake'));
  assert.deepEqual([stored.version, stored.sections.map((s) => s.title)], [3, ['Aanleiding', 'Vervolg 4']]);
});

test('the editor keeps to 40 sections and names what still needs work before it saves', async (t) => {
  const many = Array.from({ length: 41 }, (_, i) => S(`Onderdeel ${i + 1}`));
  const cases = [
    { name: '41 from the server', sections: many, edit: 'Onderdeel 1', status: 'Een sjabloon heeft hooguit 40 onderdelen. Verwijder er 1.', focus: 'Wijzigingen opslaan' },
    { name: 'two nameless', sections: [S(''), S('B'), S('')], edit: 'B', status: '2 onderdelen hebben nog geen naam.', focus: 'Naam onderdeel',
      rows: ['Naamloos onderdeel [Naam ontbreekt]', 'B2', 'Naamloos onderdeel [Naam ontbreekt]'] },
    { name: 'nameless and too long', sections: [S(''), S('B', { description: 'x'.repeat(2001) })], edit: 'B', status: '2 onderdelen moeten nog worden aangepast.',
      focus: 'Naam onderdeel', rows: ['Naamloos onderdeel [Naam ontbreekt]', 'B2 [Te lang]'] },
  ];
  const { page, sent } = await open(t, { intake: [{ sections: [S('Vast')] }] });
  for (const [i, c] of cases.entries()) {
    await suite.zolk.clearFaults();
    await suite.zolk.fault({ route: TEMPLATE, method: 'GET', json: { version: 1, versions: [{ version: 1 }], sections: c.sections } });
    await page.getByLabel('Gesprekstype').selectOption(['mdo', 'evaluatie', 'huisbezoek'][i]);
    // The work of the case before is given up.
    if (i > 0) await dialog(page).getByRole('button', { name: 'Toch wisselen' }).click();
    await page.locator('.sj-rij').first().waitFor();
    if (c.sections.length > 40) {
      assert.deepEqual([await page.locator('.sj-toevoeg').count(), await page.textContent('.sj-max')], [0, 'Het maximum van 40 onderdelen is bereikt.']);
    }
    await expand(page, c.edit);
    await page.getByLabel('Naam onderdeel').fill(`${c.edit}2`);
    sent();
    await page.click('[data-opslaan]');
    const seen = await editor(page);
    assert.equal(seen.footer.status, c.status, c.name);
    if (c.rows) assert.deepEqual(seen.rows, c.rows, c.name);
    assert.equal(await focused(page), c.focus, c.name);
    assert.deepEqual(posts(sent), [], c.name);
  }
  // Shortening the instruction takes its marker away at once.
  await expand(page, 'B2');
  await page.getByLabel('Instructie voor Tolmare').fill('Kort.');
  assert.deepEqual((await editor(page)).rows, ['Naamloos onderdeel [Naam ontbreekt]', 'B2']);
  await screenshots(page, 'sjablonen-fouten');
});

test('sections move by their buttons and by dragging, and a polite line says where they went', async (t) => {
  const { page, sent } = await open(t, { intake: [{ sections: [S('Aanleiding'), S('Situatie', { style: 'kort' }), S('Afspraken', { style: 'bullets' })] }] });
  const said = () => page.textContent('[data-aankondiging]');
  const order = async () => (await editor(page)).rows;
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.sj-rij')].map((r) => [r.querySelector('.sj-omhoog').getAttribute('aria-label'),
    r.querySelector('.sj-omhoog').disabled, r.querySelector('.sj-omlaag').disabled, r.querySelector('.sj-greep').title])), [
    ['Aanleiding omhoog', true, false, 'Slepen om te verplaatsen'], ['Situatie omhoog', false, false, 'Slepen om te verplaatsen'],
    ['Afspraken omhoog', false, true, 'Slepen om te verplaatsen']]);
  await page.getByRole('button', { name: 'Aanleiding omlaag' }).click();
  assert.deepEqual([await order(), await said(), await focused(page)], [['Situatie', 'Aanleiding', 'Afspraken'], 'Aanleiding staat nu op plaats 2 van 3.', 'Aanleiding omlaag']);
  await page.keyboard.press('Enter');
  assert.deepEqual([await order(), await said(), await focused(page)], [['Situatie', 'Afspraken', 'Aanleiding'], 'Aanleiding staat nu op plaats 3 van 3.', 'Aanleiding']);
  // The example follows the new order; its texts follow the places, not the sections.
  const example = await page.evaluate(async () => {
    const m = await import('/screens/admin/templates/rules.js');
    const blocks = [...document.querySelectorAll('.sj-doc-blok')];
    return blocks.map((b, i) => [b.querySelector('h4').textContent,
      b.querySelector('p, ul').textContent === [m.voorbeeldTekst({ style: ['kort', 'bullets', 'vrij'][i] }, i)].flat().join('')]);
  });
  assert.deepEqual(example, [['Situatie', true], ['Afspraken', true], ['Aanleiding', true]]);
  await page.click('[data-terug]');
  await dialog(page).getByRole('button', { name: 'Terugdraaien' }).click();
  assert.deepEqual(await order(), ['Aanleiding', 'Situatie', 'Afspraken']);

  // Dragging the first row below the third: while dragged it is marked, and so is the place it goes to.
  const grip = rowOf(page, 'Aanleiding').locator('.sj-greep');
  const target = rowOf(page, 'Afspraken');
  const box = await target.boundingBox();
  await grip.hover();
  await page.mouse.down();
  await page.mouse.move(box.x + 40, box.y + box.height - 6, { steps: 5 });
  // A browser repeats dragover while the pointer rests; the emulated drag sends one per move.
  await page.mouse.move(box.x + 41, box.y + box.height - 6);
  const marks = () => page.evaluate(() => [...document.querySelectorAll('.sj-rij')].map((r) => r.className.replace('sj-rij', '').trim()).join(','));
  await eventually(async () => (await marks()) === 'sleept,,doel-onder', { what: 'the marks while dragging' });
  await page.mouse.up();
  assert.deepEqual([await order(), await said()], [['Situatie', 'Afspraken', 'Aanleiding'], 'Aanleiding staat nu op plaats 3 van 3.']);
  assert.equal(await page.locator('.sj-rij.sleept, .sj-rij.doel-boven, .sj-rij.doel-onder').count(), 0);
  await rowOf(page, 'Afspraken').locator('.sj-greep').dragTo(rowOf(page, 'Situatie'), { targetPosition: { x: 40, y: 4 } });
  assert.deepEqual([await order(), await said()], [['Afspraken', 'Situatie', 'Aanleiding'], 'Afspraken staat nu op plaats 1 van 3.']);
  sent();
  await page.click('[data-opslaan]');
  await eventually(async () => (await toasts(page)).includes('Sjabloon opgeslagen als versie 2.'));
  assert.deepEqual(posts(sent)[0].sections.map((s) => s.title), ['Afspraken', 'Situatie', 'Aanleiding']);
});

test('a section is removed after a question, and the focus goes to the section now in its place', async (t) => {
  // zolk-dev stores no nameless section, so the list comes from a fault's answer.
  const { page } = await open(t, {}, { prepare: async () => {
    await suite.zolk.fault({ route: TEMPLATE, method: 'GET', json: { version: 1, versions: [{ version: 1 }], sections: [S('Aanleiding'), S(''), S('Afspraken')] } });
  } });
  const cases = [
    { title: 'Aanleiding', cancel: true, text: 'Het onderdeel “Aanleiding” uit deze opzet halen? Dat geldt pas na opslaan, en alleen voor nieuwe verslagen.' },
    { title: 'Aanleiding', text: null, rows: ['Naamloos onderdeel', 'Afspraken'], focus: 'Naamloos onderdeel' },
    { title: 'Afspraken', text: null, rows: ['Naamloos onderdeel'], focus: 'Naamloos onderdeel' },
    { title: 'Naamloos onderdeel', text: 'Dit naamloze onderdeel verwijderen?', rows: [], focus: 'Onderdeel toevoegen' },
  ];
  for (const c of cases) {
    await expand(page, c.title);
    await page.getByRole('button', { name: 'Onderdeel verwijderen' }).click();
    const ask = dialog(page);
    const [title, text, first] = await ask.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent, document.activeElement.textContent]);
    assert.deepEqual([title, first], ['Onderdeel verwijderen', 'Annuleren']);
    if (c.text) assert.equal(text, c.text);
    if (c.cancel) {
      await screenshots(page, 'sjablonen-onderdeel-verwijderen');
      await ask.getByRole('button', { name: 'Annuleren' }).click();
      assert.deepEqual([await focused(page), (await editor(page)).rows.length], ['Onderdeel verwijderen', 3]);
      await expand(page, c.title);
      continue;
    }
    await ask.getByRole('button', { name: 'Verwijderen' }).click();
    assert.deepEqual([(await editor(page)).rows, await focused(page), await page.locator('.sj-paneel').count()], [c.rows, c.focus, 0], c.title);
  }
  assert.deepEqual([await page.textContent('.sj-doc-leeg'), (await editor(page)).footer.status], ['Voeg een onderdeel toe om hier een voorbeeld te zien.', 'Niet-opgeslagen wijzigingen']);
  await page.getByRole('button', { name: 'Onderdeel toevoegen' }).click();
  assert.deepEqual([(await editor(page)).rows, await focused(page)], [['Naamloos onderdeel'], 'Naam onderdeel']);
});

test('the version history shows who saved when, views a version and loads one back into the editor', async (t) => {
  const me = kit.me();
  const v1 = [S('Aanleiding')];
  const v2 = [S('Aanleiding', { required: true }), S('Afspraken', { style: 'bullets', evidence: 'letterlijk', description: '  Wat is er afgesproken?  ' })];
  const { page, sent } = await open(t, { intake: [
    { updated_by: me, updated_at: '2026-01-05T10:00:00+01:00', sections: v1 },
    { updated_by: LOTTE, updated_at: '2026-02-10T10:00:00+01:00', sections: v2 },
    { updated_by: me, updated_at: '2026-03-02T10:00:00+01:00', sections: v2 },
  ] }, {
    // The list of a server that leaves a date out: the line is completed from the version itself.
    prepare: async () => {
      await suite.zolk.fault({ route: TEMPLATE, method: 'GET', times: 1, json: { version: 3, sections: v2, versions: [
        { version: 3, updated_at: '2026-03-02T10:00:00+01:00', updated_by: me }, { version: 2, updated_at: '2026-02-10T10:00:00+01:00', updated_by: LOTTE },
        { version: 1, updated_by: me }] } });
    },
  });
  const lines = () => page.evaluate(() => [...document.querySelectorAll('.sj-versie')].map((v) => [v.querySelector('.sj-versie-regel').textContent,
    v.querySelector('.chip')?.textContent ?? '', [...v.querySelectorAll('.knop-rij button')].map((b) => b.textContent)]));
  const openHistory = async () => {
    await page.getByRole('button', { name: 'Versiegeschiedenis' }).click();
    // Each line complete: number, date and name.
    await eventually(async () => (await lines()).every(([l]) => l.split(' · ').length === 3), { what: 'the completed lines' });
  };
  sent();
  await openHistory();
  assert.deepEqual(await lines(), [
    ['v3 · 2 maart 2026 · Bea Bakker', 'Huidige versie', ['Bekijken']],
    ['v2 · 10 februari 2026 · Lotte Smit', '', ['Bekijken', 'Deze versie terugzetten']],
    ['v1 · 5 januari 2026 · Bea Bakker', '', ['Bekijken', 'Deze versie terugzetten']],
  ]);
  assert.deepEqual([await dialog(page).evaluate((x) => x.querySelector('.dialoog-tekst').textContent), await focused(page)],
    ['Intake. Terugzetten zet een eerdere opzet in de editor; pas na opslaan wordt het een nieuwe versie.', 'Sluiten']);
  assert.deepEqual(sent().map((r) => r.path).sort(), ['/api/v1/admin/users', '/api/v1/templates/intake/versions/1']);

  // Viewing: a failure is told inside the entry, and asking again fetches again.
  const v2Entry = page.locator('.sj-versie').nth(1);
  await suite.zolk.fault({ route: '/api/v1/templates/{ctype}/versions/{n}', status: 500, json: { detail: 'Even niet.' }, times: 1 });
  await v2Entry.getByRole('button', { name: 'Bekijken' }).click();
  await v2Entry.locator('.sj-fouttekst').waitFor();
  assert.equal(await v2Entry.locator('.sj-fouttekst').textContent(), 'Deze versie kon niet worden geladen: Even niet.');
  await v2Entry.getByRole('button', { name: 'Verbergen' }).click();
  await v2Entry.getByRole('button', { name: 'Bekijken' }).click();
  await v2Entry.locator('.sj-alleen-lezen').waitFor();
  assert.deepEqual(await v2Entry.evaluate((x) => [...x.querySelectorAll('.sj-alleen-lezen li')].map((li) => [...li.children].map((c) => c.textContent))), [
    ['Aanleiding', 'Vrij · altijd tonen'], ['Afspraken', 'Opsomming · letterlijk citeren', 'Wat is er afgesproken?']]);
  assert.equal(sent().filter((r) => r.path.endsWith('/versions/2')).length, 2);
  await screenshots(page, 'sjablonen-versies');

  // A version equal to the stored outline leaves nothing to save.
  await v2Entry.getByRole('button', { name: 'Deze versie terugzetten' }).click();
  await eventually(async () => (await toasts(page)).includes('Versie 2 is gelijk aan de huidige opzet.'));
  assert.deepEqual([await page.locator('.sj-versies').count(), (await editor(page)).footer.save, await focused(page)], [0, ['Wijzigingen opslaan', true], 'Gesprekstype']);
  assert.equal(sent().filter((r) => r.path.endsWith('/versions/2')).length, 0, 'a version viewed before was fetched again');
  await openHistory();
  await page.locator('.sj-versie').nth(2).getByRole('button', { name: 'Deze versie terugzetten' }).click();
  await eventually(async () => (await toasts(page)).includes('Versie 1 staat klaar in de editor — sla op om terug te zetten.'));
  assert.deepEqual([(await editor(page)).rows, (await editor(page)).footer.save, await focused(page)], [['Aanleiding'], ['Wijzigingen opslaan', false], 'Wijzigingen opslaan']);

  // With unsaved work, restoring asks first; a version that cannot be fetched is told in a toast.
  await openHistory();
  const restore2 = page.locator('.sj-versie').nth(1).getByRole('button', { name: 'Deze versie terugzetten' });
  await suite.zolk.fault({ route: '/api/v1/templates/{ctype}/versions/{n}', status: 500, json: { detail: 'Even niet.' }, times: 1 });
  await restore2.click();
  await eventually(async () => (await toasts(page)).includes('Versie 2 kon niet worden geladen: Even niet.'));
  assert.equal(await restore2.isDisabled(), false);
  await restore2.click();
  const ask = dialog(page);
  await ask.getByRole('heading', { name: 'Versie terugzetten' }).waitFor();
  await screenshots(page, 'sjablonen-versie-terugzetten');
  assert.deepEqual(await ask.evaluate((x) => [x.querySelector('.dialoog-tekst').textContent, document.activeElement.textContent]),
    ['Je huidige niet-opgeslagen wijzigingen worden vervangen door versie 2. Doorgaan?', 'Annuleren']);
  await ask.getByRole('button', { name: 'Annuleren' }).click();
  assert.deepEqual([await restore2.isDisabled(), await focused(page), (await editor(page)).rows], [false, 'Deze versie terugzetten', ['Aanleiding']]);
  await restore2.click();
  await dialog(page).getByRole('button', { name: 'Vervangen' }).click();
  await eventually(async () => (await editor(page)).rows.length === 2);
  assert.equal((await editor(page)).footer.save[1], true);
});

test('while unsaved, another type and another screen ask first; a save still running lets one go with a toast', async (t) => {
  const frame = frameKit(suite);
  const { page } = await frame(t, { rol: 'beheerder', naam: 'Bea Bakker', hash: '#/beheer/overzicht', real: ['admin/templates'] });
  await suite.zolk.fixture({ sjablonen: { intake: [{ sections: [S('Aanleiding')] }], mdo: [{ sections: [S('Besluiten')] }] } });
  // The option `ctype` chooses the first type; one the server does not know falls back to the first type.
  for (const [ctype, label, sub] of [['mdo', 'MDO', 'Bepaal wat er in een MDO terugkomt.'], ['koffie', 'Intake', 'Bepaal wat er in een intake terugkomt.']]) {
    await withCtx(page, (ctx, c) => ctx.ga('sjablonen', { ctype: c }), ctype);
    await page.locator('.sj-rij').first().waitFor();
    assert.deepEqual([await page.textContent('.sj-kruimel [aria-current]'), await page.textContent('.pagina-kop .sub'), await page.inputValue('#sj-type')],
      [label, sub, ctype === 'koffie' ? 'intake' : ctype]);
    await withCtx(page, (ctx) => ctx.ga('overzicht'));
    await shown(page, '.proef-scherm');
  }
  await withCtx(page, (ctx) => ctx.ga('sjablonen'));
  await page.locator('.sj-rij').first().waitFor();
  await expand(page, 'Aanleiding');
  await page.getByLabel('Naam onderdeel').fill('Aanleiding en vraag');

  await page.getByLabel('Gesprekstype').selectOption('mdo');
  const ask = dialog(page);
  assert.deepEqual(await ask.evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent,
    [...x.querySelectorAll('button')].map((b) => b.textContent), document.activeElement.textContent]), ['Niet opgeslagen',
    'Je wijzigingen aan de opzet van intake zijn nog niet opgeslagen. Toch wisselen? Ze gaan dan verloren.', ['Hier blijven', 'Toch wisselen'], 'Hier blijven']);
  await screenshots(page, 'sjablonen-wisselen');
  await ask.getByRole('button', { name: 'Hier blijven' }).click();
  assert.deepEqual([await page.inputValue('#sj-type'), await focused(page), (await editor(page)).rows], ['intake', 'Gesprekstype', ['Aanleiding en vraag']]);
  await page.getByLabel('Gesprekstype').selectOption('mdo');
  await dialog(page).getByRole('button', { name: 'Toch wisselen' }).click();
  await rowOf(page, 'Besluiten').waitFor();

  // Leaving for another screen.
  await expand(page, 'Besluiten');
  await page.getByLabel('Naam onderdeel').fill('Besluiten en acties');
  await page.click('.zijnav a[data-route="woordenboek"]');
  assert.deepEqual(await dialog(page).evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent]),
    ['Niet opgeslagen', 'Je wijzigingen aan het sjabloon zijn nog niet op de Zolk opgeslagen. Toch weggaan? Ze gaan dan verloren.']);
  await screenshots(page, 'sjablonen-weggaan');
  await dialog(page).getByRole('button', { name: 'Hier blijven' }).click();
  await settled(page);
  assert.deepEqual([await hash(page), (await editor(page)).rows], ['#/beheer/sjablonen', ['Besluiten en acties']]);

  // A save that still runs: staying ends the question, going leaves and the outcome follows as a toast.
  await suite.zolk.fault({ route: '/api/v1/templates', method: 'POST', hold: true });
  await page.click('[data-opslaan]');
  await eventually(async () => (await suite.zolk.requests()).some((r) => r.method === 'POST' && r.path === '/api/v1/templates'));
  for (const answer of ['Hier blijven', 'Toch weggaan']) {
    await page.click('.zijnav a[data-route="woordenboek"]');
    assert.deepEqual(await dialog(page).evaluate((x) => [x.querySelector('h2').textContent, x.querySelector('.dialoog-tekst').textContent]), ['Er wordt nog opgeslagen',
      'Er wordt nog opgeslagen. Wacht tot de Zolk het heeft bevestigd; ga je nu weg, dan zie je alleen nog een korte melding of het gelukt is.']);
    await dialog(page).getByRole('button', { name: answer }).click();
  }
  await shown(page, '.proef-scherm[data-route="woordenboek"]');
  await suite.zolk.release();
  await eventually(async () => (await toasts(page)).includes('Sjabloon voor MDO opgeslagen als versie 2.'));
});
