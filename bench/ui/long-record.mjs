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
