// The work document in the frame for its tests: the conversation's screen modules served as
// they are (every other screen by the frame's stand-in), the signed-in user from zolk-dev, and
// readers of what the processing steps, the review and the toasts show.
import { eventually, settled } from './harness.mjs';
import { frameKit, shown } from './frame-kit.mjs';

export const SCREENS = ['conversation', 'workday'];

export function conversationKit(suite) {
  const frame = frameKit(suite);
  const owner = () => suite.zolk.pairing.user_id;
  return {
    // Puts conversations (owned by the suite's user unless they say otherwise) and reports in place.
    async fixture(conversations, reports = []) {
      await suite.zolk.fixture({
        conversations: conversations.map((c) => ({ owner: owner(), ctype: 'intake', started_at: '2026-03-03T09:15:00+01:00', duration_sec: 1500, ...c })),
        reports,
      });
    },
    // Opens "#/gesprek/<id>" and waits for `until` (the processing steps, by default).
    async open(t, id, { until = '#main .stappen li, #main .document-inhoud > *', ...options } = {}) {
      const opened = await frame(t, { real: SCREENS, hash: `#/gesprek/${id}`, until, ...options });
      // Events pushed before the stream said hello would be lost.
      await eventually(() => opened.page.evaluate(async () => (await import('/state/connection.js')).verbindingsStatus() === 'lokaal'),
        { what: 'the event stream' });
      await settled(opened.page);
      return opened;
    },
    frame,
  };
}

// Each processing step as "class marker title(sr) | sub | right", the running one with "*".
export const steps = (page) => page.evaluate(() => [...document.querySelectorAll('.stappen > li')].map((li) => {
  const bol = li.querySelector('.bol');
  const marker = bol.querySelector('.spinner') ? 'spinner' : bol.querySelector('svg') ? 'check' : bol.textContent.trim();
  const right = li.querySelector('.stap-rechts');
  return `${li.className}${li.getAttribute('aria-current') === 'step' ? '*' : ''} ${marker} ${li.querySelector('.stap-titel').textContent} | ${li.querySelector('.stap-sub').textContent}${right ? ` | ${right.textContent}` : ''}`;
}));

export const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((x) => `${x.classList.contains('fout') ? 'fout: ' : ''}${x.textContent}`));

// Waits for a toast with this text (or one that matches).
export const toastShown = (page, text) => eventually(async () => (await toasts(page)).some((x) => (text instanceof RegExp ? text.test(x) : x === text)),
  { what: `the toast ${text}` });

// What zolk-dev received on `path` (a pattern with {id}) by `method`, oldest first.
export async function received(suite, method, pattern) {
  const re = new RegExp(`^${pattern.replace(/[.*+?^${}()|[\]\\]/g, '\\$&').replace(/\\\{id\\\}/g, '\\d+')}$`);
  return (await suite.zolk.requests()).filter((r) => r.method === method && re.test(r.path));
}

export { shown };
