// Source rules of the interface: only the element helpers turn text into nodes, nothing
// evaluates strings, no page uses the web view's own dialogs, imports point down the layers, and
// a screen imports another screen only inside its own family folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const scripts = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
  const full = path.join(dir, e.name);
  if (e.isDirectory()) return scripts(full);
  return e.name.endsWith('.js') ? [full] : [];
});

// Comments and the content of string literals say nothing about what the code does.
const withoutComments = (text) => text
  .replace(/\/\*[\s\S]*?\*\//g, '')
  .replace(/(^|[^:\\])\/\/.*$/gm, '$1');
const code = (text) => withoutComments(text)
  .replace(/'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"/g, "''");

const FORBIDDEN = [
  [/\.innerHTML\b|\.outerHTML\b|\binsertAdjacentHTML\b|\bcreateContextualFragment\b|document\.write/, 'markup sink'],
  [/\beval\s*\(|\bnew\s+Function\b|\bFunction\s*\(/, 'string evaluation'],
  [/\bset(?:Timeout|Interval)\s*\(\s*['"`]/, 'string timer'],
  [/(?<![.\w])(?:alert|confirm|prompt)\s*\(|window\.(?:alert|confirm|prompt)\b/, "the web view's own dialog"],
];

test('only components/dom.js turns text into nodes, and nothing evaluates strings', () => {
  const found = [];
  for (const file of scripts(root)) {
    const rel = path.relative(root, file);
    code(fs.readFileSync(file, 'utf8')).split('\n').forEach((line, i) => {
      for (const [pattern, what] of FORBIDDEN) {
        if (pattern.test(line) && !(rel === path.join('components', 'dom.js') && what === 'markup sink')) {
          found.push(`${rel}:${i + 1}: ${what}: ${line.trim()}`);
        }
      }
    });
  }
  assert.deepEqual(found, []);
});

test('the rule catches each sink it names', () => {
  const planted = ['x.innerHTML = y;', 'el.insertAdjacentHTML("beforeend", s);', 'eval(s);', 'new Function("a", s);',
    'setTimeout("go()", 1);', 'confirm("Zeker?");'];
  for (const line of planted) assert.ok(FORBIDDEN.some(([p]) => p.test(code(line))), line);
  const harmless = ["toast('Gebruik geen innerHTML');", '// x.innerHTML = y', 'bevestig(tekst);', 'const evaluatie = 1;'];
  for (const line of harmless) assert.ok(!FORBIDDEN.some(([p]) => p.test(code(line))), line);
});

// The layers, lowest first: a module imports only from its own layer or a lower one. The shared
// words (words/) and the top level's other modules (text helpers, icons, the pairing message) are
// pure: they import nothing of ours but other pure modules.
const LAYERS = ['pure', 'api', 'state', 'components', 'screens', 'app'];
const FOLDER_LAYER = Object.freeze({ words: 'pure', state: 'state', components: 'components', screens: 'screens' });
const layerOf = (rel) => {
  const [first, ...rest] = rel.split(path.sep);
  if (rest.length) return Object.hasOwn(FOLDER_LAYER, first) ? FOLDER_LAYER[first] : 'pure';
  if (rel === 'api.js') return 'api';
  return rel === 'app.js' || rel === 'router.js' ? 'app' : 'pure';
};

// The modules that `file` imports, statically or by a literal dynamic import, as paths under ui/.
const importsOf = (rel, text) => [...withoutComments(text).matchAll(/\bfrom\s+['"]([^'"]+)['"]|\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)|^\s*import\s+['"]([^'"]+)['"]/gm)]
  .map((m) => m[1] || m[2] || m[3])
  .map((spec) => path.normalize(path.join(path.dirname(rel), spec)));

function upwardImports(files) {
  const found = [];
  for (const [rel, text] of files) {
    const own = LAYERS.indexOf(layerOf(rel));
    for (const target of importsOf(rel, text)) {
      if (LAYERS.indexOf(layerOf(target)) > own) found.push(`${rel} (${layerOf(rel)}) imports ${target} (${layerOf(target)})`);
    }
  }
  return found;
}

test('imports go pure → api → state → components → screens → app', () => {
  const files = scripts(root).map((file) => [path.relative(root, file), fs.readFileSync(file, 'utf8')]);
  assert.ok(files.some(([rel]) => layerOf(rel) === 'app') && files.some(([rel]) => layerOf(rel) === 'screens'));
  assert.deepEqual(upwardImports(files), []);
});

test('the layer rule catches each upward import and lets the downward ones pass', () => {
  const j = (...parts) => path.join(...parts);
  const upward = [
    ['api.js', "import { foutToestand } from './components/state-view.js';"],
    ['ui.js', "import { api } from './api.js';"],
    [j('state', 'connection.js'), "import { toast } from '../components/toast.js';"],
    [j('components', 'shell.js'), "import { werkdag } from '../screens/workday.js';"],
    [j('components', 'lock.js'), "const m = await import('../router.js');"],
    [j('screens', 'history.js'), "import {\n  ga,\n} from '../app.js';"],
    [j('screens', 'help.js'), "import '../router.js';"],
    [j('words', 'statuses.js'), "import { api } from '../api.js';"],
    [j('words', 'dates.js'), "import { el } from '../components/dom.js';"],
  ];
  assert.equal(upwardImports(upward).length, upward.length, upwardImports(upward).join('\n'));
  const downward = [
    ['app.js', "import { ga } from './router.js';"],
    [j('components', 'dom.js'), "// never: import { ga } from '../router.js';"],
    ['router.js', "import { toast } from './components/toast.js';"],
    [j('screens', 'history.js'), "import { statusCel } from './workday.js';"],
    [j('components', 'toast.js'), "import { invoke } from '../api.js';"],
    [j('state', 'notes.js'), "import { luisteraars } from './listeners.js';"],
    [j('components', 'pending.js'), "import { CONV_TYPES } from '../ui.js';"],
    [j('words', 'retention.js'), "import { dagMaand } from './dates.js';"],
    [j('words', 'commands.js'), "import { escapeHtml } from '../ui.js';"],
    [j('components', 'conversation-row.js'), "import { VERSLAG_STATUS } from '../words/statuses.js';"],
  ];
  assert.deepEqual(upwardImports(downward), []);
});

// A screen imports another screen only inside its own family: a module under screens/<family>/
// imports screen modules only under screens/<family>/, and a screen directly in screens/
// imports no other screen. So a family moves or splits without reaching into another.
const familyOf = (rel) => {
  const [first, family, ...rest] = rel.split(path.sep);
  return first === 'screens' && rest.length ? family : null;
};

function crossScreenImports(files) {
  const found = [];
  for (const [rel, text] of files) {
    if (layerOf(rel) !== 'screens') continue;
    const family = familyOf(rel);
    for (const target of importsOf(rel, text)) {
      if (layerOf(target) !== 'screens' || (family !== null && familyOf(target) === family)) continue;
      found.push(`${rel} imports ${target}: ${family === null ? 'a screen directly in screens/ imports no other screen' : `outside screens/${family}/`}`);
    }
  }
  return found;
}

test('a screen imports another screen only inside its own family folder', () => {
  const files = scripts(root).map((file) => [path.relative(root, file), fs.readFileSync(file, 'utf8')]);
  assert.ok(files.some(([rel]) => familyOf(rel) !== null));
  assert.deepEqual(crossScreenImports(files), []);
});

test('the family rule catches each import across families and lets a family import its own', () => {
  const j = (...parts) => path.join(...parts);
  const crossing = [
    [j('screens', 'admin', 'audit.js'), "import { melding } from '../conversation/notices.js';"],
    [j('screens', 'conversation', 'review', 'view', 'notices.js'), "const m = await import('../../../admin/templates.js');"],
    [j('screens', 'workday.js'), "import { gesprek } from './conversation/index.js';"],
    [j('screens', 'history.js'), "import { statusCel } from './workday.js';"],
    [j('screens', 'conversation', 'index.js'), "import {\n  werkdag,\n} from '../workday.js';"],
  ];
  assert.equal(crossScreenImports(crossing).length, crossing.length, crossScreenImports(crossing).join('\n'));
  const allowed = [
    [j('screens', 'conversation', 'review', 'index.js'), "import { melding } from '../notices.js';"],
    [j('screens', 'conversation', 'review', 'view', 'notices.js'), "import { toonVergelijking } from '../../sheets.js';"],
    [j('screens', 'admin', 'index.js'), "import { beheerOverzicht } from './overview.js';"],
    [j('screens', 'workday.js'), "import { statusCel } from '../components/conversation-row.js';"],
    [j('screens', 'conversation', 'index.js'), "// never: import { werkdag } from '../workday.js';"],
  ];
  assert.deepEqual(crossScreenImports(allowed), []);
});
