// Unpairing this device on the user's request: the one confirmation and the one failure toast
// that the user menu, the settings and the reconnect screen share. A recording is never cut off
// by it, and the page reloads (into the pairing wizard) only once the core forgot the pairing.

import { signOut } from '../api.js';
import { bevestig } from './dialog.js';
import { toast } from './toast.js';
import { sluitSse } from '../state/connection.js';
import { opnameLoopt } from '../state/recording.js';

export const ONTKOPPEL_VRAAG = 'Dit apparaat ontkoppelen? Je verslagen blijven op de Zolk staan. Om opnieuw te koppelen heb je een nieuw koppelbericht van je beheerder nodig.';
export const ONTKOPPELEN_MISLUKT = 'Ontkoppelen is niet gelukt — de koppeling is nog actief. Probeer het opnieuw.';

/** The danger confirmation of unpairing (the focus starts on "Annuleren"); true when confirmed. */
export function bevestigOntkoppelen() {
  return bevestig(ONTKOPPEL_VRAAG, { titel: 'Apparaat ontkoppelen', ok: 'Ontkoppelen', gevaar: true });
}

/**
 * Unpairs after the confirmation: during a recording only a toast; `magWeg` (the current
 * screen's leave-check, when the caller has one) is asked before the question. When the core
 * refuses, the error toast, and the page stays paired.
 */
export async function ontkoppelApparaat({ magWeg } = {}) {
  if (opnameLoopt()) {
    toast('Rond eerst de opname af.');
    return;
  }
  if (magWeg && !(await magWeg())) return;
  if (!(await bevestigOntkoppelen())) return;
  if (await signOut()) {
    sluitSse();
    location.reload();
  } else {
    toast(ONTKOPPELEN_MISLUKT, 'fout');
  }
}
