// The retention policy's words and rules: the audio and language choices, how long reports are
// kept, the check of a days field, the lines about retention blocks and training pairs, and the one
// slot that lets one save run at a time. No element, no request.

/** The audio choices in the order of the select. */
export const AUDIO_KEUZES = Object.freeze([
  Object.freeze({ waarde: 'on_approval', label: 'Na goedkeuring' }),
  Object.freeze({ waarde: 'days', label: 'Na een aantal dagen' }),
  Object.freeze({ waarde: 'never', label: 'Nooit (afgeraden)' }),
]);

export const getal = (n) => n.toLocaleString('nl-NL');
const eigen = (o, k) => !!o && typeof o === 'object' && Object.hasOwn(o, k);

/** The transcription languages; a stored code outside the table is offered labelled with itself. */
export const TALEN = Object.freeze([
  Object.freeze({ waarde: 'nl', label: 'Nederlands' }),
  Object.freeze({ waarde: 'en', label: 'Engels' }),
]);

export const NOG_BEZIG = 'Nog bezig met opslaan…';
export const NAAM_MAX = 120;
const DAGEN_MAX = 36500;

/** How long approved reports are kept: {onbeperkt: true, dagen: null} or {onbeperkt: false, dagen: n}. */
export function verslagStand(policies) {
  const v = eigen(policies, 'report_retention_days') ? policies.report_retention_days : null;
  return Number.isSafeInteger(v) && v > 0 ? { onbeperkt: false, dagen: v } : { onbeperkt: true, dagen: null };
}

/**
 * Checks a days field: {dagen} when it holds a whole number from `min` to 100 years, else {fout}.
 * `slecht` is the engine's own verdict (a number input hands the page "" for "2,5").
 */
export function valideerDagen(tekst, { min = 1, slecht = false } = {}) {
  const t = String(tekst ?? '').trim();
  if (slecht || (t && !/^[0-9]+$/.test(t))) return { fout: 'Vul een geheel aantal dagen in.' };
  if (!t) return { fout: 'Vul een aantal dagen in.' };
  const n = Number(t);
  if (n < min) return { fout: `Vul minstens ${min} in.` };
  if (n > DAGEN_MAX) return { fout: 'Dat is meer dan 100 jaar — vul een kleiner getal in.' };
  return { dagen: n };
}

/** The line about conversations under a retention block; "" when there are none. */
export function bewaarblokkadeTekst(n) {
  if (!Number.isSafeInteger(n) || n <= 0) return '';
  return n === 1
    ? '1 gesprek met een bewaarblokkade valt buiten deze termijnen.'
    : `${getal(n)} gesprekken met een bewaarblokkade vallen buiten deze termijnen.`;
}

/** The count of stored training pairs. */
export function trainingsparenTekst(n) {
  const x = Number.isSafeInteger(n) && n > 0 ? n : 0;
  if (x === 0) return 'Nog geen trainingsparen bewaard.';
  return x === 1 ? 'Nu 1 trainingspaar bewaard.' : `Nu ${getal(x)} trainingsparen bewaard.`;
}

/**
 * One save at a time: `met(fn)` runs `fn` holding the slot and answers {waarde} with its result,
 * or null without running it while the slot is taken. The slot is free again however `fn` ends.
 */
export function maakSlot() {
  let bezig = false;
  return {
    get bezig() { return bezig; },
    async met(fn) {
      if (bezig) return null;
      bezig = true;
      try {
        return { waarde: await fn() };
      } finally {
        bezig = false;
      }
    },
  };
}

export const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);
export const normaalNaam = (t) => String(t ?? '').replace(/\s+/g, ' ').trim();
export const kopSub = (naam) => (naam ? `Afspraken voor iedereen in ${naam}.` : 'Afspraken voor iedereen in deze organisatie.');
export const lezen = (input) => ({ tekst: input.value, slecht: !!(input.validity && input.validity.badInput) });
export const aantalVan = (v) => (v && typeof v === 'object' && Number.isSafeInteger(Number(v.aantal)) ? Number(v.aantal) : 0);
// A pair's id goes into a path only as a whole number: anything else could name another route.
export const padNummer = (v) => (typeof v === 'number' ? Number.isSafeInteger(v) && v >= 0 : typeof v === 'string' && /^[0-9]+$/.test(v));
