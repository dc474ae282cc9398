// The words of the Zolk's certificate running out, as the overview's health line and the
// connection screen both say it.

/** The sentence of a certificate that runs out soon, with its days left ("1 dag", "12 dagen"). */
export function certificaatZin(dagen) {
  const n = typeof dagen === 'number' ? dagen : Number(dagen);
  if (dagen === null || dagen === undefined || dagen === '' || !Number.isFinite(n)) return 'Het certificaat van de Zolk verloopt binnenkort.';
  if (n <= 0) return 'Het certificaat van de Zolk verloopt vandaag.';
  return `Het certificaat van de Zolk verloopt over ${n} ${n === 1 ? 'dag' : 'dagen'}.`;
}
