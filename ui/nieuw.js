// What is new in a version: the news per program version and the pure rule that decides whether
// this device shows the card. The caller reads and writes the storage.

export const NIEUW_SLEUTEL = 'tolmare.nieuw_gezien';
/** Written by a successful pairing: the device was paired just now and has seen no news. */
export const NIEUW_VERS = 'vers';

export const NIEUW = Object.freeze({
  '1.2.3': Object.freeze([
    'Mislukte een update, dan kan een beheerder hem nu zelf opnieuw starten via Beheer › Overzicht.',
    'De opnamesneltoets is nu Ctrl+Alt+Shift+R.',
    'De app is betrouwbaarder bij slaapstand en bij het wisselen van microfoon of headset.',
  ]),
  '1.2.2': Object.freeze([
    'Beheer › Overzicht laat zien wanneer de Zolk zichzelf heeft bijgewerkt.',
    'Instellingen › Over toont de versie van deze app en van jullie Zolk.',
    'Na een update zie je hier voortaan kort wat er nieuw is.',
  ]),
});

/** [major, minor, patch] of "1.2.3", "1.2.3-beta" or "1.2.3+x"; null for anything else. */
export function versieDelen(v) {
  const m = /^(\d+)\.(\d+)\.(\d+)(?:[-+][\s\S]*)?$/.exec(String(v ?? '').trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

/** -1, 0 or 1; null when either is not a version. */
export function vergelijkVersie(a, b) {
  const x = versieDelen(a);
  const y = versieDelen(b);
  if (!x || !y) return null;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

/**
 * Whether to show the news card and which version to store at once.
 * @returns {{tonen: boolean, regels: string[], opslaan: string|null}}
 */
export function beslisNieuw({ opslagWerkt, opgeslagen, huidig, nieuws = NIEUW }) {
  const niets = (opslaan = null) => ({ tonen: false, regels: [], opslaan });
  const delen = opslagWerkt ? versieDelen(huidig) : null;
  if (!delen) return niets();
  const nu = delen.join('.');
  if (opgeslagen !== null && opgeslagen !== undefined) {
    const vergeleken = vergelijkVersie(opgeslagen, nu);
    if (vergeleken === null) return niets(nu);
    if (vergeleken === 0) return niets();
    if (vergeleken > 0) return niets(nu);
  }
  const lijst = nieuws && Object.prototype.hasOwnProperty.call(nieuws, nu) ? nieuws[nu] : null;
  const regels = Array.isArray(lijst) ? lijst.filter((r) => typeof r === 'string' && r.trim()) : [];
  if (!regels.length) return niets(nu);
  return { tonen: true, regels, opslaan: null };
}
