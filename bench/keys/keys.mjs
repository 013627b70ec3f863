// Keystroke to screen: real X key events (XTest) and the time until the
// pixels in the editor's box change, for the program and for a bare
// CodeMirror 6 page (the same packages, bundled, in a bare WebKitGTK window),
// interleaved in one run. Prints figures; never fails on one.
//
//   node bench/keys/keys.mjs <vostrel> <bare web view> <keys_to_screen>
//   BENCH_BEFORE=<another vostrel> adds that build, interleaved with the others.
//   BENCH_COMPOSITING=both measures the web programs with WebKit's compositing
//   on and off, interleaved (bench/lib/barepage.mjs).
//   Where mousepad or geany is installed it is measured too, its whole window
//   as the box (bench/lib/native.mjs; BENCH_NATIVE=none leaves it out).
//
// Both windows stay open side by side for a case; blocks of keys alternate
// between them, so a change of machine load touches both alike. The caret
// does not blink in either (GTK's gtk-cursor-blink off for the program, a
// blink rate of 0 on the bare page): a blink would change the box without a key.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

import { startDriver } from '../../e2e/lib/webdriver.mjs';
import { repeatedPieces, wordLines } from '../lib/texts.mjs';
import { fmtMs, percentile, ratio, table } from '../lib/figures.mjs';
import { cleanUpOnSignal, killTree } from '../lib/procs.mjs';
import { barePageEnv, buildBarePage, drawingEnv, drawingModes, drawnName, setBareCase } from '../lib/barepage.mjs';
import { nativePeers } from '../lib/native.mjs';

const [appBin, bareBin, probeBin] = process.argv.slice(2);
if (!appBin || !bareBin || !probeBin) {
  console.error('usage: keys.mjs <vostrel> <bare web view> <keys_to_screen>');
  process.exit(2);
}
const KEYS = Number(process.env.BENCH_KEYS ?? 60); // per program and case
const BLOCK = 10; // keys per round
const TARGET = 1.3;
const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..');
const MB = 1024 * 1024;

// ---- texts and the bare page -----------------------------------------------------

const jsPiece = (n) => `/** Part ${n}: keeps a tally of items. */
export class Tally${n} {
  #items = new Map();
  add(name, by = 1) {
    const next = (this.#items.get(name) ?? 0) + by; // ${'x'.repeat(n % 20)}
    this.#items.set(name, next);
    return next;
  }
}
`;
const LOG_WORDS = 'GET POST /api/items /static/app.js 200 304 404 served cache miss upstream'.split(' ');

const work = mkdtempSync(join(tmpdir(), 'vostrel-bench-keys-'));
const PROSE_WORDS = 'the a of and to in keeps tally items reads writes each line with words plain text'.split(' ');
const files = {
  js10: { name: 'code.js', text: repeatedPieces(10 * MB, jsPiece), javascript: true },
  txt10: { name: 'notes.txt', text: wordLines(10 * MB, { words: PROSE_WORDS, prefix: (n) => `${n}.` }), javascript: false },
  log20: { name: 'server.log', text: wordLines(20 * MB, { words: LOG_WORDS, prefix: (n) => `2026-01-01T00:00:${n % 60} ` }), javascript: false }
};
for (const f of Object.values(files)) {
  f.path = join(work, f.name);
  writeFileSync(f.path, f.text);
  f.length = f.text.length;
  f.line = Math.floor(f.text.split('\n').length / 2); // a native editor is started at the end of this line
  delete f.text;
}

const pageDir = buildBarePage(join(work, 'page'), Object.values(files));

// ---- the two windows ---------------------------------------------------------------

let running = [];
cleanUpOnSignal(() => {
  for (const r of running) killTree(r.driver?.pid ?? r.pid, 'SIGKILL');
  rmSync(work, { recursive: true, force: true });
});

function configHome(tag, fileForSession) {
  const home = mkdtempSync(join(work, `${tag}-`));
  mkdirSync(join(home, 'gtk-3.0'));
  writeFileSync(join(home, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  if (fileForSession) {
    const dir = join(home, 'com.vostrel.app');
    mkdirSync(dir);
    const id = 'keys-bench-tab';
    const tab = { id, filePath: fileForSession.path, displayName: fileForSession.name, isDirty: false, hasDraft: false, cursorLine: 1, cursorCol: 1, scrollTop: 0 };
    writeFileSync(join(dir, 'session.json'), JSON.stringify({ version: 1, activeTabId: id, tabs: [tab] }));
  }
  return home;
}

function windowOf(configHomeDir, binary) {
  const pids = execFileSync('pgrep', ['-f', binary], { encoding: 'utf8' }).split('\n').filter(Boolean);
  for (const pid of pids) {
    let env = '';
    try {
      env = readFileSync(`/proc/${pid}/environ`, 'utf8');
    } catch {
      continue;
    }
    if (!env.split('\0').includes(`XDG_CONFIG_HOME=${configHomeDir}`)) continue;
    const ids = execFileSync('xdotool', ['search', '--onlyvisible', '--pid', pid], { encoding: 'utf8' }).split('\n').filter(Boolean);
    if (ids.length) return ids[ids.length - 1];
  }
  throw new Error(`no window for ${binary}`);
}

// The cursor at the end of a line in the middle of the text, in view; the box is the editor's scroller.
const PLACE = `
const content = document.querySelector('.cm-content');
const tile = content && (content.cmTile || content.cmView);
const view = window.__bareView || (tile ? (tile.root ? tile.root.view : tile.rootView.view) : null);
const line = view.state.doc.lineAt(Math.floor(view.state.doc.length / 2));
view.dispatch({ selection: { anchor: line.to }, scrollIntoView: true });
view.focus();
const r = view.scrollDOM.getBoundingClientRect();
return { x: Math.round(r.left), y: Math.round(r.top), w: Math.round(r.width), h: Math.round(r.height), length: view.state.doc.length };
`;

const BEFORE = process.env.BENCH_BEFORE || null;
const modes = drawingModes();
// Each editor is put against the bare page drawn the same way (`against`).
const programs = [
  ...modes.flatMap((mode) => [
    { kind: `app-${mode}`, name: drawnName('vostrel', mode, modes), binary: appBin, editor: true, mode, against: `bare-${mode}` },
    ...(BEFORE ? [{ kind: `before-${mode}`, name: drawnName('before', mode, modes), binary: BEFORE, editor: true, mode, against: `bare-${mode}` }] : [])
  ]),
  ...modes.map((mode) => ({ kind: `bare-${mode}`, name: drawnName('bare CM6', mode, modes), binary: bareBin, editor: false, mode })),
  ...nativePeers().map((p) => ({ kind: p.name, name: p.name, binary: p.binary, args: p.args, native: true }))
];

// A native editor: started with the file at the middle line, the box is its whole window.
async function openNative(program, file) {
  const home = configHome(program.kind, null);
  const child = spawn(program.binary, program.args(file), { env: { ...process.env, XDG_CONFIG_HOME: home }, stdio: 'ignore' });
  const w = { kind: program.kind, pid: child.pid, home };
  running.push(w);
  const search = () => {
    try {
      return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid)], { encoding: 'utf8' }).split('\n').filter(Boolean);
    } catch {
      return []; // none yet
    }
  };
  const name = (id) => execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' });
  for (let i = 0; i < 600 && !w.window; i++) {
    const ids = search();
    // With a file, its name in the title says it has been read.
    if (ids.length && (!file || name(ids[ids.length - 1]).includes(file.name))) w.window = ids[ids.length - 1];
    else await sleep(100);
  }
  if (!w.window) throw new Error(`${program.name}: no window`);
  const g = execFileSync('xdotool', ['getwindowgeometry', '--shell', w.window], { encoding: 'utf8' });
  const dim = (k) => Number(g.match(new RegExp(`^${k}=(\\d+)`, 'm'))[1]);
  w.box = { x: 0, y: 0, w: dim('WIDTH'), h: dim('HEIGHT') };
  return w;
}

async function open(program, file) {
  if (program.native) return openNative(program, file);
  const { kind, binary } = program;
  const home = configHome(kind, program.editor ? file : null);
  const env = { XDG_CONFIG_HOME: home, ...(program.editor ? drawingEnv(program.mode, true) : barePageEnv(pageDir, program.mode)) };
  if (!program.editor) setBareCase(pageDir, file);
  const { driver, session } = await startDriver({ binary, env });
  const w = { kind, driver, session, home };
  running.push(w);
  const ready = program.editor ? `document.querySelector('[data-app-ready="true"]') !== null` : `document.body.dataset.ready === 'true'`;
  await session.waitFor(`return ${ready} && document.querySelector('.cm-content') !== null`, { timeout: 60000 });
  if (file) await session.waitFor(`return (document.querySelector('.cm-content')?.textContent.length ?? 0) > 200`, { timeout: 60000 });
  w.box = await session.execute(PLACE);
  w.window = windowOf(home, binary);
  return w;
}

async function closeAll() {
  for (const w of running) {
    if (w.pid) {
      killTree(w.pid);
      continue;
    }
    try {
      await w.session.cmd('DELETE', '');
    } catch {
      /* gone */
    }
    killTree(w.driver.pid);
  }
  await sleep(300);
  for (const w of running) killTree(w.driver?.pid ?? w.pid, 'SIGKILL');
  running = [];
}

// ---- the probe -------------------------------------------------------------------

const probe = spawn(probeBin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const answers = createInterface({ input: probe.stdout });
const pending = [];
answers.on('line', (l) => pending.shift()?.(l));
const ask = (line) =>
  new Promise((resolve) => {
    pending.push(resolve);
    probe.stdin.write(line + '\n');
  });

async function typeKeys(w, key, n) {
  const { x, y, w: width, h } = w.box;
  const answer = await ask(`type ${w.window} ${x} ${y} ${width} ${h} ${key} ${n}`);
  if (answer.startsWith('error')) throw new Error(answer);
  return answer.split(' ').map(Number);
}

// ---- the run -----------------------------------------------------------------------

// Each case opens every program on one text; its actions run one after the
// other in those windows, each a row of its own. Typing comes first, the
// jumps after it once the draft of what was typed has been written.
const TYPE = { label: '', keys: 'x' };
const JUMP = { label: ': Ctrl+End / Ctrl+Home', keys: 'Control_L+End,Control_L+Home', pause: 2000 };
const cases = [
  { key: 'empty', name: 'empty document', file: null, actions: [TYPE] },
  { key: 'js10', name: '10 MB JavaScript', file: files.js10, actions: [TYPE] },
  { key: 'txt10', name: '10 MB plain text', file: files.txt10, actions: [TYPE, JUMP] },
  { key: 'log20', name: '20 MB log', file: files.log20, actions: [TYPE] }
];
const rowsOut = [];
try {
  for (const c of cases) {
    const windows = [];
    for (const p of programs) windows.push(await open(p, c.file));
    await sleep(1500);
    for (const action of c.actions) {
      if (action.pause) await sleep(action.pause);
      const lat = Object.fromEntries(programs.map((p) => [p.kind, []]));
      const lost = Object.fromEntries(programs.map((p) => [p.kind, 0]));
      for (let block = 0; block * BLOCK < KEYS; block++) {
        // each block starts with another program, so none always types first
        const order = windows.map((_, i) => windows[(i + block) % windows.length]);
        for (const w of order) {
          for (const v of await typeKeys(w, action.keys, BLOCK)) {
            if (v >= 0) lat[w.kind].push(v);
            else lost[w.kind]++;
          }
        }
      }
      rowsOut.push({ name: c.name + action.label, lat, lost });
    }
    await closeAll();
  }
} finally {
  await closeAll();
  probe.stdin.write('quit\n');
  rmSync(work, { recursive: true, force: true });
}

console.log(`keys: keystroke to screen (XTest key to the first change of the editor's box), ms, ${KEYS} keys each, interleaved in blocks of ${BLOCK}`);
const pp = (values) => `${fmtMs(percentile(values, 50))} / ${fmtMs(percentile(values, 95))}`;
const editors = programs.filter((p) => p.editor);
const nameOf = (kind) => programs.find((p) => p.kind === kind).name;
const rows = [];
for (const { name, lat, lost } of rowsOut) {
  const r = (p, q) => ratio(percentile(lat[p.kind], q), percentile(lat[p.against], q));
  rows.push([name, ...programs.map((p) => pp(lat[p.kind])), ...editors.map((p) => `${r(p, 50)} / ${r(p, 95)}`), `<= ${TARGET}x`]);
  const lostText = programs.filter((p) => lost[p.kind]).map((p) => `${p.name} ${lost[p.kind]}`);
  if (lostText.length) console.log(`  note: ${name}: keys with no change in 2 s: ${lostText.join(', ')}`);
}
table(['', ...programs.map((p) => `${p.name} p50 / p95`), ...editors.map((p) => `${p.name} / ${nameOf(p.against)}`), 'target'], rows);
