// The shared components in the browser: dialogs, toasts, menus, fields and switches, both
// shells at 900 and 899 px, the delayed skeleton, and server text that holds markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, eventually, overflowing, screenshots } from './harness.mjs';

const suite = browserSuite();

// A page with a focused button that opens things, and the module `m` loaded as window.m.
async function open(t, module, options = {}) {
  const opened = await suite.open(t, '/__proef/leeg.html', options);
  await opened.page.evaluate(async (url) => {
    const knop = document.createElement('button');
    knop.id = 'opener';
    knop.textContent = 'Openen';
    document.getElementById('main').append(knop);
    knop.focus();
    window.m = await import(url);
  }, module);
  return opened;
}

const active = (page) => page.evaluate(() => document.activeElement.textContent.trim() || document.activeElement.tagName);

test('bevestig answers true only for its confirm button, however it is closed', async (t) => {
  const cases = [
    { name: 'Enter on a dangerous question', options: { gevaar: true }, focus: 'Annuleren', act: (p) => p.keyboard.press('Enter'), want: false },
    { name: 'Enter on a plain question', options: {}, focus: 'Doorgaan', act: (p) => p.keyboard.press('Enter'), want: true },
    { name: 'Escape', options: {}, focus: 'Doorgaan', act: (p) => p.keyboard.press('Escape'), want: false },
    { name: 'the confirm button', options: { gevaar: true, ok: 'Verwijderen' }, focus: 'Annuleren', act: (p) => p.click('.dialoog .gevaar'), want: true },
    { name: 'a press and release on the backdrop', options: {}, focus: 'Doorgaan', act: (p) => p.mouse.click(5, 5), want: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page } = await open(t, '/components/dialog.js');
      await page.evaluate((o) => { window.antwoord = window.m.bevestig('Gesprek <b>weggooien</b>?', { titel: o.gevaar ? 'Gesprek weggooien' : undefined, ...o }); }, c.options);
      assert.equal(await active(page), c.focus);
      assert.deepEqual(await page.evaluate(() => {
        const d = document.querySelector('.dialoog');
        return [d.getAttribute('role'), d.getAttribute('aria-modal'), d.querySelector('.dialoog-tekst').textContent, !!d.querySelector('b')];
      }), ['dialog', 'true', 'Gesprek <b>weggooien</b>?', false]);
      if (c.name === 'the confirm button') await screenshots(page, 'bevestig-gevaar');
      await c.act(page);
      assert.equal(await page.evaluate(() => window.antwoord), c.want);
      assert.deepEqual(await page.evaluate(() => [!!document.querySelector('.dialoog-achter'), document.activeElement.id]), [false, 'opener']);
    });
  }
});

test('a dialog keeps the focus inside, and a press that began inside does not close it', async (t) => {
  const { page } = await open(t, '/components/dialog.js');
  await page.evaluate(() => { window.antwoord = window.m.vraagTekst('Nieuwe naam', { waarde: ' Intake ', maxlength: 40, hulp: 'Hoogstens 40 tekens.' }); });
  const input = await page.evaluate(() => {
    const i = document.activeElement;
    return [i.tagName, i.value, i.maxLength, i.autocomplete, i.spellcheck, document.getElementById(i.getAttribute('aria-describedby')).textContent];
  });
  assert.deepEqual(input, ['INPUT', ' Intake ', 40, 'off', false, 'Hoogstens 40 tekens.']);
  const order = [];
  for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    order.push(await active(page));
  }
  assert.deepEqual(order, ['Annuleren', 'Opslaan', 'INPUT', 'Opslaan', 'Annuleren']);

  const box = await page.locator('.dialoog h2').boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(3, 3);
  await page.mouse.up();
  assert.equal(await page.locator('.dialoog').count(), 1, 'a drag out of the dialog closed it');

  await page.locator('.dialoog input').focus();
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.antwoord), 'Intake');

  await page.evaluate(() => { window.antwoord = window.m.vraagTekst('Leeg'); });
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.antwoord), null);
});

test('stacked dialogs get their own title ids and close from the top', async (t) => {
  const { page } = await open(t, '/components/dialog.js');
  await page.evaluate(() => {
    window.eerste = window.m.bevestig('Eerste', { titel: 'Een' });
    window.tweede = window.m.bevestig('Tweede', { titel: 'Twee' });
  });
  const ids = await page.$$eval('.dialoog', (ds) => ds.map((d) => d.getAttribute('aria-labelledby')));
  assert.equal(new Set(ids).size, 2);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.$$eval('.dialoog h2', (hs) => hs.map((h) => h.textContent)), ['Een']);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(async () => [await window.eerste, await window.tweede]), [false, false]);
});

test('the bottom sheet closes by its button or a closing element true, by Escape null', async (t) => {
  const cases = [
    ['its button', (p) => p.click('[data-blad-sluit]'), true],
    ['an element with data-sluit', (p) => p.click('#naar-bron'), true],
    ['Escape', (p) => p.keyboard.press('Escape'), null],
    ['the backdrop', (p) => p.mouse.click(5, 5), null],
  ];
  for (const [name, act, want] of cases) {
    await t.test(name, async (t) => {
      const { page } = await open(t, '/components/dialog.js');
      await page.evaluate(() => {
        const inhoud = document.createElement('div');
        inhoud.innerText = 'Bron: regel 12';
        const knop = document.createElement('button');
        knop.id = 'naar-bron';
        knop.dataset.sluit = '';
        knop.textContent = 'Naar de bron';
        inhoud.append(knop);
        window.antwoord = window.m.openBlad(inhoud, { titel: 'Bron 3' });
      });
      assert.deepEqual(await page.evaluate(() => [document.activeElement.textContent, document.querySelector('.blad').getAttribute('aria-label')]),
        ['Sluiten en verder nakijken', 'Bron 3']);
      if (name === 'its button') await screenshots(page, 'blad');
      await act(page);
      assert.equal(await page.evaluate(() => window.antwoord), want);
    });
  }
});

test('toasts: at most three, 5200 ms each, errors as alerts, none while locked', async (t) => {
  const { page, bridge } = await open(t, '/components/toast.js', { clock: true });
  await page.evaluate(() => {
    window.m.toast('Een');
    window.m.toast('Twee <i>schuin</i>', 'fout');
    window.m.toast('Drie', 'err');
    window.m.toast('Vier');
  });
  const shown = () => page.$$eval('.toasts .toast', (ts) => ts.map((x) => [x.textContent, x.getAttribute('role'), x.classList.contains('fout')]));
  assert.deepEqual(await shown(), [['Twee <i>schuin</i>', 'alert', true], ['Drie', 'alert', true], ['Vier', 'status', false]]);
  await screenshots(page, 'toasts');
  await page.clock.runFor(5199);
  assert.equal((await shown()).length, 3);
  await page.clock.runFor(1);
  assert.deepEqual(await shown(), []);

  await page.evaluate(async () => {
    window.m.zetToastGrendel(() => true);
    window.m.toast('Tijdens het slot');
    await window.m.systeemMelding('Verslag klaar');
    window.m.zetToastGrendel(null);
    window.m.zetMeldingen(false);
    await window.m.systeemMelding('Uitgezet');
    window.m.zetMeldingen(true);
    await window.m.systeemMelding('Aan');
  });
  assert.deepEqual(await shown(), []);
  assert.deepEqual(bridge.argsOf('notify_native'), [{ tekst: 'Aan' }]);
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('tolmare.notify'), window.m.meldingenAan()]), ['1', true]);

  bridge.refuse('notify_native', 'meldingen zijn niet beschikbaar');
  assert.equal(await page.evaluate(() => window.m.systeemMelding('Toch').then(() => 'stil')), 'stil');
});

test('a menu opens under its anchor, moves with the arrow keys and closes in every way', async (t) => {
  const { page } = await open(t, '/components/menu.js');
  const openMenu = () => page.evaluate(() => {
    const anker = document.getElementById('opener');
    anker.style.cssText = 'position:absolute; right:40px; top:100px';
    window.gekozen = [];
    window.m.opMenu(anker, {
      label: 'Gebruikersmenu',
      kopHtml: '<strong>Anna</strong>',
      items: [
        { icoon: 'instellingen', tekst: 'Instellingen', fn: () => window.gekozen.push('instellingen') },
        null,
        { icoon: 'uitloggen', tekst: 'Ontkoppelen <b>nu</b>', fn: () => window.gekozen.push('ontkoppelen'), gevaar: true },
      ],
    });
  });
  const state = () => page.evaluate(() => {
    const menu = document.querySelector('.uitklap');
    return { open: !!menu, expanded: document.getElementById('opener').getAttribute('aria-expanded'), focus: document.activeElement.textContent.trim() };
  });

  await openMenu();
  const geometry = await page.evaluate(() => {
    const menu = document.querySelector('.uitklap').getBoundingClientRect();
    const anker = document.getElementById('opener').getBoundingClientRect();
    return { top: menu.top - anker.bottom, right: Math.round(anker.right - menu.right) };
  });
  assert.deepEqual(geometry, { top: 6, right: 0 });
  assert.deepEqual(await state(), { open: true, expanded: 'true', focus: 'Instellingen' });
  assert.deepEqual(await page.$$eval('[role=menuitem]', (b) => b.map((x) => [x.textContent, x.classList.contains('gevaar')])),
    [['Instellingen', false], ['Ontkoppelen <b>nu</b>', true]]);
  await screenshots(page, 'menu');
  const moves = [];
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp']) {
    await page.keyboard.press(key);
    moves.push((await state()).focus);
  }
  assert.deepEqual(moves, ['Ontkoppelen <b>nu</b>', 'Instellingen', 'Ontkoppelen <b>nu</b>']);

  const closers = [
    ['Escape', () => page.keyboard.press('Escape')],
    ['Tab', () => page.keyboard.press('Tab')],
    ['a press outside', () => page.mouse.click(5, 500)],
    ['a hash change', () => page.evaluate(() => { location.hash = '#/elders'; })],
    ['a second call, which opens nothing', () => openMenu()],
  ];
  for (const [name, close] of closers) {
    await openMenu();
    await close();
    await page.waitForFunction(() => !document.querySelector('.uitklap'));
    const s = await state();
    assert.equal(s.expanded, 'false', name);
    if (name !== 'a press outside') assert.equal(s.focus, 'Openen', name);
  }
  await openMenu();
  await page.click('text=Ontkoppelen');
  assert.deepEqual(await page.evaluate(() => window.gekozen), ['ontkoppelen']);
  assert.equal((await state()).open, false);
});

test('fields show and clear their error, switches carry their state', async (t) => {
  const { page } = await open(t, '/components/field.js');
  const seen = await page.evaluate(() => {
    const v = window.m.veld({ label: 'Titel', waarde: '"<b>Jan</b>"', hulp: 'Zichtbaar in je werkdag.', placeholder: 'Bijv. intake' });
    document.getElementById('main').append(v);
    const before = [v.input.id, v.input.value, v.input.getAttribute('aria-describedby'), v.querySelector('label').htmlFor === v.input.id];
    v.zetFout('Titel <i>ontbreekt</i>');
    const fout = v.querySelector('.veld-fout');
    const during = [v.classList.contains('fout'), v.input.getAttribute('aria-invalid'), v.input.getAttribute('aria-describedby'), fout.hidden, fout.textContent, !!fout.querySelector('svg.icon')];
    v.zetFout('');
    const after = [v.classList.contains('fout'), v.input.hasAttribute('aria-invalid'), v.input.getAttribute('aria-describedby'), fout.hidden, fout.textContent];
    const t = window.m.veld({ label: 'Notitie', textarea: true, id: 'notitie' });
    return { before, during, after, textarea: [t.input.tagName, t.input.id] };
  });
  assert.match(seen.before[0], /^veld-\d+$/);
  const id = seen.before[0];
  assert.deepEqual(seen.before, [id, '"<b>Jan</b>"', `${id}-hulp`, true]);
  assert.deepEqual(seen.during, [true, 'true', `${id}-hulp ${id}-fout`, false, 'Titel <i>ontbreekt</i>', true]);
  assert.deepEqual(seen.after, [false, false, `${id}-hulp ${id}-fout`, true, '']);
  assert.deepEqual(seen.textarea, ['TEXTAREA', 'notitie']);

  await page.evaluate(() => {
    window.wissels = [];
    const rij = window.m.schakelaar({ label: 'Meldingen', uitleg: 'Als je verslag klaarstaat.', onWissel: (aan, box) => window.wissels.push([aan, box.type]) });
    rij.id = 'rij';
    document.getElementById('main').append(rij, window.m.schakelKnop({ label: 'Los', aan: true }));
  });
  const sw = page.getByRole('switch', { name: 'Meldingen' });
  const look = () => page.evaluate(() => {
    const box = document.querySelector('#rij .schakel-invoer');
    const shown = (cls) => getComputedStyle(document.querySelector(`#rij ${cls}`)).display !== 'none';
    return [box.checked, box.hasAttribute('aria-checked'), shown('.schakel-aan'), shown('.schakel-uit'), document.getElementById(box.getAttribute('aria-describedby')).textContent];
  });
  assert.deepEqual(await look(), [false, false, false, true, 'Als je verslag klaarstaat.']);
  await sw.click();
  assert.deepEqual(await look(), [true, false, true, false, 'Als je verslag klaarstaat.']);
  await page.getByText('Meldingen', { exact: true }).click();
  assert.deepEqual(await page.evaluate(() => window.wissels), [[true, 'checkbox'], [false, 'checkbox']]);
  assert.equal(await page.getByRole('switch', { name: 'Los' }).isChecked(), true);
});

test('a form dialog submits without leaving the page and answers what it closed with', async (t) => {
  const cases = [
    { name: 'the cancel button', act: (p) => p.click('[data-annuleer]'), want: ['uit', 'geannuleerd'], sent: [] },
    { name: 'Escape', act: (p) => p.keyboard.press('Escape'), want: ['uit', null], sent: [] },
    { name: 'Enter in the field, refused', act: (p) => p.keyboard.press('Enter'), want: null, sent: [''] },
    { name: 'Enter in the field, accepted', act: async (p) => { await p.keyboard.type('Jan'); await p.keyboard.press('Enter'); }, want: ['uit', 'Jan'], sent: ['Jan'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { page } = await open(t, '/components/form-dialog.js');
      await page.evaluate(() => {
        const achter = document.createElement('div');
        achter.className = 'dialoog-achter';
        const form = document.createElement('form');
        form.className = 'dialoog';
        form.noValidate = true;
        const invoer = Object.assign(document.createElement('input'), { id: 'naam' });
        const annuleer = Object.assign(document.createElement('button'), { type: 'button', textContent: 'Annuleren' });
        annuleer.dataset.annuleer = '';
        const ok = Object.assign(document.createElement('button'), { type: 'submit', textContent: 'Opslaan' });
        form.append(invoer, annuleer, ok);
        achter.append(form);
        window.verstuurd = [];
        window.antwoord = undefined;
        window.m.formDialoog(achter, {
          annuleer,
          geannuleerd: 'geannuleerd',
          uitkomst: (v) => ['uit', v ?? null],
          verstuur: (close) => {
            window.verstuurd.push(invoer.value);
            if (invoer.value) close(invoer.value);
          },
          focus: invoer,
        }).antwoord.then((a) => { window.antwoord = a; });
      });
      assert.equal(await page.evaluate(() => document.activeElement.id), 'naam');
      await c.act(page);
      // A refused submit ran in the key press itself; a close answers a little later.
      if (c.want) await eventually(() => page.evaluate(() => window.antwoord !== undefined), { what: 'het antwoord van de dialoog' });
      assert.deepEqual(await page.evaluate(() => [window.antwoord ?? null, window.verstuurd, location.pathname]), [c.want, c.sent, '/__proef/leeg.html']);
      assert.equal(await page.evaluate(() => document.activeElement.id), c.want ? 'opener' : 'naam');
    });
  }
});

test('a busy button is disabled while its action runs and comes back as it was, also after a throw', async (t) => {
  const cases = [
    { name: 'an action that succeeds', options: {}, fails: false, during: [true, 'Opslaan!'], after: [false, 'Opslaan!', 'klaar'] },
    { name: 'an action that throws', options: {}, fails: true, during: [true, 'Opslaan!'], after: [false, 'Opslaan!', 'mislukt'] },
    { name: 'a text while busy', options: { tekst: 'Bezig…' }, fails: true, during: [true, 'Bezig…'], after: [false, 'Opslaan!', 'mislukt'] },
    { name: 'busy after a success', options: { tekst: 'Bezig…', alleenBijFout: true }, fails: false, during: [true, 'Bezig…'], after: [true, 'Bezig…', 'klaar'] },
    { name: 'back after a throw only', options: { tekst: 'Bezig…', alleenBijFout: true }, fails: true, during: [true, 'Bezig…'], after: [false, 'Opslaan!', 'mislukt'] },
  ];
  const { page } = await open(t, '/components/busy-button.js');
  for (const c of cases) {
    await t.test(c.name, async () => {
      const look = () => page.evaluate(() => {
        const k = document.getElementById('bezig');
        return [k.disabled, k.textContent, !!k.querySelector('.spinner'), !!k.querySelector('b')];
      });
      await page.evaluate((options) => {
        const k = document.createElement('button');
        k.id = 'bezig';
        k.append('Opslaan', Object.assign(document.createElement('b'), { textContent: '!' }));
        document.getElementById('main').replaceChildren(k);
        window.einde = null;
        const actie = () => new Promise((goed, fout) => { window.klaar = goed; window.mis = fout; });
        window.m.bezigeKnop(k, actie, options).then((v) => { window.einde = v; }, (e) => { window.einde = e.message; });
      }, c.options);
      const tekst = c.options.tekst !== undefined;
      assert.deepEqual(await look(), [...c.during, tekst, !tekst]);
      await page.evaluate((fails) => (fails ? window.mis(new Error('mislukt')) : window.klaar('klaar')), c.fails);
      await eventually(() => page.evaluate(() => window.einde !== null), { what: 'het einde van de actie' });
      const [disabled, text] = await look();
      assert.deepEqual([disabled, text, await page.evaluate(() => window.einde)], c.after);
    });
  }
});

test('the search field filters on every keystroke, and its clear button empties it and gives the focus back', async (t) => {
  const { page } = await open(t, '/components/search-field.js');
  await page.evaluate(() => {
    window.vragen = [];
    const v = window.m.zoekVeld({ id: 'proef-zoek', label: 'Zoek op naam', maxlength: 40, opZoek: () => { v.toonWis(); window.vragen.push(v.input.value); } });
    document.getElementById('main').append(v);
  });
  const zoek = page.getByRole('searchbox', { name: 'Zoek op naam' });
  const wis = page.getByRole('button', { name: 'Zoekopdracht wissen' });
  assert.deepEqual(await zoek.evaluate((i) => [i.id, i.placeholder, i.maxLength, i.autocomplete, i.spellcheck]), ['proef-zoek', 'Zoek op naam', 40, 'off', false]);
  assert.equal(await wis.isHidden(), true);
  await zoek.pressSequentially('Jan');
  assert.equal(await wis.isVisible(), true);
  await wis.click();
  assert.deepEqual(await page.evaluate(() => [window.vragen, document.activeElement.id]), [['J', 'Ja', 'Jan', ''], 'proef-zoek']);
  assert.equal(await wis.isHidden(), true);
});

test('the employee shell: navigation, compact menu below 900 px, user menu and recording', async (t) => {
  const { page } = await suite.open(t, '/__proef/shell.html?rol=medewerker', { wait: 'body[data-klaar]' });
  const visible = (sel) => page.locator(sel).isVisible();
  assert.deepEqual([await visible('.topnav'), await visible('.menu-knop')], [true, false]);
  assert.equal(await page.getAttribute('.topnav [aria-current=page]', 'data-route'), 'werkdag');
  await screenshots(page, 'medewerker');

  await page.click('.topnav a[data-route=gesprekken]');
  await page.click('.verbinding-knop');
  assert.deepEqual(await page.evaluate(() => window.proefGa), [['gesprekken', null], ['instellingen', { verbinding: true }]]);
  // A recording belongs to the workday's tab; the settings, behind the avatar, to none.
  await page.evaluate(() => window.proefShell.markeer('opname'));
  assert.equal(await page.getAttribute('.topnav [aria-current=page]', 'data-route'), 'werkdag');
  await page.evaluate(() => window.proefShell.markeer('instellingen'));
  assert.equal(await page.locator('.topnav [aria-current=page]').count(), 0);

  await page.setViewportSize({ width: 899, height: 700 });
  assert.deepEqual([await visible('.topnav'), await visible('.menu-knop')], [false, true]);
  await page.click('.menu-knop');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.menu-knop').getAttribute('aria-expanded'),
    document.querySelector('.menu-knop').getAttribute('aria-label'), document.activeElement.dataset.route]), ['true', 'Menu sluiten', 'werkdag']);
  assert.equal(await visible('.topnav'), true);
  await screenshots(page, 'medewerker-menu-open', { sizes: [{ width: 899, height: 560 }] });
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.menu-knop').getAttribute('aria-expanded'), document.activeElement.className]),
    ['false', 'icoon-knop menu-knop']);
  await page.click('.menu-knop');
  await page.click('.topnav a[data-route=hulp]');
  assert.equal(await visible('.topnav'), false);
  assert.deepEqual((await page.evaluate(() => window.proefGa)).at(-1), ['hulp', null]);

  await page.setViewportSize({ width: 1280, height: 800 });
  await page.click('.avatar-knop');
  assert.deepEqual(await page.$$eval('[role=menuitem]', (b) => b.map((x) => x.textContent)),
    ['Instellingen', 'Vergrendelen', 'Dit apparaat ontkoppelen']);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.uitklap-kop').textContent, document.querySelector('.avatar-knop').getAttribute('aria-label'),
    document.querySelector('.avatar-knop').textContent]), ['Anna de <b>Vries</b>Laptop van Anna', 'Gebruikersmenu van Anna de <b>Vries</b>', 'AD']);
  await page.click('text=Vergrendelen');
  assert.deepEqual(await page.evaluate(() => window.proefActies), ['vergrendel']);

  await page.evaluate(() => window.proefShell.zetOpname(true, true));
  assert.deepEqual([await visible('.topnav'), await visible('.menu-knop'), await page.textContent('.opname-indicator')], [false, false, 'Opname gepauzeerd']);
  const before = (await page.evaluate(() => window.proefGa)).length;
  await page.click('.woordmerk', { force: true });
  assert.equal((await page.evaluate(() => window.proefGa)).length, before, 'the wordmark navigated during a recording');
  await screenshots(page, 'medewerker-opname');
  await page.evaluate(() => window.proefShell.zetOpname(false));
  assert.deepEqual([await visible('.topnav'), await visible('.opname-indicator')], [true, false]);
});

test('the administrator\'s user menu opens inside the window, from a user button the side bar keeps in view', async (t) => {
  for (const size of [{ width: 1180, height: 800 }, { width: 900, height: 560 }, { width: 900, height: 420 }]) {
    const { page } = await suite.open(t, '/__proef/shell.html?rol=beheer', { wait: 'body[data-klaar]', viewport: size });
    const inWindow = (sel) => page.$eval(sel, (e) => {
      const r = e.getBoundingClientRect();
      return r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    });
    assert.equal(await inWindow('.gebruiker'), true, `the user button at ${size.width} × ${size.height}`);
    await page.click('.gebruiker');
    assert.equal(await inWindow('.uitklap'), true, `the menu at ${size.width} × ${size.height}`);
    // Every item can be chosen where it is.
    assert.deepEqual(await page.$$eval('.uitklap [role=menuitem]', (items) => items.map((b) => {
      const r = b.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === b || b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    })), [true, true, true]);
    await screenshots(page, `beheer-gebruikersmenu-${size.height}`, { sizes: [size] });
  }
});

test('the administrator shell: side bar, and a drawer that keeps the focus below 900 px', async (t) => {
  const { page } = await suite.open(t, '/__proef/shell.html?rol=beheer', { wait: 'body[data-klaar]' });
  assert.deepEqual(await page.$$eval('.zijnav a', (as) => as.map((a) => a.textContent)),
    ['Overzicht', 'Medewerkers', 'Sjablonen', 'Woordenboek', 'Bewaarbeleid', 'Verbinding', 'Activiteiten']);
  assert.equal(await page.textContent('.merk .sub'), 'Beheer · Zorggroep De Linde');
  assert.equal(await page.locator('.menu-knop').isVisible(), false);
  await screenshots(page, 'beheer');
  await page.click('.verbinding-knop');
  assert.deepEqual(await page.evaluate(() => window.proefGa), [['verbinding', null]]);

  await page.setViewportSize({ width: 899, height: 700 });
  await page.locator('.zijbalk').waitFor({ state: 'hidden' });
  assert.equal(await page.locator('.menu-knop').isVisible(), true);
  await page.click('.menu-knop');
  await page.waitForFunction(() => document.activeElement.dataset.route === 'overzicht');
  assert.equal(await page.locator('.zijbalk-achter').isVisible(), true);
  const stops = new Set();
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    stops.add(await page.evaluate(() => !!document.activeElement.closest('.zijbalk')));
  }
  assert.deepEqual([...stops], [true], 'the focus left the open drawer');
  await screenshots(page, 'beheer-lade-open', { sizes: [{ width: 899, height: 560 }] });
  await page.mouse.click(880, 400);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.zijbalk').classList.contains('open'), document.activeElement.classList.contains('menu-knop')]), [false, true]);
  await page.click('.menu-knop');
  await page.click('.zijnav a[data-route=woordenboek]');
  assert.deepEqual((await page.evaluate(() => window.proefGa)).at(-1), ['woordenboek', null]);
  assert.equal(await page.evaluate(() => document.querySelector('.zijbalk').classList.contains('open')), false);
});

test('the skeleton shows only after 200 ms, on an empty and current host', async (t) => {
  const { page } = await open(t, '/components/state-view.js', { clock: true });
  await page.evaluate(() => {
    const host = (id) => { const h = document.createElement('section'); h.id = id; document.getElementById('main').append(h); return h; };
    window.m.skeletStraks(host('leeg'));
    window.m.skeletStraks(host('gevuld'));
    window.m.skeletStraks(host('oud'), () => false);
    window.m.skeletStraks(host('weg'));
    document.getElementById('weg').remove();
    clearTimeout(window.m.skeletStraks(host('gestopt')));
  });
  const skeletons = () => page.$$eval('.skelet-groep', (s) => s.map((x) => [x.parentElement.id, x.getAttribute('aria-busy'), x.getAttribute('aria-label'), x.children.length]));
  await page.clock.runFor(199);
  await page.evaluate(() => document.getElementById('gevuld').append(document.createElement('p')));
  assert.deepEqual(await skeletons(), []);
  await page.clock.runFor(1);
  assert.deepEqual(await skeletons(), [['leeg', 'true', 'Laden', 5]]);
});

test('the design page shows server text with markup as text and fits 900 × 560', async (t) => {
  const { page } = await suite.open(t, '/__proef/ontwerp.html', { wait: 'body[data-klaar]' });
  const seen = await page.evaluate(() => ({
    hit: window.geraakt ?? null,
    images: document.querySelectorAll('#main img').length,
    sub: document.querySelector('.pagina-kop .sub').textContent,
    field: document.querySelector('.veld input').value,
  }));
  const text = '<img src=x onerror="window.geraakt=1">Jansen & Zn "groot"';
  assert.deepEqual(seen, { hit: null, images: 0, sub: text, field: text });
  await screenshots(page, 'ontwerp', { fullPage: true });
});

test('a file is saved by the core from its route or from the page\'s text, never as a list of numbers', async (t) => {
  const { page, bridge } = await open(t, '/components/download.js', { bridge: { bewaar_export: '/home/anna/Downloads/Verslag intake.pdf', unpair: null } });
  const saved = await page.evaluate(() => window.m.bewaarVanZolk('/api/v1/conversations/7/export', { format: 'pdf' }, 'verslag.pdf'));
  assert.equal(saved, '/home/anna/Downloads/Verslag intake.pdf');
  assert.equal(await page.evaluate(() => window.m.bewaarTekst('# Kop\n', 'v.md')), '/home/anna/Downloads/Verslag intake.pdf');
  assert.deepEqual(bridge.argsOf('bewaar_export'), [
    { naam: 'verslag.pdf', pad: '/api/v1/conversations/7/export', lijf: { format: 'pdf' } },
    { naam: 'v.md', tekst: '# Kop\n' },
  ]);

  // What the core hands back when the Zolk gave no file, as the page's server calls take it.
  const cases = [
    [{ status: 409, soort: 'application/json', inhoud: '{"detail": "Andere versie."}' }, { message: 'Andere versie.', status: 409, opslaan: false, verouderd: false }],
    [{ status: 500, soort: 'text/plain', inhoud: 'stuk' }, { message: 'Fout 500', status: 500, opslaan: false, verouderd: false }],
    [{ status: 502, soort: 'application/json', inhoud: 'Zolk onbereikbaar' }, { message: 'Fout 502', status: 502, opslaan: false, verouderd: false }],
    [{ status: 200, soort: 'text/html', inhoud: '<html>', verouderd: true },
      { message: 'Deze Zolk kan dit bestandsformaat nog niet maken — werk de Zolk bij.', status: 200, opslaan: false, verouderd: true }],
  ];
  for (const [answer, want] of cases) {
    bridge.answer('bewaar_export', answer);
    const got = await page.evaluate(() => window.m.bewaarVanZolk('/api/v1/x', null, 'x.pdf').then(() => null,
      (e) => ({ message: e.message, status: e.status ?? null, opslaan: !!e.opslaan, verouderd: !!e.verouderd })));
    assert.deepEqual(got, want, JSON.stringify(answer));
  }
  assert.deepEqual(bridge.argsOf('bewaar_export').at(-1), { naam: 'x.pdf', pad: '/api/v1/x', lijf: null });

  bridge.refuse('bewaar_export', 'kan de map Downloads niet vinden');
  assert.deepEqual(await page.evaluate(() => window.m.bewaarVanZolk('/api/v1/x', {}, 'x.pdf').catch((e) => [e.message, e.opslaan])),
    ['kan de map Downloads niet vinden', true]);
  assert.equal(await page.evaluate(() => window.m.bewaarTekst('x', 'x.txt').catch((e) => e.message)), 'kan de map Downloads niet vinden');

  // A revoked pairing signs out as every server call does (and the page then reloads).
  bridge.answer('bewaar_export', { status: 401, soort: 'application/json', inhoud: '{}' });
  assert.equal(await page.evaluate(() => window.m.bewaarVanZolk('/api/v1/x', {}, 'x.pdf').catch((e) => e.message)), 'Koppeling verbroken');
  await eventually(() => bridge.argsOf('unpair').length === 1, { what: 'the sign-out' });
});

test('the screenshot check finds what is cut off, runs off the window or lies under a bar that stays put', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html', { viewport: { width: 900, height: 560 } });
  const cases = [
    ['nothing wrong', '<p>Een gewone regel.</p>', []],
    ['a menu that runs off the bottom', '<div class="uitklap" style="top: 500px; right: 8px; height: 200px">Menu</div>',
      ['div.uitklap: valt buiten het venster (652,500 tot 892,700 in 900 × 560)']],
    ['text cut off by a box that does not scroll', '<div class="doos" style="height: 40px; overflow: hidden"><p style="height: 120px">Onder de rand</p></div>',
      ['div.doos: inhoud 120 hoog > 40']],
    ['a column that stays put and spills', '<div class="kolom" style="position: sticky; top: 0; height: 100px"><p style="height: 300px">Lang</p></div>',
      ['div.kolom: inhoud 300 hoog > 100']],
    // Alone on a page that does not scroll, so no scrolling brings the line out.
    ['the last line of the page under a fixed footer', '<style>body > :not(.proef-geval) { display: none }</style>' +
      '<div style="height: calc(100vh - 50px)"></div><p class="regel" style="margin: 0">Lees mij</p>' +
      '<footer class="voet" style="position: fixed; left: 0; right: 0; bottom: 0; height: 80px; background: white">Knoppen</footer>',
      ['p.regel: onder footer.voet']],
    ['text a sticky footer covers until the page scrolls', '<div style="height: calc(100vh - 60px)"></div><p class="regel">Lees mij</p><div style="height: 300px"></div>' +
      '<footer class="voet" style="position: sticky; bottom: 0; height: 80px; background: white">Knoppen</footer>',
      []],
    ['a field cut on the left', '<textarea class="veld" style="position: relative; left: -30px"></textarea>', ['textarea.veld: links -30 < 0']],
  ];
  for (const [name, html, expected] of cases) {
    await page.evaluate((h) => {
      document.querySelectorAll('.proef-geval, body > .uitklap').forEach((n) => n.remove());
      const host = document.createElement('div');
      host.className = 'proef-geval';
      host.innerHTML = h; // test markup, written here
      document.body.prepend(host);
      for (const menu of host.querySelectorAll('.uitklap')) document.body.append(menu);
    }, html);
    const found = (await overflowing(page)).filter((f) => !f.startsWith('div.proef-geval') && !f.startsWith('pagina'));
    assert.deepEqual(found, expected, name);
  }
});
