// The real client's window for interface tests: a private desktop (an Xvfb display, a session
// bus with an unlocked gnome-keyring, a temporary HOME), zolk-dev with its demo set, and the
// client launched by WebKitWebDriver on that display, driven over the WebDriver protocol.
//
//   const desk = await openPairedWindow();      // paired through the page's bridge, on the workday
//   await desk.until("return !!document.querySelector('.app.medewerker')");
//   await desk.run('return location.hash');     ...   await desk.close();
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { DEADLINE_S, eventually, privateSession, repo, startZolkDev } from './harness.mjs';

const CLIENT = process.env.TOLMARE_CLIENT || path.join(repo, 'build/src/tolmare-client');
const SCREENS = process.env.TOLMARE_UI_SCREENS || path.join(repo, 'build/ui-screens');
// Generous: a busy two-core machine starts WebKit slowly. Waits end on their condition.
const DEADLINE_MS = DEADLINE_S * 1000;

// The TCP port on 127.0.0.1 that process `pid` itself listens on, read from its own descriptors;
// 0 while it listens on none.
function listeningPort(pid) {
  let sockets;
  try {
    sockets = fs.readdirSync(`/proc/${pid}/fd`).map((fd) => {
      try { return fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { return ''; }
    }).filter((t) => t.startsWith('socket:[')).map((t) => t.slice(8, -1));
  } catch {
    return 0;
  }
  for (const line of fs.readFileSync(`/proc/${pid}/net/tcp`, 'utf8').split('\n').slice(1)) {
    const [, local, , state, , , , , , inode] = line.trim().split(/\s+/);
    // 0A: listening; 0100007F: 127.0.0.1 as the kernel writes it.
    if (state === '0A' && local.startsWith('0100007F:') && sockets.includes(inode)) return parseInt(local.slice(9), 16);
  }
  return 0;
}

// The first child process of any thread of `pid` (the client the driver launched); 0 for none.
function firstChild(pid) {
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      const first = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim().split(' ')[0];
      if (first) return Number(first);
    }
  } catch { /* gone */ }
  return 0;
}

// Dead: gone, or a zombie until its parent reaps it; either way its single-instance lock is free.
function dead(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].startsWith('Z');
  } catch {
    return true;
  }
}

// Calls one command through the page's bridge; answers {ok} or {err}.
const INVOKE = `const [cmd, args, done] = arguments;
  window.__TOLMARE__.invoke(cmd, args).then((v) => done({ ok: v }), (e) => done({ err: e }));`;

const READY = "return document.readyState === 'complete' && !!window.__TOLMARE__;";

export async function openWindow({ screen = '1280x800' } = {}) {
  if (!fs.existsSync(CLIENT)) throw new Error(`${CLIENT} ontbreekt: eerst bouwen`);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolmare-venster-'));
  let session = null;
  let port = 0;
  let driver = null;
  const { env, start, children, home } = await privateSession(root);
  const call = async (method, pathname, body) => {
    const res = await fetch(`http://127.0.0.1:${port}${pathname}`, {
      method, headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(DEADLINE_MS * 2),
    });
    const answer = await res.json().catch(() => ({}));
    return { status: res.status, value: answer.value };
  };
  const command = (method, p, body) => call(method, `/session/${session}${p}`, body);
  // Polls a synchronous script until it answers true; throws after the deadline.
  const until = async (script, what = script) => {
    let last;
    await eventually(async () => {
      const a = await command('POST', '/execute/sync', { script, args: [] });
      last = a.value;
      return a.status === 200 && a.value === true;
    }, { what: () => `${what} (${JSON.stringify(last)})`, pause: 50 });
  };
  // Port 0: the driver binds a free port itself, and the port it listens on is read from its
  // own sockets, so the wait never mistakes another process's listener for it.
  const launch = async (display) => {
    // The client inherits the driver's environment: this desktop, never a Wayland compositor of the machine.
    driver = start('/usr/bin/WebKitWebDriver', ['--port=0'], { ...env, DISPLAY: `:${display}` });
    port = 0;
    await eventually(async () => {
      if (!port) port = listeningPort(driver.proc.pid);
      return port !== 0 && (await call('GET', '/status').then((a) => a.status === 200, () => false));
    }, { what: 'WebKitWebDriver luisterde' });
  };
  // The driver and the client it launched, which would otherwise hold the single instance for the next one.
  const stopDriver = async () => {
    const client = firstChild(driver.proc.pid);
    if (client) { try { process.kill(client, 'SIGKILL'); } catch { /* gone */ } }
    driver.proc.kill('SIGKILL');
    await driver.exited;
    if (client) await eventually(() => dead(client), { what: 'the old client ended' });
    session = null;
  };
  const stop = async () => {
    if (session) {
      await fetch(`http://127.0.0.1:${port}/session/${session}`, { method: 'DELETE', signal: AbortSignal.timeout(DEADLINE_MS) }).catch(() => {});
      session = null;
    }
    for (const child of [...children].reverse()) await child.stop();
    fs.rmSync(root, { recursive: true, force: true });
  };
  try {
    // -noreset: an X server that resets when its last client leaves drops one that was connecting meanwhile.
    const xvfb = start('/usr/bin/Xvfb', ['-displayfd', '1', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp', '-noreset'], env);
    const display = await xvfb.readLine();
    const lines = await startZolkDev(start, root, env);
    await launch(display);
    // The same policy as the C++ window kit: the driver hands the client an inspector port it
    // found free a moment before, and another process on a busy machine can take it first; the
    // session then never comes, or its page never answers. Once, the driver and its client go
    // and a new driver tries again.
    for (let attempt = 0; ; attempt++) {
      let failure;
      try {
        const opened = await call('POST', '/session', { capabilities: { alwaysMatch: {
          browserName: 'tolmare', 'webkitgtk:browserOptions': { binary: CLIENT, args: ['--automation'] } } } });
        if (opened.status !== 200 || !opened.value || !opened.value.sessionId) throw new Error(`geen sessie: ${JSON.stringify(opened.value)}`);
        session = opened.value.sessionId;
        await until(READY, 'the page');
        break;
      } catch (e) {
        failure = e;
      }
      if (attempt > 0) throw failure;
      process.stderr.write(`WebDriver: ${failure.message}; once more with a new driver\n`);
      await stopDriver();
      await launch(display);
    }
    return {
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
      until,
      // Saves the window's picture as ui-screens/<name>.png for a developer to look at.
      async screenshot(name) {
        const a = await command('GET', '/screenshot');
        if (a.status !== 200 || typeof a.value !== 'string') throw new Error('geen schermafdruk');
        fs.mkdirSync(SCREENS, { recursive: true });
        fs.writeFileSync(path.join(SCREENS, `${name}.png`), Buffer.from(a.value, 'base64'));
      },
      close: stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

/** Pairs the window's client with zolk-dev's demo employee through the page's bridge and starts the page again. */
async function pairAsEmployee(desk) {
  const paired = await desk.invoke('pair', { code: desk.zolk.koppelcode, deviceName: 'Laptop van Anna', baseUrl: desk.zolk.adres,
    relayUrl: null, fingerprint: desk.zolk.controlegetal });
  if (!paired || !paired.ok) throw new Error(`koppelen mislukt: ${JSON.stringify(paired)}`);
  await desk.run('location.reload();');
  await desk.until("return !!document.querySelector('.app.medewerker #main .voet-belofte');", 'the workday');
  return paired.ok;
}

/**
 * The set-up the window's tests and benchmarks share: the window with zolk-dev's demo set, its
 * client paired as the demo employee and showing her workday. `desk.paired` is the pairing's
 * answer. A pairing that fails closes the window again before it throws.
 */
export async function openPairedWindow(options) {
  const desk = await openWindow(options);
  try {
    desk.paired = await pairAsEmployee(desk);
  } catch (e) {
    await desk.close();
    throw e;
  }
  return desk;
}
