// The interface frame on the real entry page for the frame's tests: the signed-in user from
// zolk-dev, every screen module served by the stand-in of pages/scherm.js, and small readers of
// what the frame shows.
import fs from 'node:fs';
import path from 'node:path';
import { eventually, ORIGIN, repo } from './harness.mjs';

const STANDIN = fs.readFileSync(path.join(repo, 'tests/ui/pages/scherm.js'), 'utf8');

// Waits for a selector, also across a reload of the page.
export const shown = (page, selector) => eventually(() => page.evaluate((s) => !!document.querySelector(s), selector).catch(() => false), { what: selector });
export const hash = (page) => page.evaluate(() => location.hash);
// The screen calls so far: "route" or "route id".
export const rendered = (page) => page.evaluate(() => (window.proefSchermen || []).map((s) => (s.id === undefined ? s.route : `${s.route} ${s.id}`)));
export const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((x) => x.textContent));
// Runs `fn(ctx, arg)` in the page with the context of the last screen call.
export const withCtx = (page, fn, arg = null) => page.evaluate(`(${fn.toString()})(window.proefSchermen.at(-1).ctx, ${JSON.stringify(arg)})`);

// Runs `act()` and waits for the screen call it leads to.
export async function navigates(page, act) {
  const before = (await rendered(page)).length;
  await act();
  await eventually(async () => (await rendered(page)).length === before + 1, { what: 'the next screen' });
}

// `frame(t, options)` opens the entry page for a user of the suite's paired device. `missing`
// names screen modules that are not there (the serving rule answers the entry page for them),
// `real` those served as they are (a screen's own tests). A module is named by its path under
// screens/ without ".js" ("workday", "admin/audit"); a folder's name serves every module in it;
// `gedrag` is window.proefGedrag; `probe` answers the gateway's probe; `before` runs before the
// page loads; `until` is a selector to wait for. Other options go to suite.open.
export function frameKit(suite) {
  return async function frame(t, { rol = 'medewerker', naam = 'Anna de Vries', pin = null, pinVereist = false, organisatie = 'Zorggroep De Linde',
    hash: start = '', missing = [], real = [], gedrag, probe, before, until = '.proef-scherm, .herverbinden, .proef-koppelen, #app .toestand', ...options } = {}) {
    await suite.zolk.fixture({
      organisatie: { naam: organisatie, zolk_versie: '2.4.0', pin_vereist: pinVereist },
      gebruikers: [{ id: suite.zolk.pairing.user_id, rol, naam, pin }],
    });
    const opened = await suite.open(t, `/${start}`, {
      ...options,
      prepare: async (o) => {
        if (before) await before(o);
        const screen = (url) => url.origin === ORIGIN && url.pathname.startsWith('/screens/') && url.pathname.endsWith('.js');
        await o.page.route(screen, (route) => {
          const module = new URL(route.request().url()).pathname.slice('/screens/'.length, -'.js'.length);
          if (real.some((r) => module === r || module.startsWith(`${r}/`))) return route.fallback();
          return route.fulfill(missing.includes(module)
            ? { status: 200, contentType: 'text/html; charset=utf-8', body: '<!doctype html><title>Tolmare</title>' }
            : { status: 200, contentType: 'text/javascript; charset=utf-8', body: STANDIN });
        });
        if (gedrag) await o.page.addInitScript((g) => { window.proefGedrag = g; }, gedrag);
        if (probe) await o.page.route(`${suite.zolk.proxyBase}/__tolmare/verbinding`, probe);
      },
    });
    if (until) await shown(opened.page, until);
    return opened;
  };
}
