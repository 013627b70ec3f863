// Editor: how long the editor view takes to show large texts, and what one
// keystroke costs, in the real program driven over WebDriver. Prints figures
// next to the targets; never fails on a figure.
//
//   VOSTREL_BIN=<vostrel binary> node bench/editor/editor.mjs [keystrokes]
//
// How each figure is taken (see bench/README.md for why this is fair):
// - Texts are written to files and opened the way a user does: Ctrl+O, with the
//   page's open dialog answered by the script (the page's transport is wrapped,
//   as the end-to-end tests do). That runs the page's whole open flow.
// - setContent is the same single transaction the page's operation dispatches
//   (replace the whole text, cursor to 0, scroll to the top), dispatched on the
//   page's own CodeMirror view found through its DOM. The view keeps every
//   extension and listener the page gave it, so all the work a setContent
//   triggers is counted.
// - Keystrokes are real key events sent by WebDriver. A capturing keydown
//   listener on the window stamps the start; a MutationObserver on the
//   editor's content stamps the last DOM change the key caused; two
//   requestAnimationFrame callbacks stamp the next frames.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { App } from '../../e2e/lib/app.mjs';
import { Keys } from '../../e2e/lib/webdriver.mjs';
import { repeatedPieces, wordLines } from '../lib/texts.mjs';
import { fmtMs, median, percentile, table } from '../lib/figures.mjs';
import { alive, cleanUpOnSignal, killTree, processTree } from '../lib/procs.mjs';

const KEYSTROKES = Number(process.argv[2] ?? process.env.BENCH_KEYSTROKES ?? 100);
// BENCH_EDITOR_SHOW=0 leaves out the showing of texts (keystrokes only).
const SHOW = process.env.BENCH_EDITOR_SHOW !== '0';
const SETCONTENT_REPEATS = { plain10: 3, plain100: 2, code10: 3 };
const MB = 1024 * 1024;
// Drafts of a changed tab are written this long after the change; waiting it
// out keeps one measurement's follow-up work out of the next.
const QUIET_MS = 1500;

// ---- texts --------------------------------------------------------------------

const PLAIN_WORDS = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et dolore magna aliqua'.split(' ');

function plainText(bytes) {
  return wordLines(bytes, { words: PLAIN_WORDS, prefix: (n) => `${n}:` });
}

function jsText(bytes) {
  return repeatedPieces(bytes, (n) => `/**
 * Module part ${n}: keeps a running tally of items and formats it.
 */
export class Tally${n} extends Base {
  #items = new Map();
  static label = 'tally-${n}';

  constructor(options = {}) {
    super(options);
    this.limit = options.limit ?? ${100 + (n % 900)};
    this.pattern = /^item-(\\d+)$/u;
  }

  add(name, count = 1) {
    if (!this.pattern.test(name)) throw new TypeError(\`bad item name: \${name}\`);
    const previous = this.#items.get(name) ?? 0;
    this.#items.set(name, Math.min(this.limit, previous + count));
    return this;
  }

  total() {
    let sum = 0;
    for (const [, value] of this.#items) sum += value;
    return sum;
  }

  async report(sink) {
    const rows = [...this.#items.entries()].map(([k, v]) => ({ key: k, value: v * ${n % 7 + 1}.5 }));
    await sink.write(JSON.stringify({ label: Tally${n}.label, rows }, null, 2));
    return rows.length > 0 ? 'ok' : "empty"; // ${n % 13 === 0 ? 'TODO: batch writes' : 'done'}
  }
}

export const tally${n} = (items) => items.reduce((t, item) => t.add(item), new Tally${n}());
`);
}

// ---- page-side helpers ----------------------------------------------------------

const INSTALL = `
const B = (window.__bench = { openAnswer: null, open: null, keys: [] });
const original = window.__vostrelIpc;
window.__vostrelIpc = (cmd, args) => {
  if (cmd === 'plugin:dialog|open' && B.openAnswer) {
    const path = B.openAnswer;
    B.openAnswer = null;
    if (B.open) B.open.asked = performance.now();
    return Promise.resolve([path]);
  }
  if (cmd === 'read_file' && B.open) {
    const o = B.open;
    o.readStart = performance.now();
    return original(cmd, args).then((v) => ((o.readEnd = performance.now()), v));
  }
  return original(cmd, args);
};
B.host = original;
B.view = () => {
  const content = document.querySelector('.cm-content');
  const tile = content && (content.cmTile || content.cmView);
  return tile ? (tile.root ? tile.root.view : tile.rootView.view) : null;
};
// Waits for the first frame in which the editor holds a text of the given
// length, then for that frame to be rendered (a task queued from its
// animation frame callback runs after the frame's rendering step).
B.whenShown = (length, done) => {
  const tick = () => {
    const v = B.view();
    if (v && v.state.doc.length === length && v.contentDOM.textContent.length > 0) {
      const frame = performance.now();
      setTimeout(() => done({ frame, shown: performance.now() }), 0);
    } else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};
return !!B.view();
`;

// ---- measurements ---------------------------------------------------------------

async function openThroughDialog(app, path, length) {
  await app.session.execute('window.__bench.openAnswer = arguments[0]; window.__bench.open = { length: arguments[1] };', [path, length]);
  await app.session.chord(Keys.Control, 'o');
  const r = await app.session.executeAsync(
    `const done = arguments[0]; const B = window.__bench;
     const wait = () => (B.open.asked === undefined ? setTimeout(wait, 5) : B.whenShown(B.open.length, (t) => done({ ...B.open, ...t })));
     wait();`
  );
  return { total: r.shown - r.asked, read: r.readEnd - r.readStart, afterRead: r.shown - r.readEnd };
}

/** Fetches a file's text into the page once (not timed). */
async function loadIntoPage(app, key, path) {
  await app.session.executeAsync(
    `const [key, path, done] = arguments; const B = window.__bench;
     B.host('read_file', { path }).then((t) => { (B.texts ||= {})[key] = t; done(t.length); }, (e) => done(String(e)));`,
    [key, path]
  );
}

async function setContentTimed(app, key) {
  return app.session.executeAsync(
    `const [key, done] = arguments; const B = window.__bench; const text = B.texts[key];
     const view = B.view();
     const t0 = performance.now();
     view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, selection: { anchor: 0 } });
     view.scrollDOM.scrollTop = 0;
     const t1 = performance.now();
     B.whenShown(text.length, (t) => done({ dispatch: t1 - t0, shown: t.shown - t0 }));`,
    [key]
  );
}

async function setContentQuiet(app, text) {
  await app.session.executeAsync(
    `const [text, done] = arguments; const view = window.__bench.view();
     view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, selection: { anchor: 0 } });
     view.scrollDOM.scrollTop = 0;
     requestAnimationFrame(() => requestAnimationFrame(() => done()));`,
    [text]
  );
}

const KEY_PROBE = `
const B = window.__bench;
B.keys = [];
const view = B.view();
// The editor's transaction, its DOM update and the listeners the page gave it
// all run inside view.update: wrap the instance's method to stamp its end.
if (!view.__benchTimed) {
  view.__benchTimed = true;
  const update = view.update.bind(view);
  view.update = (trs) => {
    const start = performance.now();
    try {
      update(trs);
    } finally {
      const rec = B.currentKey;
      if (rec) {
        rec.updateEnd = performance.now();
        rec.update = (rec.update || 0) + (rec.updateEnd - start);
      }
    }
  };
}
if (B.keyProbe) return;
B.keyProbe = true;
window.addEventListener('keydown', (e) => {
  const rec = { ts: e.timeStamp, at: performance.now(), key: e.key };
  B.keys.push(rec);
  B.currentKey = rec;
  // Only the updates of this key's own handling count: a task queued here
  // runs once that handling (keypress, input, every microtask) is over.
  const ch = new MessageChannel();
  ch.port1.onmessage = () => { if (B.currentKey === rec) B.currentKey = null; };
  ch.port2.postMessage(0);
  requestAnimationFrame(() => { rec.f1 = performance.now(); requestAnimationFrame(() => { rec.f2 = performance.now(); }); });
}, true);
`;

async function keystrokes(app, keys, { budgetMs = 60000 } = {}) {
  await app.session.execute(KEY_PROBE);
  const end = Date.now() + budgetMs;
  for (let i = 0; i < keys.length && Date.now() < end; i++) {
    await app.session.keys([keys[i]]);
    await app.session.executeAsync(
      `const [n, done] = arguments; const B = window.__bench;
       const wait = () => (B.keys.length >= n && B.keys[n - 1].f2 !== undefined ? done() : setTimeout(wait, 2));
       wait();`,
      [i + 1]
    );
    // Keys land at random points of the frame clock's period.
    await sleep(Math.random() * 17);
  }
  const recs = await app.session.execute('const k = window.__bench.keys; window.__bench.currentKey = null; return k;');
  const changed = recs.filter((r) => r.updateEnd !== undefined);
  return {
    count: recs.length,
    work: changed.map((r) => r.updateEnd - r.at),
    update: changed.map((r) => r.update),
    frame1: recs.map((r) => r.f1 - r.ts),
    frame2: recs.map((r) => r.f2 - r.ts)
  };
}

function typingKeys(n, text) {
  const out = [];
  for (let i = 0; out.length < n; i++) out.push(text[i % text.length]);
  return out;
}

// ---- the run ---------------------------------------------------------------------

const dir = mkdtempSync(join(tmpdir(), 'vostrel-bench-files-'));
const files = {
  plain10: { path: join(dir, 'plain-10mb.txt'), text: plainText(10 * MB) },
  plain100: { path: join(dir, 'plain-100mb.txt'), text: null },
  code10: { path: join(dir, 'code-10mb.js'), text: jsText(10 * MB) },
  log20: { path: join(dir, 'plain-20mb.log'), text: null }
};
{
  const log = plainText(20 * MB);
  writeFileSync(files.log20.path, log);
  files.log20.length = log.length;
}
writeFileSync(files.plain10.path, files.plain10.text);
writeFileSync(files.code10.path, files.code10.text);
if (SHOW) {
  const big = plainText(100 * MB);
  writeFileSync(files.plain100.path, big);
  files.plain100.length = big.length;
}
files.plain10.length = files.plain10.text.length;
files.code10.length = files.code10.text.length;

let app = null;
cleanUpOnSignal(() => {
  if (app) killTree(app.driver.pid, 'SIGKILL');
  if (app) rmSync(app.configHome, { recursive: true, force: true });
  rmSync(dir, { recursive: true, force: true });
});

/** Runs `steps` in a fresh start of the program and closes it after. */
async function inProgram(steps) {
  app = await App.start();
  try {
    await app.session.cmd('POST', '/timeouts', { script: 180000 });
    if (!(await app.session.execute(INSTALL))) throw new Error('no editor view in the page');
    await steps();
  } finally {
    const started = processTree(app.driver.pid).slice(1);
    await app.close();
    for (const pid of started) if (alive(pid)) killTree(pid);
    app = null;
  }
}

const out = {};
try {
  if (SHOW) await inProgram(async () => {
    // 1. Opening each file through the page's open flow.
    out.open = {};
    for (const key of ['plain10', 'plain100', 'code10']) {
      out.open[key] = await openThroughDialog(app, files[key].path, files[key].length);
      await sleep(QUIET_MS);
    }
    // The JavaScript tab is active now (its language comes from the path).

    // 2. setContent in the JavaScript tab, and in a new plain text tab.
    out.setContent = {};
    await loadIntoPage(app, 'code10', files.code10.path);
    out.setContent.code10 = [];
    for (let i = 0; i < SETCONTENT_REPEATS.code10; i++) {
      await setContentQuiet(app, '');
      await sleep(QUIET_MS);
      out.setContent.code10.push(await setContentTimed(app, 'code10'));
    }
    await sleep(QUIET_MS);

    await app.session.chord(Keys.Control, 'n');
    await app.session.waitFor('return window.__bench.view() && window.__bench.view().state.doc.length === 0');
    for (const key of ['plain10', 'plain100']) {
      await loadIntoPage(app, key, files[key].path);
      out.setContent[key] = [];
      for (let i = 0; i < SETCONTENT_REPEATS[key]; i++) {
        await setContentQuiet(app, '');
        await sleep(QUIET_MS);
        out.setContent[key].push(await setContentTimed(app, key));
      }
      await app.session.execute('delete window.__bench.texts[arguments[0]]', [key]);
    }
  });
  await inProgram(async () => {
    // 3. Keystrokes, in a fresh start so the tabs above play no part: the frame
    // clock's floor (a key that changes nothing), the empty document of a first
    // start, then the 10 MB JavaScript text opened from its file.
    await sleep(QUIET_MS);
    out.floor = await keystrokes(app, typingKeys(KEYSTROKES, [Keys.Shift]));
    out.empty = await keystrokes(app, typingKeys(KEYSTROKES, 'the quick brown fox jumps over the lazy dog '));

    await app.session.execute('window.__bench.openAnswer = arguments[0]; window.__bench.open = null;', [files.code10.path]);
    await app.session.chord(Keys.Control, 'o');
    await app.session.waitFor(`return window.__bench.view() && window.__bench.view().state.doc.length === ${files.code10.length}`, { timeout: 60000 });
    // The cursor at the end of a statement in the middle of the text, in view.
    await app.session.executeAsync(
      `const done = arguments[0]; const view = window.__bench.view(); const doc = view.state.doc;
       let line = doc.lineAt(doc.length >> 1);
       while (!/;\\s*$/.test(line.text)) line = doc.line(line.number + 1);
       view.dispatch({ selection: { anchor: line.to }, scrollIntoView: true });
       view.focus();
       requestAnimationFrame(() => requestAnimationFrame(() => done()));`
    );
    await sleep(QUIET_MS);
    out.code10 = await keystrokes(app, typingKeys(KEYSTROKES, ' total = sum + item.value * ratio;'));
    // A 20 MB plain-text log, the cursor in the middle of it.
    await app.session.execute('window.__bench.openAnswer = arguments[0]; window.__bench.open = null;', [files.log20.path]);
    await app.session.chord(Keys.Control, 'o');
    await app.session.waitFor(`return window.__bench.view() && window.__bench.view().state.doc.length === ${files.log20.length}`, { timeout: 60000 });
    await app.session.executeAsync(
      `const done = arguments[0]; const view = window.__bench.view(); const line = view.state.doc.lineAt(view.state.doc.length >> 1);
       view.dispatch({ selection: { anchor: line.to }, scrollIntoView: true });
       view.focus();
       requestAnimationFrame(() => requestAnimationFrame(() => done()));`
    );
    await sleep(QUIET_MS);
    out.log20 = await keystrokes(app, typingKeys(KEYSTROKES, ' request served in 12 ms'));
    // For reading the figures: one copy of the whole text, which the page's
    // change listener makes on every change.
    out.copy = await app.session.execute(
      `const doc = window.__bench.view().state.doc; const t = [];
       for (let i = 0; i < 5; i++) { const a = performance.now(); doc.toString(); t.push(performance.now() - a); }
       return t;`
    );
  });
} finally {
  rmSync(dir, { recursive: true, force: true });
}

// ---- figures ----------------------------------------------------------------------

const sizes = { plain10: '10 MB plain text', plain100: '100 MB plain text', code10: '10 MB JavaScript' };
const FLOOR_P50 = percentile(out.floor.frame2, 50);

console.log('editor: the real program over WebDriver');
console.log('');
if (SHOW) console.log('showing a text (ms until the first frame that shows it has been rendered)');
if (SHOW) table(
  ['', 'setContent', '(dispatch)', 'open file', '(read)', 'target'],
  Object.keys(sizes).map((k) => [
    sizes[k],
    `${fmtMs(median(out.setContent[k].map((r) => r.shown)))}`,
    `${fmtMs(median(out.setContent[k].map((r) => r.dispatch)))}`,
    fmtMs(out.open[k].total),
    fmtMs(out.open[k].read),
    k === 'plain100' ? '' : '< 300 ms'
  ])
);
if (SHOW) console.log(`  setContent: median of ${SETCONTENT_REPEATS.plain10}/${SETCONTENT_REPEATS.plain100}/${SETCONTENT_REPEATS.code10} runs; open file: once, from the dialog's answer (read = the host's read_file round trip)`);
console.log('');
const n = (o) => (o.count === KEYSTROKES ? `${o.count}` : `${o.count} of ${KEYSTROKES}, time budget`);
console.log(`keystrokes (p50 / p95; keys: floor ${n(out.floor)}, empty ${n(out.empty)}, 10 MB JavaScript ${n(out.code10)}, 20 MB log ${n(out.log20)})`);
const pp = (v) => (v.length ? `${fmtMs(percentile(v, 50))} / ${fmtMs(percentile(v, 95))}` : 'n/a');
table(
  ['', 'work: keydown to DOM', '(view.update)', 'to next frame', 'to 2nd frame', 'target'],
  [
    ['frame clock floor (Shift)', pp(out.floor.work), pp(out.floor.update), pp(out.floor.frame1), pp(out.floor.frame2), ''],
    ['empty document', pp(out.empty.work), pp(out.empty.update), pp(out.empty.frame1), pp(out.empty.frame2), '2nd frame p50 <= floor + 8 ms'],
    ['10 MB JavaScript', pp(out.code10.work), pp(out.code10.update), pp(out.code10.frame1), pp(out.code10.frame2), 'work p95 < 8 ms; 2nd frame p50 <= floor + 8 ms'],
    ['20 MB plain-text log', pp(out.log20.work), pp(out.log20.update), pp(out.log20.frame1), pp(out.log20.frame2), 'work p95 < 8 ms']
  ]
);
const over = (o) => fmtMs(percentile(o.frame2, 50) - FLOOR_P50);
console.log(`  2nd frame p50 over the floor: empty ${over(out.empty)}, 10 MB JavaScript ${over(out.code10)}, 20 MB log ${over(out.log20)} (target <= 8 ms)`);
console.log(`  one copy of the 10 MB JavaScript text (doc.toString, median of 5): ${fmtMs(median(out.copy))}`);
