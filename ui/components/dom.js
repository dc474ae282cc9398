// Element helpers and Dutch date formats. `el`, `els` and `vulMetHtml` are the only place where
// template text becomes nodes: every `${…}` in such a text is a fixed text, a number or
// `escapeHtml(x)`, and a value that holds markup has a name ending in `Html`.

const sjabloon = (html) => {
  const t = document.createElement('template');
  t.innerHTML = String(html).trim();
  return t.content;
};

/** The first element of a template text. */
export function el(html) {
  return sjabloon(html).firstElementChild;
}

/** All top-level elements of a template text, in order. */
export function els(html) {
  return [...sjabloon(html).children];
}

/**
 * Replaces what `host` held by the nodes of a template text, parsed straight into the page's
 * own document: a long text then needs no second pass to move its nodes over. Returns `host`.
 */
export function vulMetHtml(host, html) {
  host.innerHTML = String(html).trim();
  return host;
}

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

/** Empties `host`, appends the children that are not nothing (lists are spread), returns `host`. */
export function vul(host, ...children) {
  host.replaceChildren(...children.flat().filter((c) => c !== null && c !== undefined && c !== false));
  return host;
}

/** Writes the text to the clipboard; true on success, false otherwise. Never throws. */
export async function kopieerTekst(tekst) {
  try {
    await navigator.clipboard.writeText(String(tekst));
    return true;
  } catch {
    return false;
  }
}

const datum = (d) => {
  const x = d instanceof Date ? new Date(d.getTime()) : new Date(d);
  return Number.isNaN(x.getTime()) ? null : x;
};

/** "DINSDAG 3 MAART"; "" for an invalid date. */
export function fmtDatumEtiket(d) {
  const x = datum(d);
  return x ? x.toLocaleDateString('nl-NL', { weekday: 'long', day: 'numeric', month: 'long' }).toUpperCase() : '';
}

/** "09:05"; "—" for an invalid date. */
export function fmtTijd(d) {
  const x = datum(d);
  if (!x) return '—';
  return `${String(x.getHours()).padStart(2, '0')}:${String(x.getMinutes()).padStart(2, '0')}`;
}

const middernacht = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();

/** "Vandaag", "Gisteren" or "3 maart"; "—" for an invalid date. */
export function fmtDagRelatief(d) {
  const x = datum(d);
  if (!x) return '—';
  const dagen = Math.round((middernacht(new Date()) - middernacht(x)) / 86400000);
  if (dagen === 0) return 'Vandaag';
  if (dagen === 1) return 'Gisteren';
  return x.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long' });
}

/** The local calendar day as "YYYY-MM-DD"; "" for an invalid date. */
export function lokaleDatum(d) {
  const x = datum(d);
  if (!x) return '';
  return `${x.getFullYear()}-${String(x.getMonth() + 1).padStart(2, '0')}-${String(x.getDate()).padStart(2, '0')}`;
}

/** The first letters of the first two words, in upper case; "?" without any. */
export function initialen(naam) {
  const woorden = String(naam ?? '').trim().split(/\s+/).filter(Boolean);
  const letters = woorden.slice(0, 2).map((w) => [...w][0]).join('').toUpperCase();
  return letters || '?';
}
