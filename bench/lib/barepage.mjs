// The bare CodeMirror 6 page (bench/keys/page) bundled into a folder that
// bench_bare_webview serves (BENCH_PAGE_DIR), how that window is started, and
// the ways of drawing a run measures the web programs in.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const source = join(root, 'bench', 'keys', 'page');

/** Bundles the page into `dir` with esbuild from the interface's own packages; `files` are linked beside it. */
export function buildBarePage(dir, files = []) {
  mkdirSync(dir, { recursive: true });
  execFileSync(join(root, 'ui/node_modules/.bin/esbuild'), [join(source, 'main.js'), '--bundle', '--format=esm', '--minify', '--log-level=warning', `--outfile=${join(dir, 'main.js')}`], {
    env: { ...process.env, NODE_PATH: join(root, 'ui/node_modules') },
    stdio: ['ignore', 'ignore', 'inherit']
  });
  writeFileSync(join(dir, 'index.html'), readFileSync(join(source, 'index.html')));
  for (const f of files) symlinkSync(f.path, join(dir, f.name));
  return dir;
}

/** What the page shows: a linked file's name (or none) and whether it is JavaScript. */
export function setBareCase(dir, file) {
  writeFileSync(join(dir, 'case.json'), JSON.stringify({ doc: file ? file.name : null, javascript: !!file?.javascript }));
}

/**
 * The ways of drawing a run measures, from BENCH_COMPOSITING: "off" (the
 * default) draws without WebKit's compositing, as the program does where GL
 * runs on the CPU; "on" composites; "both" measures every web program both
 * ways, interleaved, as columns of their own.
 */
export function drawingModes() {
  const wanted = process.env.BENCH_COMPOSITING ?? 'off';
  if (wanted === 'both') return ['off', 'on'];
  if (wanted === 'on' || wanted === 'off') return [wanted];
  throw new Error(`BENCH_COMPOSITING must be off, on or both, not ${wanted}`);
}

/** A column's name in a drawing mode: the mode is named only when a run has both. */
export function drawnName(name, mode, modes = drawingModes()) {
  return modes.length > 1 && mode === 'on' ? `${name} composited` : name;
}

/** The environment of the bare window for the page in `dir` (none: the trivial page), drawn in `mode`. */
export function barePageEnv(dir, mode = 'off') {
  return { ...(dir ? { BENCH_PAGE_DIR: dir } : {}), ...drawingEnv(mode, false) };
}

/**
 * The environment that makes a web program draw in `mode`. Off, the bare
 * window is told to draw as the program does on its own where GL runs on
 * the CPU; on, either is told to composite through WebKit's own switch, which
 * the program leaves standing.
 */
export function drawingEnv(mode, isProgram) {
  if (mode === 'on') return { WEBKIT_FORCE_COMPOSITING_MODE: '1' };
  return isProgram ? {} : { WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' };
}
