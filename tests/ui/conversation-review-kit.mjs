// Conversation 7 in review for the work document's tests: its fixture, the review page with the
// saves and approvals it sends, and readers of the footer, the sections and the notices.
import { eventually } from './harness.mjs';

export const REPORT = '# Evaluatie mevrouw Jansen\n## Samenvatting\nMevrouw slaapt weer door.\n## Zorgen\n- Ze eet weinig.\n## Afspraken\n- Huisarts bellen.\n';
export const LINES = [
  { id: 1, ts: '00:00:04', speaker: 'Anna', text: 'Hoe slaapt u?' },
  { id: 2, ts: '00:00:09', speaker: 'Mevrouw Jansen', text: 'Ik slaap weer door.' },
];
export const IDS = ['samenvatting', 'zorgen', 'afspraken'];
export const DRAFT = '/api/v1/conversations/{id}/review-draft';
export const APPROVE = '/api/v1/conversations/{id}/approve';

export function reviewKit(kit) {
  return {
    // Conversation 7 in review (one version, no draft) with `extra` on its report entry.
    async concept(extra = {}, conv = {}) {
      await kit.fixture([{ id: 7, status: 'te_reviewen', title: 'Evaluatie mevrouw Jansen', ...conv }],
        [{ conversation: 7, versions: [REPORT], transcript_lines: LINES, annotations: { 'Mevrouw slaapt weer door.': [2] }, ...extra }]);
    },
    // The review of conversation 7; `sent` collects the bodies of its saves and approvals.
    async review(t, options = {}) {
      const opened = await kit.open(t, 7, { until: '#main .werk-voet', ...options });
      const sent = [];
      opened.page.on('request', (q) => {
        const p = new URL(q.url()).pathname;
        if (q.method() === 'PUT' && p.endsWith('/review-draft')) sent.push({ put: JSON.parse(q.postData()) });
        if (q.method() === 'POST' && p.endsWith('/approve')) sent.push({ approve: JSON.parse(q.postData()) });
      });
      return { ...opened, sent };
    },
  };
}

export const footer = (page) => page.evaluate(() => {
  const knop = document.querySelector('.goedkeur-knop');
  return {
    counter: document.querySelector('.voet-teller').textContent,
    marks: [...document.querySelectorAll('.voortgang > span')].map((s) => (s.classList.contains('klaar') ? 'x' : '-')).join(''),
    enabled: !knop.disabled,
    reason: knop.title,
    described: document.getElementById(knop.getAttribute('aria-describedby')).textContent,
    status: document.querySelector('.review-status').textContent,
  };
});
export const sections = (page) => page.evaluate(() => [...document.querySelectorAll('.document-inhoud .onderdeel')].map((s) => {
  const check = s.querySelector('.check-knop');
  return `${s.dataset.id}${check && check.getAttribute('aria-pressed') === 'true' ? ' ✓' : ''}${s.classList.contains('aangepast') ? ' aangepast' : ''}: ${s.querySelector('.onderdeel-tekst').textContent.trim()}`;
}));
// Each notice as "classes [role]: text buttons" (the buttons below its text each after a blank).
export const notices = (page) => page.evaluate(() => [...document.querySelectorAll('.document-meldingen .melding')].map((m) => {
  const p = m.querySelector('p');
  const buttons = [...m.querySelectorAll('button')].filter((b) => !p.contains(b)).map((b) => b.textContent);
  const text = [p.textContent, ...buttons].join(' ').replace(/\s+/g, ' ').trim();
  return `${m.className.replace('melding ', '')}${m.getAttribute('role') ? ` [${m.getAttribute('role')}]` : ''}: ${text}`;
}));
// Waits for the workday (a screen of its own here: the notices read its status table).
export const atWorkday = (page) => eventually(() => page.evaluate(() => location.hash === '#/werkdag' && !!document.querySelector('#main .voet-belofte')),
  { what: 'the workday' });
// Waits until the last save sent matches `fn` (or `n` saves went out) and the Zolk confirmed it.
export const saved = async (page, sent, n) => {
  const puts = () => sent.filter((s) => s.put);
  const ok = typeof n === 'function' ? () => puts().length > 0 && n(puts().at(-1).put) : () => puts().length >= n;
  await eventually(ok, { what: 'the save' });
  await eventually(async () => /^Opgeslagen/.test((await footer(page)).status), { what: 'the confirmation' });
};
