// Drop-down menus: one open at a time, placed under their anchor, closed by Escape, Tab, a press
// outside, a hash change or a choice; the arrow keys move through the items.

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

  const r = anker.getBoundingClientRect();
  menu.style.top = `${r.bottom + 6 + window.scrollY}px`;
  menu.style.right = `${Math.max(8, document.documentElement.clientWidth - r.right)}px`;
  document.body.append(menu);
  open = sluit;
  anker.setAttribute('aria-expanded', 'true');
  document.addEventListener('keydown', toets, true);
  document.addEventListener('mousedown', druk, true);
  window.addEventListener('hashchange', sluit);
  if (knoppen.length) knoppen[0].focus();
}
