// The words of remote commands: what the Zolk's maker may ask for, how it ended, and the one
// sentence that tells both. The activity log and the overview's "Op afstand" line use them.

/** Remote commands the Zolk's maker may ask for, and how they ended. */
export const OPDRACHT_ACTIE = Object.freeze({
  update: 'bijwerken',
  herstart_zolk: 'dienst herstarten',
  backup_nu: 'back-up maken',
  hersteltest_nu: 'hersteltest draaien',
  tunnel_herverbinden: 'tunnel opnieuw verbinden',
  diagnose_sturen: 'diagnose sturen',
});

export const OPDRACHT_UITKOMST = Object.freeze({
  bezig: 'wordt uitgevoerd',
  gestart: 'gestart',
  klaar: 'klaar',
  uitgesteld: 'uitgesteld',
  mislukt: 'mislukt',
  geweigerd_door_klant: 'geweigerd (opdrachten op afstand staan uit)',
  onbekende_actie: 'niet uitgevoerd (onbekende opdracht)',
});

const eigen = (o, k) => !!o && typeof o === 'object' && Object.hasOwn(o, k);
const tekst = (v) => (v === null || v === undefined ? '' : String(v).trim());
// These outcomes already say why, so a reason beside them would repeat it.
const ZEGT_WAAROM = new Set(['geweigerd_door_klant', 'onbekende_actie']);

/** One plain sentence for a remote command and its outcome. */
export function opdrachtZin(details) {
  const d = details && typeof details === 'object' && !Array.isArray(details) ? details : {};
  const actie = tekst(d.actie);
  const uitkomst = tekst(d.uitkomst);
  const reden = tekst(d.reden);
  const wat = eigen(OPDRACHT_ACTIE, actie) ? OPDRACHT_ACTIE[actie] : 'een onbekende opdracht';
  const hoe = eigen(OPDRACHT_UITKOMST, uitkomst) ? OPDRACHT_UITKOMST[uitkomst] : (uitkomst || 'onbekend');
  const waarom = reden && !ZEGT_WAAROM.has(uitkomst) ? ` (${reden})` : '';
  return `Dravoli vroeg op afstand: ${wat} — ${hoe}${waarom}`;
}
