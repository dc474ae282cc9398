// The template editor's rules: the choices of a section, its fixed form, moving and comparing
// sections, the checks before saving, the fictitious example and the line of a version. Pure: no
// element, no request.

import { CONV_TYPES } from '../../../ui.js';
import { datumLang } from '../../../words/dates.js';

const keuzes = (lijst) => Object.freeze(lijst.map(([key, label]) => Object.freeze({ key, label })));

/** The display styles of a section, in the order of the choice. */
export const WEERGAVEN = keuzes([['vrij', 'Vrij'], ['bullets', 'Opsomming'], ['lopend', 'Lopende tekst'], ['kort', 'Kort']]);
/** The evidence modes of a section. */
export const BEWIJS = keuzes([['samenvatten', 'Samenvatten'], ['letterlijk', 'Letterlijk citeren']]);
export const MAX_SECTIES = 40;
export const MAX_TITEL = 120;
export const MAX_INSTRUCTIE = 2000;

/** The name shown for a section without one. */
export const NAAMLOOS = 'Naamloos onderdeel';

const ZINNEN = Object.freeze([
  'We spreken over hoe de afgelopen weken zijn verlopen en welke ondersteuning prettig is.',
  'De vaste contactmomenten geven overzicht.',
  'De afspraken zijn duidelijk voor alle betrokkenen.',
  'Veranderingen in de planning worden tijdig met elkaar afgestemd.',
  'Dit punt komt bij het volgende contact opnieuw aan bod.',
  'Over dit onderwerp zijn geen bijzonderheden gemeld.',
  'De huidige aanpak werkt goed en wordt voortgezet.',
]);
const OPSOMMING = Object.freeze([
  'Over twee weken opnieuw afstemmen.',
  'De begeleider maakt een vervolgafspraak.',
  'Het overzicht wordt volgende week bijgewerkt.',
  'Vragen gaan eerst via het vaste aanspreekpunt.',
  'Het plan wordt na de evaluatie aangepast.',
]);

const tekst = (v) => (v === null || v === undefined ? '' : String(v));
const uitLijst = (lijst, waarde, anders) => {
  const k = tekst(waarde).trim().toLowerCase();
  return lijst.some((x) => x.key === k) ? k : anders;
};
export const labelVan = (lijst, key) => (lijst.find((x) => x.key === key) || lijst[0]).label;
export const typeLabel = (ctype) => (CONV_TYPES.find((t) => t.key === ctype) || { label: ctype }).label;

/** A section in the editor's fixed form. */
export function normaliseerSectie(s) {
  const x = s && typeof s === 'object' ? s : {};
  return {
    title: tekst(x.title),
    description: tekst(x.description),
    style: uitLijst(WEERGAVEN, x.style, 'vrij'),
    evidence: uitLijst(BEWIJS, x.evidence, 'samenvatten'),
    required: x.required === true,
  };
}

/** A new list with the entry at `van` moved to `naar` (clamped); an invalid source changes nothing. */
export function verplaats(lijst, van, naar) {
  const uit = [...lijst];
  if (!Number.isInteger(van) || van < 0 || van >= uit.length) return uit;
  const doel = Math.min(Math.max(Number.isInteger(naar) ? naar : 0, 0), uit.length - 1);
  if (doel === van) return uit;
  const [x] = uit.splice(van, 1);
  uit.splice(doel, 0, x);
  return uit;
}

/** The sections as they are sent: normalised, name and instruction trimmed, the five fields only. */
export function sectiesVoorZolk(lijst) {
  return (Array.isArray(lijst) ? lijst : []).map((s) => {
    const n = normaliseerSectie(s);
    return { title: n.title.trim(), description: n.description.trim(), style: n.style, evidence: n.evidence, required: n.required };
  });
}

/** True when the editor's list differs from the stored one as it would be sent (order counts). */
export function isVuil(opgeslagen, huidig) {
  return JSON.stringify(sectiesVoorZolk(opgeslagen)) !== JSON.stringify(sectiesVoorZolk(huidig));
}

/**
 * Checks the list before saving: {geldig, melding, fouten}, where `fouten` holds per section
 * (in order) null or {titel, instructie} with the texts under the fields.
 */
export function valideerSecties(lijst) {
  const secties = Array.isArray(lijst) ? lijst : [];
  const fouten = secties.map((s) => {
    const n = normaliseerSectie(s);
    const titel = n.title.trim();
    const f = {};
    if (!titel) f.titel = 'Geef dit onderdeel een naam.';
    else if (titel.length > MAX_TITEL) f.titel = `Hooguit ${MAX_TITEL} tekens.`;
    if (n.description.trim().length > MAX_INSTRUCTIE) f.instructie = `Hooguit ${MAX_INSTRUCTIE} tekens.`;
    return Object.keys(f).length ? f : null;
  });
  let melding = '';
  if (!secties.length) melding = 'Voeg minstens één onderdeel toe.';
  else if (secties.length > MAX_SECTIES) melding = `Een sjabloon heeft hooguit ${MAX_SECTIES} onderdelen. Verwijder er ${secties.length - MAX_SECTIES}.`;
  const fout = fouten.filter(Boolean);
  if (!melding && fout.length) {
    const n = fout.length;
    const alleenNaam = fout.every((f) => f.titel === 'Geef dit onderdeel een naam.' && !f.instructie);
    if (alleenNaam) melding = n === 1 ? 'Eén onderdeel heeft nog geen naam.' : `${n} onderdelen hebben nog geen naam.`;
    else melding = n === 1 ? 'Eén onderdeel moet nog worden aangepast.' : `${n} onderdelen moeten nog worden aangepast.`;
  }
  return { geldig: !melding, melding, fouten };
}

/** A type's label as it reads inside a sentence: "MDO", "SOAP-rapportage", "oudergesprek". */
export function typeInZin(label) {
  const t = tekst(label);
  const eerste = t.split(/[ -]/)[0];
  const hoofdletters = eerste.length > 1 && eerste === eerste.toLocaleUpperCase('nl-NL') && eerste !== eerste.toLocaleLowerCase('nl-NL');
  return hoofdletters ? t : t.charAt(0).toLocaleLowerCase('nl-NL') + t.slice(1);
}

/** The example of a section at `index`: a text, or for a list style the two items. */
export function voorbeeldTekst(sectie, index) {
  const i = Math.max(0, Number(index) || 0);
  const zin = (k) => ZINNEN[(2 * i + k) % ZINNEN.length];
  const stijl = normaliseerSectie(sectie).style;
  if (stijl === 'bullets') return [OPSOMMING[i % OPSOMMING.length], OPSOMMING[(i + 1) % OPSOMMING.length]];
  if (stijl === 'kort') return zin(1);
  return `${zin(0)} ${zin(1)}`;
}

/** The line of a version in the history: "v3 · 3 maart 2026 · Bea Bakker". */
export function versieRegel(versie, namen) {
  const v = versie && typeof versie === 'object' ? versie : {};
  const delen = [`v${typeof v.version === 'number' && Number.isFinite(v.version) ? v.version : '?'}`];
  const datum = v.updated_at ? datumLang(v.updated_at) : '';
  if (datum) delen.push(datum);
  const naam = v.updated_by !== null && v.updated_by !== undefined && namen && typeof namen.get === 'function' ? namen.get(v.updated_by) : undefined;
  if (naam) delen.push(naam);
  return delen.join(' · ');
}

/** One request per key: the cached promise, or a new one from `maak()`; a failed one is forgotten. */
export function uitCache(cache, sleutel, maak) {
  if (cache.has(sleutel)) return cache.get(sleutel);
  const belofte = Promise.resolve().then(maak);
  cache.set(sleutel, belofte);
  belofte.catch(() => { if (cache.get(sleutel) === belofte) cache.delete(sleutel); });
  return belofte;
}

/** The name of a section as the list shows it. */
export const naamVan = (s) => s.title.trim() || NAAMLOOS;
