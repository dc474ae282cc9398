// The real client's window for interface tests: a private desktop (an Xvfb display, a session
// bus with an unlocked gnome-keyring, a temporary HOME), zolk-dev with its demo set, and the
// client launched by WebKitWebDriver on that display, driven over the WebDriver protocol.
//
//   const desk = await openWindow();            // paired through the page's bridge, reloaded
//   await desk.until("return !!document.querySelector('.app.medewerker')");
//   await desk.run('return location.hash');     ...   await desk.close();
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { privateSession, repo, startZolkDev } from './harness.mjs';

const CLIENT = process.env.TOLMARE_CLIENT || path.join(repo, 'build/src/tolmare-client');
const SCREENS = process.env.TOLMARE_UI_SCREENS || path.join(repo, 'build/ui-screens');
// Generous: a busy two-core machine starts WebKit slowly. Waits end on their condition.
const DEADLINE_MS = 60000;

const freePort = () => new Promise((resolve, reject) => {
  const server = net.createServer();
  server.once('error', reject);
  server.listen(0, '127.0.0.1', () => {
    const { port } = server.address();
    server.close(() => resolve(port));
  });
});

const listens = (port) => new Promise((resolve) => {
  const s = net.connect(port, '127.0.0.1', () => { s.end(); resolve(true); });
  s.once('error', () => resolve(false));
});

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Calls one command through the page's bridge; answers {ok} or {err}.
const INVOKE = `const [cmd, args, done] = arguments;
  window.__TOLMARE__.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;

export async function openWindow({ screen = '1280x800' } = {}) {
  if (!fs.existsSync(CLIENT)) throw new Error(`${CLIENT} ontbreekt: eerst bouwen`);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolmare-venster-'));
  let session = null;
  let port = 0;
  const { env, start, children, home } = await privateSession(root);
  const stop = async () => {
    if (session) {
      await fetch(`http://127.0.0.1:${port}/session/${session}`, { method: 'DELETE', signal: AbortSignal.timeout(DEADLINE_MS) }).catch(() => {});
      session = null;
    }
    for (const child of [...children].reverse()) await child.stop();
    fs.rmSync(root, { recursive: true, force: true });
  };
  try {
    const xvfb = start('/usr/bin/Xvfb', ['-displayfd', '1', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp'], env);
    const display = await xvfb.readLine();
    const lines = await startZolkDev(start, root, env);
    port = await freePort();
    // The client inherits the driver's environment: this desktop, never a Wayland compositor of the machine.
    start('/usr/bin/WebKitWebDriver', [`--port=${port}`], { ...env, DISPLAY: `:${display}` });
    const until = Date.now() + DEADLINE_MS;
    while (!(await listens(port))) {
      if (Date.now() > until) throw new Error('WebKitWebDriver luisterde niet');
      await pause(20);
    }
    const call = async (method, pathname, body) => {
      const res = await fetch(`http://127.0.0.1:${port}${pathname}`, {
        method, headers: body === undefined ? {} : { 'content-type': 'application/json' },
        body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(DEADLINE_MS * 2),
      });
      const answer = await res.json().catch(() => ({}));
      return { status: res.status, value: answer.value };
    };
    const opened = await call('POST', '/session', { capabilities: { alwaysMatch: {
      browserName: 'tolmare', 'webkitgtk:browserOptions': { binary: CLIENT, args: ['--automation'] } } } });
    if (opened.status !== 200 || !opened.value || !opened.value.sessionId) throw new Error(`geen sessie: ${JSON.stringify(opened.value)}`);
    session = opened.value.sessionId;
    const command = (method, p, body) => call(method, `/session/${session}${p}`, body);
    const desk = {
      zolk: lines,
      dataDir: path.join(home, '.local/share/nl.dravoli.tolmare'),
      command,
      // A synchronous script's value; throws with the driver's answer when it failed.
      async run(script, args = []) {
        const a = await command('POST', '/execute/sync', { script, args });
        if (a.status !== 200) throw new Error(`script: ${JSON.stringify(a.value)}`);
        return a.value;
      },
      async invoke(cmd, args = {}) {
        return (await command('POST', '/execute/async', { script: INVOKE, args: [cmd, args] })).value;
      },
      // Polls a synchronous script until it answers true; throws after the deadline.
      async until(script, what = script) {
        const end = Date.now() + DEADLINE_MS;
        for (;;) {
          const a = await command('POST', '/execute/sync', { script, args: [] });
          if (a.status === 200 && a.value === true) return;
          if (Date.now() > end) throw new Error(`${what} werd niet waar: ${JSON.stringify(a.value)}`);
          await pause(50);
        }
      },
      // Saves the window's picture as ui-screens/<name>.png for a developer to look at.
      async screenshot(name) {
        const a = await command('GET', '/screenshot');
        if (a.status !== 200 || typeof a.value !== 'string') throw new Error('geen schermafdruk');
        fs.mkdirSync(SCREENS, { recursive: true });
        fs.writeFileSync(path.join(SCREENS, `${name}.png`), Buffer.from(a.value, 'base64'));
      },
      close: stop,
    };
    await desk.until("return document.readyState === 'complete' && !!window.__TOLMARE__;", 'the page');
    return desk;
  } catch (e) {
    await stop();
    throw e;
  }
}

/** Pairs the window's client with zolk-dev's demo employee through the page's bridge and starts the page again. */
export async function pairAsEmployee(desk) {
  const paired = await desk.invoke('pair', { code: desk.zolk.koppelcode, deviceName: 'Laptop van Anna', baseUrl: desk.zolk.adres,
    relayUrl: null, fingerprint: desk.zolk.controlegetal });
  if (!paired || !paired.ok) throw new Error(`koppelen mislukt: ${JSON.stringify(paired)}`);
  await desk.run('location.reload();');
  await desk.until("return !!document.querySelector('.app.medewerker #main .voet-belofte');", 'the workday');
  return paired.ok;
}
