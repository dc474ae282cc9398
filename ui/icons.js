// The icon set: 55 drawings on a 20 × 20 grid in strokes of 1.75 in the current text colour.
// Icons are decorative and always stand beside text; new glyphs are added here, never inside a
// screen.

const p = (d) => `<path d="${d}"/>`;
const c = (cx, cy, r) => `<circle cx="${cx}" cy="${cy}" r="${r}"/>`;
const r = (x, y, w, h, rx = 1.5) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" rx="${rx}"/>`;
const vol = (inner) => `<g fill="currentColor" stroke="none">${inner}</g>`;

export const ICONS = Object.freeze({
  // navigation
  vandaag: r(3, 4, 14, 13) + p('M3 8h14M7 2.5v3M13 2.5v3') + c(10, 12.5, 1.5),
  chat: p('M4 4.5h12a1.5 1.5 0 0 1 1.5 1.5v7a1.5 1.5 0 0 1-1.5 1.5H9l-3.5 3v-3H4A1.5 1.5 0 0 1 2.5 13V6A1.5 1.5 0 0 1 4 4.5z'),
  historie: p('M3.5 10a6.5 6.5 0 1 0 2-4.7M3 3v3.5h3.5') + p('M10 6.5V10l2.5 2'),
  instellingen: c(10, 10, 2.5) + p('M10 2.5v2M10 15.5v2M2.5 10h2M15.5 10h2M4.7 4.7l1.4 1.4M13.9 13.9l1.4 1.4M4.7 15.3l1.4-1.4M13.9 6.1l1.4-1.4'),
  cockpit: p('M3 14a7 7 0 1 1 14 0') + p('M10 14l3.5-4.5') + c(10, 14, 1),
  mensen: c(7.5, 7, 2.75) + p('M2.5 16.5c.6-2.8 2.6-4.5 5-4.5s4.4 1.7 5 4.5') + p('M13 4.5a2.5 2.5 0 0 1 0 5M14.5 12.3c1.5.6 2.6 2 3 4.2'),
  sjablonen: r(3, 3, 14, 14) + p('M3 7.5h14M7.5 7.5V17'),
  woordenboek: p('M4 3.5h10.5a1 1 0 0 1 1 1v12H5.5A1.5 1.5 0 0 1 4 15V3.5zM4 15a1.5 1.5 0 0 1 1.5-1.5h10') + p('M7.5 7h5'),
  beleid: p('M10 2.5l6 2.5v4.5c0 3.8-2.6 6.6-6 8-3.4-1.4-6-4.2-6-8V5z') + p('M7.5 9.5h5M7.5 12.5h3'),
  audit: p('M5 2.5h7l3 3v12H5z') + p('M12 2.5v3h3') + p('M7.5 10.5l1.8 1.8 3.2-3.6'),
  verbinding: p('M2.5 8a11 11 0 0 1 15 0M5 10.8a7.3 7.3 0 0 1 10 0M7.5 13.5a3.5 3.5 0 0 1 5 0') + c(10, 16, 0.8),
  // statuses and feedback
  check: p('M4 10.5l4 4 8-9'),
  potlood: p('M13 3.5l3.5 3.5L7 16.5l-4 1 1-4z') + p('M11 5.5l3.5 3.5'),
  waarschuwing: p('M10 3l7.5 13.5h-15z') + p('M10 8v4') + c(10, 14.3, 0.5),
  klok: c(10, 10, 7) + p('M10 6v4l2.8 2'),
  microfoon: r(7.5, 2.5, 5, 9, 2.5) + p('M4.5 9.5a5.5 5.5 0 0 0 11 0M10 15v2.5M7 17.5h6'),
  opnieuw: p('M16 10a6 6 0 1 1-1.8-4.3') + p('M16.5 3v4h-4'),
  vonk: p('M10 2.5l1.6 5.9 5.9 1.6-5.9 1.6-1.6 5.9-1.6-5.9-5.9-1.6 5.9-1.6z'),
  // controls
  meer: vol(c(4.5, 10, 1.4) + c(10, 10, 1.4) + c(15.5, 10, 1.4)),
  sleep: vol(c(7.5, 5, 1.2) + c(12.5, 5, 1.2) + c(7.5, 10, 1.2) + c(12.5, 10, 1.2) + c(7.5, 15, 1.2) + c(12.5, 15, 1.2)),
  menu: p('M3 5.5h14M3 10h14M3 14.5h14'),
  sluit: p('M5 5l10 10M15 5L5 15'),
  zoek: c(8.5, 8.5, 5) + p('M12.2 12.2l4.8 4.8'),
  plus: p('M10 4v12M4 10h12'),
  download: p('M10 3v9.5M6 8.5l4 4 4-4') + p('M3.5 14v2.5h13V14'),
  kopieer: r(7, 7, 10, 10) + p('M13 7V4.5A1.5 1.5 0 0 0 11.5 3h-7A1.5 1.5 0 0 0 3 4.5v7A1.5 1.5 0 0 0 4.5 13H7'),
  // navigation, document and pairing
  overzicht: r(3, 3, 6, 6, 1) + r(11, 3, 6, 6, 1) + r(3, 11, 6, 6, 1) + r(11, 11, 6, 6, 1),
  activiteiten: p('M2.5 10.5h3l2.5-6 4 11 2.5-5h3'),
  hulp: c(10, 10, 7) + p('M7.8 7.8a2.3 2.3 0 1 1 3.2 2.1c-.6.3-1 .8-1 1.5v.4') + c(10, 14.3, 0.5),
  schild: p('M10 2.5l6 2.5v4.5c0 3.8-2.6 6.6-6 8-3.4-1.4-6-4.2-6-8V5z') + p('M7.3 10l2 2 3.5-4'),
  pijl: p('M3.5 10h13M11.5 5l5 5-5 5'),
  terug: p('M16.5 10h-13M8.5 5l-5 5 5 5'),
  document: p('M5 2.5h6.5l3.5 3.5v11.5H5z') + p('M11.5 2.5V6H15'),
  persoon: c(10, 6.5, 3.5) + p('M3.5 17.5c.8-3.6 3.3-5.5 6.5-5.5s5.7 1.9 6.5 5.5'),
  link: p('M8.5 11.5a3.5 3.5 0 0 0 5 0l2.5-2.5a3.5 3.5 0 0 0-5-5l-1 1') + p('M11.5 8.5a3.5 3.5 0 0 0-5 0L4 11a3.5 3.5 0 0 0 5 5l1-1'),
  slot: r(4, 9, 12, 8.5) + p('M6.5 9V6.5a3.5 3.5 0 0 1 7 0V9') + p('M10 12.5v2'),
  // recording and accounts
  pauze: '<path d="M7 4.5v11M13 4.5v11" stroke-width="2.4"/>',
  stop: vol(r(4.5, 4.5, 11, 11, 2)),
  hervat: vol(p('M6 3.8v12.4a.8.8 0 0 0 1.2.7l9.6-6.2a.8.8 0 0 0 0-1.4L7.2 3.1A.8.8 0 0 0 6 3.8z')),
  uitloggen: p('M8 3.5H4.5v13H8') + p('M12.5 6.5L16 10l-3.5 3.5M16 10H8'),
  plakken: r(4.5, 4, 11, 13.5) + p('M7.5 4V2.5h5V4') + p('M7.5 9h5M7.5 12.5h3.5'),
  laptop: r(4, 4, 12, 8.5, 1) + p('M2 15.5h16'),
  medewerker_toevoegen: c(8, 6.5, 3.25) + p('M2 17c.7-3.3 3-5 6-5s5.3 1.7 6 5') + p('M15.5 5.5v5M13 8h5'),
  bezig: p('M10 2.5a7.5 7.5 0 1 1-7.5 7.5'),
  // settings, connection and employees
  gebouw: p('M3.5 17.5V4l7-1.5v15M10.5 7.5h6v10M2 17.5h16') + p('M6 7h2M6 10h2M6 13h2M13 10.5h1M13 13.5h1'),
  huis: p('M3 9.5L10 3.5l7 6') + p('M5 8v9h10V8') + p('M8.5 17v-4.5h3V17'),
  toetsenbord: r(2.5, 5, 15, 10) + p('M5.5 8.5h1M9.5 8.5h1M13.5 8.5h1M6.5 12h7'),
  scherm: r(2.5, 3.5, 15, 10, 1) + p('M7 17h6M10 13.5V17'),
  bel: p('M5 14V9a5 5 0 0 1 10 0v5l1.5 1.5h-13z') + p('M8.3 17.5a1.8 1.8 0 0 0 3.4 0'),
  chevron: p('M5.5 8l4.5 4.5L14.5 8'),
  extern: p('M11.5 3.5h5v5M16.5 3.5L9.5 10.5') + p('M14 11.5v4a1.5 1.5 0 0 1-1.5 1.5h-8A1.5 1.5 0 0 1 3 15.5v-8A1.5 1.5 0 0 1 4.5 6h4'),
  info: c(10, 10, 7) + p('M10 9v5') + c(10, 6.3, 0.5),
  archief: r(2.5, 3.5, 15, 4, 1) + p('M4 7.5v9h12v-9') + p('M8 11h4'),
  // conversation types
  twee_personen: c(6.5, 6.5, 2.5) + c(13.5, 6.5, 2.5) + p('M2 16c.5-2.8 2.2-4.3 4.5-4.3S10.5 13.2 11 16M9 16c.5-2.8 2.2-4.3 4.5-4.3S17.5 13.2 18 16'),
  document_regels: p('M5 2.5h6.5l3.5 3.5v11.5H5z') + p('M11.5 2.5V6H15') + p('M7.5 9.5h5M7.5 12h5M7.5 14.5h3'),
});

/**
 * The markup of one inline icon; an unknown name gives an empty icon.
 * @param {string} name
 * @param {string} cls extra classes (letters, digits, "_", "-" and blanks are kept)
 */
export function icon(name, cls = '') {
  const extra = String(cls ?? '').replace(/[^A-Za-z0-9_ -]/g, '').trim();
  const tekening = Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name] : '';
  return `<svg class="icon${extra ? ' ' + extra : ''}" viewBox="0 0 20 20" width="20" height="20" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${tekening}</svg>`;
}
