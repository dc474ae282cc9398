// The words of the recording's retention: the effective audio choice of a policy, its wording on
// the policy screen and the overview ({kort, lang}), and the sentence of the approval dialog.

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

/** The retention sentence of the approval dialog; it never promises a deletion the Zolk did not confirm. */
export function beleidTekst(policy, audioDeletedAt) {
  if (audioDeletedAt) return 'De opname van dit gesprek is al gewist.';
  const p = policy && typeof policy === 'object' ? policy : {};
  const soort = p.audio_retention;
  if (soort === 'on_approval') return 'Volgens jullie bewaarbeleid wordt de opname na goedkeuring gewist.';
  if (soort === 'days' || soort === 'after_days') {
    const n = p.audio_retention_days;
    if (typeof n !== 'number' || !Number.isFinite(n) || !(n > 0)) return 'Volgens jullie bewaarbeleid blijft de opname bewaard (er is geen termijn ingesteld).';
    // The term counts from the recording, not from the approval.
    return `Volgens jullie bewaarbeleid wordt de opname ${getal(n)} ${n === 1 ? 'dag' : 'dagen'} na de opname gewist.`;
  }
  if (soort === 'never') return 'Volgens jullie bewaarbeleid blijft de opname bewaard.';
  return 'Het bewaarbeleid voor de opname bepaalt je beheerder.';
}
