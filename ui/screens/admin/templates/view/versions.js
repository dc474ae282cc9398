// The template editor's version history: a dialog with the type's earlier versions, each to view
// (read only) or to put back into the editor; a version's details are fetched once.

import { escapeHtml } from '../../../../ui.js';
import { bevestig, openDialoog } from '../../../../components/dialog.js';
import { $, el, vul } from '../../../../components/dom.js';
import { netteFout } from '../../../../components/state-view.js';
import { toast } from '../../../../components/toast.js';
import { labelVan, NAAMLOOS, normaliseerSectie, typeLabel, uitCache, versieRegel, WEERGAVEN } from '../rules.js';

const VERSIES_MAX = 50;

export function versieDialoog(c) {
  const { st } = c;
  const sjabloon = st.opgeslagen || {};
  const ctype = st.ctype;
  const huidig = sjabloon.version;
  const versies = (Array.isArray(sjabloon.versions) ? sjabloon.versions : []).filter((v) => v && typeof v === 'object').slice(0, VERSIES_MAX);
  const cache = new Map();
  const opgehaald = new Map();
  const haal = (v) => uitCache(cache, String(v.version), () => c.haalVersie(ctype, v.version));
  const achter = el(`<div class="dialoog-achter">
      <div class="dialoog sj-versies" aria-labelledby="sj-versies-titel" aria-describedby="sj-versies-tekst">
        <h2 id="sj-versies-titel">Versiegeschiedenis</h2>
        <p class="dialoog-tekst" id="sj-versies-tekst">${escapeHtml(`${typeLabel(ctype)}. Terugzetten zet een eerdere opzet in de editor; pas na opslaan wordt het een nieuwe versie.`)}</p>
        <ul class="sj-versielijst"></ul>
        <div class="dialoog-knoppen"><button type="button" class="knop primair" data-sluiten>Sluiten</button></div>
      </div>
    </div>`);
  const lijst = $('.sj-versielijst', achter);
  const regelVan = (v) => {
    const extra = opgehaald.get(String(v.version)) || {};
    const samen = { ...v };
    if (extra.updated_at) samen.updated_at = extra.updated_at;
    if (extra.updated_by !== undefined && extra.updated_by !== null) samen.updated_by = extra.updated_by;
    return versieRegel(samen, st.namen);
  };
  const regels = [];
  const close = openDialoog(achter, () => {});

  for (const v of versies) {
    const isHuidig = v.version === huidig;
    const item = el(`<li class="sj-versie">
        <div class="sj-versie-kop">
          <span class="groei sj-versie-regel"></span>
          ${isHuidig ? '<span class="chip klaar">Huidige versie</span>' : ''}
          <div class="knop-rij">
            <button type="button" class="knop klein omlijnd" data-bekijk aria-expanded="false">Bekijken</button>
            ${isHuidig ? '' : '<button type="button" class="knop klein" data-terugzetten>Deze versie terugzetten</button>'}
          </div>
        </div>
        <div class="sj-versie-inhoud" hidden></div>
      </li>`);
    const regel = $('.sj-versie-regel', item);
    const teken = () => { regel.textContent = regelVan(v); };
    regels.push(teken);
    teken();
    const inhoud = $('.sj-versie-inhoud', item);
    const bekijk = $('[data-bekijk]', item);
    bekijk.addEventListener('click', async () => {
      if (!inhoud.hidden) {
        inhoud.hidden = true;
        bekijk.textContent = 'Bekijken';
        bekijk.setAttribute('aria-expanded', 'false');
        return;
      }
      inhoud.hidden = false;
      bekijk.textContent = 'Verbergen';
      bekijk.setAttribute('aria-expanded', 'true');
      vul(inhoud, el('<p class="tekst-2">Laden…</p>'));
      let volledig;
      try {
        volledig = await haal(v);
      } catch (e) {
        vul(inhoud, el(`<p class="sj-fouttekst">${escapeHtml(`Deze versie kon niet worden geladen: ${netteFout(e)}`)}</p>`));
        return;
      }
      opgehaald.set(String(v.version), volledig || {});
      teken();
      const secties = (volledig && Array.isArray(volledig.sections) ? volledig.sections : []).map(normaliseerSectie);
      if (!secties.length) {
        vul(inhoud, el('<p class="tekst-2">Deze versie heeft geen onderdelen.</p>'));
        return;
      }
      vul(inhoud, el(`<ol class="sj-alleen-lezen">${secties.map((s) => {
          const meta = `${labelVan(WEERGAVEN, s.style)}${s.required ? ' · altijd tonen' : ''}${s.evidence === 'letterlijk' ? ' · letterlijk citeren' : ''}`;
          const instr = s.description.trim();
          return `<li><strong>${escapeHtml(s.title.trim() || NAAMLOOS)}</strong><span class="tekst-2 klein">${escapeHtml(meta)}</span>${instr ? `<span>${escapeHtml(instr)}</span>` : ''}</li>`;
        }).join('')}</ol>`));
    });
    const zet = $('[data-terugzetten]', item);
    if (zet) {
      zet.addEventListener('click', async () => {
        zet.disabled = true;
        let volledig;
        try {
          volledig = await haal(v);
        } catch (e) {
          zet.disabled = false;
          toast(`Versie ${v.version} kon niet worden geladen: ${netteFout(e)}`, 'fout');
          return;
        }
        if (!c.ctx.actueel()) { close(); return; }
        if (c.vuil()) {
          const ja = await bevestig(`Je huidige niet-opgeslagen wijzigingen worden vervangen door versie ${v.version}. Doorgaan?`,
            { titel: 'Versie terugzetten', ok: 'Vervangen', gevaar: true });
          if (!c.ctx.actueel()) { close(); return; }
          if (!ja) {
            zet.disabled = false;
            zet.focus();
            return;
          }
        }
        close();
        c.zetVersie(v.version, volledig && volledig.sections);
      });
    }
    lijst.append(item);
    if (!v.updated_at) {
      haal(v).then((volledig) => { opgehaald.set(String(v.version), volledig || {}); teken(); }, () => {});
    }
  }
  $('[data-sluiten]', achter).addEventListener('click', () => close());
  $('[data-sluiten]', achter).focus();
  c.namen().then(() => { for (const teken of regels) teken(); });
}
