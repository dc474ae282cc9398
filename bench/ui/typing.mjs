// Typing in the section editor against the same textarea in a static page: rounds of keys on
// both sides in turn, each round charged to the thread of the page that ran it (its time on a
// processor, so that a loaded machine's waits do not count), and the verdict from the median of
// the rounds' own ratios. Beside it the pages' own clocks, and the textarea against itself: what
// two rounds of the same page differ, the resolution of the verdict.

export const KEYS = 50;
export const ROUNDS = 41;
export const CONTROL_ROUNDS = 15;
const WARM = 3;
export const TARGET = 1.1;

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => { const s = sorted(xs); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
const quartiles = (xs) => { const s = sorted(xs); return [s[Math.floor((s.length - 1) / 4)], s[Math.ceil((s.length - 1) * 3 / 4)]]; };

/**
 * Runs in a page: `keys` keys into the focused textarea (key events, the text put in by the
 * engine's own editing, the handlers and the layout after each key); the round's time by the
 * page's clock in ms, or null when the focus is not in a textarea.
 */
export function typeRound(keys) {
  const veld = document.activeElement;
  if (!veld || veld.tagName !== 'TEXTAREA') return null;
  veld.setSelectionRange(veld.value.length, veld.value.length);
  veld.getBoundingClientRect();
  const t0 = performance.now();
  for (let i = 0; i < keys; i++) {
    const key = 'abcdefghij klmnop'[i % 17];
    veld.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    document.execCommand('insertText', false, key);
    veld.dispatchEvent(new KeyboardEvent('keyup', { key, bubbles: true, cancelable: true }));
    veld.getBoundingClientRect();
  }
  return performance.now() - t0;
}

/**
 * A side: `enter()` makes its page the one shown with its textarea focused and settled, and
 * `round(keys)` types a round there and answers the page's ms. Its thread is the one that spent
 * the most on a first round.
 */
export async function findThread(clock, side) {
  await side.enter();
  const before = clock.all();
  if ((await side.round(KEYS)) === null) throw new Error(`${side.name}: het tekstvak had de focus niet`);
  side.tid = clock.busiest(before).tid;
  return side;
}

async function charged(clock, side) {
  await side.enter();
  const t0 = clock.ns(side.tid);
  const ms = await side.round(KEYS);
  const ns = clock.ns(side.tid) - t0;
  if (ms === null) throw new Error(`${side.name}: het tekstvak had de focus niet`);
  return { cpu: ns / 1e6 / KEYS, wall: ms / KEYS };
}

/** Rounds of `a` and `b` in turn (the order alternates), the first few left out. */
export async function pairedRounds(clock, a, b, rounds) {
  const out = { a: [], b: [], cpu: [], wall: [] };
  for (let r = 0; r < rounds + WARM; r++) {
    const first = r % 2 ? b : a;
    const x = await charged(clock, first);
    const y = await charged(clock, first === a ? b : a);
    const [ra, rb] = first === a ? [x, y] : [y, x];
    if (r < WARM) continue;
    out.a.push(ra);
    out.b.push(rb);
    out.cpu.push(ra.cpu / rb.cpu);
    out.wall.push(ra.wall / rb.wall);
  }
  return out;
}

/** The report lines of a measurement and its control, and whether the target was met. */
export function typingVerdict(engine, m, control) {
  const ratio = median(m.cpu);
  const [q1, q3] = quartiles(m.cpu);
  const [w1, w3] = quartiles(m.wall);
  const [c1, c3] = quartiles(control.cpu);
  const met = ratio <= TARGET;
  const ms = (xs, k) => median(xs.map((x) => x[k])).toFixed(3);
  return {
    met,
    lines: [
      `typen in de editor van een onderdeel (${engine}): processortijd ${ms(m.a, 'cpu')} ms per toets (mediaan); hetzelfde tekstvak `
        + `in de statische pagina: ${ms(m.b, 'cpu')} ms; verhouding ${ratio.toFixed(2)}× (mediaan van ${m.cpu.length} rondes van ${KEYS} `
        + `toetsen, middelste helft ${q1.toFixed(2)}–${q3.toFixed(2)}×; doel ≤ ${TARGET}×)${met ? '' : ' — GEMIST'}`,
      `  ter informatie: de klok van de pagina ${ms(m.a, 'wall')} tegen ${ms(m.b, 'wall')} ms per toets, verhouding ${median(m.wall).toFixed(2)}× `
        + `(middelste helft ${w1.toFixed(2)}–${w3.toFixed(2)}×); het tekstvak tegen zichzelf: ${median(control.cpu).toFixed(2)}× `
        + `(middelste helft ${c1.toFixed(2)}–${c3.toFixed(2)}×, ${control.cpu.length} rondes)`,
    ],
  };
}
