// The employees screen's pairing panel of one user: the one-time code, its countdown, the button
// that copies the whole pairing message, the technical details and the steps. The code and the
// message live in the panel's memory only.

import { escapeHtml } from '../../../../ui.js';
import { icon } from '../../../../icons.js';
import { koppelberichtTekst } from '../../../../koppelbericht.js';
import { openBlad } from '../../../../components/dialog.js';
import { $, el, kopieerTekst } from '../../../../components/dom.js';
import { toast } from '../../../../components/toast.js';
import { codeGroepen, geldigeMinuten, klokTekst, PANEEL_TITEL, STANDAARD_MINUTEN, voornaam, ZIJPANEEL_VANAF } from '../rules.js';

// The pairing panel of one user. `sluit` gives the side column its close button; the countdown
// starts with `start()` (once the panel is on the page) and ends with `stop()`.
export function koppelPaneel({ gebruiker, antwoord, adres, opAfstand, sluit }) {
  const naam = String(gebruiker.name ?? '');
  const eerste = voornaam(naam);
  const code = String(antwoord.code ?? '').padStart(6, '0');
  const getal = typeof antwoord.controlegetal === 'string' ? antwoord.controlegetal.trim() : '';
  const minuten = Number(antwoord.expires_min) > 0 ? Number(antwoord.expires_min) : STANDAARD_MINUTEN;
  const groepen = codeGroepen(code);
  const p = el(`<section class="koppelpaneel" aria-labelledby="koppelpaneel-titel">
    <div class="bron-kop">
      <div class="groei">
        <h2 id="koppelpaneel-titel">${escapeHtml(PANEEL_TITEL)}</h2>
        <p class="tekst-2">${escapeHtml(`Voor ${naam}`)}</p>
      </div>
      ${sluit ? `<button type="button" class="icoon-knop" data-sluit-paneel aria-label="Paneel sluiten">${icon('sluit')}</button>` : ''}
    </div>
    <p class="etiket">Koppelcode</p>
    <p class="koppelcode" role="img" aria-label="${escapeHtml(`Koppelcode ${groepen}`)}">${escapeHtml(groepen)}</p>
    <p class="klok">${icon('klok')}<span>${escapeHtml(klokTekst(minuten * 60))}</span></p>
    <p class="vo" role="status"></p>
    <p>${escapeHtml(`Geef ${eerste} het volledige koppelbericht. ${eerste} plakt dit in de Tolmare-app op het nieuwe apparaat.`)}</p>
    <button type="button" class="knop primair breed" data-kopieer>${icon('kopieer')}<span>Kopieer koppelbericht</span></button>
    <p class="hulp">Het bericht bevat het adres, de code en het controlegetal.</p>
    <details class="tech">
      <summary>Technische gegevens bekijken${icon('chevron', 'chev')}</summary>
      <dl class="tech-lijst">
        <dt>Adres in de praktijk</dt><dd class="mono">${escapeHtml(adres)}</dd>
        ${opAfstand ? `<dt>Adres op afstand</dt><dd class="mono">${escapeHtml(opAfstand)}</dd>` : ''}
        <dt>Controlegetal</dt>
        <dd${getal ? ' class="mono"' : ''}>${escapeHtml(getal || 'Niet beschikbaar — de desktop-app kan dan niet koppelen. Vraag je Tolmare-beheerder om hulp.')}</dd>
      </dl>
    </details>
    <h3>Zo koppel je een nieuw apparaat</h3>
    <ol class="stappen-lijst">
      <li><strong>Kopieer het bericht</strong><span>Kopieer het volledige koppelbericht.</span></li>
      <li><strong>${escapeHtml(`Deel het met ${eerste}`)}</strong><span>Stuur het bericht via een veilige weg, bijvoorbeeld persoonlijk of via jullie interne chat.</span></li>
      <li><strong>${escapeHtml(`${eerste} plakt het in de app`)}</strong><span>${escapeHtml(`In de Tolmare-app op het nieuwe apparaat, daarna rondt ${eerste} de koppeling af.`)}</span></li>
    </ol>
    <div class="melding rustig">${icon('info')}<p>${escapeHtml(`Ook voor een apparaat buiten kantoor${opAfstand ? '' : ' zodra toegang van buiten is ingesteld (Verbinding)'}.`)}</p></div>
  </section>`);
  const klok = $('.klok', p);
  const status = $('[role="status"]', p);
  const kopieer = $('[data-kopieer]', p);
  let einde = 0;
  let timer = null;
  const stop = () => {
    clearInterval(timer);
    timer = null;
  };
  const tik = () => {
    if (!p.isConnected) {
      stop();
      return;
    }
    const rest = Math.round((einde - Date.now()) / 1000);
    if (rest > 0) {
      $('span', klok).textContent = klokTekst(rest);
      return;
    }
    stop();
    klok.classList.add('verlopen');
    $('span', klok).textContent = 'Deze code is verlopen — maak een nieuwe.';
    status.textContent = 'De koppelcode is verlopen — maak een nieuwe.';
    kopieer.disabled = true;
  };
  kopieer.addEventListener('click', async () => {
    if (kopieer.disabled) return;
    const bericht = koppelberichtTekst({
      naam, adres, adresOpAfstand: opAfstand, code, controlegetal: getal, geldigMin: geldigeMinuten(einde - Date.now()),
    });
    if (await kopieerTekst(bericht)) toast(`Koppelbericht gekopieerd — deel het met ${eerste}.`);
    else toast('Kopiëren lukte niet.', 'fout');
  });
  if (sluit) $('[data-sluit-paneel]', p).addEventListener('click', sluit);
  p.start = () => {
    einde = Date.now() + minuten * 60000;
    timer = setInterval(tik, 1000);
  };
  p.stop = stop;
  p.kopieerKnop = kopieer;
  return p;
}

/**
 * The pairing panel's place: the side column `zij` from 1200 px, a sheet below. `toon` opens the
 * panel of one user there, `sluit` closes the open one (with `focus`: back on its row's button).
 */
export function paneelPlek(c, zij) {
  const { staat, v } = c;

  function sluit({ focus = false } = {}) {
    const open = staat.paneel;
    staat.paneel = null;
    if (!open) return;
    open.element.stop();
    if (open.blad) {
      const knop = document.querySelector('.blad [data-blad-sluit]');
      if (knop && knop.closest('.blad').contains(open.element)) knop.click();
      return;
    }
    zij.hidden = true;
    zij.replaceChildren();
    v.lijst.ontkies();
    if (focus) {
      const knop = v.lijst.koppelKnop(open.id);
      if (knop) knop.focus();
    }
  }

  function toon(gebruiker, code, { adres, opAfstand }) {
    const zijkant = window.matchMedia(ZIJPANEEL_VANAF).matches;
    const paneel = koppelPaneel({
      gebruiker, antwoord: code, adres, opAfstand, sluit: zijkant ? () => sluit({ focus: true }) : null,
    });
    const open = { id: gebruiker.id, element: paneel, blad: !zijkant };
    staat.paneel = open;
    if (zijkant) {
      zij.replaceChildren(paneel);
      zij.hidden = false;
      v.lijst.markeerGekozen();
      paneel.start();
      paneel.kopieerKnop.focus();
      return;
    }
    openBlad(paneel, { titel: PANEEL_TITEL, sluitTekst: 'Sluiten' }).then(() => {
      paneel.stop();
      if (staat.paneel === open) staat.paneel = null;
    });
    paneel.start();
  }

  return { sluit, toon };
}
