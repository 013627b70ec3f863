// Drafts at a kill: how old the newest typing on disk is when the program is
// killed while the user types, in documents of 1, 10 and 40 MB. In the real
// program over WebDriver, with real key events; prints figures next to their
// baseline (a small document of 100 KB, of the same build, in the same run)
// and never fails on a figure.
//
//   node bench/drafts/drafts.mjs <vostrel> <bench_draft_read> [<reference vostrel>]
//
// Each run: a fresh configuration folder whose session holds one clean tab of
// the document, the caret put at a line in its middle, then words typed
// ("k0q k1q …", one WebDriver action per word) without a pause. The tab's
// first draft is written whole, as every first draft of a file is; once it is
// on disk the host gets SIGKILL at a random moment 2 to 6 s later
// (BENCH_DRAFT_KILL_FROM / BENCH_DRAFT_KILL_SPAN, ms). Then the draft is read
// as the next start would read it (bench_draft_read: the program's own read),
// checked to be whole (the document with a prefix of the typed text at the
// caret, nothing else), and the newest typed character in it is found. Its
// age is the time from its key until the kill; a word's keys are taken to go
// out evenly between its action's request and answer. The time
// from the first key until the first draft is on disk is printed beside it.
//
// Rounds (BENCH_DRAFT_ROUNDS, default 6) take every size and every program in
// turn, so a change in machine load hits all alike.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { App } from '../../e2e/lib/app.mjs';
import { startDriver } from '../../e2e/lib/webdriver.mjs';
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
// The longest wait for the first draft.
const MAX_FIRST_DRAFT_WAIT = 120000;
const MB = 1024 * 1024;
// The first is the baseline: a small document, written whole at every draft write.
const SIZES = [0.1, 1, 10, 40];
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

function sessionHome(path) {
  const home = mkdtempSync(join(tmpdir(), 'vostrel-bench-'));
  const cfg = join(home, 'com.vostrel.app');
  mkdirSync(cfg, { recursive: true });
  writeFileSync(
    join(cfg, 'session.json'),
    JSON.stringify({
      version: 1,
      activeTabId: TAB_ID,
      tabs: [{ id: TAB_ID, filePath: path, displayName: '', isDirty: false, hasDraft: false, cursorLine: 1, cursorCol: 1, scrollTop: 0 }]
    })
  );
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

async function readyWith(app, length) {
  await app.session.executeAsync(
    `const [length, done] = arguments;
     const tick = () => {
       ${VIEW}
       if (document.querySelector('.app[data-app-ready="true"]') && view && view.state.doc.length === length && view.contentDOM.textContent.length > 0) done(true);
       else requestAnimationFrame(tick);
     };
     tick();`,
    [length]
  );
}

/** One word as real key events; resolves once WebDriver has delivered them. */
function typeWord(app, word) {
  const actions = [];
  for (const k of word) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  return app.session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
}

/** The draft as the next start reads it, or null when there is none. */
function readDraft(home) {
  const drafts = join(home, 'com.vostrel.app', 'drafts');
  const ids = existsSync(drafts) ? readdirSync(drafts).filter((n) => n.endsWith('.txt')).map((n) => n.slice(0, -4)) : [];
  if (ids.length === 0) return null;
  return execFileSync(readerBin, [join(home, 'com.vostrel.app'), ids[0]], { maxBuffer: 512 * MB, encoding: 'utf8' });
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

async function run(binary, size) {
  const doc = documents.get(size);
  const home = sessionHome(doc.path);
  const app = await launch(binary, home);
  const words = [];
  let killedAt = 0;
  try {
    await readyWith(app, doc.text.length);
    await sleep(SETTLE_MS);
    await app.session.execute(`${VIEW} view.focus(); view.dispatch({ selection: { anchor: arguments[0] } });`, [doc.caret]);
    await sleep(200);

    const draftFile = join(home, 'com.vostrel.app', 'drafts', `${TAB_ID}.txt`);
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
    while (!existsSync(draftFile) && performance.now() - start < MAX_FIRST_DRAFT_WAIT) await sleep(10);
    const firstDraft = performance.now() - start;
    await sleep(KILL_FROM + Math.random() * KILL_SPAN);
    killedAt = performance.now();
    process.kill(app.pid, 'SIGKILL');
    killed = true;
    killTree(app.pid, 'SIGKILL');
    // The action under way fails once the program is gone; it is not waited on for long.
    await Promise.race([typing, sleep(5000)]);

    const draft = readDraft(home);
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
    try {
      await app.session.cmd('DELETE', '');
    } catch {
      /* the program is gone */
    }
    if (alive(app.pid)) killTree(app.pid, 'SIGKILL');
    app.driver.kill();
    running = null;
    rmSync(home, { recursive: true, force: true });
  }
}

// ---- the run ----------------------------------------------------------------------

const loadBefore = loadavg();
const results = programs.map(() => new Map(SIZES.map((s) => [s, []])));
try {
  for (let round = 0; round < ROUNDS; round++) {
    for (const size of SIZES) {
      // Each round starts with another program, so neither always runs on a warmer cache.
      for (let i = 0; i < programs.length; i++) {
        const p = (i + round) % programs.length;
        try {
          results[p].get(size).push(await run(programs[p].binary, size));
        } catch (err) {
          console.error(`drafts: ${programs[p].name}, ${size} MB, round ${round + 1} failed: ${err.message}`);
          if (running) killTree(running.driver.pid, 'SIGKILL');
          running = null;
        }
      }
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
const loadAfter = loadavg();

// ---- figures ----------------------------------------------------------------------

console.log('drafts: the newest typing on disk at a kill, the real program over WebDriver' + (refBin ? `; this build against the reference ${refBin}` : ''));
console.log(`  ${ROUNDS} kills per document and program, interleaved; SIGKILL ${KILL_FROM / 1000}-${(KILL_FROM + KILL_SPAN) / 1000} s after the first draft is on disk, typing without a pause`);
console.log(`  machine load (1/5/15 min): before ${loadBefore.map((l) => l.toFixed(1)).join(' ')}, after ${loadAfter.map((l) => l.toFixed(1)).join(' ')}`);
console.log('');
const rows = [];
programs.forEach((prog, p) => {
  const small = results[p].get(SIZES[0]);
  const smallMax = Math.max(...small.map((r) => r.age).filter(Number.isFinite));
  const smallMedian = median(small.map((r) => r.age));
  for (const size of SIZES) {
    const rs = results[p].get(size);
    const ages = rs.map((r) => r.age);
    const worst = Math.max(...ages.filter(Number.isFinite));
    const lost = rs.filter((r) => Number.isFinite(r.lostAll));
    rows.push([
      `${prog.name}, ${size} MB`,
      `${rs.filter((r) => r.whole).length}/${rs.length}`,
      fmtMs(median(ages)),
      fmtMs(percentile(ages, 90)),
      fmtMs(worst),
      size === SIZES[0] ? 'baseline' : ratio(median(ages), smallMedian),
      size === SIZES[0] ? 'baseline' : ratio(worst, smallMax),
      lost.length ? `${lost.length} (typed ${lost.map((r) => fmtMs(r.lostAll)).join(', ')})` : '0',
      fmtMs(median(rs.map((r) => r.firstDraft)))
    ]);
  }
});
table(['', 'whole', 'age p50', 'p90', 'max', 'p50 / small', 'max / small', 'nothing on disk', 'first draft'], rows);
console.log('  age: kill time minus the time the newest typed character found in the draft had been typed');
console.log('  target: every draft whole; each large document within the small one\'s bound in the same build (max / small <= about 1.0x)');
console.log('  first draft: from the first key until the draft file exists (written whole, as every first draft of a file is)');
programs.forEach((prog, p) => {
  for (const size of SIZES) {
    const rs = results[p].get(size);
    console.log(`  ${prog.name}, ${size} MB, per kill: age ${rs.map((r) => (Number.isFinite(r.age) ? Math.round(r.age) : '-')).join(' ')} ms; typed ${rs.map((r) => Math.round(r.typedFor)).join(' ')} ms; words ${rs.map((r) => r.words).join(' ')}`);
  }
});
