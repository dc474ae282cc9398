// The recordings that still wait on this device, as the core's vault lists them.

import { invoke } from '../api.js';

/** The pending recordings; any failure, or an answer that is not a list, gives none. */
export async function wachtendeOpnames() {
  try {
    const lijst = await invoke('list_pending');
    return Array.isArray(lijst) ? lijst : [];
  } catch {
    return [];
  }
}
