// The activity log's tests: the data set of a small log, opening the screen on it, and readers
// of the counter, the rows and the focus.
import { eventually } from './harness.mjs';
import { adminKit } from './admin-kit.mjs';

export const ANNA = { id: 50, rol: 'medewerker', naam: 'Anna de Vries' };
export const SANNE = { id: 51, rol: 'medewerker', naam: 'Sanne <i>Jansen</i>', actief: false };
export const OVERVIEW = '/api/v1/admin/audit/overzicht';
export const EXPORT = '/api/v1/admin/audit/export';
export const DOWNLOADS = '/home/proef/Downloads/';
export const at = (day, time = '10:00') => `2026-03-${String(day).padStart(2, '0')}T${time}:00+01:00`;

// Oldest first, as the log is written; the screen shows them newest first. `bea` is the signed-in administrator.
export const entriesOf = (bea) => [
  { actor: 50, event: 'recording_started', subject: '..', ts: at(1) },
  { actor: null, event: 'nieuw_soort_ding', subject: '<b>vet</b>', ts: at(2) },
  { actor: 51, event: 'user_added', subject: 50, details: { rol: 'medewerker' }, ts: at(3) },
  { actor: 50, event: 'audio_deleted', subject: 15, ts: at(4) },
  { actor: bea, event: 'conversation_deleted', subject: 31, details: { reden: 'dubbele_opname', status_bij_wissen: 'te_reviewen', handmatig: true, door_beheerder: true }, ts: at(5) },
  { actor: 99, event: 'policy_changed', subject: 'audio_retention', details: { value: 'never' }, ts: at(6) },
  { actor: null, event: 'report_purged', subject: 148, ts: at(7) },
  { actor: 50, event: 'report_approved', subject: 14, details: { version: 1 }, ts: at(8) },
];

export function auditKit(suite) {
  const kit = adminKit(suite);
  const open = (t, { entries = entriesOf(kit.me()), blocked = [14], ...options } = {}) => kit.open(t, 'activiteiten', {
    data: {
      gebruikers: [ANNA, SANNE],
      conversations: [
        { id: 14, owner: 50, ctype: 'intake', status: 'goedgekeurd', started_at: '2026-03-02T09:15:00+01:00' },
        { id: 15, owner: 50, ctype: 'eigen_type', status: 'te_reviewen' },
      ],
      bewaarblokkades: blocked.map((gesprek) => ({ gesprek })),
      activiteiten: entries,
    },
    until: '.ac-rij, .ac-leeg, .ac-tabel-vlak .toestand, .toestand',
    ...options,
  });
  return { open, me: kit.me };
}

export const counter = (page) => page.locator('.ac-teller').textContent();
export const rows = (page) => page.evaluate(() => [...document.querySelectorAll('.ac-rij')].map((r) => [...r.cells].map((c) => c.textContent.trim())));
export const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a.classList.contains('ac-rij') ? `rij ${a.dataset.id}` : (a.getAttribute('aria-label') || (a.labels && a.labels[0] ? a.labels[0].textContent : a.textContent.trim()));
});
// Runs `act` and waits for the page load it starts: new rows, a new empty line or a new failure view.
export async function loads(page, act) {
  await page.evaluate(() => { for (const n of document.querySelectorAll('.ac-rij, .ac-leeg, .ac-tabel-vlak .toestand')) n.dataset.oud = '1'; });
  await act();
  await eventually(() => page.evaluate(() => document.querySelector('.ac-teller').textContent !== 'Laden…'
    && !!document.querySelector('.ac-rij:not([data-oud]), .ac-leeg:not([data-oud]), .ac-tabel-vlak .toestand:not([data-oud])')), { what: 'the page to load' });
}
export const apply = (page) => loads(page, () => page.getByRole('button', { name: 'Filters toepassen' }).click());
export const gets = (sent) => sent((r) => r.method === 'GET').map((r) => r.path);

