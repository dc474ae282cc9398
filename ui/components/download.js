// Saving a file from the server in the user's Downloads folder, through the core. A file the
// Zolk makes is fetched by the core itself and streamed into the folder, so that it never
// passes through the page; a text the page already holds goes along as text.

import { invoke, zolkWeigering } from '../api.js';

/**
 * Has the core fetch `pad` (POST with `lijf`, GET without) from the Zolk and save it; `naam`
 * is the name with the extension asked for, used when the Zolk names none. Resolves the full
 * path; a refusal of the Zolk rejects as its server calls do (with `status`), a failure of the
 * core with its text (with `opslaan`).
 */
export async function bewaarVanZolk(pad, lijf, naam) {
  let antwoord;
  try {
    antwoord = await invoke('bewaar_export', { naam, pad, lijf: lijf ?? null });
  } catch (e) {
    throw Object.assign(e, { opslaan: true });
  }
  if (typeof antwoord === 'string') return antwoord;
  throw zolkWeigering(antwoord);
}

/** Saves the text `tekst` as `naam`; resolves the full path, rejects with the core's text. */
export async function bewaarTekst(tekst, naam) {
  return invoke('bewaar_export', { naam, tekst: String(tekst ?? '') });
}
