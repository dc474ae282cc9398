// The retention policy: the agreements that hold for everyone in the organisation, stored as policy
// keys on the Zolk. The loaded policy object is the Zolk's state: a value in it changes only after
// the Zolk accepted the change, and every control that is put back is put back from it. One save
// runs at a time for the whole screen, so answers never arrive out of order; a change made while
// one runs is refused and its control put back. No term is suggested: the organisation chooses.
// Server texts go into the page as text.
//
// ctrl.js holds the state and the saving, xhr.js the requests, rules.js the words and rules, and
// view/ one module per group of the screen, its controls and the training material's dialog.

import { laadFout } from '../../../components/guarded-load.js';
import { paginaKop } from '../../../components/shell.js';
import { bewaarbeleidCtrl, laadBeleid } from './ctrl.js';
import { kopSub } from './rules.js';
import { toegangGroep } from './view/access.js';
import { correctiesGroep } from './view/corrections.js';
import { voetVak } from './view/footer.js';
import { organisatieGroep } from './view/organisation.js';
import { opnamesGroep } from './view/recordings.js';

/** The retention policy screen (route `bewaarbeleid`). */
export async function beheerBewaarbeleid(host, ctx) {
  host.classList.add('bb-scherm');
  let kop = paginaKop({ titel: 'Bewaarbeleid', sub: kopSub(ctx.organisatie) });
  host.replaceChildren(kop);
  const [beleid, blokkades, fw] = await laadBeleid();
  if (!ctx.actueel()) return;
  if (beleid.status === 'rejected') {
    const e = beleid.reason;
    host.append(laadFout(e, { titel: 'Het bewaarbeleid kon niet worden geladen', behouden: 'De instellingen op de Zolk zijn niet aangeraakt.', herstel: () => ctx.herlaad() }));
    return;
  }
  const c = bewaarbeleidCtrl(ctx, beleid.value);
  c.v.voet = voetVak(c);
  // The heading names the organisation: a new name brings a new heading.
  c.v.kop = {
    vervang(naam) {
      const nieuweKop = paginaKop({ titel: 'Bewaarbeleid', sub: kopSub(naam) });
      kop.replaceWith(nieuweKop);
      kop = nieuweKop;
    },
  };
  host.append(
    organisatieGroep(c),
    opnamesGroep(c, blokkades),
    toegangGroep(c),
    correctiesGroep(c, fw),
    c.v.voet.element,
  );
  return undefined;
}
