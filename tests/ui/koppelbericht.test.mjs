// The pairing message's pure functions: the lenient parser over the kinds of text people
// paste, the formatter and a round trip through both, and the check-number and address helpers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import {
  CONTROLEGETAL_HEX, DOWNLOAD_ADRES, adressenUitVerbinding, controlegetalGeldig, formatteerControlegetal,
  koppelberichtTekst, parseKoppelbericht,
} from '../../ui/koppelbericht.js';

const GETAL = 'A1B2C3D4E5F6A7B8C9D0';
const GETAL_GROEPEN = 'A1B2C-3D4E5-F6A7B-8C9D0';
const leeg = { naam: '', adres: '', adresOpAfstand: '', code: '', controlegetal: '' };
const uitslag = (velden, ontbreekt, herkend) => ({ ...leeg, ...velden, ontbreekt, herkend });

const beide = koppelberichtTekst({
  naam: 'Anna de Vries', adres: 'https://192.168.1.20:8443', adresOpAfstand: 'https://relay.zorg.nl/z/42',
  code: '482913', controlegetal: GETAL_GROEPEN,
});
const praktijk = koppelberichtTekst({ naam: 'Bea', adres: 'https://zolk.local:8443', code: 7, controlegetal: GETAL });

test('parseKoppelbericht finds name, addresses, code and check number in every kind of pasted text', () => {
  const volledig = { naam: 'Anna de Vries', adres: 'https://192.168.1.20:8443', adresOpAfstand: 'https://relay.zorg.nl/z/42', code: '482913', controlegetal: GETAL };
  const cases = [
    ['the formatter\'s form with both addresses', beide, uitslag(volledig, [], true)],
    ['the same with Windows line ends', beide.replace(/\n/g, '\r\n'), uitslag(volledig, [], true)],
    ['the same with old Mac line ends', beide.replace(/\n/g, '\r'), uitslag(volledig, [], true)],
    ['the formatter\'s form with one address', praktijk,
      uitslag({ naam: 'Bea', adres: 'https://zolk.local:8443', code: '000007', controlegetal: GETAL }, [], true)],
    ['only the labelled code', 'Koppelcode: 123-456', uitslag({ code: '123456' }, ['adres', 'controlegetal'], true)],
    ['loose digits alone', '123 456', uitslag({ code: '123456' }, ['adres', 'controlegetal'], false)],
    ['nothing but white space', ' \n\t ', uitslag({}, ['adres', 'code', 'controlegetal'], false)],
    ['nothing at all', undefined, uitslag({}, ['adres', 'code', 'controlegetal'], false)],
    ['two unlabelled addresses', 'Hier: https://a.example:8443 en anders https://b.example',
      uitslag({ adres: 'https://a.example:8443', adresOpAfstand: 'https://b.example' }, ['code', 'controlegetal'], true)],
    ['a chat sentence with "thuis" before the label',
      'Werk je thuis? Dan heb je dit nodig.\nAdres van de Zolk: https://zolk.local (uitleg: https://docs.example)\nOp afstand via https://relay.example\nKoppelcode 111 222',
      uitslag({ adres: 'https://zolk.local', adresOpAfstand: 'https://relay.example', code: '111222' }, ['controlegetal'], true)],
    ['an address closed by a bracket, a full stop and slashes', 'Adres van de Zolk: (https://zolk.local:8443//).',
      uitslag({ adres: 'https://zolk.local:8443' }, ['code', 'controlegetal'], true)],
    ['an address followed by punctuation', 'In de praktijk: HTTPS://Zolk.Local/pad/?!;, daarna niets',
      uitslag({ adres: 'HTTPS://Zolk.Local/pad' }, ['code', 'controlegetal'], true)],
    ['a labelled check number in pieces that overshoot 20', 'Koppelcode: 123 456\nControlegetal: A1B2C 3D4E5 F6A7B 8C9D0E',
      uitslag({ code: '123456' }, ['adres', 'controlegetal'], true)],
    ['a labelled check number in pieces that fall short', 'Koppelcode: 123 456\nControlegetal: A1B2C 3D4E5 F6A7B',
      uitslag({ code: '123456' }, ['adres', 'controlegetal'], true)],
    ['a labelled check number in uneven pieces', 'Controlegetal (voor de app): a1b2c3d4 e5f6a7b8\tc9d0 en verder',
      uitslag({ controlegetal: GETAL }, ['adres', 'code'], true)],
    ['a labelled but short check number hands on to 20 digits elsewhere', `Controlegetal: ABC\nOf anders ${GETAL}`,
      uitslag({ controlegetal: GETAL }, ['adres', 'code'], true)],
    ['20 hex digits inside an address', `Adres: https://zolk.local/${GETAL} met code 123 456`,
      uitslag({ adres: `https://zolk.local/${GETAL}`, code: '123456' }, ['controlegetal'], true)],
    ['digits of an address or check number are no loose code', `https://zolk.local:123456 ${GETAL_GROEPEN.replace('A1B2C', '12345')}`,
      uitslag({ adres: 'https://zolk.local:123456', controlegetal: '123453D4E5F6A7B8C9D0' }, ['code'], true)],
    ['a name with brackets', 'Koppel je apparaat aan Tolmare (Anna (zorg) de Vries) :\nKoppelcode: 100 200',
      uitslag({ naam: 'Anna (zorg) de Vries', code: '100200' }, ['adres', 'controlegetal'], true)],
    ['a name longer than 80 characters', `Koppel je apparaat aan Tolmare (${'x'.repeat(81)}):`,
      uitslag({}, ['adres', 'code', 'controlegetal'], false)],
    ['the download address only', `Download: ${DOWNLOAD_ADRES}/linux en ${DOWNLOAD_ADRES.toUpperCase()}`,
      uitslag({}, ['adres', 'code', 'controlegetal'], false)],
    ['the download address before the practice label',
      `1. Haal de app via ${DOWNLOAD_ADRES}\nIn het pand: ${DOWNLOAD_ADRES}?x=1 of https://zolk.local`,
      uitslag({ adres: 'https://zolk.local' }, ['code', 'controlegetal'], true)],
    ['the only address after "op afstand"', 'Op afstand: https://relay.example\nKoppelcode: 123456',
      uitslag({ adres: 'https://relay.example', code: '123456' }, ['controlegetal'], true)],
    ['a practice label whose address is repeated as the remote one', 'In het pand: https://a.nl\nThuis: https://a.nl/',
      uitslag({ adres: 'https://a.nl' }, ['code', 'controlegetal'], true)],
    ['a remote address written before the practice label', 'Thuis: https://relay.nl\nIn de praktijk: https://lan.nl',
      uitslag({ adres: 'https://lan.nl', adresOpAfstand: 'https://relay.nl' }, ['code', 'controlegetal'], true)],
  ];
  for (const [name, tekst, want] of cases) assert.deepEqual(parseKoppelbericht(tekst), want, name);
});

test('a message the formatter wrote parses back to what went in', () => {
  const namen = ['Anna de Vries', 'Y', 'Jan (stagiair) de Boer', 'Émile (2) (zorg)', 'x'.repeat(80)];
  const adressen = ['https://192.168.1.20:8443', 'https://zolk.local', 'http://zolk.praktijk.nl:8080/pad'];
  const afstand = ['', 'https://relay.tolmare.example/z/7f3a'];
  const codes = [0, 42, 999999, '012345', '482913'];
  const getallen = ['', GETAL, '0123456789ABCDEF0123'];
  let n = 0;
  for (const naam of namen) for (const adres of adressen) for (const adresOpAfstand of afstand) {
    const code = codes[n % codes.length];
    const controlegetal = getallen[n % getallen.length];
    n += 1;
    const x = { naam, adres, adresOpAfstand, code, controlegetal };
    const codeTekst = String(code).padStart(6, '0');
    const want = uitslag({ ...x, code: codeTekst }, controlegetal ? [] : ['controlegetal'], true);
    assert.deepEqual(parseKoppelbericht(koppelberichtTekst(x)), want, JSON.stringify(x));
  }
});

test('koppelberichtTekst writes the two forms line by line, the code padded and split three and three', () => {
  assert.equal(beide, [
    'Koppel je apparaat aan Tolmare (Anna de Vries):',
    `1. Haal de Tolmare-app: in het pand via https://192.168.1.20:8443, ergens anders via ${DOWNLOAD_ADRES}`,
    '2. Adres van de Zolk — in het pand: https://192.168.1.20:8443',
    '   Op een andere locatie of thuis: https://relay.zorg.nl/z/42 (alleen in de desktop-app)',
    '3. Koppelcode: 482 913 (nog 10 minuten geldig)',
    `4. Controlegetal (vraagt de desktop-app om): ${GETAL_GROEPEN}`,
    '',
    'Plak dit hele bericht in de Tolmare-app op je nieuwe apparaat. Alleen de zes cijfers zijn niet genoeg.',
  ].join('\n'));
  assert.equal(koppelberichtTekst({ naam: 'Bea', adres: 'https://z', code: 42, geldigMin: 3 }), [
    'Koppel je apparaat aan Tolmare (Bea):',
    '1. Open de Tolmare-app, of ga naar https://z in je browser',
    '2. Adres van de Zolk: https://z',
    '3. Koppelcode: 000 042 (nog 3 minuten geldig)',
    '',
    'Plak dit hele bericht in de Tolmare-app op je nieuwe apparaat. Alleen de zes cijfers zijn niet genoeg.',
  ].join('\n'));
});

test('formatteerControlegetal groups the first 20 hex digits by five; controlegetalGeldig wants exactly 20', () => {
  assert.equal(CONTROLEGETAL_HEX, 20);
  const formats = [
    ['a1b2c 3d4e5 f6a7b 8c9d0 1234', GETAL_GROEPEN],
    ['1234567', '12345-67'],
    ['xyz-12 ab', '12AB'],
    ['', ''],
    [null, ''],
  ];
  for (const [raw, want] of formats) assert.equal(formatteerControlegetal(raw), want, String(raw));
  const geldig = [
    [GETAL, true], [GETAL_GROEPEN, true], [GETAL.toLowerCase(), true], [' A1B2C 3D4E5\t-F6A7B-8C9D0 ', true],
    [GETAL.slice(0, 19), false], [`${GETAL}1`, false], [GETAL.replace('A', 'G'), false], ['', false], [undefined, false],
  ];
  for (const [raw, want] of geldig) assert.equal(controlegetalGeldig(raw), want, String(raw));
});

test('adressenUitVerbinding prefers the LAN ip, leaves out port 443 and takes the relay address', () => {
  const terug = 'https://zolk.local:8443';
  const cases = [
    [{ lan: { ip: '192.168.1.20', host: 'zolk.local', poort: 8443 }, relay_url: 'https://relay.x/z' },
      { adres: 'https://192.168.1.20:8443', opAfstand: 'https://relay.x/z' }],
    [{ lan: { host: 'zolk.local', poort: 443 } }, { adres: 'https://zolk.local', opAfstand: '' }],
    [{ lan: { ip: '10.0.0.2', tls: false, poort: 80 } }, { adres: 'http://10.0.0.2:80', opAfstand: '' }],
    [{ lan: { ip: '10.0.0.2', tls: 'nee' } }, { adres: 'https://10.0.0.2', opAfstand: '' }],
    [{ relay_url: 'https://relay.x' }, { adres: terug, opAfstand: 'https://relay.x' }],
    [{ lan: {} }, { adres: terug, opAfstand: '' }],
    [null, { adres: terug, opAfstand: '' }],
  ];
  for (const [vb, want] of cases) assert.deepEqual(adressenUitVerbinding(vb, terug), want, JSON.stringify(vb));
});

test('zolk-dev writes the messages of its demo employee and administrator in the formatter\'s form', async (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tolmare-bericht-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const zolkDev = fileURLToPath(new URL('../../tools/zolk-dev/zolk-dev', import.meta.url));
  const zolk = spawn(zolkDev, ['--port', '0', '--state', path.join(root, 'zolk'), '--until-stdin-closes'],
    { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = {};
  for await (const line of readline.createInterface({ input: zolk.stdout })) {
    if (line === 'klaar') break;
    const sep = line.indexOf(': ');
    if (sep > 0) lines[line.slice(0, sep)] = line.slice(sep + 2);
  }
  zolk.stdin.end();
  await once(zolk, 'exit');
  const berichten = [
    ['koppelbericht', 'koppelbericht-medewerker.txt', 'Anna de Vries', 'koppelcode'],
    ['koppelbericht-beheerder', 'koppelbericht-beheerder.txt', 'Bea Bakker', 'koppelcode-beheerder'],
  ];
  for (const [name, bestand, naam, code] of berichten) {
    const file = lines[name];
    assert.equal(file, path.join(root, 'zolk', bestand));
    assert.equal(fs.statSync(file).mode & 0o777, 0o600, `${name} is readable by its owner only`);
    assert.equal(fs.readFileSync(file, 'utf8'),
      koppelberichtTekst({ naam, adres: lines.adres, code: lines[code], controlegetal: lines.controlegetal }), name);
  }
});
