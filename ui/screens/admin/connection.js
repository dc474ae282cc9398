// How the organisation's Zolk is reached: the certificate, the way in at the practice and from
// outside through the relay, the Zolk's last update check, the paired devices, and the one
// setting, whether the maker's service may send this Zolk remote commands. Status only: the Zolk's
// answer holds no tokens, keys or file paths, and every value from it goes in as text.

import { api } from '../../api.js';
import { escapeHtml } from '../../ui.js';
import { icon } from '../../icons.js';
import { certificaatZin } from '../../words/certificate.js';
import { datumLang, datumTijd, leesMoment } from '../../words/dates.js';
import { bezigeKnop } from '../../components/busy-button.js';
import { $, el, kopieerTekst, vul } from '../../components/dom.js';
import { schakelaar } from '../../components/field.js';
import { paginaKop } from '../../components/shell.js';
import { isNetwerkFout, netteFout } from '../../components/state-view.js';
import { toast } from '../../components/toast.js';

/** The wording of the Zolk's last update check by its status: the dot's kind and the text. */
export const UPDATE_TEKST = Object.freeze({
  actueel: Object.freeze({ stip: 'klaar', tekst: 'de Zolk is actueel' }),
  toegepast: Object.freeze({ stip: 'klaar', tekst: 'update geïnstalleerd' }),
  gereed_dryrun: Object.freeze({ stip: 'klaar', tekst: 'update klaargezet' }),
  uitgesteld: Object.freeze({ stip: 'concept', tekst: 'uitgesteld (de Zolk was bezig); vannacht een nieuwe poging' }),
  check_mislukt: Object.freeze({ stip: 'concept', tekst: 'de controle is niet gelukt. Blijft dit zo, vraag je Tolmare-beheerder om hulp' }),
  geweigerd: Object.freeze({ stip: 'concept', tekst: 'update geweigerd' }),
  toepassen_mislukt: Object.freeze({ stip: 'concept', tekst: 'installeren is niet gelukt; vraag je Tolmare-beheerder om hulp' }),
});

const OPDRACHTEN_UITLEG = 'Tolmare kan deze Zolk dan op afstand laten bijwerken, de dienst herstarten, een back-up of hersteltest starten, de tunnel opnieuw verbinden of een diagnose sturen (alleen foutmeldingen, nooit gespreksinhoud). Elke opdracht staat onder Activiteiten. Staat dit uit, dan doet de Zolk niets op afstand; de nachtelijke update blijft werken.';
const NIET_BEREIKBAAR = 'De Zolk is nu niet bereikbaar. Probeer het zo nog eens.';

const isObject = (x) => !!x && typeof x === 'object' && !Array.isArray(x);
const gezet = (x) => x !== undefined && x !== null && x !== '';

/** The update check's dot and text: {stip, tekst}; the waiting dot without text for another status. */
export function updateStand(status) {
  return Object.hasOwn(UPDATE_TEKST, String(status)) ? UPDATE_TEKST[status] : { stip: 'wacht', tekst: '' };
}

/** "3-3-2026, 09:30:00" (the Dutch standard date and time); null for nothing or an unreadable moment. */
export function fmtMoment(x) {
  return datumTijd(x) || null;
}

/** "3 maart 2027"; "?" when absent or unreadable. A bare date is a local calendar day. */
export function fmtGeldigTot(x) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(x ?? ''));
  const d = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : leesMoment(x);
  if (!d || Number.isNaN(d.getTime())) return '?';
  return datumLang(d);
}

/** The line of the last update check, as plain text after its dot; null without a check that has a time. */
export function updateCheckTekst(check) {
  if (!isObject(check) || !gezet(check.tijd)) return null;
  const { tekst } = updateStand(check.status);
  let uit = fmtMoment(check.tijd) || 'onbekend tijdstip';
  if (tekst) uit += ` — ${tekst}`;
  const status = String(check.status ?? '');
  if (status === 'toegepast' && gezet(check.naar)) uit += ` (versie ${check.naar})`;
  else if (gezet(check.reden) && (status.includes('mislukt') || status.includes('geweigerd'))) uit += ` (${check.reden})`;
  return uit;
}

/** The row of the way in from outside: {stip, tekst, sub}. */
export function buitenStand(tunnel) {
  const t = isObject(tunnel) ? tunnel : {};
  if (!t.ingesteld) return { stip: 'concept', tekst: 'Nog niet ingesteld', sub: 'Medewerkers kunnen nog niet buiten de praktijk verbinden.' };
  if (t.actief) return { stip: 'klaar', tekst: 'Beschikbaar', sub: 'Via een versleuteld doorgeefluik dat de inhoud nooit kan lezen.' };
  return { stip: 'concept', tekst: 'Ingesteld, maar niet actief', sub: 'Controleer de tunnel op de Zolk-Mac of vraag je Tolmare-beheerder om hulp.' };
}

const tekstKlasse = (stip) => (stip === 'klaar' ? 'groen-tekst' : stip === 'concept' ? 'aandacht-tekst' : '');

/** One status row: icon, name, dot with text, sub line. */
function statusRij(icoon, naam, { stip, tekst, sub }) {
  return el(`<div class="verbinding-rij">
    <span class="instelling-icoon" aria-hidden="true">${icon(icoon)}</span>
    <span class="verbinding-naam">${escapeHtml(naam)}</span>
    <div class="verbinding-status groei">
      <p><span class="status-stip ${stip}" aria-hidden="true"></span> <strong class="${tekstKlasse(stip)}">${escapeHtml(tekst)}</strong></p>
      <p class="instelling-sub tekst-2">${escapeHtml(sub)}</p>
    </div>
  </div>`);
}

const deel = (x) => (gezet(x) ? String(x) : '?');

function adresHtml(lan) {
  const l = isObject(lan) ? lan : {};
  let html = `<span class="mono">${escapeHtml(`${deel(l.host)}:${deel(l.poort)}`)}</span>`;
  if (gezet(l.ip)) html += ` · IP <span class="mono">${escapeHtml(l.ip)}</span>`;
  html += l.tls === true ? ' · versleuteld met een eigen certificaat' : ' · zonder TLS (alleen ontwikkeling)';
  return html;
}

function certificaatTekst(cert) {
  if (!isObject(cert)) return 'kon niet worden gelezen — vraag je Tolmare-beheerder om hulp';
  let t = `geldig t/m ${fmtGeldigTot(cert.geldig_tot)} (${cert.dagen_resterend} dagen)`;
  const sans = Array.isArray(cert.sans) ? cert.sans.filter(gezet).map(String) : [];
  if (sans.length) t += ` · dekt: ${sans.join(', ')}`;
  return t;
}

function updateCheckHtml(check) {
  const tekst = updateCheckTekst(check);
  if (tekst === null) return escapeHtml("nog nooit uitgevoerd — updates draaien 's nachts zodra toegang van buiten is ingesteld");
  const { stip } = updateStand(check.status);
  return `<span class="status-stip ${stip}" aria-hidden="true"></span> <span class="${tekstKlasse(stip)}">${escapeHtml(tekst)}</span>`;
}

function apparatenLijst(clients) {
  const lijst = Array.isArray(clients) ? clients.filter(isObject) : [];
  if (!lijst.length) return el('<p class="tekst-2">Nog geen gekoppelde apparaten.</p>');
  const ul = el('<ul class="apparaten-lijst"></ul>');
  for (const c of lijst) {
    const gezien = fmtMoment(c.laatst_gezien) || 'nog niet gezien';
    const versie = gezet(c.app_version) ? `versie ${c.app_version}` : 'versie onbekend';
    ul.append(el(`<li>${icon('laptop')}<div class="groei">
      <p>${escapeHtml(gezet(c.naam) ? c.naam : '?')}${gezet(c.gebruiker) ? ` · ${escapeHtml(c.gebruiker)}` : ''}</p>
      <p class="tekst-2 klein">${escapeHtml(`${versie} · ${gezien}`)}</p>
    </div></li>`));
  }
  return ul;
}

/** The remote-command switch: saved at once, put back to the last accepted value on a failure. */
function opdrachtenSchakelaar(aanBegin) {
  let bewaard = aanBegin;
  const rij = schakelaar({
    label: 'Opdrachten op afstand toestaan',
    uitleg: OPDRACHTEN_UITLEG,
    aan: aanBegin,
    onWissel: async (aan, invoer) => {
      await bezigeKnop(invoer, async () => {
        try {
          await api.post('/api/v1/admin/policies', { key: 'opdrachten_op_afstand', value: aan });
          bewaard = aan;
          toast(aan ? 'Opdrachten op afstand staan aan.' : 'Opdrachten op afstand staan uit.');
        } catch (e) {
          invoer.checked = bewaard;
          toast(isNetwerkFout(e) ? NIET_BEREIKBAAR : netteFout(e), 'fout');
        }
      });
    },
  });
  rij.classList.add('verbinding-opdrachten');
  return rij;
}

/** The connection screen (route `verbinding`). */
export async function beheerVerbinding(host, ctx) {
  const v = await api.get('/api/v1/admin/verbinding');
  if (!ctx.actueel()) return;
  const d = isObject(v) ? v : {};
  const cert = isObject(d.certificaat) ? d.certificaat : null;
  const lan = isObject(d.lan) ? d.lan : {};
  const tunnel = isObject(d.tunnel) ? d.tunnel : {};

  const hoofd = el('<div class="verbinding-hoofd"></div>');
  hoofd.append(paginaKop({ titel: 'Verbinding', sub: 'Op kantoor en buiten de praktijk.' }));
  if (cert && cert.verloopt_bijna) {
    hoofd.append(el(`<div class="melding aandacht">${icon('waarschuwing')}<p><strong>${escapeHtml(certificaatZin(cert.dagen_resterend))}</strong> Neem contact op met je Tolmare-beheerder om het op tijd te vernieuwen — dan merkt niemand er iets van.</p></div>`));
  }
  const rijen = el('<div class="verbinding-rijen"></div>');
  rijen.append(
    statusRij('gebouw', 'In de praktijk', {
      stip: 'klaar', tekst: 'Beschikbaar',
      sub: lan.tls === false ? 'De Zolk is verbonden (zonder TLS — alleen voor ontwikkeling).' : 'De Zolk is verbonden.',
    }),
    statusRij('extern', 'Buiten de praktijk', buitenStand(tunnel)),
  );
  hoofd.append(rijen);

  if (tunnel.ingesteld && gezet(d.relay_url)) {
    const adres = String(d.relay_url);
    const vlak = el(`<div class="vlak verbinding-adres">
      <p class="rij-kop">${icon('extern')}<strong>Vast adres op afstand</strong></p>
      <p>Staat automatisch in elk koppelbericht. <span class="mono">${escapeHtml(adres)}</span></p>
      <button type="button" class="knop omlijnd klein vlak-actie">${icon('kopieer')}<span>Kopieer adres</span></button>
    </div>`);
    $('button', vlak).addEventListener('click', async () => {
      const gelukt = await kopieerTekst(adres);
      toast(gelukt ? 'Adres gekopieerd.' : 'Kopiëren lukte niet.', gelukt ? 'info' : 'fout');
    });
    hoofd.append(vlak);
  }

  if (isObject(d.opdracht_op_afstand)) hoofd.append(opdrachtenSchakelaar(d.opdracht_op_afstand.toegestaan !== false));

  const clients = Array.isArray(d.clients) ? d.clients.filter(isObject) : [];
  const details = el(`<details class="tech verbinding-details">
    <summary>Verbindingsdetails${icon('chevron', 'chev')}</summary>
    <dl class="tech-lijst">
      <dt>Adres in de praktijk</dt><dd>${adresHtml(lan)}</dd>
      <dt>Certificaat</dt><dd>${escapeHtml(certificaatTekst(cert))}</dd>
      <dt>Laatste updatecontrole</dt><dd>${updateCheckHtml(d.update_check)}</dd>
      <dt>Gekoppelde apparaten (${clients.length})</dt><dd class="verbinding-apparaten"></dd>
    </dl>
  </details>`);
  $('.verbinding-apparaten', details).append(apparatenLijst(clients));
  hoofd.append(details);

  const zij = el('<aside class="beheer-zijkolom" aria-label="Over de verbinding"></aside>');
  if (tunnel.ingesteld) {
    zij.append(el('<h2>Zo werkt toegang van buiten</h2>'),
      el('<p>Medewerkers maken met de desktop-app ook thuis verbinding met de Zolk.</p>'),
      el('<p>De verbinding loopt via een versleuteld doorgeefluik dat de inhoud niet kan lezen. De verwerking blijft op jullie eigen Zolk.</p>'));
  }
  zij.append(el('<p class="zij-voet klein tekst-2">Tolmare-app voor Linux.</p>'));

  const raster = el('<div class="beheer-tweekolom altijd verbinding-scherm"></div>');
  vul(raster, hoofd, zij);
  vul(host, raster);
}
