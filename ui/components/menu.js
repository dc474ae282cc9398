// Drop-down menus: one open at a time, placed under their anchor (above it, or as far up as
// needed, where the window has no room below; moved in from the edges), closed by Escape, Tab, a
// press outside, a hash change or a choice; the arrow keys move through the items.

import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';

let open = null;

/**
 * Opens a menu at `anker`; items {icoon, tekst, fn, gevaar}, nothing skipped. `kopHtml` is
 * markup that the caller has escaped. A call while a menu is open only closes that one.
 */
export function opMenu(anker, { label = 'Menu', kopHtml = '', items = [] } = {}) {
  if (open) {
    open();
    return;
  }
  const menu = el(`<div class="uitklap" role="menu" aria-label="${escapeHtml(label)}">
    ${kopHtml ? `<div class="uitklap-kop">${kopHtml}</div>` : ''}
  </div>`);
  const knoppen = [];
  for (const item of (items || []).filter(Boolean)) {
    const knop = el(`<button type="button" role="menuitem"${item.gevaar ? ' class="gevaar"' : ''}>${icon(item.icoon)}<span>${escapeHtml(item.tekst)}</span></button>`);
    knop.addEventListener('click', () => {
      sluit();
      if (item.fn) item.fn();
    });
    menu.append(knop);
    knoppen.push(knop);
  }

  const toets = (e) => {
    if (e.key === 'Escape' || e.key === 'Tab') {
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
      }
      sluit();
    } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const i = knoppen.indexOf(document.activeElement);
      const n = knoppen.length;
      if (n) knoppen[e.key === 'ArrowDown' ? (i + 1) % n : (i - 1 + n) % n].focus();
    }
  };
  const druk = (e) => {
    if (!menu.contains(e.target) && !anker.contains(e.target)) sluit();
  };
  const sluit = () => {
    if (open !== sluit) return;
    open = null;
    menu.remove();
    anker.setAttribute('aria-expanded', 'false');
    document.removeEventListener('keydown', toets, true);
    document.removeEventListener('mousedown', druk, true);
    window.removeEventListener('hashchange', sluit);
    anker.focus();
  };

  document.body.append(menu);
  plaats(menu, anker);
  open = sluit;
  anker.setAttribute('aria-expanded', 'true');
  document.addEventListener('keydown', toets, true);
  document.addEventListener('mousedown', druk, true);
  window.addEventListener('hashchange', sluit);
  if (knoppen.length) knoppen[0].focus();
}

const RAND = 8;
const AFSTAND = 6;

// Inside the window: under the anchor when it fits there, else above it, else from the top with
// a scrolling list; its right edge on the anchor's (kept at that distance from the window's right
// edge) unless that runs off the left, then its left edge on the anchor's; never closer than
// 8 px to an edge.
function plaats(menu, anker) {
  const r = anker.getBoundingClientRect();
  const breed = document.documentElement.clientWidth;
  const hoog = document.documentElement.clientHeight;
  menu.style.maxHeight = `${Math.max(0, hoog - 2 * RAND)}px`;
  const m = menu.getBoundingClientRect();
  let top = r.bottom + AFSTAND;
  if (top + m.height > hoog - RAND) {
    top = r.top - AFSTAND - m.height >= RAND ? r.top - AFSTAND - m.height : Math.max(RAND, hoog - RAND - m.height);
  }
  menu.style.top = `${top + window.scrollY}px`;
  if (r.right - m.width >= RAND) {
    menu.style.right = `${Math.max(RAND, breed - r.right)}px`;
  } else {
    menu.style.left = `${Math.max(RAND, Math.min(r.left, breed - RAND - m.width)) + window.scrollX}px`;
  }
}
