// The bare CodeMirror 6 page (bench/keys/page) bundled into a folder that
// bench_bare_webview serves (BENCH_PAGE_DIR), and how that window is started.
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
 * The environment of the bare window for the page in `dir`. It draws as the
 * program draws where no GPU is (the program's own check turns compositing off
 * there); BENCH_BARE_COMPOSITING=1 leaves it WebKit's own choice.
 */
export function barePageEnv(dir) {
  const env = { BENCH_PAGE_DIR: dir };
  if (process.env.BENCH_BARE_COMPOSITING !== '1') Object.assign(env, { WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
  return env;
}
