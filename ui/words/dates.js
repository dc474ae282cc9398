// The Dutch date and time formats of the screens, one function per format, and the calendar
// arithmetic they share. A screen writes no date by hand: it reads a moment with `leesMoment`
// and shows it with one of these, so the same moment reads the same everywhere. Pure: no DOM.

/** A Date for a readable moment (a Date, a text or a number); null for nothing or an unreadable one. */
export function leesMoment(x) {
  if (x === undefined || x === null || x === '') return null;
  const d = new Date(x);
  return Number.isNaN(d.getTime()) ? null : d;
}

// The older formats read null as the epoch, as `new Date(null)` does; they stay so.
const datum = (d) => {
  const x = d instanceof Date ? new Date(d.getTime()) : new Date(d);
  return Number.isNaN(x.getTime()) ? null : x;
};

const twee = (n) => String(n).padStart(2, '0');
const middernacht = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();

/** How many calendar days `d` lies before `nu` (0 the same day, 1 the day before), across clock changes. */
export function dagenTerug(d, nu) {
  return Math.round((middernacht(nu) - middernacht(d)) / 86400000);
}

/** "DINSDAG 3 MAART"; "" for an invalid date. */
export function fmtDatumEtiket(d) {
  const x = datum(d);
  return x ? x.toLocaleDateString('nl-NL', { weekday: 'long', day: 'numeric', month: 'long' }).toUpperCase() : '';
}

/** "09:05"; "—" for an invalid date. */
export function fmtTijd(d) {
  const x = datum(d);
  if (!x) return '—';
  return `${twee(x.getHours())}:${twee(x.getMinutes())}`;
}

/** "Vandaag", "Gisteren" or "3 maart"; "—" for an invalid date. */
export function fmtDagRelatief(d) {
  const x = datum(d);
  if (!x) return '—';
  const dagen = dagenTerug(x, new Date());
  if (dagen === 0) return 'Vandaag';
  if (dagen === 1) return 'Gisteren';
  return dagMaand(x);
}

/** The local calendar day as "YYYY-MM-DD"; "" for an invalid date. */
export function lokaleDatum(d) {
  const x = datum(d);
  if (!x) return '';
  return `${x.getFullYear()}-${twee(x.getMonth() + 1)}-${twee(x.getDate())}`;
}

/** A date as day and month name ("3 maart"); "" for none or an invalid one. */
export function dagMaand(s) {
  const d = leesMoment(s);
  return d ? d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long' }) : '';
}

/** Day and short month name ("3 mrt."); "" for none or an invalid one. */
export function dagMaandKort(s) {
  const d = leesMoment(s);
  return d ? d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'short' }) : '';
}

/** A date in the long Dutch form ("3 maart 2026", with `weekdag` "dinsdag 3 maart 2026"); "" when unreadable. */
export function datumLang(datum, { weekdag = false } = {}) {
  const d = leesMoment(datum);
  if (!d) return '';
  return d.toLocaleDateString('nl-NL', { ...(weekdag ? { weekday: 'long' } : {}), day: 'numeric', month: 'long', year: 'numeric' });
}

/** The Dutch standard date and time ("3-3-2026, 09:30:00"); "" for none or an invalid one. */
export function datumTijd(s) {
  const d = leesMoment(s);
  return d ? d.toLocaleString('nl-NL') : '';
}

/** Date and time, short ("3 mrt 2026, 09:30"); "" for none or an invalid one. */
export function datumTijdKort(s) {
  const d = leesMoment(s);
  return d ? d.toLocaleString('nl-NL', { dateStyle: 'medium', timeStyle: 'short' }) : '';
}

/**
 * The inclusive local bounds of a period as "YYYY-MM-DD" texts ({van, tot}); the upper bound is
 * always today and a week starts on Monday. Any other key: no bounds ({}).
 */
export function periodeGrenzen(periode, nu = new Date()) {
  const d = new Date(nu);
  const dag = (jaar, maand, dagVanMaand) => lokaleDatum(new Date(jaar, maand, dagVanMaand));
  const [j, m, t] = [d.getFullYear(), d.getMonth(), d.getDate()];
  const tot = dag(j, m, t);
  switch (periode) {
    case 'vandaag': return { van: tot, tot };
    case 'week': return { van: dag(j, m, t - ((d.getDay() + 6) % 7)), tot };
    case 'maand': return { van: dag(j, m, 1), tot };
    case 'jaar': return { van: dag(j, 0, 1), tot };
    default: return {};
  }
}
