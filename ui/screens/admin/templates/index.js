// The administrator's template editor: per conversation type the outline of the report the Zolk
// writes, an ordered list of sections, with a live and plainly fictitious example beside it.
// Every save becomes a new version on the Zolk, and the editor calls a template saved only once
// the Zolk confirmed it; the version history views earlier versions and loads one back into the
// editor. Unsaved work is never lost silently: leaving the screen and changing the type ask
// first. Names, instructions and server values go into the page as text.
//
// ctrl.js holds the state and the actions, xhr.js the requests, rules.js the pure rules, and
// view/ one module per region of the screen.

import { el, vul } from '../../../components/dom.js';
import { sjablonenCtrl } from './ctrl.js';
import { editorVak } from './view/editor.js';
import { voorbeeldVak } from './view/example.js';
import { voetVak } from './view/footer.js';
import { kopVak } from './view/header.js';
import { versieDialoog } from './view/versions.js';

/** The template editor (route `sjablonen`); the option `ctype` chooses the type to show first. */
export function beheerSjablonen(host, ctx) {
  const c = sjablonenCtrl(ctx);
  const kop = kopVak();
  const editor = editorVak(c);
  const voorbeeld = voorbeeldVak(c);
  const voet = voetVak(c);
  Object.assign(c.v, { kop, editor, voorbeeld, voet });

  host.classList.add('sj-scherm');
  const raster = el('<div class="sj-raster"></div>');
  raster.append(editor.element, voorbeeld.element);
  vul(host, ...kop.elementen, raster, voet.element);
  kop.versieKnop.addEventListener('click', () => versieDialoog(c));

  c.laad(c.st.ctype);
}
