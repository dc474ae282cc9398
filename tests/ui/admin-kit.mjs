// The administration screens in the frame, as the suite's paired device sees them when its user is
// the administrator Bea Bakker: a data set put on zolk-dev first, the entry page opened on a
// route of the administrator's shell, and readers of what the page sent and shows.
import { ORIGIN } from './harness.mjs';
import { shown } from './frame-kit.mjs';

export const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((x) => x.textContent));
export const dialog = (page) => page.locator('.dialoog-achter').last();

// `route` of the administrator's shell with the data set `data` (areas of zolk-dev's fixture;
// the signed-in administrator is added to `gebruikers`, and `organisatie` has a default).
export function adminKit(suite) {
  const me = () => suite.zolk.pairing.user_id;
  async function open(t, route, { data = {}, until = '#main > *', ...options } = {}) {
    await suite.zolk.clearFaults();
    await suite.zolk.clearRequests();
    // The users first: the other areas refer to them.
    const { organisatie, gebruikers = [], ...rest } = data;
    await suite.zolk.fixture({
      organisatie: { naam: 'Zorggroep De Linde', zolk_versie: '2.4.0', pin_vereist: false, ...organisatie },
      gebruikers: [{ id: me(), rol: 'beheerder', naam: 'Bea Bakker' }, ...gebruikers],
      apparaten: [], conversations: [], sjablonen: {}, woordenboek: [],
      ...rest,
    });
    const sent = [];
    const opened = await suite.open(t, `/#/beheer/${route}`, {
      ...options,
      prepare: async (o) => {
        o.page.on('request', (r) => {
          if (!r.url().startsWith(suite.zolk.proxyBase + '/api/')) return;
          let body;
          try { body = r.postDataJSON(); } catch { body = r.postData(); }
          sent.push({ method: r.method(), path: r.url().slice(suite.zolk.proxyBase.length), body: body ?? undefined });
        });
        if (options.prepare) await options.prepare(o);
      },
    });
    if (until) await shown(opened.page, until);
    // What the page sent to the Zolk since the last call ("METHOD path" and the JSON body).
    opened.sent = (filter = () => true) => sent.splice(0).filter((r) => !['/api/v1/me', '/api/v1/events/ticket'].includes(r.path)
      && !r.path.startsWith('/api/v1/events')).filter(filter);
    return opened;
  }
  return { open, me, ORIGIN };
}
