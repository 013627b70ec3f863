// Drafts at a kill: how old the newest typing on disk is when the program is
// killed while the user types, in documents of 1, 10 and 40 MB. In the real
// program over WebDriver, with real key events; prints figures next to their
// baseline (a small document of 100 KB, of the same build, in the same run)
// and never fails on a figure.
//
//   node bench/drafts/drafts.mjs <vostrel> <bench_draft_read> [<reference vostrel>]
//
// Three cases, each typing words ("k0q k1q …", one WebDriver action per word)
// without a pause at a line in the middle of the document:
// - typing on: a fresh configuration folder whose session holds one clean tab
//   of the document; once the tab's first draft is on disk the host gets
//   SIGKILL at a random moment 2 to 6 s later (BENCH_DRAFT_KILL_FROM /
//   BENCH_DRAFT_KILL_SPAN, ms). The time from the first key until the first
//   draft is on disk is printed beside it.
// - first seconds, opened: the program starts with no session, the document
//   is opened through Ctrl+O (the dialog answered by the script) and typed in
//   as soon as it shows; SIGKILL 1 to 3 s after the first key
//   (BENCH_DRAFT_EARLY_FROM / BENCH_DRAFT_EARLY_SPAN, ms).
// - first seconds, restored: the program starts with the document as an
//   unsaved draft that an earlier run left (its file and a journal beside it,
//   the caret in the middle) and is typed in as soon as the text shows; the
//   same kill.
// Then the draft is read as the next start would read it (bench_draft_read:
// the program's own read), checked to be whole (the document with a prefix
// of the typed text at the caret, nothing else), and the newest typed
// character in it is found. Its age is the time from its key until the kill;
// a word's keys are taken to go out evenly between its action's request and
// answer.
//
// Rounds (BENCH_DRAFT_ROUNDS, default 6) take every case, size and program in
// turn, so a change in machine load hits all alike. BENCH_DRAFT_CASES picks
// cases by name (typing, opened, restored; all by default).
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { App } from '../../e2e/lib/app.mjs';
import { Keys, startDriver } from '../../e2e/lib/webdriver.mjs';
import { wordLines } from '../lib/texts.mjs';
import { fmtMs, median, percentile, ratio, table } from '../lib/figures.mjs';
import { alive, cleanUpOnSignal, killTree } from '../lib/procs.mjs';

const [appBin, readerBin, refBin] = process.argv.slice(2);
if (!appBin || !readerBin) {
  console.error('usage: drafts.mjs <vostrel binary> <bench_draft_read> [<reference binary>]');
  process.exit(2);
}
const programs = [{ name: 'this build', binary: appBin }];
if (refBin) programs.push({ name: 'reference', binary: refBin });
const ROUNDS = Number(process.env.BENCH_DRAFT_ROUNDS ?? 6);
const KILL_FROM = Number(process.env.BENCH_DRAFT_KILL_FROM ?? 2000);
const KILL_SPAN = Number(process.env.BENCH_DRAFT_KILL_SPAN ?? 4000);
const EARLY_FROM = Number(process.env.BENCH_DRAFT_EARLY_FROM ?? 1000);
const EARLY_SPAN = Number(process.env.BENCH_DRAFT_EARLY_SPAN ?? 2000);
// The longest wait for the first draft.
const MAX_FIRST_DRAFT_WAIT = 120000;
const MB = 1024 * 1024;
// The first size of each case is its baseline: a small document, written whole at every draft write.
const CASES = [
  { name: 'typing', title: 'typing on', sizes: [0.1, 1, 10, 40] },
  { name: 'opened', title: 'first seconds, opened', sizes: [0.1, 40] },
  { name: 'restored', title: 'first seconds, restored', sizes: [0.1, 40] }
].filter((c) => !process.env.BENCH_DRAFT_CASES || process.env.BENCH_DRAFT_CASES.split(',').includes(c.name));
const SIZES = [...new Set(CASES.flatMap((c) => c.sizes))];
const SETTLE_MS = 1500;
const TAB_ID = '00000000-0000-4000-8000-000000000001';
const launcher = new URL('../startup/launch.sh', import.meta.url).pathname;

// ---- documents ----------------------------------------------------------------

const WORDS = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore'.split(' ');
const dir = mkdtempSync(join(tmpdir(), 'vostrel-bench-drafts-'));
const documents = new Map();
for (const size of SIZES) {
  const text = wordLines(Math.round(size * MB), { words: WORDS, seed: Math.round(size * 10), prefix: (n) => `2026-12-16T10:${String(n % 60).padStart(2, '0')}:00Z [info] ${n}:` });
  const path = join(dir, `plain-${size}mb.log`);
  writeFileSync(path, text);
  // The caret goes to the start of a line in the middle: typing lands inside the text.
  const caret = text.indexOf('\n', text.length >> 1) + 1;
  documents.set(size, { path, text, caret });
}

// ---- the program ----------------------------------------------------------------

let running = null;
cleanUpOnSignal(() => {
  if (running) killTree(running.driver.pid, 'SIGKILL');
  if (running) rmSync(running.home, { recursive: true, force: true });
  rmSync(dir, { recursive: true, force: true });
});

/** A configuration folder whose session holds the one tab `tab`, or none. */
function sessionHome(tab) {
  const home = mkdtempSync(join(tmpdir(), 'vostrel-bench-'));
  const cfg = join(home, 'com.vostrel.app');
  mkdirSync(cfg, { recursive: true });
  if (tab) {
    const entry = { id: TAB_ID, filePath: null, displayName: '', isDirty: false, hasDraft: false, cursorLine: 1, cursorCol: 1, scrollTop: 0, ...tab };
    writeFileSync(join(cfg, 'session.json'), JSON.stringify({ version: 1, activeTabId: TAB_ID, tabs: [entry] }));
  }
  return home;
}

/** Starts a program through launch.sh, which stamps its pid. */
async function launch(binary, home) {
  const stamp = join(home, 'launch-stamp');
  const { driver, session, output } = await startDriver({
    binary: launcher,
    env: { XDG_CONFIG_HOME: home, BENCH_LAUNCH_STAMP: stamp, BENCH_LAUNCH_TARGET: binary }
  });
  const app = new App(driver, session, output, home);
  running = { driver, home };
  app.pid = Number(readFileSync(stamp, 'utf8').trim().split(' ')[0]);
  await session.cmd('POST', '/timeouts', { script: 120000 });
  return app;
}

const VIEW = `
const content = document.querySelector('.cm-content');
const tile = content && (content.cmTile || content.cmView);
const view = tile ? (tile.root ? tile.root.view : tile.rootView.view) : null;
`;

/** Waits until the page is ready and its editor shows a text of `length`; with `focused`, also takes keys. */
async function readyWith(app, length, focused = false) {
  await app.session.executeAsync(
    `const [length, focused, done] = arguments;
     const tick = () => {
       ${VIEW}
       const shown = document.querySelector('.app[data-app-ready="true"]') && view && view.state.doc.length === length && (length === 0 || view.contentDOM.textContent.length > 0);
       if (shown && (!focused || (view.hasFocus && view.contentDOM.contentEditable === 'true'))) done(true);
       else requestAnimationFrame(tick);
     };
     tick();`,
    [length, focused]
  );
}

/** Puts the caret at `at` in the shown text and gives the editor the keys. */
const caretAt = (app, at) => app.session.execute(`${VIEW} view.focus(); view.dispatch({ selection: { anchor: arguments[0] } });`, [at]);

/** Opens `path` through Ctrl+O, the open dialog answered here. */
async function openThroughDialog(app, path) {
  await app.session.execute(
    `const path = arguments[0];
     const through = window.__vostrelIpc;
     window.__vostrelIpc = (cmd, args) => (cmd === 'plugin:dialog|open' ? Promise.resolve([path]) : through(cmd, args));`,
    [path]
  );
  await app.session.chord(Keys.Control, 'o');
}

/** The id of the shown tab. */
const shownTabId = (app) => app.session.execute("return document.querySelector('.tabbar .tab.active')?.dataset.tabId ?? null");

/**
 * A configuration folder as an earlier run leaves it after typing in the
 * document unsaved and undoing it: its draft, with the journal beside it
 * that a long document keeps, and the caret at the middle line. Made by this
 * build, copied for each run.
 */
const templates = new Map();
async function restoredTemplate(doc) {
  if (templates.has(doc.path)) return templates.get(doc.path);
  const home = sessionHome({ displayName: 'Untitled-1', isDirty: true, hasDraft: true });
  const drafts = join(home, 'com.vostrel.app', 'drafts');
  mkdirSync(drafts, { recursive: true });
  writeFileSync(join(drafts, `${TAB_ID}.txt`), doc.text);
  const stored = async (text) => {
    for (const end = performance.now() + MAX_FIRST_DRAFT_WAIT; performance.now() < end; await sleep(200)) if (readDraftOf(home, TAB_ID) === text) return;
    throw new Error('the restored draft was not made');
  };
  const app = await launch(appBin, home);
  try {
    await readyWith(app, doc.text.length);
    await caretAt(app, doc.caret);
    await app.session.keys(['x']);
    await stored(doc.text.slice(0, doc.caret) + 'x' + doc.text.slice(doc.caret));
    await app.session.keys([Keys.Backspace]);
    await stored(doc.text);
    // The window's close: the session keeps the caret.
    await Promise.race([app.raw('plugin:window|close').catch(() => {}), sleep(3000)]);
    for (const end = performance.now() + 30000; alive(app.pid) && performance.now() < end; ) await sleep(50);
  } finally {
    await finish(app);
  }
  templates.set(doc.path, home);
  return home;
}

/** One word as real key events; resolves once WebDriver has delivered them. */
function typeWord(app, word) {
  const actions = [];
  for (const k of word) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  return app.session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
}

/** Draft `id` as the next start reads it, or null when there is none. */
function readDraftOf(home, id) {
  if (!id || !existsSync(join(home, 'com.vostrel.app', 'drafts', `${id}.txt`))) return null;
  return execFileSync(readerBin, [join(home, 'com.vostrel.app'), id], { maxBuffer: 512 * MB, encoding: 'utf8' });
}

/** Ends the session, the program and its driver. */
async function finish(app) {
  try {
    await app.session.cmd('DELETE', '');
  } catch {
    /* the program is gone */
  }
  if (alive(app.pid)) killTree(app.pid, 'SIGKILL');
  app.driver.kill();
  running = null;
}

/**
 * The typed text the draft holds, or null when the draft is not the document
 * with a prefix of the typed text at the caret.
 */
function typedPart(draft, doc, typed) {
  const tail = doc.text.length - doc.caret;
  if (draft.length < doc.text.length) return null;
  if (draft.slice(0, doc.caret) !== doc.text.slice(0, doc.caret)) return null;
  if (draft.slice(draft.length - tail) !== doc.text.slice(doc.caret)) return null;
  const part = draft.slice(doc.caret, draft.length - tail);
  return typed.startsWith(part) ? part : null;
}

/**
 * Starts `binary` for the case, with the document shown and the caret at its
 * middle line, ready for keys. Answers the program, its folder and the id of
 * the draft the typing goes to.
 */
async function prepare(kase, binary, doc) {
  switch (kase) {
    case 'typing': {
      const home = sessionHome({ filePath: doc.path });
      const app = await launch(binary, home);
      await readyWith(app, doc.text.length);
      await sleep(SETTLE_MS);
      await caretAt(app, doc.caret);
      await sleep(200);
      return { app, home, id: TAB_ID };
    }
    case 'opened': {
      const home = sessionHome(null);
      const app = await launch(binary, home);
      await readyWith(app, 0);
      await openThroughDialog(app, doc.path);
      await readyWith(app, doc.text.length);
      await caretAt(app, doc.caret);
      return { app, home, id: await shownTabId(app) };
    }
    case 'restored': {
      const home = mkdtempSync(join(tmpdir(), 'vostrel-bench-'));
      cpSync(await restoredTemplate(doc), home, { recursive: true });
      const app = await launch(binary, home);
      // The caret comes back where the earlier run left it.
      await readyWith(app, doc.text.length, true);
      return { app, home, id: TAB_ID };
    }
  }
  throw new Error(`unknown case ${kase}`);
}

async function run(kase, binary, size) {
  const doc = documents.get(size);
  const { app, home, id } = await prepare(kase, binary, doc);
  const words = [];
  let killedAt = 0;
  try {
    const draftFile = join(home, 'com.vostrel.app', 'drafts', `${id}.txt`);
    const journal = join(home, 'com.vostrel.app', 'drafts', `${id}.journal`);
    // An earlier run's draft is on disk already: the first one of this run changes it.
    const stampOf = (path) => (existsSync(path) ? `${statSync(path).mtimeMs}:${statSync(path).size}` : '');
    const left = [stampOf(draftFile), stampOf(journal)].join(' ');
    const written = () => existsSync(draftFile) && [stampOf(draftFile), stampOf(journal)].join(' ') !== left;
    const start = performance.now();
    let killed = false;
    const typing = (async () => {
      for (let n = 0; !killed; n++) {
        const word = { text: `k${n}q `, sent: performance.now(), done: NaN };
        words.push(word);
        try {
          await typeWord(app, word.text);
        } catch {
          break;
        }
        word.done = performance.now();
      }
    })();
    // When the first draft of this run reached the disk; NaN when none did before the kill.
    let firstDraft = NaN;
    const watching = (async () => {
      while (!killed && !written() && performance.now() - start < MAX_FIRST_DRAFT_WAIT) await sleep(10);
      if (!killed && written()) firstDraft = performance.now() - start;
    })();
    if (kase === 'typing') {
      await watching;
      await sleep(KILL_FROM + Math.random() * KILL_SPAN);
    } else {
      await sleep(EARLY_FROM + Math.random() * EARLY_SPAN);
    }
    killedAt = performance.now();
    process.kill(app.pid, 'SIGKILL');
    killed = true;
    killTree(app.pid, 'SIGKILL');
    // The action under way fails once the program is gone; it is not waited on for long.
    await Promise.race([typing, sleep(5000)]);

    const draft = readDraftOf(home, id);
    const typedText = words.map((w) => w.text).join('');
    const part = draft === null ? '' : typedPart(draft, doc, typedText);
    // When the newest typed character on disk was typed: its word's keys went
    // out one after the other between the word's sending and its answer (the
    // kill, for a word under way), so its place in the word tells when.
    let age = NaN;
    if (part) {
      let start = 0;
      for (const w of words) {
        const end = start + w.text.length;
        if (end >= part.length) {
          const done = Number.isNaN(w.done) ? killedAt : w.done;
          age = killedAt - (w.sent + ((part.length - start) / w.text.length) * (done - w.sent));
          break;
        }
        start = end;
      }
    }
    return {
      whole: part !== null,
      age,
      // Nothing typed on disk: the typing since the first key is all lost.
      lostAll: part === '' || draft === null ? killedAt - start : NaN,
      firstDraft,
      words: words.length,
      typedFor: killedAt - start
    };
  } finally {
    await finish(app);
    rmSync(home, { recursive: true, force: true });
  }
}

// ---- the run ----------------------------------------------------------------------

const loadBefore = loadavg();
// results[case][program] = Map(size -> runs)
const results = new Map(CASES.map((c) => [c.name, programs.map(() => new Map(c.sizes.map((s) => [s, []])))]));
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const kase of CASES) {
      for (const size of kase.sizes) {
        // Each round starts with another program, so neither always runs on a warmer cache.
        for (let i = 0; i < programs.length; i++) {
          const p = (i + round) % programs.length;
          try {
            results.get(kase.name)[p].get(size).push(await run(kase.name, programs[p].binary, size));
          } catch (err) {
            console.error(`drafts: ${kase.title}, ${programs[p].name}, ${size} MB, round ${round + 1} failed: ${err.message}`);
            if (running) killTree(running.driver.pid, 'SIGKILL');
            running = null;
          }
        }
      }
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
  for (const home of templates.values()) rmSync(home, { recursive: true, force: true });
}
const loadAfter = loadavg();

// ---- figures ----------------------------------------------------------------------

console.log('drafts: the newest typing on disk at a kill, the real program over WebDriver' + (refBin ? `; this build against the reference ${refBin}` : ''));
console.log(`  ${ROUNDS} kills per case, document and program, interleaved; typing without a pause`);
console.log(`  typing on: SIGKILL ${KILL_FROM / 1000}-${(KILL_FROM + KILL_SPAN) / 1000} s after the first draft is on disk`);
console.log(`  first seconds: SIGKILL ${EARLY_FROM / 1000}-${(EARLY_FROM + EARLY_SPAN) / 1000} s after the first key, typed as soon as the text shows (opened through Ctrl+O, or restored from an unsaved draft with its journal)`);
console.log(`  machine load (1/5/15 min): before ${loadBefore.map((l) => l.toFixed(1)).join(' ')}, after ${loadAfter.map((l) => l.toFixed(1)).join(' ')}`);
console.log('');
const rows = [];
for (const kase of CASES) {
  programs.forEach((prog, p) => {
    const bySize = results.get(kase.name)[p];
    const small = bySize.get(kase.sizes[0]);
    const smallMax = Math.max(...small.map((r) => r.age).filter(Number.isFinite));
    const smallMedian = median(small.map((r) => r.age));
    for (const size of kase.sizes) {
      const rs = bySize.get(size);
      const ages = rs.map((r) => r.age);
      const worst = Math.max(...ages.filter(Number.isFinite));
      const lost = rs.filter((r) => Number.isFinite(r.lostAll));
      rows.push([
        `${kase.title}, ${prog.name}, ${size} MB`,
        `${rs.filter((r) => r.whole).length}/${rs.length}`,
        fmtMs(median(ages)),
        fmtMs(percentile(ages, 90)),
        fmtMs(worst),
        size === kase.sizes[0] ? 'baseline' : ratio(median(ages), smallMedian),
        size === kase.sizes[0] ? 'baseline' : ratio(worst, smallMax),
        lost.length ? `${lost.length} (typed ${lost.map((r) => fmtMs(r.lostAll)).join(', ')})` : '0',
        `${fmtMs(median(rs.map((r) => r.firstDraft)))} (${rs.filter((r) => Number.isFinite(r.firstDraft)).length}/${rs.length})`
      ]);
    }
  });
}
table(['', 'whole', 'age p50', 'p90', 'max', 'p50 / small', 'max / small', 'nothing on disk', 'first draft'], rows);
console.log('  age: kill time minus the time the newest typed character found in the draft had been typed');
console.log("  target: every draft whole; each large document within the small one's bound in the same case and build (max / small <= about 1.0x)");
console.log('  first draft: from the first key until the first draft of the run is on disk, median of the runs where it was before the kill (how many)');
for (const kase of CASES) {
  programs.forEach((prog, p) => {
    for (const size of kase.sizes) {
      const rs = results.get(kase.name)[p].get(size);
      console.log(`  ${kase.title}, ${prog.name}, ${size} MB, per kill: age ${rs.map((r) => (Number.isFinite(r.age) ? Math.round(r.age) : '-')).join(' ')} ms; typed ${rs.map((r) => Math.round(r.typedFor)).join(' ')} ms; words ${rs.map((r) => r.words).join(' ')}`);
    }
  });
}
