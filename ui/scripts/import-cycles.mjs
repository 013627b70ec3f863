// Fails when modules under src/ import each other in a ring. Static imports
// count, type-only ones too (they tie the modules' meaning together just the
// same); dynamic import() does not, as it is how a part is loaded later.
// Usage: node scripts/import-cycles.mjs [source folder]
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

const root = resolve(process.argv[2] ?? 'src');
const lib = join(root, 'lib');
const SOURCE = /\.(ts|js|svelte)$/;
// `import x from 'm'`, `import type { x } from 'm'`, `export { x } from 'm'`, `import 'm'`.
const STATIC = /(?:^|[;\n])\s*(?:import|export)\s+(?:type\s+)?(?:[^'";]*?\s+from\s+)?['"]([^'"]+)['"]/g;

function sources(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return SOURCE.test(name) ? [path] : [];
  });
}

/** The scripts of a component, or the whole file. */
function code(path) {
  const text = readFileSync(path, 'utf8');
  if (!path.endsWith('.svelte')) return text;
  return [...text.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n');
}

function resolveImport(from, spec) {
  let base;
  if (spec.startsWith('$lib/') || spec === '$lib') base = join(lib, spec.slice(5));
  else if (spec.startsWith('.')) base = resolve(dirname(from), spec);
  else return null; // a package
  for (const candidate of [base, `${base}.ts`, `${base}.js`, join(base, 'index.ts'), join(base, 'index.js')]) {
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

const files = sources(root);
const edges = new Map(files.map((f) => [f, [...code(f).matchAll(STATIC)].map((m) => resolveImport(f, m[1])).filter(Boolean)]));

// Tarjan's strongly connected components: every component of more than one
// module, or a module importing itself, is a ring.
let counter = 0;
const index = new Map();
const low = new Map();
const stack = [];
const onStack = new Set();
const rings = [];

function visit(v) {
  index.set(v, counter);
  low.set(v, counter);
  counter++;
  stack.push(v);
  onStack.add(v);
  for (const w of edges.get(v) ?? []) {
    if (!index.has(w)) {
      visit(w);
      low.set(v, Math.min(low.get(v), low.get(w)));
    } else if (onStack.has(w)) {
      low.set(v, Math.min(low.get(v), index.get(w)));
    }
  }
  if (low.get(v) === index.get(v)) {
    const component = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      component.push(w);
    } while (w !== v);
    if (component.length > 1 || (edges.get(v) ?? []).includes(v)) rings.push(component);
  }
}

for (const f of files) if (!index.has(f)) visit(f);

if (rings.length > 0) {
  for (const ring of rings)
    console.error(
      `import cycle: ${ring
        .map((f) => relative(root, f))
        .sort()
        .join(' <-> ')}`
    );
  process.exit(1);
}
console.log(`no import cycle among ${files.length} modules`);
