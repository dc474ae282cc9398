// The employees screen's words and rules: the roles' help, a row's devices text, when a device
// was last seen, the pairing code in two groups, its countdown and the minutes the message states.
// No element, no request.

import { dagenTerug, dagMaand, leesMoment } from '../../../words/dates.js';

export const NAAM_MAX = 80;
export const STANDAARD_MINUTEN = 10;
export const ZIJPANEEL_VANAF = '(min-width: 1200px)';
export const PANEEL_TITEL = 'Nieuw apparaat koppelen';

export const ROL_HULP = Object.freeze({
  medewerker: 'Neemt gesprekken op en kijkt de eigen verslagen na.',
  beheerder: 'Beheert medewerkers, sjablonen en instellingen — ziet nooit de inhoud van andermans verslagen.',
});

export const voornaam = (naam) => String(naam ?? '').split(' ')[0];
export const aantal = (n) => (Number.isFinite(Number(n)) ? Number(n) : 0);
const tweeCijfers = (n) => String(n).padStart(2, '0');
export const isBeheerder = (u) => u.role === 'beheerder';
export const apparaatNaam = (d) => (typeof d.name === 'string' && d.name ? d.name : 'Apparaat');
export const gekoppeld = (u) => (Array.isArray(u.devices) ? u.devices : []).filter((d) => d && !d.revoked_at);

/** The devices text of a row: "1 apparaat", "3 apparaten". */
export const apparatenTekst = (n) => `${n} ${n === 1 ? 'apparaat' : 'apparaten'}`;

/** When a device was last seen, in words, measured against `nu`. */
export function laatstGezien(moment, nu = new Date()) {
  const d = leesMoment(moment);
  if (!d) return 'Nog niet gezien';
  const dagen = dagenTerug(d, nu);
  if (dagen === 0) return 'Laatst gezien vandaag';
  if (dagen === 1) return 'Laatst gezien gisteren';
  return `Laatst gezien ${dagMaand(d)}`;
}

/** The code as the panel shows it: six digits, left-padded with zeros, in two groups of three. */
export function codeGroepen(code) {
  const c = String(code ?? '').padStart(6, '0');
  return `${c.slice(0, 3)} ${c.slice(3)}`;
}

/** The countdown line for `seconden` of validity left. */
export function klokTekst(seconden) {
  const s = Math.max(0, Math.round(seconden));
  return `Nog ${tweeCijfers(Math.floor(s / 60))}:${tweeCijfers(s % 60)} geldig`;
}

/** The validity the copied message states: the remaining time in whole minutes, at least 1. */
export const geldigeMinuten = (ms) => Math.max(1, Math.round(ms / 60000));
