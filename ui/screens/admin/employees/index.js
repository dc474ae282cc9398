// The administrator's employees screen: who may pair a device with the organisation's Zolk. The
// list with search and archive, each row opening to its devices and actions, adding an employee,
// the PIN dialog, and the pairing panel that hands over one complete pairing message. The
// signed-in administrator's own row and the last active administrator can neither be deleted nor
// archived. The pairing code and the message live in the panel's memory only: never stored or
// logged; the PIN field is masked and its value dropped with the dialog. Names, device names and
// server texts go into the page as text.
//
// ctrl.js holds the state and the actions, xhr.js the requests, rules.js the words and rules, and
// view/ the list, the pairing panel with its place, and the dialogs.

import { escapeHtml } from '../../../ui.js';
import { $, el, vul } from '../../../components/dom.js';
import { laadGebruikers, medewerkersCtrl } from './ctrl.js';
import { PANEEL_TITEL } from './rules.js';
import { lijstVak } from './view/list.js';
import { paneelPlek } from './view/pairing-panel.js';

/** The employees screen (route `medewerkers`); options `koppel` (a user id) and `nieuw`. */
export async function beheerMedewerkers(host, ctx) {
  const antwoord = await laadGebruikers();
  if (!ctx.actueel()) return undefined;
  const c = medewerkersCtrl(ctx, antwoord);

  host.classList.add('medewerkers-scherm');
  const scherm = el(`<div class="beheer-tweekolom">
    <div class="beheer-hoofd"></div>
    <aside class="beheer-zijpaneel" aria-label="${escapeHtml(PANEEL_TITEL)}" hidden></aside>
  </div>`);
  const lijst = lijstVak(c);
  c.v.lijst = lijst;
  c.v.paneel = paneelPlek(c, $('.beheer-zijpaneel', scherm));
  vul($('.beheer-hoofd', scherm), ...lijst.elementen);
  host.replaceChildren(scherm);
  lijst.teken();

  c.volgOpties(ctx.opties || {});
  return () => c.v.paneel.sluit();
}
