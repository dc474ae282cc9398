// Element helpers (the date formats live in words/dates.js). `el`, `els` and `vulMetHtml` are the
// only place where template text becomes nodes: every `${…}` in such a text is a fixed text, a
// number or `escapeHtml(x)`, and a value that holds markup has a name ending in `Html`.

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

/** The first letters of the first two words, in upper case; "?" without any. */
export function initialen(naam) {
  const woorden = String(naam ?? '').trim().split(/\s+/).filter(Boolean);
  const letters = woorden.slice(0, 2).map((w) => [...w][0]).join('').toUpperCase();
  return letters || '?';
}
