// Saving a file that came from the server in the user's Downloads folder, through the core.

import { invoke } from '../api.js';

/** Resolves the full path of the saved file; rejects with the core's text. */
export async function bewaarBestand(blob, naam) {
  const data = Array.from(new Uint8Array(await blob.arrayBuffer()));
  return invoke('bewaar_export', { naam, data });
}
