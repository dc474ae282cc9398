// The shared date words (ui/words/dates.js) under node's test runner, in a fixed time zone: how a
// moment is read, how calendar days are counted across midnight, clock changes and the year's end,
// and the formats that several screens now share, for moments on both sides of a day boundary.
process.env.TZ = 'Europe/Amsterdam';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  dagenTerug, dagMaand, dagMaandKort, datumLang, datumTijd, datumTijdKort, leesMoment,
} from '../../ui/words/dates.js';

const NIETS = [undefined, null, '', 'kapot', 'gisteren', Number.NaN, new Date(Number.NaN)];
const FORMATEN = { dagMaand, dagMaandKort, datumLang, datumTijd, datumTijdKort, weekdag: (x) => datumLang(x, { weekdag: true }) };

test('a moment is read from a Date, a text or a number; nothing and the unreadable are none', () => {
  for (const x of NIETS) assert.equal(leesMoment(x), null, String(x));
  const d = new Date('2026-03-03T09:30:00+01:00');
  const gelezen = leesMoment(d);
  assert.notEqual(gelezen, d, 'a Date is copied, so a caller cannot move the original');
  assert.deepEqual([gelezen.getTime(), leesMoment('2026-03-03T09:30:00+01:00').getTime(), leesMoment(d.getTime()).getTime()],
    [d.getTime(), d.getTime(), d.getTime()]);
  assert.equal(leesMoment(0).getTime(), 0, 'the epoch is a moment, not nothing');
});

test('calendar days back are counted on the local calendar, across midnight, clock changes and the year', () => {
  // 30 March 2026, ten past midnight, the day after the clocks went forward.
  const nu = new Date('2026-03-30T00:10:00+02:00');
  const cases = [
    ['this midnight', '2026-03-30T00:00:00+02:00', 0],
    ['later today', '2026-03-30T23:59:00+02:00', 0],
    ['a minute before midnight', '2026-03-29T23:59:00+02:00', 1],
    ['the short day\'s first minute', '2026-03-29T00:00:00+01:00', 1],
    ['the day before the short day', '2026-03-28T23:59:00+01:00', 2],
    ['tomorrow', '2026-03-31T08:00:00+02:00', -1],
    ['UTC still on the 29th, Amsterdam on the 30th', '2026-03-29T22:30:00Z', 0],
    ['last year', '2025-12-31T23:59:00+01:00', 89],
  ];
  for (const [name, moment, want] of cases) assert.equal(dagenTerug(new Date(moment), nu), want, name);
  // The clocks going back: 25 October 2026 lasts 25 hours.
  assert.equal(dagenTerug(new Date('2026-10-25T00:00:00+02:00'), new Date('2026-10-26T00:00:00+01:00')), 1);
});

test('the long formats write the local day in Dutch, on both sides of midnight', () => {
  const cases = [
    ['23:30 UTC is already the next day here', '2026-03-02T23:30:00Z', ['3 maart', '3 maart 2026', 'dinsdag 3 maart 2026']],
    ['the day\'s last minute', '2026-03-03T23:59:00+01:00', ['3 maart', '3 maart 2026', 'dinsdag 3 maart 2026']],
    ['the next day\'s first minute', '2026-03-04T00:00:00+01:00', ['4 maart', '4 maart 2026', 'woensdag 4 maart 2026']],
    ['the year\'s last second', '2025-12-31T23:59:59+01:00', ['31 december', '31 december 2025', 'woensdag 31 december 2025']],
    ['a local Date of New Year', new Date(2026, 0, 1), ['1 januari', '1 januari 2026', 'donderdag 1 januari 2026']],
  ];
  for (const [name, moment, want] of cases) {
    assert.deepEqual([dagMaand(moment), datumLang(moment), FORMATEN.weekdag(moment)], want, name);
  }
});

test('the short formats and the date with time read the same local day, and nothing gives ""', () => {
  // Their spelling is the engine's own ("mrt" or "mrt."); what they must share is the local day.
  const laat = '2026-03-02T23:30:00Z';
  const middag = '2026-03-03T12:00:00+01:00';
  const gisteren = '2026-03-02T12:00:00+01:00';
  assert.equal(dagMaandKort(laat), dagMaandKort(middag));
  assert.notEqual(dagMaandKort(laat), dagMaandKort(gisteren));
  assert.match(datumTijd(laat), /^3-3-2026\D+00:30:00$/);
  assert.match(datumTijdKort(laat), /^3 \D+ 2026\D+00:30$/);
  for (const [naam, f] of Object.entries(FORMATEN)) {
    for (const x of NIETS) assert.equal(f(x), '', `${naam}(${String(x)})`);
  }
});
