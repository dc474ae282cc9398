// A dialog that holds a form: opened, cancelled and submitted the same way everywhere.
//
//   const d = formDialoog(achter, {               // achter: <div class="dialoog-achter"><form class="dialoog" novalidate>…
//     annuleer: $('[data-annuleer]', achter),     // closes with `geannuleerd`
//     geannuleerd: null,
//     uitkomst: (v) => (v === true),              // what the caller gets of the value it closed with
//     verstuur: async (close) => { …validate, call the Zolk, show the error in the dialog, or close(true)… },
//     focus: veld.input,
//   });
//   return d.antwoord;                            // d.close serves the dialog's other buttons
//
// A submit never leaves the page; Escape and the backdrop close with undefined, as every dialog
// does. `uitkomst` runs once, when the dialog closes, also to empty fields that must not stay.

import { openDialoog } from './dialog.js';

/** Opens `achter`; answers {antwoord: Promise of the outcome, close}. */
export function formDialoog(achter, { annuleer, geannuleerd = null, uitkomst = (v) => v, verstuur, focus }) {
  let close;
  const antwoord = new Promise((resolve) => {
    close = openDialoog(achter, (v) => resolve(uitkomst(v)));
  });
  annuleer.addEventListener('click', () => close(geannuleerd));
  achter.querySelector('form').addEventListener('submit', (e) => {
    e.preventDefault();
    verstuur(close);
  });
  focus.focus();
  return { antwoord, close };
}
