// The visual design in the browser: tokens and telling values as computed, the one font as the
// only font request, reduced motion, forced colours, the icon set, and the entry page's files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ORIGIN, browserSuite, screenshots } from './harness.mjs';

const suite = browserSuite();
const design = (t, options) => suite.open(t, '/__proef/ontwerp.html', { wait: 'body[data-klaar]', ...options });

test('the tokens and the base styles compute as designed', async (t) => {
  const { page } = await design(t);
  const tokens = await page.evaluate(() => {
    const s = getComputedStyle(document.documentElement);
    return Object.fromEntries(['--papier', '--groen', '--terracotta', '--fout', '--s5', '--r', '--topbalk', '--knop', '--schaduw-dialoog', '--t', '--ease', '--font-body']
      .map((n) => [n, s.getPropertyValue(n).trim()]));
  });
  assert.deepEqual(tokens, {
    '--papier': '#FAFAF7', '--groen': '#173F35', '--terracotta': '#BC492C', '--fout': '#A42F24', '--s5': '24px', '--r': '6px',
    '--topbalk': '76px', '--knop': '48px', '--schaduw-dialoog': '0 12px 40px rgba(32,37,34,.18)', '--t': '150ms',
    '--ease': 'cubic-bezier(.2,.7,.3,1)', '--font-body': '"Hanken Grotesk", system-ui, -apple-system, sans-serif',
  });
  const computed = await page.evaluate(() => {
    const of = (sel, props) => { const s = getComputedStyle(document.querySelector(sel)); return props.map((p) => s.getPropertyValue(p)); };
    return {
      body: of('body', ['font-size', 'line-height', 'color', 'background-color']),
      h1: of('h1', ['font-family', 'font-size', 'font-weight']),
      primary: of('.knop.primair', ['min-height', 'background-color', 'color', 'border-radius', 'font-size']),
      field: of('.veld input', ['min-height', 'font-size']),
      dot: of('.status-stip.klaar', ['width', 'background-color']),
      switchTrack: of('.schakel-invoer', ['width', 'height']),
    };
  });
  assert.deepEqual(computed, {
    body: ['16px', '24px', 'rgb(32, 37, 34)', 'rgb(250, 250, 247)'],
    h1: ['Georgia, "Times New Roman", serif', '34px', '400'],
    primary: ['48px', 'rgb(23, 63, 53)', 'rgb(255, 255, 255)', '6px', '17px'],
    field: ['48px', '17px'],
    dot: ['12px', 'rgb(23, 63, 53)'],
    switchTrack: ['52px', '30px'],
  });
  await page.focus('.knop.omlijnd');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  assert.deepEqual(await page.evaluate(() => { const s = getComputedStyle(document.activeElement); return [s.outlineStyle, s.outlineWidth, s.outlineOffset, s.outlineColor]; }),
    ['solid', '2px', '3px', 'rgb(23, 63, 53)']);
});

test('the embedded font is the only font request, from the page itself, and is applied', async (t) => {
  const { page, requests } = await design(t);
  const used = await page.evaluate(async () => {
    await document.fonts.ready;
    const faces = [...document.fonts].map((f) => [f.family, f.status, f.weight]);
    return { faces, check: document.fonts.check('600 16px "Hanken Grotesk"') };
  });
  assert.deepEqual(used, { faces: [['Hanken Grotesk', 'loaded', '300 800']], check: true });
  const fontRequests = requests.filter((u) => /\.(woff2?|ttf|otf)(\?|$)/.test(u));
  assert.deepEqual(fontRequests, [`${ORIGIN}/fonts/hanken.woff2`]);
  assert.deepEqual(requests.filter((u) => !u.startsWith(`${ORIGIN}/`)), [], 'a request left the page\'s origin');
});

test('with reduced motion nothing turns, shimmers, pulses or slides', async (t) => {
  const probe = (page) => page.evaluate(() => {
    const main = document.getElementById('main');
    main.insertAdjacentElement('beforeend', Object.assign(document.createElement('span'), { className: 'spinner' }));
    const dot = Object.assign(document.createElement('span'), { className: 'opname-stip' });
    main.append(dot);
    const s = (sel) => getComputedStyle(document.querySelector(sel));
    return {
      spinner: s('.spinner').animationName,
      skeleton: (() => { const k = Object.assign(document.createElement('div'), { className: 'skelet regel' }); main.append(k); return getComputedStyle(k).animationName; })(),
      dot: s('.opname-stip').animationName,
      switch: s('.schakel-invoer').transitionDuration,
      button: s('.knop').transitionDuration,
    };
  });
  const moving = await probe((await design(t)).page);
  assert.deepEqual(moving, { spinner: 'draai', skeleton: 'glans', dot: 'opname-puls', switch: '0.15s, 0.15s', button: '0.15s, 0.15s, 0.15s' });
  const still = await probe((await design(t, { reducedMotion: 'reduce' })).page);
  assert.deepEqual(still, { spinner: 'none', skeleton: 'none', dot: 'none', switch: '0s', button: '0s' });
});

test('in forced colours the switch keeps a visible border and shows its state in the highlight colour', async (t) => {
  const { page } = await design(t, { forcedColors: 'active' });
  const look = await page.evaluate(() => {
    const off = document.querySelector('.schakel-invoer:not(:checked)');
    const on = document.querySelector('.schakel-invoer:checked');
    const s = (e) => getComputedStyle(e);
    const probe = Object.assign(document.createElement('span'), { style: 'forced-color-adjust: none; color: Highlight' });
    document.body.append(probe);
    return {
      adjust: s(off).forcedColorAdjust,
      border: [s(off).borderTopWidth, s(off).borderTopStyle],
      onBackground: s(on).backgroundColor === getComputedStyle(probe).color,
      offBackground: s(off).backgroundColor === getComputedStyle(probe).color,
    };
  });
  assert.deepEqual(look, { adjust: 'none', border: ['2px', 'solid'], onBackground: true, offBackground: false });
  await screenshots(page, 'hoog-contrast');
});

test('icons: 55 decorative drawings, unknown names empty, class text filtered', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const seen = await page.evaluate(async () => {
    const { ICONS, icon } = await import('/icons.js');
    const parse = (html) => new DOMParser().parseFromString(html, 'text/html').body.firstElementChild;
    const known = parse(icon('check', 'groen groot'));
    const unknown = parse(icon('bestaat_niet'));
    const filtered = parse(icon('check', 'a"><img src=x onerror=alert(1)> b_c-d'));
    const pauze = parse(icon('pauze'));
    return {
      count: Object.keys(ICONS).length,
      known: [known.tagName, known.getAttribute('class'), known.getAttribute('viewBox'), known.getAttribute('aria-hidden'), known.getAttribute('stroke-width'), known.getAttribute('fill'), known.children.length > 0],
      unknown: [unknown.getAttribute('viewBox'), unknown.children.length],
      filtered: [filtered.getAttribute('class'), filtered.parentElement.children.length],
      pauze: pauze.querySelector('path').getAttribute('stroke-width'),
      filled: ['stop', 'hervat'].map((n) => parse(icon(n)).querySelector('g').getAttribute('fill')),
    };
  });
  assert.deepEqual(seen, {
    count: 55,
    known: ['svg', 'icon groen groot', '0 0 20 20', 'true', '1.75', 'none', true],
    unknown: ['0 0 20 20', 0],
    filtered: ['icon aimg srcx onerroralert1 b_c-d', 1],
    pauze: '2.4',
    filled: ['currentColor', 'currentColor'],
  });
});

test('the entry page links real files: its styles, its icon and its one module', async (t) => {
  const { page } = await suite.open(t, '/__proef/leeg.html');
  const served = await page.evaluate(async () => {
    const entry = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
    const links = [...entry.querySelectorAll('link[href], script[src]')].map((n) => n.getAttribute('href') || n.getAttribute('src'));
    const out = [];
    for (const href of links) {
      const r = await fetch('/' + href);
      out.push([href, r.status, r.headers.get('content-type')]);
    }
    return { links: out, inline: entry.querySelectorAll('script:not([src])').length, lang: entry.documentElement.lang };
  });
  assert.deepEqual(served, {
    links: [
      ['logo.svg', 200, 'image/svg+xml'],
      ['tokens.css', 200, 'text/css; charset=utf-8'],
      ['app.css', 200, 'text/css; charset=utf-8'],
      ['app.js', 200, 'text/javascript; charset=utf-8'],
    ],
    inline: 0,
    lang: 'nl',
  });
  const logo = await page.evaluate(async () => {
    const svg = new DOMParser().parseFromString(await (await fetch('/logo.svg')).text(), 'image/svg+xml').documentElement;
    return [svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('aria-label')];
  });
  assert.deepEqual(logo, ['128', '128', 'Tolmare']);
});

test('the served policy refuses inline script and string evaluation, as the window does', async (t) => {
  const { page } = await suite.open(t, '/__proef/beleid.html', { allowErrors: true, wait: 'body[data-klaar]' });
  await page.waitForFunction(() => window.__proefSchendingen.length >= 3);
  const seen = await page.evaluate(() => ({ ...document.body.dataset, violations: window.__proefSchendingen.map((v) => v.split(' ')[0]).sort() }));
  assert.deepEqual(seen, { eval: 'EvalError', functie: 'EvalError', klaar: '1', violations: ['script-src', 'script-src', 'script-src-elem'] });
});
