// The help page in the frame for both roles: its sections in order, the pairing rules, the five
// steps of the day, and the shortcut lines (none for recording where the core registered none,
// and none for an administrator, who does not record).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, screenshots } from './harness.mjs';
import { frameKit } from './frame-kit.mjs';

const suite = browserSuite({ zolk: true });
const frame = frameKit(suite);

const page = (p) => p.evaluate(() => ({
  head: [document.querySelector('.pagina-kop h1').textContent, document.querySelector('.pagina-kop .sub').textContent],
  sections: [...document.querySelectorAll('#main .hulp-blok > h2')].map((h) => h.textContent),
  steps: [...document.querySelectorAll('#main .hulp-blok ol li')].map((l) => l.querySelector('strong').textContent),
  rules: [...document.querySelectorAll('#main .hulp-blok')][0].textContent.replace(/\s+/g, ' '),
  keys: [...document.querySelectorAll('.sneltoets-lijst li')].map((l) => [l.querySelector('kbd')?.textContent ?? null, l.textContent]),
  links: document.querySelectorAll('#main a[href^="http"]').length,
}));

test('the help page of an employee and of an administrator', async (t) => {
  const SUB = 'Kort en concreet: koppelen, je dagelijkse taak en waar alles staat.';
  const STEPS = ['Voorbereiden', 'Opnemen en noteren', 'Concept nakijken', 'Goedkeuren', 'Overzetten'];
  const ESC = ['Esc', 'Esc — sluit een dialoog of bronblad zonder je werk weg te gooien.'];
  const cases = [
    { name: 'an employee with a shortcut', rol: 'medewerker', hash: '#/hulp', shortcut: 'Ctrl+Alt+Shift+R', shot: 'hulp-medewerker',
      sections: ['Koppelen', 'Je dagelijkse taak', 'Waar staat wat', 'Sneltoetsen'],
      keys: [['Ctrl+Alt+Shift+R', 'Ctrl+Alt+Shift+R — start of stopt een opname, vanuit elke app.'], ESC] },
    { name: 'an employee without one', rol: 'medewerker', hash: '#/hulp', shortcut: null,
      sections: ['Koppelen', 'Je dagelijkse taak', 'Waar staat wat', 'Sneltoetsen'],
      keys: [[null, 'Er is geen systeembrede sneltoets op dit apparaat. Start een opname vanaf Mijn werkdag, of via het Tolmare-icoon in het systeemvak.'], ESC] },
    { name: 'an administrator', rol: 'beheerder', hash: '#/beheer/hulp', shortcut: 'Ctrl+Alt+Shift+R', shot: 'hulp-beheerder',
      sections: ['Koppelen', 'Een collega aansluiten', 'Je dagelijkse taak', 'Waar staat wat', 'Sneltoetsen'], keys: [ESC] },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const opened = await frame(t, { rol: c.rol, hash: c.hash, real: ['help'], until: '#main .hulp-blok', bridge: { toggle_shortcut: c.shortcut } });
      const seen = await page(opened.page);
      assert.deepEqual([seen.head, seen.sections, seen.steps, seen.keys, seen.links], [['Hulp', SUB], c.sections, STEPS, c.keys, 0]);
      for (const rule of ['Een koppelcode is tien minuten geldig. Verlopen? Vraag een nieuwe.',
        'Vergrendelen laat het apparaat gekoppeld; ontkoppelen is een aparte, bewuste handeling in het gebruikersmenu.']) {
        assert.ok(seen.rules.includes(rule), rule);
      }
      if (c.rol === 'beheerder') {
        const colleague = await opened.page.locator('#main .hulp-blok').nth(1).textContent();
        assert.match(colleague, /Alleen de zes cijfers zijn niet genoeg\..*Je ziet als beheerder nooit de gespreksinhoud van medewerkers — alleen status en metagegevens\./s);
      }
      if (c.shot) await screenshots(opened.page, c.shot, { fullPage: true });
    });
  }
});
