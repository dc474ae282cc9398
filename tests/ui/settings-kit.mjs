// Shared by the settings' test files: the screen as the frame opens it, the organisation as the
// next start finds it, and small readers and moves.
import { shown } from './frame-kit.mjs';

export const SETTINGS = { real: ['settings'], hash: '#/instellingen', until: '.instellingen-scherm .voet-belofte' };
export const RELAY = 'https://relay.example/zolk/<b>linde</b>';

// A `before` hook for the frame: the organisation of the next start (the frame's own fixture
// has no relay address).
export const organisation = (suite, o) => () => suite.zolk.fixture({
  organisatie: { naam: 'Zorggroep De Linde', zolk_versie: '2.4.0', pin_vereist: false, relay_url: null, ...o },
});
export const clearToasts = (page) => page.evaluate(() => document.querySelector('.toasts')?.replaceChildren());

// Renders the settings anew, as coming back from the workday does.
export async function again(page) {
  await page.evaluate(() => { location.hash = '#/werkdag'; });
  await shown(page, '.proef-scherm');
  await page.evaluate(() => { location.hash = '#/instellingen'; });
  await shown(page, '.instellingen-scherm .voet-belofte');
}
