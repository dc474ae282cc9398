// The report statuses the Zolk sends, with the text each shows and its kind of dot. Lists, filters,
// the status line and the activity log all read them here, so a status is named alike everywhere.

const status = (tekst, stip, draait = false) => Object.freeze(draait ? { tekst, stip, draait } : { tekst, stip });

/** The report statuses the server sends: text shown and kind of dot (none while it is being made). */
export const VERSLAG_STATUS = Object.freeze({
  opgenomen: status('Opname ontvangen', 'wacht'),
  in_wachtrij: status('Wacht op verwerking', 'wacht'),
  verwerken: status('Verslag wordt gemaakt', null, true),
  te_reviewen: status('Concept', 'concept'),
  goedgekeurd: status('Goedgekeurd', 'klaar'),
  mislukt: status('Verwerken mislukt', 'fout'),
});
