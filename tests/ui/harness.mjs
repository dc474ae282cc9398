// The interface tests' harness: one Chromium per test file, one browser context per test, the
// page served at http://tolmare.localhost from the client's own asset table (with its policy),
// a scripted bridge of the real global's shape, and, when a file asks for it, the real gateway
// in front of a zolk-dev of its own.
//
//   import { test } from 'node:test';
//   import { browserSuite } from './harness.mjs';
//   const suite = browserSuite({ zolk: true });          // before/after hooks of this file
//   test('…', async (t) => {
//     const { page, bridge } = await suite.open(t, '/__proef/dialoog.html');
//     …
//   });
//
// Every page fails its test when it throws an uncaught error or breaks the page policy, unless
// the test opened it with { allowErrors: true }.

import { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
const build = path.join(repo, 'build');

export const ORIGIN = 'http://tolmare.localhost';
export const WIDE = { width: 1280, height: 800 };
export const NARROW = { width: 900, height: 560 };
// A laptop's window a little under the wide layout's edge (1200 px).
export const MIDDLE = { width: 1180, height: 800 };

const paths = {
  assets: process.env.TOLMARE_UI_ASSETS || path.join(build, 'tests/ui/tolmare-ui-assets'),
  invoke: process.env.TOLMARE_INVOKE || path.join(build, 'src/tolmare-invoke'),
  zolkDev: path.join(repo, 'tools/zolk-dev/zolk-dev'),
  // The tests' private session bus, the same configuration the C++ tests use.
  busConfig: path.join(repo, 'tests/support/session-bus.conf'),
  screens: process.env.TOLMARE_UI_SCREENS || path.join(build, 'ui-screens'),
  chromium: '/usr/bin/chromium',
};

// The engine flags the client's window uses, and what keeps a test browser quiet and offline.
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--disable-features=LocalNetworkAccessChecks,BlockInsecurePrivateNetworkRequests,PrivateNetworkAccessSendPreflights',
];

// ---------------------------------------------------------------------------------------------
// Child processes: every one started here is ended by its own handle when the file is done.

export class Child {
  constructor(file, args, { env, stdin = 'pipe' } = {}) {
    this.name = path.basename(file);
    this.proc = spawn(file, args, { env: env || process.env, stdio: [stdin, 'pipe', 'pipe'] });
    this.stderr = '';
    this.proc.stderr.on('data', (d) => { this.stderr = (this.stderr + d).slice(-20000); });
    this.lines = readline.createInterface({ input: this.proc.stdout });
    this.waiting = [];
    this.buffered = [];
    this.onLine = null;
    this.lines.on('line', (line) => {
      if (this.onLine && this.onLine(line)) return;
      const w = this.waiting.shift();
      if (w) w.resolve(line); else this.buffered.push(line);
    });
    this.exited = once(this.proc, 'exit');
    this.proc.on('exit', () => {
      for (const w of this.waiting.splice(0)) w.reject(new Error(`${this.name} ended: ${this.stderr}`));
    });
  }

  readLine() {
    if (this.buffered.length) return Promise.resolve(this.buffered.shift());
    if (this.proc.exitCode !== null) return Promise.reject(new Error(`${this.name} ended: ${this.stderr}`));
    return new Promise((resolve, reject) => this.waiting.push({ resolve, reject }));
  }

  write(text) { this.proc.stdin.write(text); }

  async stop() {
    if (this.proc.exitCode !== null || this.proc.signalCode !== null) return;
    this.proc.kill('SIGTERM');
    await this.exited;
  }
}

// The origin of the gateway startZolk started last (the page's policy names it), or null.
let lastGatewayOrigin = null;

// The page's origin: tolmare-ui-assets answers one request path per line, in order (the
// benchmarks under bench/ui use it too).
export class AssetServer {
  constructor() {
    if (!fs.existsSync(paths.assets)) throw new Error(`${paths.assets} ontbreekt: eerst bouwen`);
    this.child = new Child(paths.assets, []);
    this.queue = Promise.resolve();
  }

  // The gateway's origin the page's policy names: the last gateway startZolk started, unless set.
  get gateway() { return this.ownGateway ?? lastGatewayOrigin; }
  set gateway(origin) { this.ownGateway = origin; }

  serve(pathname) {
    const answer = this.queue.then(async () => {
      const gateway = this.gateway ? `\t${this.gateway}` : '';
      this.child.write(pathname.replace(/[\n\t]/g, '') + gateway + '\n');
      return JSON.parse(await this.child.readLine());
    });
    this.queue = answer.catch(() => {});
    return answer;
  }

  async fulfil(route) {
    const url = new URL(route.request().url());
    const served = await this.serve(url.pathname);
    const headers = { 'content-type': served.type, 'cache-control': 'no-store' };
    if (served.policy) headers['content-security-policy'] = served.policy;
    await route.fulfill({ status: served.status, headers, body: Buffer.from(served.body, 'base64') });
  }

  stop() { return this.child.stop(); }
}

// ---------------------------------------------------------------------------------------------
// The scripted bridge. In the page it has the real global's shape (`invoke`, `listen`); every
// call comes here, is recorded, and is answered by the test's script.

export const BRIDGE_SCRIPT = `(() => {
  'use strict';
  const listeners = new Map();
  const invoke = (cmd, args) => window.__proefRoep(String(cmd), args === undefined ? {} : args)
    .then((r) => { if (Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err; return r.ok; });
  const listen = (event, handler) => {
    const name = String(event);
    const entry = (payload) => handler(payload);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    return () => { const set = listeners.get(name); if (set) set.delete(entry); };
  };
  const emit = (name, payload) => {
    for (const entry of [...(listeners.get(name) || [])]) {
      try { entry(payload); } catch (e) { console.error(e); }
    }
    return (listeners.get(name) || new Set()).size;
  };
  Object.defineProperty(window, '__proefZend', { value: emit });
  Object.defineProperty(window, '__TOLMARE__', { value: Object.freeze({ invoke, listen }) });
  window.__proefSchendingen = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__proefSchendingen.push(e.violatedDirective + ' ' + (e.blockedURI || 'inline'));
  });
})();`;

export class Bridge {
  constructor(defaults = {}) {
    this.rules = new Map();
    this.holds = new Map();
    this.calls = [];
    this.page = null;
    for (const [cmd, value] of Object.entries({
      is_paired: false, proxy_base: null, app_versie: '1.2.4', toggle_shortcut: 'Ctrl+Alt+Shift+R',
      notify_native: null, ...defaults,
    })) this.answer(cmd, value);
  }

  // Every later call of `cmd` answers `value`; a function is called with (args, n) for each
  // call (n counts from 0) and may answer a Promise.
  answer(cmd, value) { this.rules.set(cmd, { value }); return this; }

  // Every later call of `cmd` is refused with `text` (the page sees the text alone).
  refuse(cmd, text) { this.rules.set(cmd, { refusal: text }); return this; }

  // The next call of `cmd` waits until the test settles it:
  //   const held = bridge.hold('unpair'); …; await held.arrived; held.answer(null) / held.refuse('…')
  hold(cmd) {
    let settle;
    let arrive;
    const held = {
      arrived: new Promise((r) => { arrive = r; }),
      answer: (value) => settle({ ok: value === undefined ? null : value }),
      refuse: (text) => settle({ err: text }),
    };
    const answer = new Promise((r) => { settle = r; });
    if (!this.holds.has(cmd)) this.holds.set(cmd, []);
    this.holds.get(cmd).push({ answer, arrive });
    return held;
  }

  // The arguments of every call of `cmd` so far, in order.
  argsOf(cmd) { return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args); }

  // Raises a native event in the page; answers how many listeners it reached.
  emit(event, payload = null) {
    return this.page.evaluate(([e, p]) => window.__proefZend(e, p), [event, payload]);
  }

  async call(cmd, args) {
    const n = this.argsOf(cmd).length;
    this.calls.push({ cmd, args });
    const held = (this.holds.get(cmd) || []).shift();
    if (held) {
      held.arrive(args);
      return held.answer;
    }
    const rule = this.rules.get(cmd);
    if (!rule) return { err: `onbekende opdracht: ${cmd}` };
    if ('refusal' in rule) return { err: rule.refusal };
    try {
      const value = typeof rule.value === 'function' ? await rule.value(args, n) : rule.value;
      return { ok: value === undefined ? null : value };
    } catch (e) {
      return { err: String(e && e.message ? e.message : e) };
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A private session bus with gnome-keyring, zolk-dev, and a tolmare-invoke that pairs once and
// then runs the real gateway for the whole file.

export class Zolk {
  constructor(lines, caPem, children, root) {
    this.url = lines.adres;
    this.checkNumber = lines.controlegetal;
    this.pairingCode = lines.koppelcode;
    this.ca = caPem;
    this.children = children;
    this.root = root;
  }

  // A request straight to zolk-dev (not through the gateway); answers {status, headers, body}.
  request(method, pathname, body) {
    const url = new URL(pathname, this.url);
    const data = body === undefined ? null : Buffer.from(JSON.stringify(body));
    return new Promise((resolve, reject) => {
      const req = https.request(url, {
        method, ca: this.ca,
        headers: data ? { 'content-type': 'application/json', 'content-length': data.length } : {},
      }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString() }));
      });
      req.on('error', reject);
      req.end(data);
    });
  }

  // A control route; throws unless it answers 2xx.
  async control(method, pathname, body) {
    const res = await this.request(method, pathname, body);
    if (res.status < 200 || res.status > 299) throw new Error(`zolk-dev ${pathname}: ${res.status} ${res.body}`);
    return JSON.parse(res.body);
  }

  // Pushes one event to the open event streams. The page that waits for it counts as connected
  // only once its stream is open, so a push that reached none is lost: that fails here. More
  // than one is fine (a closed page's stream counts until its next keep-alive finds it gone).
  async push(event, data) {
    const { streams } = await this.control('POST', '/__zolk/events', { event, data });
    assert.ok(streams >= 1, `the push of ${event} ${JSON.stringify(data)} reached no event stream`);
    return streams;
  }
  fault(fault) { return this.control('POST', '/__zolk/faults', fault); }
  clearFaults() { return this.control('DELETE', '/__zolk/faults'); }
  release() { return this.control('POST', '/__zolk/release', {}); }
  fixture(document) { return this.control('POST', '/__zolk/fixture', document); }
  async requests() { return (await this.control('GET', '/__zolk/requests')).requests; }
  clearRequests() { return this.control('DELETE', '/__zolk/requests'); }
}

// Europe/Amsterdam as a POSIX rule; the browsers of the suite use the zone by name.
const AMSTERDAM_RULE = 'CET-1CEST,M3.5.0,M10.5.0/3';

// A temporary HOME with its XDG folders under `root`, a private session bus and an unlocked
// gnome-keyring on it. Answers the environment of that session (PATH, LANG, the folders and
// the bus) and `start(file, args, env)`, which starts a child that `children` keeps.
export async function privateSession(root) {
  const home = path.join(root, 'home');
  const dirs = { HOME: home, XDG_DATA_HOME: path.join(home, '.local/share'), XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_RUNTIME_DIR: path.join(home, 'run') };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  const children = [];
  const start = (file, args, env) => { const c = new Child(file, args, { env }); children.push(c); return c; };

  const bus = start('/usr/bin/setpriv', ['--pdeathsig', 'KILL', '--', '/usr/bin/dbus-daemon',
    `--config-file=${paths.busConfig}`, '--nofork', '--print-address=1']);
  const address = await bus.readLine();
  const env = { PATH: process.env.PATH, LANG: 'C.UTF-8', ...dirs, DBUS_SESSION_BUS_ADDRESS: address };

  const keyring = start('/usr/bin/setpriv', ['--pdeathsig', 'KILL', '--', '/usr/bin/gnome-keyring-daemon',
    '--foreground', '--unlock', '--components=secrets'], env);
  keyring.proc.stdin.end('tolmare-test-wachtwoord');
  const waiter = spawn('/usr/bin/gdbus', ['wait', '--session', '--timeout', '30', 'org.freedesktop.secrets'], { env, stdio: 'ignore' });
  const [code] = await once(waiter, 'exit');
  if (code !== 0) throw new Error('de sleutelbos kwam niet op: ' + keyring.stderr);
  return { env, start, children, home };
}

// Starts zolk-dev in `root`/zolk (with `extra` arguments) and reads its start-up lines.
export async function startZolkDev(start, root, env, extra = []) {
  const zolkDev = start(paths.zolkDev, ['--port', '0', '--state', path.join(root, 'zolk'), '--until-stdin-closes', ...extra], env);
  const lines = {};
  for (;;) {
    const line = await zolkDev.readLine();
    if (line === 'klaar') break;
    const sep = line.indexOf(': ');
    if (sep > 0) lines[line.slice(0, sep)] = line.slice(sep + 2);
  }
  return lines;
}

// The file's zolk-dev with its paired gateway (the benchmarks under bench/ui use it too).
export async function startZolk() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolmare-ui-'));
  const session = await privateSession(root);
  const { start, children } = session;
  // zolk-dev says "today" by its own clock's day: it and the core keep the browser's time zone,
  // or a run near midnight sees yesterday's moments. A rule rather than a zone name, so a
  // machine without tzdata keeps it too.
  const env = { ...session.env, TZ: AMSTERDAM_RULE };
  const lines = await startZolkDev(start, root, env, ['--no-demo']);
  const zolk = new Zolk(lines, fs.readFileSync(lines['ca-cert'], 'utf8'), children, root);

  const invoker = start(paths.invoke, [], env);
  let next = 1;
  const answers = new Map();
  zolk.events = [];
  invoker.onLine = (line) => {
    const msg = JSON.parse(line);
    if (msg.id !== undefined && answers.has(msg.id)) {
      answers.get(msg.id)(msg);
      answers.delete(msg.id);
    } else {
      zolk.events.push(msg);
    }
    return true;
  };
  // A command of the real dispatcher; answers {ok} or {err}.
  zolk.invoke = (cmd, args = {}) => new Promise((resolve) => {
    const id = next++;
    answers.set(id, resolve);
    invoker.write(JSON.stringify({ id, cmd, args }) + '\n');
  });
  const paired = await zolk.invoke('pair', { code: zolk.pairingCode, deviceName: 'Proefapparaat', baseUrl: zolk.url,
    relayUrl: null, fingerprint: zolk.checkNumber });
  if (!paired.ok) throw new Error('koppelen mislukt: ' + paired.err);
  const base = await zolk.invoke('proxy_base');
  if (!base.ok) throw new Error('geen gateway: ' + JSON.stringify(base));
  zolk.proxyBase = base.ok;
  lastGatewayOrigin = new URL(base.ok).origin;
  zolk.pairing = paired.ok;
  // Where that core saves exports, and a bridge answer that hands a command to it.
  zolk.downloads = path.join(root, 'home', 'Downloads');
  zolk.core = (cmd) => async (args) => {
    const r = await zolk.invoke(cmd, args);
    if (Object.prototype.hasOwnProperty.call(r, 'err')) throw new Error(r.err);
    return r.ok;
  };
  return zolk;
}

export async function stopZolk(zolk) {
  for (const child of [...zolk.children].reverse()) await child.stop();
  fs.rmSync(zolk.root, { recursive: true, force: true });
}

// ---------------------------------------------------------------------------------------------
// The suite of one test file.

// `args` are extra engine flags for the file's browser (Chromium's fake microphone, say);
// `suite.open(t, path, { browserArgs })` opens a test in a browser of its own flags instead.
export function browserSuite({ zolk = false, args = [] } = {}) {
  const suite = { browser: null, assets: null, zolk: null, file: null };
  const others = new Map();
  const launch = (extra) => chromium.launch({ executablePath: paths.chromium, headless: true, args: [...CHROMIUM_ARGS, ...extra] });
  const file = process.argv.find((a) => a.endsWith('.test.mjs'));
  suite.file = file ? path.basename(file, '.test.mjs') : 'ui';

  before(async () => {
    suite.assets = new AssetServer();
    const [browser, server] = await Promise.all([
      launch(args),
      zolk ? startZolk() : null,
    ]);
    suite.browser = browser;
    suite.zolk = server;
  });

  after(async () => {
    if (suite.browser) await suite.browser.close();
    for (const other of others.values()) await (await other).close();
    if (suite.zolk) await stopZolk(suite.zolk);
    if (suite.assets) await suite.assets.stop();
  });

  // Opens `pathname` in a new context for the test `t` (closed when the test ends). Options:
  //   bridge: answers for the scripted bridge ({cmd: value}), on top of its defaults (with a
  //           zolk suite: paired, and proxy_base answering this file's gateway);
  //   clock:  true (Tuesday 3 March 2026, 09:30 in Amsterdam) or a start time: the page clock is
  //           installed before the page loads and stands still until the test moves it;
  //   prepare: an async function of {page, context, bridge}, run before the page loads (for
  //           the test's own routes: page routes win over the harness's);
  //   browserArgs: extra engine flags: the test runs in a browser of those flags;
  //   permissions: what the context grants (['microphone']);
  //   viewport, reducedMotion, forcedColors, allowErrors, wait (a selector to wait for).
  suite.open = async (t, pathname, options = {}) => {
    let browser = suite.browser;
    if (options.browserArgs) {
      const key = options.browserArgs.join('\n');
      if (!others.has(key)) others.set(key, launch(options.browserArgs));
      browser = await others.get(key);
    }
    const context = await browser.newContext({
      permissions: options.permissions || [],
      locale: 'nl-NL', timezoneId: 'Europe/Amsterdam', viewport: options.viewport || WIDE,
      reducedMotion: options.reducedMotion || 'no-preference', forcedColors: options.forcedColors || 'none',
    });
    const errors = [];
    let page = null;
    t.after(async () => {
      const violations = page ? await page.evaluate(() => window.__proefSchendingen).catch(() => []) : [];
      await context.close();
      if (!options.allowErrors) {
        assert.deepEqual({ errors, violations }, { errors: [], violations: [] }, 'de pagina gaf fouten of brak het beleid');
      }
    });
    const defaults = suite.zolk ? { is_paired: true, proxy_base: suite.zolk.proxyBase } : {};
    const bridge = new Bridge({ ...defaults, ...(options.bridge || {}) });
    await context.exposeFunction('__proefRoep', (cmd, args) => bridge.call(cmd, args));
    await context.addInitScript(BRIDGE_SCRIPT);
    const requests = [];
    context.on('request', (r) => requests.push(r.url()));
    await context.route(`${ORIGIN}/**`, (route) => suite.assets.fulfil(route));
    page = await context.newPage();
    bridge.page = page;
    page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
    if (options.clock) {
      // Paused: time moves only when the test moves it (runFor, fastForward).
      const start = new Date(options.clock === true ? '2026-03-03T09:30:00+01:00' : options.clock);
      // Installed a minute early: the clock runs until it pauses, and it never moves back.
      await page.clock.install({ time: new Date(start.getTime() - 60000) });
      await page.clock.pauseAt(start);
    }
    if (options.prepare) await options.prepare({ page, context, bridge });
    await page.goto(ORIGIN + pathname);
    if (options.wait) await page.waitForSelector(options.wait, { state: 'attached' });
    return { page, context, bridge, requests, errors };
  };

  return suite;
}

// ---------------------------------------------------------------------------------------------
// Waiting for what the page does on its own.

// Resolves once `condition()` (sync or async) answers true, polled with a short pause in
// between, for at most `seconds`. For conditions that other processes fulfil (a bridge call that
// arrives, a request that reaches zolk-dev, a browser or a window that draws); the page's own
// timers are moved with the page clock instead. One deadline for every such wait, the window
// kit's too: generous for a loaded machine, since a wait that passes ends on its condition.
// `what` (a text, or a function that answers one) names the condition in the failure.
export const DEADLINE_S = 60;
export async function eventually(condition, { seconds = DEADLINE_S, what = 'de voorwaarde', pause = 20 } = {}) {
  const end = Date.now() + seconds * 1000;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error(`${typeof what === 'function' ? what() : what} werd niet waar binnen ${seconds} s`);
    await new Promise((r) => setTimeout(r, pause));
  }
}

// Lets the page finish what an answer it just got sets off (its microtasks), so that a timer it
// schedules exists before the test moves the clock.
export const settled = (page) => page.evaluate(() => 0);

// ---------------------------------------------------------------------------------------------
// Screenshots and the overflow check.

// What the person cannot see, outside deliberate scroll and clip areas: elements wider than
// their box or than the window, or sticking out of it on the left; content taller than its box;
// a choice list whose chosen option is wider than the list;
// a menu, dialog or other overlay that runs off the window; and text or a field that a sticky or
// fixed bar covers where it stands now.
export function overflowing(page) {
  return page.evaluate(() => {
    const scrolls = (v) => v === 'auto' || v === 'scroll' || v === 'hidden' || v === 'clip';
    const deliberate = (el, axis) => {
      for (let n = el.parentElement; n && n !== document.documentElement; n = n.parentElement) {
        if (scrolls(getComputedStyle(n)[axis])) return true;
      }
      return false;
    };
    const nameOf = (el) => el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
    const out = [];
    const root = document.scrollingElement;
    if (root.scrollWidth > root.clientWidth) out.push(`pagina ${root.scrollWidth} > ${root.clientWidth}`);
    const pageScrolls = ![document.documentElement, document.body].some((n) => /hidden|clip/.test(getComputedStyle(n).overflowY));
    if (root.scrollHeight > root.clientHeight + 1 && !pageScrolls) out.push(`pagina ${root.scrollHeight} hoog > ${root.clientHeight}`);
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    const shown = (el, style) => style.display !== 'none' && style.visibility !== 'hidden' && !el.closest('.vo, svg');
    const all = [...document.body.querySelectorAll('*')];
    const meter = document.createElement('canvas').getContext('2d');
    for (const el of all) {
      const style = getComputedStyle(el);
      if (!shown(el, style)) continue;
      const name = nameOf(el);
      if (style.overflowX === 'visible' && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) {
        out.push(`${name}: inhoud ${el.scrollWidth} > ${el.clientWidth}`);
      }
      // Taller than its box: cut off where the box clips without scrolling, spilling over where
      // the box is a bar or column that stays put.
      const taller = el.clientHeight > 0 && el.scrollHeight > el.clientHeight + 1;
      const staysPut = style.position === 'fixed' || style.position === 'sticky';
      if (taller && ((style.overflowY === 'hidden' || style.overflowY === 'clip') && style.textOverflow !== 'ellipsis' ||
          (style.overflowY === 'visible' && staysPut))) {
        out.push(`${name}: inhoud ${el.scrollHeight} hoog > ${el.clientHeight}`);
      }
      // A choice list shows its chosen option on one line: that text must fit its box.
      if (el.matches('select') && el.selectedIndex >= 0 && el.clientWidth > 0) {
        const text = el.options[el.selectedIndex].textContent.trim();
        meter.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
        const room = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
        const need = meter.measureText(text).width;
        if (need > room + 1) out.push(`${name}: keuze afgekapt, '${text}' ${Math.ceil(need)} > ${Math.floor(room)}`);
      }
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.right > vw + 1 && !deliberate(el, 'overflowX') && style.position !== 'fixed') {
        out.push(`${name}: rechts ${Math.round(r.right)} > ${vw}`);
      }
      if (r.width > 0 && r.left < -1 && !deliberate(el, 'overflowX')) {
        out.push(`${name}: links ${Math.round(r.left)} < 0`);
      }
      const overlay = style.position === 'fixed' || (style.position === 'absolute' && el.parentElement === document.body);
      if (overlay && r.width > 0 && r.height > 0 &&
          (r.top < -1 || r.bottom > vh + 1 || r.left < -1 || r.right > vw + 1)) {
        out.push(`${name}: valt buiten het venster (${Math.round(r.left)},${Math.round(r.top)} tot ${Math.round(r.right)},${Math.round(r.bottom)} in ${vw} × ${vh})`);
      }
    }
    // Text and fields under a bar that stays put: the bar paints over them where they overlap,
    // and scrolling its area as far as it goes (down for a bar in the lower half, up for one in
    // the upper half) does not bring them out; a save bar over a long form hides nothing. While
    // a backdrop covers the whole window (a dialog, a sheet, the open drawer), what lies under it
    // is covered on purpose.
    const staying = all.filter((el) => {
      const style = getComputedStyle(el);
      return (style.position === 'sticky' || style.position === 'fixed') && shown(el, style) &&
        el.getBoundingClientRect().height > 0 && !el.matches('.toasts, .toast');
    });
    const covers = (el) => {
      const r = el.getBoundingClientRect();
      return r.left <= 0 && r.top <= 0 && r.right >= vw && r.bottom >= vh;
    };
    const bars = staying.some(covers) ? [] : staying;
    const readable = all.filter((el) => {
      const style = getComputedStyle(el);
      if (!shown(el, style)) return false;
      if (el.matches('input, textarea, select, button')) return true;
      return [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    });
    const scrollArea = (bar) => {
      for (let n = bar.parentElement; n && n !== document.body && n !== document.documentElement; n = n.parentElement) {
        if (/auto|scroll/.test(getComputedStyle(n).overflowY) && n.scrollHeight > n.clientHeight) return n;
      }
      return root;
    };
    for (const bar of bars) {
      const b = bar.getBoundingClientRect();
      const area = scrollArea(bar);
      const seen = area === root ? { top: 0, bottom: vh } : area.getBoundingClientRect();
      const low = (b.top + b.bottom) / 2 > (seen.top + seen.bottom) / 2;
      const room = low ? -(area.scrollHeight - area.clientHeight - area.scrollTop) : area.scrollTop;
      for (const el of readable) {
        if (bar.contains(el) || el.contains(bar)) continue;
        const r = el.getBoundingClientRect();
        const x0 = Math.max(r.left, b.left, 0), x1 = Math.min(r.right, b.right, vw);
        const y0 = Math.max(r.top, b.top, 0), y1 = Math.min(r.bottom, b.bottom, vh);
        if (x1 - x0 < 2 || y1 - y0 < 2) continue;
        const shift = area === root || area.contains(el) ? room : 0;
        if (Math.min(r.bottom + shift, b.bottom) - Math.max(r.top + shift, b.top) < 2) continue;
        const hit = document.elementFromPoint((x0 + x1) / 2, (y0 + y1) / 2);
        if (hit && bar.contains(hit) && !el.contains(hit)) {
          out.push(`${nameOf(el)}: onder ${nameOf(bar)}`);
        }
      }
    }
    return out;
  });
}

// Saves the page at 1280 × 800 and 900 × 560 (or the given sizes) into build/ui-screens/ as
// "<test file>--<name>--<width>x<height>.png", and fails when anything is wider than its box at
// the narrowest size, or when anything is cut off or covered (see overflowing) at any size. The
// viewport is set back afterwards.
export async function screenshots(page, name, { fullPage = false, sizes = [WIDE, NARROW] } = {}) {
  fs.mkdirSync(paths.screens, { recursive: true });
  const file = process.argv.find((a) => a.endsWith('.test.mjs'));
  const prefix = file ? path.basename(file, '.test.mjs') : 'ui';
  const before = page.viewportSize();
  const narrowest = Math.min(...sizes.map((s) => s.width));
  const saved = [];
  for (const size of sizes) {
    await page.setViewportSize(size);
    const target = path.join(paths.screens, `${prefix}--${name}--${size.width}x${size.height}.png`);
    await page.screenshot({ path: target, fullPage, animations: 'disabled' });
    saved.push(target);
    const found = await overflowing(page);
    // Wider than its box counts at the narrowest size, where it shows; the rest at every size.
    const counted = size.width === narrowest ? found : found.filter((f) => !/: (inhoud \d+ >|rechts )/.test(f) && !f.startsWith('pagina '));
    assert.deepEqual(counted, [], `${name}: iets steekt uit of valt weg bij ${size.width} × ${size.height}`);
  }
  await page.setViewportSize(before);
  return saved;
}
