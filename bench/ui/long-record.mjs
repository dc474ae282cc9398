// The long conversation of the interface benchmarks: a report of 40 sections with 400 lines
// linked to a transcript of 3,000 lines.

export const SECTIONS = 40;
export const CLAIMS = 400;
export const LINES = 3000;

// A conversation record: every section has paragraphs and list items, ten of its lines linked
// to two or three transcript lines each, and bold text and unclear words here and there.
export function longRecord() {
  const transcript = Array.from({ length: LINES }, (_, i) => ({
    id: i + 1,
    ts: `${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`,
    speaker: i % 3 ? 'Cliënt' : 'Begeleider',
    text: `Regel ${i + 1} van het gesprek, over de zorg thuis, het eten, de nachten en wat er deze week nog moet gebeuren.`,
  }));
  const annotations = {};
  const md = ['# Verslag van een lang gesprek'];
  let claim = 0;
  for (let s = 0; s < SECTIONS; s++) {
    md.push(`## Onderdeel ${s + 1}: wat er besproken is`);
    for (let l = 0; l < 14; l++) {
      const text = `${l % 4 === 0 ? '**Belangrijk:** ' : ''}Punt ${l + 1} van onderdeel ${s + 1}, met een zin die lang genoeg is om over twee regels te lopen${l % 7 === 3 ? ' [onduidelijk]' : ''}.`;
      md.push(l % 3 === 0 ? text : `- ${text}`);
      if (l < CLAIMS / SECTIONS) {
        const first = (claim * 7) % (LINES - 3) + 1;
        annotations[text] = [first, first + 1, first + 2].slice(0, 2 + (claim % 2));
        claim += 1;
      }
    }
  }
  return { report: md.join('\n'), annotations, transcript_lines: transcript, claims: claim, sections: SECTIONS };
}

const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// The same report as a static page would carry it: each section a heading with its paragraphs
// and lists, bold as bold, as finished markup without links, marks or controls.
export function staticPage({ report }) {
  let html = '';
  let open = false;
  let list = false;
  const closeList = () => { if (list) { html += '</ul>'; list = false; } };
  for (const line of report.split('\n')) {
    if (line.startsWith('# ')) continue;
    if (line.startsWith('## ')) {
      closeList();
      if (open) html += '</section>';
      html += `<section><h2>${escape(line.slice(3))}</h2>`;
      open = true;
      continue;
    }
    const item = line.startsWith('- ');
    const text = escape(item ? line.slice(2) : line).replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
      .replace(/\[onduidelijk\]/g, '[onduidelijk in de opname]');
    if (item) {
      if (!list) { html += '<ul>'; list = true; }
      html += `<li>${text}</li>`;
    } else {
      closeList();
      html += `<p>${text}</p>`;
    }
  }
  closeList();
  return open ? `${html}</section>` : html;
}
