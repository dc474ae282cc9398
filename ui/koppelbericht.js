// The pairing message: what an administrator copies and an employee pastes. Pure functions
// only (no page, storage or network). The parser is lenient, because the message travels
// through mail and chat that break lines and drop labels; the formatter writes the one form
// the server and the employees screen hand out. A message holds a valid code: never log it.

/** The check number has this many hexadecimal digits (four groups of five). */
export const CONTROLEGETAL_HEX = 20;

/** Where the desktop client is downloaded; never a server address, also not inside a longer one. */
export const DOWNLOAD_ADRES = 'https://www.tolmare.nl/download';

const ADRES = /https?:\/\/[^\s<>()"',]+/gi;
const PRAKTIJK_LABEL = /(?:in het pand|in de praktijk|Adres van de Zolk)\s*:/i;
const AFSTAND_LABEL = /andere locatie|thuis|op afstand/i;
const NAAM = /Koppel je apparaat aan Tolmare\s*\(([^\n]{1,80})\)\s*:?/i;
const CODE_LABEL = /Koppelcode\s*:?\s*(\d{3})(?:\s|-)?(\d{3})\b/i;
const LOSSE_CODE = /(?<![\p{L}\d_-])(\d{3})[ -]?(\d{3})(?![\p{L}\d_-])/u;
const GETAL_GROEPEN = /\b[0-9A-F]{5}-[0-9A-F]{5}-[0-9A-F]{5}-[0-9A-F]{5}\b/i;
const GETAL_LABEL = /Controlegetal[^:\n]*:[ \t]*([0-9A-F][0-9A-F \t-]*)/i;
const GETAL_AANEEN = /\b[0-9A-F]{20}\b/i;

const opschonen = (a) => a.trim().replace(/[.,;:!?)]+$/, '').replace(/\/+$/, '');
const isDownload = (a) => a.toLowerCase().includes(DOWNLOAD_ADRES.toLowerCase());
const hexVan = (t) => String(t ?? '').replace(/[^0-9a-f]/gi, '').toUpperCase();

// Every address in the text with its place; download addresses are marked, not dropped, so
// that a text can still be searched from a given place onwards.
function adressenIn(tekst) {
  return [...tekst.matchAll(ADRES)].map((m) => ({
    begin: m.index, eind: m.index + m[0].length, adres: opschonen(m[0]), download: isDownload(m[0]),
  }));
}

const eersteVanaf = (gevonden, plek) => gevonden.find((g) => g.begin >= plek && !g.download) || null;

// Rule (b): the labelled pieces add up to exactly 20 digits, or there is no number at all.
function gelabeldGetal(tekst) {
  const m = GETAL_LABEL.exec(tekst);
  if (!m) return '';
  let som = '';
  for (const stuk of m[1].split(/[ \t-]+/).filter(Boolean)) {
    if (som.length + stuk.length > CONTROLEGETAL_HEX) return '';
    som += stuk;
    if (som.length === CONTROLEGETAL_HEX) return som;
  }
  return '';
}

function controlegetalIn(tekst, zonderAdressen) {
  const groepen = GETAL_GROEPEN.exec(tekst);
  if (groepen) return groepen[0];
  const gelabeld = gelabeldGetal(tekst);
  if (gelabeld) return gelabeld;
  const aaneen = GETAL_AANEEN.exec(zonderAdressen);
  return aaneen ? aaneen[0] : '';
}

/** What a pasted text holds: {naam, adres, adresOpAfstand, code, controlegetal, ontbreekt, herkend}. */
export function parseKoppelbericht(tekst) {
  const t = String(tekst ?? '').replace(/\r\n?/g, '\n');
  const uit = { naam: '', adres: '', adresOpAfstand: '', code: '', controlegetal: '', ontbreekt: [], herkend: false };
  if (!t.trim()) return { ...uit, ontbreekt: ['adres', 'code', 'controlegetal'] };

  const naam = NAAM.exec(t);
  if (naam) {
    uit.naam = naam[1].trim();
    uit.herkend = true;
  }

  const gevonden = adressenIn(t);
  const alle = [...new Set(gevonden.filter((g) => !g.download).map((g) => g.adres))];
  const label = PRAKTIJK_LABEL.exec(t);
  const praktijk = label ? eersteVanaf(gevonden, label.index) : null;
  if (praktijk) {
    uit.adres = praktijk.adres;
    // Only what stands behind the practice address can name the remote one: "thuis" in a chat
    // sentence before it says nothing.
    const rest = t.slice(praktijk.eind);
    const afstand = AFSTAND_LABEL.exec(rest);
    const opAfstand = afstand ? eersteVanaf(gevonden, praktijk.eind + afstand.index) : null;
    if (opAfstand && opAfstand.adres !== uit.adres) uit.adresOpAfstand = opAfstand.adres;
  } else if (alle.length) {
    uit.adres = alle[0];
    uit.adresOpAfstand = alle[1] || '';
  }
  if (uit.adres && !uit.adresOpAfstand && alle.length > 1) uit.adresOpAfstand = alle.find((a) => a !== uit.adres) || '';
  if (uit.adres) uit.herkend = true;

  const zonderAdressen = t.replace(ADRES, ' ');
  const code = CODE_LABEL.exec(t);
  if (code) {
    uit.code = code[1] + code[2];
    uit.herkend = true;
  } else {
    const los = LOSSE_CODE.exec(zonderAdressen);
    if (los) uit.code = los[1] + los[2];
  }

  const getal = hexVan(controlegetalIn(t, zonderAdressen));
  if (getal.length === CONTROLEGETAL_HEX) {
    uit.controlegetal = getal;
    uit.herkend = true;
  }

  if (!uit.adres) uit.ontbreekt.push('adres');
  if (!uit.code) uit.ontbreekt.push('code');
  if (!uit.controlegetal) uit.ontbreekt.push('controlegetal');
  return uit;
}

/** The display form: the first 20 hexadecimal digits, upper case, in groups of five joined by "-". */
export function formatteerControlegetal(raw) {
  const hex = hexVan(raw).slice(0, CONTROLEGETAL_HEX);
  return (hex.match(/.{1,5}/g) || []).join('-');
}

/** True when the text without white space and "-" is exactly 20 hexadecimal digits. */
export function controlegetalGeldig(raw) {
  return new RegExp(`^[0-9a-f]{${CONTROLEGETAL_HEX}}$`, 'i').test(String(raw ?? '').replace(/[\s-]/g, ''));
}

/** The message in the form the server and the employees screen hand out. */
export function koppelberichtTekst({ naam, adres, adresOpAfstand = '', code, controlegetal = '', geldigMin = 10 }) {
  const c = String(code ?? '').padStart(6, '0');
  const regels = [`Koppel je apparaat aan Tolmare (${naam}):`];
  if (adresOpAfstand) {
    regels.push(
      `1. Haal de Tolmare-app: in het pand via ${adres}, ergens anders via ${DOWNLOAD_ADRES}`,
      `2. Adres van de Zolk — in het pand: ${adres}`,
      `   Op een andere locatie of thuis: ${adresOpAfstand} (alleen in de desktop-app)`,
    );
  } else {
    regels.push(`1. Open de Tolmare-app, of ga naar ${adres} in je browser`, `2. Adres van de Zolk: ${adres}`);
  }
  regels.push(`3. Koppelcode: ${c.slice(0, 3)} ${c.slice(3)} (nog ${geldigMin} minuten geldig)`);
  if (controlegetal) regels.push(`4. Controlegetal (vraagt de desktop-app om): ${controlegetal}`);
  regels.push('', 'Plak dit hele bericht in de Tolmare-app op je nieuwe apparaat. Alleen de zes cijfers zijn niet genoeg.');
  return regels.join('\n');
}

/**
 * The message's addresses from the server's connection answer: the LAN ip before the host name
 * (multicast name lookup fails on networks that block it), port 443 left out.
 */
export function adressenUitVerbinding(vb, terugval) {
  let adres = terugval;
  let opAfstand = '';
  const lan = vb && typeof vb === 'object' ? vb.lan : null;
  const naam = lan && typeof lan === 'object' ? (lan.ip || lan.host) : '';
  if (naam) {
    const poort = lan.poort !== undefined && lan.poort !== null && lan.poort !== '' && String(lan.poort) !== '443' ? `:${lan.poort}` : '';
    adres = `${lan.tls === false ? 'http' : 'https'}://${naam}${poort}`;
  }
  if (vb && vb.relay_url) opAfstand = String(vb.relay_url);
  return { adres, opAfstand };
}
