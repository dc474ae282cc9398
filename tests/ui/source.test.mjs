// Source rules of the interface: only the element helpers turn text into nodes, nothing
// evaluates strings, and no page uses the web view's own dialogs.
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
const code = (text) => text
  .replace(/\/\*[\s\S]*?\*\//g, '')
  .replace(/(^|[^:\\])\/\/.*$/gm, '$1')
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
