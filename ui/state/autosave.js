// Saving typed work by itself: after a quiet time, one save at a time, a retry only after a wait.
//
//   const opslag = autosave({ schrijf, bewaar: () => opslaanNu(), stilMs: 800, herprobeerMs: 10000 });
//   opslag.vuil = true; opslag.plan();      // typed: `bewaar` runs after the quiet time
//   await opslag.nu();                      // saves now, and again while something newer is dirty
//   // inside schrijf(): `opslag.vuil = false` when it starts, `true` again and
//   // `opslag.herprobeer()` after a failure that may pass; answers true once confirmed
//   opslag.stop();                          // nothing more is saved, both timers are off
//
// `bewaar` is what both timers call: the owner's own way in, so that its bookkeeping around a save
// runs for a timed save too. A failing save is never repeated in a tight loop: only the retry
// timer asks again. A save asked for while another runs waits for it and then saves the newest
// text, or nothing when that is saved already.

/**
 * @param {{schrijf: () => Promise<boolean>, bewaar: () => unknown, stilMs: number, herprobeerMs: number,
 *   mag?: () => boolean, eerstWachten?: boolean}} options
 * `mag()` says whether the owner allows a save now. With `eerstWachten`, `nu()` waits for a save
 * in flight before it asks whether anything is left to save; without, it answers at once when
 * nothing is, even while a save is on its way.
 */
export function autosave({ schrijf, bewaar, stilMs, herprobeerMs, mag = () => true, eerstWachten = false }) {
  let stil = null;
  let her = null;
  const a = {
    vuil: false,
    lopend: null,
    gestopt: false,
    /** Plans a save after the quiet time; a newer plan replaces it. */
    plan() {
      clearTimeout(stil);
      stil = setTimeout(() => { stil = null; bewaar(); }, stilMs);
    },
    /** Cancels the planned save. */
    annuleer() {
      clearTimeout(stil);
      stil = null;
    },
    /** Plans one retry after the wait; nothing once stopped. */
    herprobeer() {
      if (a.gestopt) return;
      clearTimeout(her);
      her = setTimeout(() => { her = null; bewaar(); }, herprobeerMs);
    },
    /** Saves until what is dirty is confirmed or a save failed. Never rejects of its own. */
    async nu() {
      const nodig = () => !a.gestopt && a.vuil && mag();
      for (;;) {
        a.annuleer();
        if (!eerstWachten && !nodig()) return;
        if (a.lopend) {
          await a.lopend;
          continue;
        }
        if (!nodig()) return;
        const lopend = schrijf();
        a.lopend = lopend;
        let gelukt;
        try {
          gelukt = await lopend;
        } finally {
          if (a.lopend === lopend) a.lopend = null;
        }
        if (!gelukt) return;
        // Confirmed: a retry planned by an earlier failure has nothing left to do.
        clearTimeout(her);
        her = null;
      }
    },
    /** Stops for good: both timers off, nothing dirty, no save asked again. */
    stop() {
      a.annuleer();
      clearTimeout(her);
      her = null;
      a.vuil = false;
      a.gestopt = true;
    },
  };
  return a;
}
