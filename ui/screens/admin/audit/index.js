// The activity log: readable metadata from the Zolk's audit log, filtered on the Zolk, paged with a
// cursor and a true total, and exported whole, never a silent cut-off presented as complete. It
// never holds conversation content: conversations appear by number only. From an entry about a
// conversation the administrator opens its management dialog (lift a retention block, or delete it
// for good with a reason from a closed list). Page loads are numbered: only the newest answer is
// drawn. Every server value goes into the page as text.
//
// ctrl.js holds the state and the actions, xhr.js the requests, rules.js the words and rules,
// and view/ one module per region of the screen (and the management dialog).

import { el, vul } from '../../../components/dom.js';
import { activiteitenCtrl } from './ctrl.js';
import { filterVak } from './view/filters.js';
import { kopVak } from './view/header.js';
import { tabelVak } from './view/table.js';

/** The activity log (route `activiteiten`). */
export async function beheerActiviteiten(host, ctx) {
  const c = activiteitenCtrl(ctx);
  const kop = kopVak(c);
  const filters = filterVak(c);
  const tabel = tabelVak(c);
  const blok = el('<div class="ac-blok"></div>');
  blok.append(...filters.elementen, ...tabel.elementen);
  Object.assign(c.v, { kop, filters, tabel, blok });
  vul(host, kop.element, blok);
  await c.start();
  return undefined;
}
