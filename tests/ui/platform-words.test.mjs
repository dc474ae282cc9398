// The texts a person reads are those of a Linux client: no string of the interface or of the core
// names Windows, macOS, a Mac key or the keychain, or points at a place of another system's screen
// (the taskbar's corner, its "^"), except the sentences about the Zolk, which runs on a Mac.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const files = (dir, ends) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
  const full = path.join(dir, e.name);
  if (e.isDirectory()) return files(full, ends);
  return ends.some((x) => e.name.endsWith(x)) ? [full] : [];
});

const WORDS = /\bWindows\b|\bmacOS\b|\bMac\b|⌘|⌥|\bCmd\b|\bCommand\b|[Kk]eychain|\bFinder\b|\bVerkenner\b|[Tt]aakbalk|[Rr]echtsonder|\bbij \^/;
const ABOUT_THE_ZOLK = /Zolk-Mac|van die Mac/;

// The string literals of a source text, with their line numbers; comments are left out.
function literals(text) {
  const out = [];
  const pattern = /\/\*[\s\S]*?\*\/|\/\/[^\n]*|R"([^(\s]*)\(([\s\S]*?)\)\1"|'(?:[^'\\\n]|\\.)*'|"(?:[^"\\\n]|\\.)*"|`(?:[^`\\]|\\.)*`/g;
  for (const m of text.matchAll(pattern)) {
    if (m[0].startsWith('/')) continue;
    out.push({ line: text.slice(0, m.index).split('\n').length, text: m[0] });
  }
  return out;
}

function offending(file) {
  const rel = path.relative(repo, file);
  return literals(fs.readFileSync(file, 'utf8'))
    .filter((l) => WORDS.test(l.text) && !ABOUT_THE_ZOLK.test(l.text))
    .map((l) => `${rel}:${l.line}: ${l.text}`);
}

test('no text of the interface or the core names another system than this one', () => {
  const sources = [...files(path.join(repo, 'ui'), ['.js', '.html']), ...files(path.join(repo, 'src'), ['.h', '.cpp'])];
  assert.ok(sources.length > 50, 'the sources were found');
  assert.deepEqual(sources.flatMap(offending), []);
});

test('the check finds such a word in each kind of literal, and not in comments', () => {
  const planted = path.join(fs.mkdtempSync(path.join(fs.realpathSync('/tmp'), 'woorden-')), 'x.js');
  fs.writeFileSync(planted, [
    "const a = 'Plak met ⌘V';",
    'const b = `Tolmare voor macOS`;',
    'const c = "device-token uit keychain lezen";',
    'const d = R"(Windows blokkeert)";',
    '// Windows in a comment',
    "const e = 'Staat de Zolk-Mac aan? Kijk in de menubalk van die Mac.';",
    "toast('Kopieer hem handmatig (Ctrl/Cmd+C).');",
    '"Tolmare draait verder in het systeemvak (rechtsonder, bij ^).";',
    "const f = 'Het icoon staat in de taakbalk.';",
    "const g = 'Kopieer met Ctrl+C; het icoon staat in het systeemvak.';",
  ].join('\n'));
  try {
    assert.deepEqual(offending(planted).map((l) => l.split(': ')[0].split(':').pop()), ['1', '2', '3', '4', '7', '8', '9']);
  } finally {
    fs.rmSync(path.dirname(planted), { recursive: true, force: true });
  }
});
