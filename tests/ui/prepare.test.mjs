// The preparation screen in the frame, with Chromium's fake microphone (a beeping one, and one
// fed a silent file): the type and title rules, consent, what the start hands the core, a
// refused start, and the microphone check with its device list, its texts and its release.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { browserSuite, eventually, MIDDLE, NARROW, screenshots, WIDE } from './harness.mjs';
import { frameKit, hash, rendered, shown, toasts } from './frame-kit.mjs';

const FAKE_MIC = ['--use-fake-device-for-media-stream'];
const suite = browserSuite({ zolk: true, args: FAKE_MIC });
const frame = frameKit(suite);

// One second of 16-bit mono silence for the quiet microphone.
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tolmare-stil-'));
const SILENT = path.join(tmp, 'stil.wav');
{
  const data = Buffer.alloc(96000);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22); head.writeUInt32LE(48000, 24);
  head.writeUInt32LE(96000, 28); head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34); head.write('data', 36); head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(SILENT, Buffer.concat([head, data]));
}
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

const LARGE = { width: 1440, height: 1024 };
const TEXT = {
  checking: 'Microfoon wordt gecontroleerd…',
  heard: 'Je microfoon hoort je.',
  silent: 'We horen nog niets — zeg iets, of kies een andere microfoon.',
  denied: 'Geen toegang tot de microfoon. Geef Tolmare toegang in de instellingen van je apparaat of browser.',
};

// Every microphone request of the page is kept (with the device it asked for) and can be made
// to fail for chosen devices, as an unplugged or busy device would.
const watchMicrophone = async ({ page }) => page.addInitScript(() => {
  const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  window.proefVragen = [];
  window.proefStromen = [];
  window.proefWeiger = [];
  navigator.mediaDevices.getUserMedia = async (c) => {
    const id = (c && c.audio && c.audio.deviceId && c.audio.deviceId.exact) || null;
    window.proefVragen.push(id);
    if (id && window.proefWeiger.includes(id)) throw new DOMException('Apparaat bezet', 'NotReadableError');
    const s = await real(c);
    window.proefStromen.push(s);
    return s;
  };
});

const PREPARE = { real: ['prepare'], hash: '#/voorbereiden', until: '.voorbereiden', before: watchMicrophone };
const open = (t, options = {}) => frame(t, { permissions: ['microphone'], ...PREPARE, ...options });

const requests = (page) => page.evaluate(() => window.proefVragen);
const streamsLive = (page) => page.evaluate(() => window.proefStromen.filter((s) => s.getTracks().some((tr) => tr.readyState === 'live')).length);
const status = (page) => page.evaluate(() => {
  const s = document.querySelector('.mic-status');
  return { text: s.textContent, fout: s.classList.contains('fout'), lit: document.querySelectorAll('.balkjes .aan').length };
});
// Waits until the first check has filled the device list. The browser's media stack opens its
// fake device first (under a second when idle, more than ten on a busy machine).
const listed = (page) => eventually(() => page.evaluate(() => document.querySelectorAll('.mic-keuze option').length > 1), { seconds: 30, what: 'the device list' });
const devices = (page) => page.evaluate(() => [...document.querySelectorAll('.mic-keuze option')].map((o) => [o.value, o.textContent]));

// The whole form as the user sees it.
const form = (page) => page.evaluate(() => {
  const q = (s) => document.querySelector(s);
  return {
    radio: q('.type-keuze [aria-checked="true"]')?.dataset.type ?? null,
    gekozen: [...document.querySelectorAll('.type-keuze .gekozen')].map((b) => b.dataset.type),
    meer: q('.meer-typen select').value,
    titel: q('.titel-veld input').value,
    doel: q('.uitklap-inhoud input').value,
    deelnemers: q('.uitklap-inhoud .veld:last-child input').value,
    online: q('.geluid-keuze input[value="online"]').checked,
    toestemming: q('.toestemming input').checked,
    mic: q('.mic-keuze').value,
  };
});

// Renders the screen anew, as coming back from the workday does.
async function again(page) {
  await page.evaluate(() => { location.hash = '#/werkdag'; });
  await shown(page, '.proef-scherm');
  await page.evaluate(() => { location.hash = '#/voorbereiden'; });
  await shown(page, '#main .voorbereiden');
}

test('the type buttons, the list of other types and the title follow each other until the title is the user\'s', async (t) => {
  const { page } = await open(t);
  const others = await page.evaluate(() => [...document.querySelectorAll('.meer-typen option')].map((o) => `${o.value}:${o.textContent}`));
  assert.deepEqual(others, [':Meer gesprekstypen', 'evaluatie:Evaluatie', 'netwerk:Netwerk- of familiegesprek', 'huisbezoek:Huisbezoek',
    'zorgplan:Zorgplanbespreking', 'zorgleefplan:Zorgleefplan', 'mdo:MDO', 'casuistiek:Casuïstiekbespreking', 'afsluiting:Afsluitgesprek',
    'rapportage:Voortgangsrapportage', 'soap:SOAP-rapportage', 'dar:DAR-rapportage', 'sbar:SBAR-overdracht', 'kortcontact:Kort contact', 'vrij:Vrij gesprek']);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.type-keuze').getAttribute('aria-label'),
    [...document.querySelectorAll('.type-keuze [role="radio"]')].map((b) => b.textContent)]), ['Gesprekstype', ['Intake', 'Oudergesprek', 'Begeleiding']]);

  const steps = [
    ['at the start', null, { radio: 'oudergesprek', meer: '', titel: 'Oudergesprek' }],
    ['Evaluatie from the list', () => page.selectOption('.meer-typen select', 'evaluatie'), { radio: null, meer: 'evaluatie', titel: 'Evaluatie' }],
    ['then the quick Intake', () => page.click('[data-type="intake"]'), { radio: 'intake', meer: '', titel: 'Intake' }],
    ['a title of only blanks is not the user\'s', () => page.fill('.titel-veld input', '   '), { radio: 'intake', meer: '', titel: '   ' }],
    ['so the next type replaces it', () => page.click('[data-type="begeleiding"]'), { radio: 'begeleiding', meer: '', titel: 'Begeleiding' }],
    ['a typed title', () => page.fill('.titel-veld input', 'Gesprek met Jansen'), { radio: 'begeleiding', meer: '', titel: 'Gesprek met Jansen' }],
    ['stays on a quick type', () => page.click('[data-type="intake"]'), { radio: 'intake', meer: '', titel: 'Gesprek met Jansen' }],
    ['and on a listed type', () => page.selectOption('.meer-typen select', 'mdo'), { radio: null, meer: 'mdo', titel: 'Gesprek met Jansen' }],
    ['an emptied title', () => page.fill('.titel-veld input', ''), { radio: null, meer: 'mdo', titel: '' }],
    ['follows the type again', () => page.selectOption('.meer-typen select', 'huisbezoek'), { radio: null, meer: 'huisbezoek', titel: 'Huisbezoek' }],
    ['an arrow key moves the choice', async () => { await page.focus('[data-type="intake"]'); await page.keyboard.press('ArrowRight'); },
      { radio: 'oudergesprek', meer: '', titel: 'Oudergesprek' }],
  ];
  for (const [name, act, want] of steps) {
    if (act) await act();
    const f = await form(page);
    assert.deepEqual({ radio: f.radio, gekozen: f.gekozen, meer: f.meer, titel: f.titel }, { ...want, gekozen: want.radio ? [want.radio] : [] }, name);
  }
  assert.equal(await page.evaluate(() => document.activeElement.dataset.type), 'oudergesprek');
});

test('without consent the start calls nothing and says why; the explanation opens as a sheet', async (t) => {
  const { page, bridge } = await open(t);
  await page.click('.start-knop');
  const seen = await page.evaluate(() => {
    const box = document.querySelector('.toestemming input');
    const err = document.querySelector('.toestemming-fout');
    return { shown: !err.hidden, text: err.textContent, icon: !!err.querySelector('svg'), invalid: box.getAttribute('aria-invalid'), focused: document.activeElement === box };
  });
  assert.deepEqual(seen, { shown: true, text: 'Bevestig eerst dat je toestemming hebt gevraagd.', icon: true, invalid: 'true', focused: true });
  assert.deepEqual(bridge.argsOf('start_recording'), []);
  await screenshots(page, 'voorbereiden-toestemming', { sizes: [WIDE] });

  await page.click('.toestemming-uitleg');
  await shown(page, '.blad[aria-label="Toestemming"]');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.blad h3').textContent, document.querySelectorAll('.blad p').length,
    document.querySelector('[data-blad-sluit]').textContent]), ['Waarvoor je het gesprek opneemt', 2, 'Sluiten']);
  await page.click('[data-blad-sluit]');
  await eventually(() => page.evaluate(() => !document.querySelector('.blad')), { what: 'the sheet closed' });

  await page.check('.toestemming input');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('.toestemming-fout').hidden, document.querySelector('.toestemming input').hasAttribute('aria-invalid')]), [true, false]);
});

test('the start hands the core the form as it stands, and a refused start keeps every field', async (t) => {
  const { page, bridge } = await open(t);
  await listed(page);
  const list = await devices(page);
  const [, first, second] = list.slice(1);
  assert.deepEqual(list.slice(0, 2).map(([, label]) => label), ['Ingebouwde microfoon (standaard)', 'Fake Default Audio Input'], 'the platform\'s "default" entry comes first');
  assert.equal(list[1][0], 'default');
  bridge.refuse('start_recording', 'er loopt al een opname');

  const meta = (m = {}) => ({ ctype: 'oudergesprek', title: 'Oudergesprek', goal: null, participants: null, consent: true, capture_system: false, ...m });
  const cases = [
    { name: 'untouched form', want: { meta: meta(), mic: null } },
    { name: 'blank title', act: () => page.fill('.titel-veld input', '  \t '), want: { meta: meta({ title: null }), mic: null } },
    { name: 'own title, goal and participants, trimmed', act: async () => {
      await page.click('[data-type="intake"]');
      await page.fill('.titel-veld input', '  Intake Jansen ');
      await page.click('.uitklap-rij summary');
      await page.fill('.uitklap-inhoud input', '  afspraken over school ');
      await page.fill('.uitklap-inhoud .veld:last-child input', ' moeder, vader ');
    }, want: { meta: meta({ ctype: 'intake', title: 'Intake Jansen', goal: 'afspraken over school', participants: 'moeder, vader' }), mic: null } },
    { name: 'online conversation', act: () => page.check('.geluid-keuze input[value="online"]'), want: { meta: meta({ capture_system: true }), mic: null } },
    { name: 'the platform\'s "default" device', act: () => page.selectOption('.mic-keuze', 'default'), want: { meta: meta(), mic: null } },
    { name: 'a chosen device, with the label its check opened', act: () => page.selectOption('.mic-keuze', first[0]), want: { meta: meta(), mic: first[1] } },
    { name: 'a device whose own check failed, after another one\'s succeeded', act: async () => {
      await page.selectOption('.mic-keuze', first[0]);
      await eventually(async () => (await requests(page)).at(-1) === first[0] && (await streamsLive(page)) === 1, { what: 'the first device open' });
      await page.evaluate((id) => window.proefWeiger.push(id), second[0]);
      await page.selectOption('.mic-keuze', second[0]);
      await eventually(async () => (await status(page)).fout, { what: 'the failed check' });
    }, want: { meta: meta(), mic: second[1] } },
  ];
  for (const [i, c] of cases.entries()) {
    if (i > 0) {
      await again(page);
      await listed(page);
      await page.evaluate(() => { window.proefWeiger = []; localStorage.removeItem('tolmare.mic'); });
    }
    if (c.act) await c.act();
    await page.check('.toestemming input');
    const before = await form(page);
    const asked = (await requests(page)).length;
    const held = i === 0 ? bridge.hold('start_recording') : null;
    await page.click('.start-knop');
    if (held) {
      // While the core starts, the button is busy and the check has let go of the microphone.
      await held.arrived;
      assert.deepEqual(await page.evaluate(() => { const k = document.querySelector('.start-knop'); return [k.disabled, k.textContent, !!k.querySelector('.spinner')]; }),
        [true, 'Opname starten…', true]);
      assert.equal(await streamsLive(page), 0);
      held.refuse('er loopt al een opname');
    }
    await eventually(() => bridge.argsOf('start_recording').length === i + 1, { what: `the start of ${c.name}` });
    assert.deepEqual(bridge.argsOf('start_recording')[i], c.want, c.name);
    await eventually(async () => (await toasts(page)).includes('er loopt al een opname'), { what: 'the refusal toast' });
    await eventually(async () => (await requests(page)).length > asked, { what: 'the check started again' });
    assert.deepEqual([await form(page), await page.evaluate(() => { const k = document.querySelector('.start-knop'); return [k.disabled, k.textContent, !!k.querySelector('svg')]; })],
      [before, [false, 'Opname starten', true]], `${c.name}: kept after the refusal`);
    assert.equal(await hash(page), '#/voorbereiden');
  }

  bridge.answer('start_recording', { local_id: 'opn-1', capture_system: false });
  await page.click('.start-knop');
  await eventually(async () => (await rendered(page)).at(-1) === 'opname', { what: 'the recording screen' });
  assert.equal(await hash(page), '#/opname');
});

test('the check hears a tone, says so when it hears nothing for 3 s, and says when it has no access', async (t) => {
  const cases = [
    { name: 'a beeping microphone', options: {}, want: { text: TEXT.heard, fout: false }, shot: 'voorbereiden' },
    { name: 'a silent microphone', options: { browserArgs: [...FAKE_MIC, `--use-file-for-fake-audio-capture=${SILENT}`] }, want: { text: TEXT.silent, fout: false, lit: 0 } },
    { name: 'no access', options: { permissions: [] }, want: { text: TEXT.denied, fout: true, lit: 0 }, shot: 'voorbereiden-geen-toegang' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const { page } = await open(tt, { clock: true, ...c.options });
      if (c.want.fout) {
        await eventually(async () => (await status(page)).fout, { what: 'the no-access text' });
      } else {
        await listed(page);
        // The most bars lit at once, seen by every change of the meter.
        await page.evaluate(() => {
          window.proefMeeste = 0;
          const meter = document.querySelector('.balkjes');
          new MutationObserver(() => { window.proefMeeste = Math.max(window.proefMeeste, meter.querySelectorAll('.aan').length); })
            .observe(meter, { subtree: true, attributes: true });
        });
        await page.clock.runFor(2900);
        const early = await status(page);
        if (c.want.text === TEXT.silent) assert.deepEqual(early, { text: TEXT.checking, fout: false, lit: 0 }, 'not before 3 s');
        // The fake microphone beeps now and then: let its frames run until one is heard, and for
        // the beeping one until a frame caught the beep itself rather than its fading edge (which
        // is heard but lights no bar).
        await eventually(async () => {
          await page.clock.runFor(50);
          const s = await status(page);
          const lit = await page.evaluate(() => window.proefMeeste);
          return s.text !== TEXT.checking && (c.want.text !== TEXT.heard || (s.text === TEXT.heard && lit > 0));
        }, { what: c.want.text });
        const most = await page.evaluate(() => window.proefMeeste);
        if (c.want.text === TEXT.heard) {
          assert.ok(most > 0 && most <= 10, `lit bars: ${most}`);
          await page.clock.runFor(5000);
        } else {
          assert.equal(most, 0, 'no bar lit in silence');
        }
      }
      const s = await status(page);
      assert.deepEqual({ text: s.text, fout: s.fout, ...(c.want.lit === undefined ? {} : { lit: s.lit }) }, c.want);
      assert.equal(await page.evaluate(() => document.querySelector('.mic-status').getAttribute('aria-live')), 'polite');
      if (c.shot) {
        await screenshots(page, c.shot, { sizes: [WIDE, MIDDLE, NARROW, LARGE] });
        await page.setViewportSize(LARGE);
        assert.deepEqual(await page.evaluate(() => [document.scrollingElement.scrollHeight, document.scrollingElement.scrollWidth]), [LARGE.height, LARGE.width], 'fits 1440 × 1024');
      }
    });
  }
});

test('the stored microphone is chosen after the first check, and a choice is stored', async (t) => {
  const { page } = await open(t);
  await listed(page);
  const [, , device] = await devices(page);
  const cases = [
    { name: 'a stored device of the list', stored: device[0], want: { mic: device[0], asked: [null, device[0]] } },
    { name: 'a stored device no longer there', stored: 'weg-apparaat', want: { mic: '', asked: [null] } },
  ];
  for (const c of cases) {
    await page.evaluate((id) => { localStorage.setItem('tolmare.mic', id); window.proefVragen = []; }, c.stored);
    await again(page);
    await eventually(async () => (await requests(page)).length === c.want.asked.length && (await streamsLive(page)) === 1, { what: c.name });
    await listed(page);
    assert.deepEqual({ mic: (await form(page)).mic, asked: await requests(page) }, c.want, c.name);
  }
  await page.selectOption('.mic-keuze', device[0]);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolmare.mic')), device[0]);
  await page.selectOption('.mic-keuze', '');
  assert.equal(await page.evaluate(() => localStorage.getItem('tolmare.mic')), null);
  // Every earlier check let go of its microphone before the next one opened.
  await eventually(async () => (await requests(page)).at(-1) === null && (await streamsLive(page)) === 1, { what: 'the default open' });
});

test('the microphone is let go within a second once the screen is gone', async (t) => {
  const cases = [
    { name: 'left through the frame', leave: (page) => page.click('.annuleer-knop') },
    { name: 'taken out of the page behind the frame\'s back', leave: (page) => page.evaluate(() => document.getElementById('main').replaceChildren()) },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const { page } = await open(tt, { clock: true });
      await listed(page);
      await page.clock.runFor(100);
      assert.equal(await streamsLive(page), 1);
      await c.leave(page);
      await page.clock.runFor(1000);
      assert.equal(await streamsLive(page), 0);
    });
  }
});
