// The page's import graph, checked by the lint step: no module of frontend/src may reach itself
// through its imports, and no screen may import another screen. A screen is a folder of
// frontend/src/workspace/ or one of the files named in SCREEN_FILES; shared/ and services/ serve
// every screen, and the composition root (frame.js, page-global.js) wires the screens together.
// A script of our own rather than a graph tool: none of them knows the second rule.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const PAGE_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../frontend/src');
const WORKSPACE = path.join(PAGE_ROOT, 'workspace');
const SCREEN_FOLDERS = ['notarize', 'archive', 'verify', 'explorer', 'credits', 'settings', 'recovery'];
const SCREEN_FILES = ['session.js', 'notices.js'];

// Static imports and re-exports: the page loads no module by a computed name.
const IMPORT_PATTERN = /^\s*(?:import|export)\s+(?:[^'"]*?\sfrom\s+)?['"]([^'"]+)['"]/gm;

function modulesUnder(folder) {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) return modulesUnder(full);
    return entry.name.endsWith('.js') ? [full] : [];
  });
}

/** The page's own modules a module imports; packages and style sheets are left out. */
function importsOf(file) {
  const source = readFileSync(file, 'utf8');
  return [...source.matchAll(IMPORT_PATTERN)]
    .map((match) => match[1])
    .filter((specifier) => specifier.startsWith('.') && specifier.endsWith('.js'))
    .map((specifier) => path.resolve(path.dirname(file), specifier));
}

/** The screen a module belongs to, or null for shared code, services and the composition root. */
function screenOf(file) {
  const [first, ...rest] = path.relative(WORKSPACE, file).split(path.sep);
  if (first === '..') return null;
  if (rest.length > 0) return SCREEN_FOLDERS.includes(first) ? first : null;
  return SCREEN_FILES.includes(first) ? first : null;
}

/** A circle for each import that leads back into the walk's path: some whenever the graph has one. */
function circles(graph) {
  const found = [];
  const state = new Map(); // module -> 'open' while on the walk's path, 'done' once left
  const pathNow = [];
  const walk = (module) => {
    state.set(module, 'open');
    pathNow.push(module);
    for (const next of graph.get(module) ?? []) {
      if (state.get(next) === 'open') found.push([...pathNow.slice(pathNow.indexOf(next)), next]);
      else if (!state.has(next)) walk(next);
    }
    pathNow.pop();
    state.set(module, 'done');
  };
  for (const module of graph.keys()) if (!state.has(module)) walk(module);
  return found;
}

function siblingImports(graph) {
  const found = [];
  for (const [module, imports] of graph) {
    const screen = screenOf(module);
    for (const imported of imports) {
      const other = screenOf(imported);
      if (screen !== null && other !== null && other !== screen) found.push([module, imported]);
    }
  }
  return found;
}

function importProblems() {
  const graph = new Map(modulesUnder(PAGE_ROOT).map((file) => [file, importsOf(file)]));
  const name = (file) => path.relative(PAGE_ROOT, file);
  return [
    ...circles(graph).map((circle) => `import circle: ${circle.map(name).join(' -> ')}`),
    ...siblingImports(graph).map(([from, to]) => `screen imports another screen: ${name(from)} -> ${name(to)}`),
  ];
}

const problems = importProblems();
for (const problem of problems) console.error(problem);
process.exitCode = problems.length > 0 ? 1 : 0;
