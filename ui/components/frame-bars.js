// What the frame shows around or instead of a screen: the update bar and the no-connection bar in
// the shell's bar area, the reconnect screen of a paired device whose Zolk cannot be reached
// (it tries again every 10 s), and the state of a revoked pairing whose sign-out the core refused.

import { invoke, signOut, verbinding } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { bezigeKnop } from './busy-button.js';
import { $, el } from './dom.js';
import { wachtendeOpnames } from './pending.js';
import { foutToestand, nietVerbondenToestand } from './state-view.js';
import { toast } from './toast.js';
import { bevestigOntkoppelen } from './unpair.js';
import { opnameLoopt } from '../state/recording.js';

export const NIET_TIJDENS_OPNAME = 'Niet tijdens een opname.';
const RECONNECT_MS = 10000;

let updateInfo = null;
let verbindingsBalk = null;
let herverbindTimer = null;

/** Remembers the update on offer ({versie, …}), or none; the next bar area shows it. */
export function zetUpdateInfo(info) {
  updateInfo = info && typeof info === 'object' ? info : null;
}

/** Shows the bar of the update on offer at the top of `balken`, in place of an earlier one. */
export function toonUpdateBalk(balken) {
  if (!balken) return;
  const oud = $('.update-balk', balken);
  if (oud) oud.remove();
  if (!updateInfo) return;
  const versie = updateInfo.versie;
  const balk = el(`<div class="melding rustig update-balk" role="status">
    ${icon('download')}
    <div class="groei">
      <p><strong>Er staat een nieuwe versie van Tolmare klaar${versie ? ` (${escapeHtml(versie)})` : ''}.</strong> Bijwerken herstart de app; doe dat niet tijdens een opname.</p>
      <div class="melding-acties">
        <button type="button" class="knop primair klein" data-nu>Nu bijwerken</button>
        <button type="button" class="knop stil klein" data-later>Later</button>
      </div>
    </div>
  </div>`);
  const nu = $('[data-nu]', balk);
  nu.addEventListener('click', async () => {
    if (opnameLoopt()) {
      toast(NIET_TIJDENS_OPNAME);
      return;
    }
    try {
      // The program installs and restarts; the bar stays busy until then.
      await bezigeKnop(nu, () => invoke('update_installeren'), { tekst: 'Bijwerken…', alleenBijFout: true });
    } catch (e) {
      toast(`Bijwerken lukte niet: ${e.message}`, 'fout');
    }
  });
  $('[data-later]', balk).addEventListener('click', () => {
    updateInfo = null;
    balk.remove();
  });
  balken.prepend(balk);
}

/** Shows the no-connection bar in `balken` while the status is "niet_verbonden", else removes it. */
export function toonVerbindingsBalk(balken, status) {
  if (!balken) return;
  if (status !== 'niet_verbonden') {
    if (verbindingsBalk) verbindingsBalk.remove();
    return;
  }
  if (!verbindingsBalk) {
    verbindingsBalk = el(`<div class="melding aandacht verbinding-balk" role="status">
      ${icon('verbinding')}<p><strong>Geen verbinding met de Zolk.</strong> Opnemen kan gewoon; versturen gebeurt vanzelf zodra er weer verbinding is.</p>
    </div>`);
  }
  if (verbindingsBalk.parentElement !== balken) balken.append(verbindingsBalk);
}

function diagnoseRegel(ok, tekst) {
  return el(`<li class="diag-regel${ok ? ' ok' : ''}">${icon(ok ? 'check' : 'waarschuwing')}<span>${escapeHtml(tekst)}</span></li>`);
}

/** Ends the reconnect screen's wait for its next try. */
export function stopHerverbinden() {
  clearTimeout(herverbindTimer);
  herverbindTimer = null;
}

/**
 * Fills `app` with the reconnect screen: what was checked, the recordings that wait on this
 * device, and unpairing folded away; `opnieuw` (the boot) runs on its retry button and after 10 s.
 */
export function toonHerverbinden(app, { opnieuw }) {
  const scherm = el(`<div class="app herverbinden">
    <header class="topbalk"><div class="topbalk-in"><span class="woordmerk groen">tolmare</span></div></header>
    <main class="inhoud smal" id="main" tabindex="-1">
      <ul class="diagnose" aria-live="polite"></ul>
      <details class="herverbind-details">
        <summary>Geavanceerd${icon('chevron', 'chev')}</summary>
        <p>Alleen nodig als dit apparaat bij een andere organisatie hoort of je een nieuw koppelbericht hebt gekregen. Bij een storing hoef je niet te ontkoppelen.</p>
        <button type="button" class="knop gevaar">Dit apparaat ontkoppelen</button>
      </details>
    </main>
  </div>`);
  const host = $('#main', scherm);
  host.prepend(nietVerbondenToestand({
    tekst: 'Dit apparaat is gekoppeld, maar de Zolk is nu niet bereikbaar — in de praktijk niet en op afstand niet. Tolmare probeert het vanzelf opnieuw; je hoeft niet opnieuw te koppelen.',
    herstel: () => opnieuw(),
  }));
  $('details .knop', scherm).addEventListener('click', async () => {
    if (!(await bevestigOntkoppelen())) return;
    if (await signOut()) {
      stopHerverbinden();
      location.reload();
    } else {
      toast('Ontkoppelen is niet gelukt — probeer het opnieuw.', 'fout');
    }
  });
  app.replaceChildren(scherm);

  const lijst = $('.diagnose', scherm);
  Promise.all([verbinding(), wachtendeOpnames()]).then(([probe, wachtend]) => {
    if (!lijst.isConnected) return;
    const regels = [
      navigator.onLine === false
        ? diagnoseRegel(false, 'Dit apparaat heeft geen netwerkverbinding — controleer de wifi.')
        : diagnoseRegel(true, 'Dit apparaat heeft netwerk.'),
      probe && probe.verbonden === true
        ? diagnoseRegel(true, 'De Zolk reageert weer — je bent zo terug.')
        : diagnoseRegel(false, 'De Zolk reageert niet (in de praktijk én op afstand geprobeerd). Staat de Zolk-Mac aan? Kijk naar het Tolmare-icoon in de menubalk van die Mac.'),
    ];
    const n = wachtend.length;
    if (n > 0) {
      regels.push(diagnoseRegel(true, n === 1
        ? `${n} opname staat hier veilig versleuteld opgeslagen en wordt vanzelf verstuurd zodra de Zolk terug is.`
        : `${n} opnames staan hier veilig versleuteld opgeslagen en worden vanzelf verstuurd zodra de Zolk terug is.`));
    }
    lijst.replaceChildren(...regels);
  });
  stopHerverbinden();
  herverbindTimer = setTimeout(() => { herverbindTimer = null; opnieuw(); }, RECONNECT_MS);
}

/**
 * The page of a revoked pairing whose sign-out the core refused: the core's text and a retry
 * of the flow. A reload would meet the same 401 again, so the page stays.
 */
export function toonAfmeldFout({ fout, opnieuw }) {
  const host = document.getElementById('app') || document.body;
  host.replaceChildren(foutToestand({ fout, herstel: opnieuw }));
}
