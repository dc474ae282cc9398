// The activity log in the frame, against zolk-dev through the real gateway: the start requests, the
// rows of a table of entries, filters applied on the server only on submit, paging both ways with
// the true total, and the older server and a failing one.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, screenshots } from './harness.mjs';
import { shown } from './frame-kit.mjs';
import { OVERVIEW, apply, at, auditKit, counter, focused, gets, loads, rows } from './admin-audit-kit.mjs';

const suite = browserSuite({ zolk: true });
const kit = auditKit(suite);
const open = (t, options) => kit.open(t, options);
afterEach(() => suite.zolk.clearFaults());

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
  // At 900 and 1180 px a name, an event or a detail breaks between words only.
  const broken = () => page.evaluate(() => [...document.querySelectorAll('.ac-rij .ac-wie, .ac-rij .ac-wat span, .ac-rij .ac-details')].flatMap((cell) => {
    const text = cell.firstChild;
    if (!text || text.nodeType !== Node.TEXT_NODE) return [];
    return [...text.textContent.matchAll(/\S+/g)].filter((m) => {
      const range = document.createRange();
      range.setStart(text, m.index);
      range.setEnd(text, m.index + m[0].length);
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size > 1;
    }).map((m) => m[0]);
  }));
  for (const size of [{ width: 900, height: 560 }, { width: 1180, height: 800 }]) {
    await page.setViewportSize(size);
    assert.deepEqual(await broken(), [], `${size.width} px`);
  }
  // Narrow windows stack each entry's lines.
  await screenshots(page, 'activiteiten-gestapeld', { fullPage: true, sizes: [{ width: 1099, height: 800 }, { width: 900, height: 560 }, { width: 600, height: 560 }] });
  await page.setViewportSize({ width: 1099, height: 800 });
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
  const week = await page.evaluate(async () => (await import('/words/dates.js')).periodeGrenzen('week', new Date()));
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

