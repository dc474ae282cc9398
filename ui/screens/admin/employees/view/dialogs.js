// The employees screen's dialogs: adding an employee (name and role), and setting or clearing a
// user's PIN, whose value is dropped with the dialog.

import { escapeHtml } from '../../../../ui.js';
import { bevestig } from '../../../../components/dialog.js';
import { $, $$, el } from '../../../../components/dom.js';
import { veld } from '../../../../components/field.js';
import { formDialoog } from '../../../../components/form-dialog.js';
import { geldigePin, PIN_FOUT, pinVeld } from '../../../../components/pin-field.js';
import { netteFout } from '../../../../components/state-view.js';
import { toast } from '../../../../components/toast.js';
import { NAAM_MAX, ROL_HULP } from '../rules.js';
import { zetPin } from '../xhr.js';

/** The dialog that adds an employee: answers {name, role}, or null when cancelled. */
export function toevoegDialoog() {
  const naam = veld({ label: 'Naam', placeholder: 'Bijv. Sanne Jansen', attrs: `maxlength="${NAAM_MAX}" autocomplete="off" spellcheck="false"` });
  const achter = el(`<div class="dialoog-achter">
    <form class="dialoog" aria-labelledby="mw-toevoegen-titel" novalidate>
      <h2 id="mw-toevoegen-titel">Medewerker toevoegen</h2>
      <fieldset class="rol-keuze">
        <legend>Rol</legend>
        <label class="keuze"><input type="radio" name="mw-rol" value="medewerker" checked><span>Medewerker</span></label>
        <label class="keuze"><input type="radio" name="mw-rol" value="beheerder"><span>Beheerder</span></label>
      </fieldset>
      <p class="hulp" id="mw-rol-hulp">${escapeHtml(ROL_HULP.medewerker)}</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop omlijnd" data-annuleer>Annuleren</button>
        <button type="submit" class="knop primair">Toevoegen</button>
      </div>
    </form>
  </div>`);
  const form = $('form', achter);
  form.insertBefore(naam, $('.rol-keuze', form));
  const hulp = $('#mw-rol-hulp', form);
  const rol = () => $('input[name="mw-rol"]:checked', form).value;
  for (const r of $$('input[name="mw-rol"]', form)) {
    r.setAttribute('aria-describedby', 'mw-rol-hulp');
    r.addEventListener('change', () => { hulp.textContent = ROL_HULP[rol()]; });
  }
  naam.input.addEventListener('input', () => naam.zetFout(''));
  return formDialoog(achter, {
    annuleer: $('[data-annuleer]', form),
    uitkomst: (v) => (v && typeof v === 'object' ? v : null),
    verstuur: (close) => {
      const tekst = naam.input.value.trim();
      if (!tekst) {
        naam.zetFout('Vul een naam in.');
        naam.input.focus();
        return;
      }
      close({ name: tekst, role: rol() });
    },
    focus: naam.input,
  }).antwoord;
}

/** The PIN dialog of one user: answers {heeftPin} once the Zolk confirmed a change, else null. */
export function adminPinDialoog(gebruiker) {
  const naam = String(gebruiker.name ?? '');
  const pin = pinVeld({ label: 'Nieuwe pincode', extra: 'pattern="[0-9]*"' });
  const achter = el(`<div class="dialoog-achter">
    <form class="dialoog" aria-labelledby="mw-pin-titel" aria-describedby="mw-pin-tekst" novalidate>
      <h2 id="mw-pin-titel">${escapeHtml(`Pincode voor ${naam}`)}</h2>
      <p class="dialoog-tekst" id="mw-pin-tekst">Stel een pincode in van 4 tot 6 cijfers, of wis de huidige. De pincode wordt alleen als hash op de Zolk bewaard — geef hem persoonlijk door.</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop gevaar" data-wis>Pincode wissen</button>
        <button type="button" class="knop omlijnd" data-annuleer>Annuleren</button>
        <button type="submit" class="knop primair">Instellen</button>
      </div>
    </form>
  </div>`);
  const form = $('form', achter);
  form.insertBefore(pin, $('.dialoog-knoppen', form));
  const knoppen = $$('button', form);
  const bezig = (ja) => { for (const k of knoppen) k.disabled = ja; };
  pin.input.addEventListener('input', () => pin.zetFout(''));
  const stuur = async (waarde) => {
    bezig(true);
    try {
      await zetPin(gebruiker.id, waarde);
    } catch (e) {
      bezig(false);
      if (achter.isConnected) pin.zetFout(netteFout(e));
      return false;
    }
    return true;
  };
  const d = formDialoog(achter, {
    annuleer: $('[data-annuleer]', form),
    uitkomst: (v) => {
      pin.input.value = '';
      return v && typeof v === 'object' ? v : null;
    },
    verstuur: async (close) => {
      if (knoppen[0].disabled) return;
      const waarde = pin.input.value.trim();
      if (!geldigePin(waarde)) {
        pin.zetFout(PIN_FOUT);
        pin.input.focus();
        return;
      }
      if (await stuur(waarde)) {
        toast(`Pincode ingesteld voor ${naam}.`);
        close({ heeftPin: true });
      }
    },
    focus: pin.input,
  });
  $('[data-wis]', form).addEventListener('click', async () => {
    const ja = await bevestig(`De pincode van ${naam} wissen? Zonder pincode kan ${naam} het scherm niet vergrendelen zolang jullie organisatie er een vraagt.`,
      { ok: 'Wissen', gevaar: true });
    if (!ja || !achter.isConnected) return;
    if (await stuur(null)) {
      toast('Pincode gewist.');
      d.close({ heeftPin: false });
    }
  });
  return d.antwoord;
}
