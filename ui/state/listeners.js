// The subscribers of one page state: each is called at once with the current state and after
// every change; one that throws is logged and does not keep the others from hearing.

export function luisteraars() {
  const lijst = new Set();
  const roep = (fn, staat) => {
    try {
      fn(staat);
    } catch (e) {
      console.error(e);
    }
  };
  return {
    /** Adds `fn`, calls it with `staat`; answers the function that ends the subscription. */
    abonneer(fn, staat) {
      const entry = { fn };
      lijst.add(entry);
      roep(fn, staat);
      return () => { lijst.delete(entry); };
    },
    meld(staat) {
      for (const { fn } of [...lijst]) roep(fn, staat);
    },
  };
}
