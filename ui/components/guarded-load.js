// A screen's load whose answer may come too late, and the state it shows when the load failed.
//
//   const laden = bewaaktLaden(() => ctx.actueel());
//   async function laad() {
//     const geldig = laden.nieuw();          // every earlier load is stale from here on
//     let antwoord;
//     try {
//       antwoord = await api.get('/api/v1/dictionary');
//     } catch (e) {
//       if (!geldig()) return;
//       vul(vak, laadFout(e, { titel: 'Het woordenboek kon niet worden geladen', behouden: '…', herstel: laad }));
//       return;
//     }
//     if (!geldig()) return;
//     …draw antwoord…
//   }
//
// An answer counts only while the screen is still current (not left, not reloaded) and no newer
// load of the same part began; anything else is dropped without a trace.

import { foutToestand, isNetwerkFout, nietVerbondenToestand } from './state-view.js';

/** Numbers the loads of one part of a screen; `actueel()` says whether the screen still stands. */
export function bewaaktLaden(actueel) {
  let laatste = 0;
  return {
    /** Starts a load; answers the test of whether its answer still counts. */
    nieuw() {
      const nr = ++laatste;
      return () => nr === laatste && actueel();
    },
  };
}

/**
 * The not-connected state when the Zolk cannot be reached, else the error state; `tekst` is the
 * not-connected state's own line, `titel` and `behouden` the error state's.
 */
export function laadFout(fout, { titel, behouden, herstel, tekst } = {}) {
  return isNetwerkFout(fout)
    ? nietVerbondenToestand({ tekst, herstel })
    : foutToestand({ titel, fout, behouden, herstel });
}
