// Shared values and text helpers of the page: the conversation types, HTML escaping, the two
// time formats and the small Markdown renderer of reports and answers. No DOM, no network.

/** The conversation types in the order of the choices on screen; the server allows the same keys. */
export const CONV_TYPES = Object.freeze([
  ['intake', 'Intake'],
  ['evaluatie', 'Evaluatie'],
  ['begeleiding', 'Begeleiding'],
  ['oudergesprek', 'Oudergesprek'],
  ['netwerk', 'Netwerk- of familiegesprek'],
  ['huisbezoek', 'Huisbezoek'],
  ['zorgplan', 'Zorgplanbespreking'],
  ['zorgleefplan', 'Zorgleefplan'],
  ['mdo', 'MDO'],
  ['casuistiek', 'Casuïstiekbespreking'],
  ['afsluiting', 'Afsluitgesprek'],
  ['rapportage', 'Voortgangsrapportage'],
  ['soap', 'SOAP-rapportage'],
  ['dar', 'DAR-rapportage'],
  ['sbar', 'SBAR-overdracht'],
  ['kortcontact', 'Kort contact'],
  ['vrij', 'Vrij gesprek'],
].map(([key, label]) => Object.freeze({ key, label })));

const BIJZONDER = /[&<>"']/;

/**
 * Text safe for element content and quoted attribute values; nothing gives "".
 * @param {unknown} s
 */
export function escapeHtml(s) {
  if (s === null || s === undefined) return '';
  const t = String(s);
  // Most text holds none of them: one test instead of five passes.
  if (!BIJZONDER.test(t)) return t;
  return t
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const twee = (n) => String(n).padStart(2, '0');

/** Seconds as a running clock: "4:07", "1:15:12". */
export function fmtElapsed(s) {
  const t = Math.max(0, Math.floor(Number(s) || 0));
  const h = Math.floor(t / 3600);
  const m = Math.floor((t % 3600) / 60);
  const x = t % 60;
  return h > 0 ? `${h}:${twee(m)}:${twee(x)}` : `${m}:${twee(x)}`;
}

/** A duration in words: "45 sec", "12 min", "1 u 20 min"; "—" for nothing or not a number. */
export function fmtDur(s) {
  if (s === null || s === undefined || s === '' || typeof s === 'boolean' || !Number.isFinite(Number(s))) return '—';
  const sec = Number(s);
  if (sec < 60) return `${Math.round(sec)} sec`;
  const m = Math.round(sec / 60);
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const r = m - 60 * h;
  return r ? `${h} u ${r} min` : `${h} u`;
}

const normaal = (t) => String(t).replace(/\s+/g, ' ').trim().toLowerCase();

const inline = (t) => escapeHtml(t).replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>');

/**
 * Report Markdown as markup: "##"/"###" headings open sections, "-"/"*" lines make flat lists,
 * "**…**" is strong, other lines are paragraphs. A list item or paragraph whose text is an
 * annotated claim (claim text → source references) becomes a clickable claim.
 * @param {string} md
 * @param {Record<string, string[]>} annotations
 */
export function mdToHtml(md, annotations = {}) {
  const refs = new Map();
  for (const [claim, list] of Object.entries(annotations || {})) {
    if (Array.isArray(list) && list.length) refs.set(normaal(claim), list);
  }
  const claim = (raw, html) => {
    const r = refs.get(normaal(raw));
    if (!r) return html;
    return `<span class="claim" role="button" tabindex="0" data-refs="${escapeHtml(r.join(','))}">${html}</span>`;
  };
  let out = '';
  let inLijst = false;
  let inSectie = false;
  const sluitLijst = () => { if (inLijst) { out += '</ul>'; inLijst = false; } };
  for (const regel of String(md ?? '').split('\n')) {
    if (/^#{2,3}\s/.test(regel)) {
      sluitLijst();
      if (inSectie) out += '</div>';
      out += `<div class="sec"><div class="sec-head"><h3 class="grow">${escapeHtml(regel.replace(/^#+\s*/, ''))}</h3></div>`;
      inSectie = true;
    } else if (/^\s*[-*]\s/.test(regel)) {
      const raw = regel.replace(/^\s*[-*]\s+/, '');
      if (!inLijst) { out += '<ul>'; inLijst = true; }
      out += `<li>${claim(raw, inline(raw))}</li>`;
    } else if (/^\s*$/.test(regel)) {
      sluitLijst();
    } else {
      sluitLijst();
      out += `<p>${claim(regel, inline(regel))}</p>`;
    }
  }
  sluitLijst();
  if (inSectie) out += '</div>';
  return out;
}
