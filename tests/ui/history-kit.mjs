// Shared by the history's test files: the screen as the frame opens it, conversations and their
// texts for zolk-dev, the page's search requests, and what the screen shows.

export const HISTORY = { real: ['history', 'workday'], hash: '#/gesprekken', until: '.zoek-blok' };
export const ZOEKEN = '/api/v1/conversations/zoeken';

// Conversations of the suite's user, with the texts the search looks in ({id: text}).
export const conversations = (suite, list, texts = {}) => suite.zolk.fixture({
  conversations: list.map((c) => ({ owner: suite.zolk.pairing.user_id, ...c })),
  zoekteksten: Object.entries(texts).map(([id, tekst]) => ({ id: Number(id), tekst })),
});
// `n` approved conversations, one a day back from yesterday, ids from 1001 on.
export const many = (n) => Array.from({ length: n }, (_, i) => ({ id: 1001 + i, title: `Gesprek ${i + 1}`, status: 'goedgekeurd',
  started_at: new Date(Date.UTC(2026, 2, 2, 9) - i * 86400000).toISOString(), duration_sec: 600 }));

// The search requests of this page, as their query strings.
export function searches(page) {
  const seen = [];
  page.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname.endsWith(ZOEKEN)) seen.push(url.search.slice(1));
  });
  return seen;
}

// What the history shows (nothing while it is not on the page).
export const view = (page) => page.evaluate(() => {
  const q = (s) => document.querySelector(s);
  if (!q('#main .zoek-scherm')) return { count: null, rows: [], more: null, state: null, clear: false, reset: false };
  return {
    count: q('.resultaten-kop').textContent,
    rows: [...document.querySelectorAll('.zoek-lijst .rij')].map((r) => r.querySelector('.titel').textContent),
    more: q('.meer-blok button.knop')?.textContent ?? null,
    state: q('.zoek-uitslag .toestand, .meer-blok .toestand')?.textContent.replace(/\s+/g, ' ').trim() ?? null,
    clear: !q('.zoek-wis').hidden,
    reset: !q('.filters-wis').hidden,
  };
});
