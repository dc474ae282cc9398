// Every shared component once, with server text that holds markup, for screenshots and the
// design tests.
import { escapeHtml, mdToHtml } from '/ui.js';
import { ICONS, icon } from '/icons.js';
import { el, vul } from '/components/dom.js';
import { veld, schakelaar, schakelKnop } from '/components/field.js';
import { paginaKop, sectieKop } from '/components/shell.js';
import { foutToestand, leegToestand, nietVerbondenToestand } from '/components/state-view.js';

const SERVERTEKST = '<img src=x onerror="window.geraakt=1">Jansen & Zn "groot"';
const main = document.getElementById('main');
const knop = (cls, tekst) => el(`<button type="button" class="knop ${cls}">${escapeHtml(tekst)}</button>`);

const naam = veld({ label: 'Naam van het gesprek', waarde: SERVERTEKST, hulp: 'Zoals het in je werkdag komt te staan.' });
const fout = veld({ label: 'Pincode', type: 'password', placeholder: '4 tot 6 cijfers' });
fout.zetFout('Deze pincode klopt niet — nog 2 pogingen.');
const notitie = veld({ label: 'Notitie', textarea: true, waarde: 'Eerste regel\nTweede regel' });
const keuze = el(`<div class="veld"><div class="label-rij"><label for="soort">Soort gesprek</label></div>
  <select id="soort"><option>Intake</option><option>Evaluatie</option></select></div>`);

vul(main,
  paginaKop({ etiket: 'DINSDAG 3 MAART', titel: 'Ontwerp', sub: SERVERTEKST, acties: [knop('primair', 'Nieuw gesprek')] }),
  sectieKop('Knoppen', { teller: 7 }),
  el(`<div class="knop-rij">
    <button type="button" class="knop primair">Primair</button>
    <button type="button" class="knop koppel">Koppelen</button>
    <button type="button" class="knop omlijnd">Omlijnd</button>
    <button type="button" class="knop stil">Stil</button>
    <button type="button" class="knop gevaar">Verwijderen</button>
    <button type="button" class="knop klein">Klein</button>
    <button type="button" class="knop primair" disabled><span class="spinner"></span>Bezig…</button>
    <button type="button" class="icoon-knop" aria-label="Meer">${icon('meer')}</button>
  </div>`),
  sectieKop('Velden'),
  naam, fout, notitie, keuze,
  el('<div class="instelling-groep"></div>'),
  sectieKop('Lijst', { rechts: knop('stil klein', 'Alles') }),
  el(`<ul class="lijst">
    <li class="rij klikbaar"><span class="rij-icoon">${icon('document')}</span><div class="groei"><p class="titel">${escapeHtml(SERVERTEKST)}</p><p class="meta">09:30 · 42 min</p></div><span class="status"><span class="status-stip concept"></span>Na te kijken</span></li>
    <li class="rij"><span class="rij-icoon">${icon('check')}</span><div class="groei"><p class="titel">Evaluatie</p><p class="meta">Gisteren · 1 u 20 min</p></div><span class="status"><span class="status-stip klaar"></span>Goedgekeurd</span></li>
  </ul>`),
  sectieKop('Chips en meldingen'),
  el(`<div class="knop-rij">
    <span class="chip">${icon('klok')}Gewoon</span><span class="chip aandacht">${icon('waarschuwing')}Aandacht</span>
    <span class="chip klaar">${icon('check')}Klaar</span><span class="chip fout">${icon('sluit')}Fout</span>
  </div>`),
  el(`<div class="stapel" style="margin-top:16px">
    <div class="melding">${icon('info')}<div>Een gewone melding.</div></div>
    <div class="melding aandacht">${icon('waarschuwing')}<div><strong>Let op.</strong> Dit moet je nog nakijken.</div></div>
    <div class="melding fout">${icon('waarschuwing')}<div>Versturen lukte niet.</div></div>
    <div class="melding rustig">${icon('vonk')}<div>Een rustige melding.<div class="melding-acties"><button type="button" class="knop klein">Sluiten</button></div></div></div>
  </div>`),
  sectieKop('Toestanden'),
  leegToestand({ titel: 'Nog geen gesprekken', tekst: SERVERTEKST, actie: knop('primair', 'Nieuw gesprek') }),
  foutToestand({ fout: new Error(SERVERTEKST), behouden: 'Je gegevens op de Zolk zijn niet aangeraakt.', herstel: () => {} }),
  nietVerbondenToestand({ herstel: () => {} }),
  sectieKop('Verslag'),
  el(`<div class="proef-verslag">${mdToHtml(`## Samenvatting\nDe cliënt **voelt zich** beter.\n- Slaapt weer door\n- ${SERVERTEKST}`)}</div>`),
  sectieKop('Iconen', { teller: Object.keys(ICONS).length }),
  el(`<div class="proef-iconen knop-rij">${Object.keys(ICONS).map((n) => `<span class="chip" title="${n}">${icon(n)}${n}</span>`).join('')}</div>`),
);

const groep = main.querySelector('.instelling-groep');
groep.append(
  schakelaar({ label: 'Meldingen', uitleg: 'Een melding als je verslag klaarstaat.', aan: true }),
  schakelaar({ label: 'Systeemgeluid opnemen' }),
);
groep.after(schakelKnop({ label: 'Los' }));
document.body.dataset.klaar = '1';
