// The PIN field and the rule for a valid PIN.
//
//   const pin = pinVeld({ label: 'Nieuwe pincode' });            // a masked numeric veld()
//   const code = pin.input.value.trim();
//   if (!geldigePin(code)) pin.zetFout(PIN_FOUT);
//
// The page never keeps a PIN: callers empty the field when its dialog or lock closes.

import { veld } from './field.js';

/** What the user reads when a PIN breaks the rule. */
export const PIN_FOUT = 'Een pincode bestaat uit 4 tot 6 cijfers.';

/** True for 4 to 6 digits and nothing else; callers trim the typed text first. */
export const geldigePin = (pin) => /^[0-9]{4,6}$/.test(pin);

/** A masked numeric field of at most 6 characters; `extra` attributes follow the PIN's own. */
export function pinVeld({ label, id, extra = '' } = {}) {
  const attrs = `class="pin-input" inputmode="numeric" autocomplete="off" maxlength="6"${extra ? ` ${extra}` : ''}`;
  return veld({ label, id, type: 'password', attrs });
}
