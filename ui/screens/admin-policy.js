// The retention policy: the agreements that hold for everyone in the organisation, stored as policy
// keys on the Zolk. The loaded policy object is the Zolk's state: a value in it changes only after
// the Zolk accepted the change, and every control that is put back is put back from it.

/** The audio choices in the order of the select. */
export const AUDIO_KEUZES = Object.freeze([
  Object.freeze({ waarde: 'on_approval', label: 'Na goedkeuring' }),
  Object.freeze({ waarde: 'days', label: 'Na een aantal dagen' }),
  Object.freeze({ waarde: 'never', label: 'Nooit (afgeraden)' }),
]);

const getal = (n) => n.toLocaleString('nl-NL');
const eigen = (o, k) => !!o && typeof o === 'object' && Object.hasOwn(o, k);

/** The effective audio choice: "on_approval", "days" or "never"; an older store's "after_days" is "days". */
export function audioStand(policies) {
  const v = eigen(policies, 'audio_retention') ? policies.audio_retention : undefined;
  if (v === 'days' || v === 'after_days') return 'days';
  if (v === 'never') return 'never';
  return 'on_approval';
}

// A stored term in whole days above 0, else null.
function audioTermijn(policies) {
  const v = eigen(policies, 'audio_retention_days') ? policies.audio_retention_days : null;
  const n = typeof v === 'number' ? v : (typeof v === 'string' && /^\s*\d+\s*$/.test(v) ? Number(v) : NaN);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

/** The audio-retention wording: {kort, lang}. */
export function audioBewaarTekst(policies) {
  const stand = audioStand(policies);
  if (stand === 'never') {
    return { kort: 'Nooit (afgeraden)', lang: 'De opname wordt nooit automatisch gewist en blijft onbeperkt op de Zolk staan.' };
  }
  if (stand === 'days') {
    const n = audioTermijn(policies);
    if (n === null) {
      return { kort: 'Geen termijn ingesteld', lang: 'Er is nog geen termijn ingesteld; tot dan wist de Zolk de opname niet.' };
    }
    const kort = `${getal(n)} ${n === 1 ? 'dag' : 'dagen'} na de opname`;
    return { kort, lang: `De opname wordt ${kort} gewist, ook als het verslag nog niet is goedgekeurd.` };
  }
  return {
    kort: 'Na goedkeuring',
    lang: 'De opname wordt gewist zodra het verslag is goedgekeurd; tot dan blijft ze nodig voor het verslag.',
  };
}
