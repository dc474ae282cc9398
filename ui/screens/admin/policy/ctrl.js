// The retention policy's state and actions: the policy as the Zolk holds it (a value changes only
// once the Zolk accepted the change), the one slot that lets one save run at a time, and saving a
// key. index.js hands in the regions as `v`: kop (the heading) and voet (the status line).

import { netteFout } from '../../../components/state-view.js';
import { isObject, maakSlot, NOG_BEZIG } from './rules.js';
import { bewaarBeleid, haalBeleid, haalBlokkades, haalTrainingsparen } from './xhr.js';

/** The policy, the retention blocks and the training pairs, each settled on its own. */
export const laadBeleid = () => Promise.allSettled([haalBeleid(), haalBlokkades(), haalTrainingsparen()]);

// `beleid`: the policy the Zolk answered.
export function bewaarbeleidCtrl(ctx, beleid) {
  // The Zolk's state: changed only once the Zolk accepted a change.
  const staat = isObject(beleid) ? { ...beleid } : {};
  const slot = maakSlot();
  const v = {};
  const zetStatus = (soort, tekst) => v.voet.zetStatus(soort, tekst);

  // A validation error stands alone: no earlier "saved" beside it.
  const validatieFout = (rij, tekst, velden) => {
    rij.zetFout(tekst, velden);
    zetStatus('', '');
  };

  // Saves one key; true once the Zolk accepted it.
  async function bewaar(key, waarde, rij, velden) {
    if (rij) rij.zetFout('');
    zetStatus('bezig', 'Opslaan…');
    try {
      await bewaarBeleid(key, waarde);
    } catch (e) {
      if (ctx.actueel()) {
        zetStatus('fout', `Niet opgeslagen: ${netteFout(e)}`);
        if (rij) rij.zetFout(netteFout(e), velden);
      }
      return false;
    }
    if (!ctx.actueel()) return false;
    staat[key] = waarde;
    zetStatus('ok', 'Instellingen opgeslagen');
    return true;
  }

  // A change runs in the one slot; while another runs it is refused and its control put back.
  function wijziging(terugzetten, fn) {
    if (slot.bezig) {
      terugzetten();
      zetStatus('bezig', NOG_BEZIG);
      return;
    }
    slot.met(fn);
  }

  return { ctx, staat, v, bewaar, wijziging, validatieFout };
}
