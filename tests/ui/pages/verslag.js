// The report document on a page of its own, wired as a work document wires it: claims open
// their source beside the document or in a sheet, the check toggles mark sections, and the ask
// panel opens in the same place (`window.proef.vraag(cid, {eigenKlok})`). `window.proef.toon(data)` draws a conversation record;
// what the transcript buttons asked for lands in `window.proef.transcript`.
import { initTransport } from '/api.js';
import { icon } from '/icons.js';
import { el } from '/components/dom.js';
import { bronInhoud, parseVerslag, renderDocument, toonBron } from '/components/report-document.js';
import { chatPaneel } from '/components/chat.js';

const host = document.getElementById('document');
const paneel = document.getElementById('paneel');
const staat = { onderdelen: [], annotations: {}, regels: [], nagekeken: new Set(), bewerkt: {}, lezen: false, intro: undefined };
const proef = { transcript: [], toggles: [], staat };

const onTranscript = (refs) => { proef.transcript.push(refs); };

function teken() {
  renderDocument(host, {
    onderdelen: staat.onderdelen,
    annotations: staat.annotations,
    nagekeken: staat.nagekeken,
    bewerkt: staat.bewerkt,
    lezen: staat.lezen,
    intro: staat.intro,
    onBron: (refs, claim) => {
      proef.laatsteBron = refs;
      toonBron(paneel, bronInhoud({ regels: staat.regels, refs, fragment: claim.textContent.replace(/\s+/g, ' ').trim(), onTranscript }));
    },
    onToggle: (o, nu) => {
      proef.toggles.push([o.id, nu]);
      if (nu) staat.nagekeken.add(o.id); else staat.nagekeken.delete(o.id);
      teken();
    },
    acties: (o) => el(`<button type="button" class="knop stil klein">${icon('potlood')}Aanpassen</button>`),
  });
}

proef.toon = ({ report = '', annotations = {}, transcript_lines = [], nagekeken = [], bewerkt = {}, lezen = false, intro } = {}) => {
  Object.assign(staat, { onderdelen: parseVerslag(report), annotations, regels: transcript_lines, nagekeken: new Set(nagekeken), bewerkt, lezen, intro });
  teken();
  return staat.onderdelen.map((o) => o.id);
};
// With `stilKlok` the idle limit's alarms wait in `proef.wekkers` ({ms, af, gewist}) until a
// test sets one off with `proef.wekkers[i].af()`.
proef.wekkers = [];
const stilKlok = (ms, fn) => {
  const w = { ms, gewist: false, af: () => { if (!w.gewist) fn(); } };
  proef.wekkers.push(w);
  return () => { w.gewist = true; };
};
proef.vraag = (cid, { eigenKlok = false } = {}) => toonBron(paneel, chatPaneel({ cid, onTranscript, ...(eigenKlok ? { wekker: stilKlok } : {}) }));

window.proef = proef;
await initTransport();
document.body.dataset.klaar = '1';
