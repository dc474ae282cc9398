// A stand-in for every screen module of the frame (the frame tests serve it in place of
// /screens/*.js), so that they see what the frame hands a screen and not what a screen draws.
// Every call is kept in window.proefSchermen as {route, id, ctx}; window.proefGedrag[route]
// makes the screen throw ("fout", "netwerk"), wait for window.proefVerder (an array of
// resolvers; "wacht"), or register a leave-check that answers window.proefMagWeg ("grendel").
// The cleanup function it answers records the call's number in window.proefOpgeruimd.

const gedrag = (route) => (window.proefGedrag || {})[route];

const scherm = (route) => async (host, ctx, id) => {
  window.proefSchermen = window.proefSchermen || [];
  window.proefSchermen.push({ route, id, ctx });
  const nr = window.proefSchermen.length;
  const wat = gedrag(route);
  if (wat === 'fout') throw new Error('Het scherm <b>struikelde</b>.');
  if (wat === 'netwerk') {
    const e = new Error('Fout 502');
    e.status = 502;
    throw e;
  }
  if (wat === 'wacht') {
    await new Promise((r) => { (window.proefVerder = window.proefVerder || []).push(r); });
    if (!ctx.actueel()) return undefined;
  }
  if (wat === 'grendel') {
    ctx.zetNavGrendel(async () => {
      window.proefGevraagd = (window.proefGevraagd || 0) + 1;
      return typeof window.proefMagWeg === 'function' ? window.proefMagWeg() : window.proefMagWeg;
    });
  }
  const p = document.createElement('p');
  p.className = 'proef-scherm';
  p.dataset.route = route;
  p.dataset.nr = String(nr);
  p.textContent = `Scherm ${route}${id !== undefined ? ` ${id}` : ''}`;
  host.append(p);
  return () => { (window.proefOpgeruimd = window.proefOpgeruimd || []).push(nr); };
};

export const werkdag = scherm('werkdag');
export const gesprekken = scherm('gesprekken');
export const hulp = scherm('hulp');
export const instellingen = scherm('instellingen');
export const voorbereiden = scherm('voorbereiden');
export const opnameScherm = scherm('opname');
export const gesprek = scherm('gesprek');
export const beheerOverzicht = scherm('overzicht');
export const beheerMedewerkers = scherm('medewerkers');
export const beheerSjablonen = scherm('sjablonen');
export const beheerWoordenboek = scherm('woordenboek');
export const beheerBewaarbeleid = scherm('bewaarbeleid');
export const beheerVerbinding = scherm('verbinding');
export const beheerActiviteiten = scherm('activiteiten');

export function koppelen(app, { naBoot }) {
  window.proefKoppelen = (window.proefKoppelen || 0) + 1;
  window.proefNaBoot = naBoot;
  const p = document.createElement('p');
  p.className = 'proef-koppelen';
  p.textContent = 'Koppelen';
  app.replaceChildren(p);
}
