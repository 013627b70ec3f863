// Documents: large files at start, open and close; the page's longest stall
// while a large dirty text is drafted; memory over a scripted session. In the
// real program over WebDriver; prints figures next to their baselines, taken
// in the same run and interleaved; never fails on a figure.
//
//   node bench/documents/documents.mjs <vostrel binary> [<reference binary>]
//
// With a reference binary (an older build), every figure is taken for both,
// one after the other, and printed side by side.
//
// - restore: a session with one clean tab of a 10 MB JavaScript file, against
//   an empty start, launches alternating. Time from process start (stamped by
//   launch.sh) until the page is ready with the editor holding the text.
//   Memory of the host process and of the web process, 1.5 s after that.
// - open: 10 MB and 50 MB of plain text through Ctrl+O (BENCH_OPEN_RUNS times) (the open dialog
//   answered by the script, as the end-to-end tests do), until the first
//   frame that shows the text has been rendered.
// - close: with both files open and a key just typed in the 50 MB one (so its
//   draft is written by the close), the window's close request until the
//   process is gone. The drafts' size is printed beside it, and the time this
//   disk takes to write, sync and move the same bytes.
// - draft stall: a 20 MB text typed in, then the longest gap between two
//   animation frames in the 3 s after the key (the draft is written 800 ms
//   after it); the baseline is the same 3 s with nothing typed.
// - session memory: 20 tabs of 200 KB, typing and switching tabs for
//   BENCH_SESSION_MINUTES (default 3) minutes; the growth of the host and web
//   processes per hour, fitted over the samples after the first minute;
//   beside them the growth of what the page's JavaScript keeps live, read
//   from the engine's collection log.
import {
  closeSync,
  existsSync,
  fsyncSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  renameSync,
  rmSync,
  statSync,
  writeFileSync,
  writeSync
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { App } from '../../e2e/lib/app.mjs';
import { Keys, startDriver } from '../../e2e/lib/webdriver.mjs';
import { repeatedPieces, wordLines } from '../lib/texts.mjs';
import { fmtMiB, fmtMs, median, ratio, table } from '../lib/figures.mjs';
import { alive, cleanUpOnSignal, killTree, processTree } from '../lib/procs.mjs';

const [appBin, refBin] = process.argv.slice(2);
if (!appBin) {
  console.error('usage: documents.mjs <vostrel binary> [<reference binary>]');
  process.exit(2);
}
const programs = [{ name: 'this build', binary: appBin }];
if (refBin) programs.push({ name: 'reference', binary: refBin });
const RESTORE_RUNS = Number(process.env.BENCH_RESTORE_RUNS ?? 3);
const OPEN_RUNS = Number(process.env.BENCH_OPEN_RUNS ?? 2);
const SESSION_MINUTES = Number(process.env.BENCH_SESSION_MINUTES ?? 3);
const MB = 1024 * 1024;
const SETTLE_MS = 1500;
const launcher = new URL('../startup/launch.sh', import.meta.url).pathname;

// ---- texts --------------------------------------------------------------------

const PLAIN_WORDS = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore'.split(' ');

function plainText(bytes, seed = 7) {
  return wordLines(bytes, { words: PLAIN_WORDS, seed, prefix: (n) => `2026-12-16T10:${String(n % 60).padStart(2, '0')}:00Z [${n % 7 ? 'info' : 'warn'}] ${n}:` });
}

function jsText(bytes) {
  return repeatedPieces(bytes, (n) => `export class Tally${n} extends Base {
  #items = new Map();
  add(name, count = 1) {
    const previous = this.#items.get(name) ?? 0;
    this.#items.set(name, Math.min(${100 + (n % 900)}, previous + count)); // item ${n}
    return this;
  }
  total() {
    let sum = 0;
    for (const [, value] of this.#items) sum += value;
    return \`total: \${sum}\`;
  }
}
`);
}

// ---- processes ----------------------------------------------------------------

function memory(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    return { comm: readFileSync(`/proc/${pid}/comm`, 'utf8').trim(), rss: kb('Rss') * 1024, pss: kb('Pss') * 1024 };
  } catch {
    return null;
  }
}

/** Host and web process of a running program, by name. */
function programMemory(pid) {
  const out = { host: null, web: null };
  for (const p of processTree(pid)) {
    const m = memory(p);
    if (!m) continue;
    if (p === pid) out.host = m;
    else if (m.comm.startsWith('WebKitWebProces')) out.web = m;
  }
  return out;
}

let running = null;
cleanUpOnSignal(() => {
  if (running) killTree(running.driver.pid, 'SIGKILL');
  if (running) rmSync(running.home, { recursive: true, force: true });
  rmSync(dir, { recursive: true, force: true });
});

/** Starts a program through launch.sh (which stamps the process start). */
async function launch(binary, home, env = {}) {
  const stamp = join(home, 'launch-stamp');
  const { driver, session, output } = await startDriver({
    binary: launcher,
    env: { ...env, XDG_CONFIG_HOME: home, BENCH_LAUNCH_STAMP: stamp, BENCH_LAUNCH_TARGET: binary }
  });
  const app = new App(driver, session, output, home);
  running = { driver, home };
  const [pidText, wall] = readFileSync(stamp, 'utf8').trim().split(' ');
  app.pid = Number(pidText);
  app.launchedAt = Number(wall) * 1000;
  await session.cmd('POST', '/timeouts', { script: 120000 });
  return app;
}

async function stop(app, { keepHome = false } = {}) {
  try {
    await app.session.cmd('DELETE', '');
  } catch {
    /* gone */
  }
  for (let i = 0; i < 50 && alive(app.pid); i++) await sleep(20);
  if (alive(app.pid)) killTree(app.pid, 'SIGKILL');
  app.driver.kill();
  running = null;
  if (!keepHome) rmSync(app.configHome, { recursive: true, force: true });
}

// ---- page helpers -------------------------------------------------------------

const VIEW = `
const B = (window.__bench ||= {});
B.view = () => {
  const content = document.querySelector('.cm-content');
  const tile = content && (content.cmTile || content.cmView);
  return tile ? (tile.root ? tile.root.view : tile.rootView.view) : null;
};
`;

/** Waits for the page to be ready and the editor to hold `length` characters; ms from process start. */
async function readyWith(app, length) {
  const r = await app.session.executeAsync(
    `${VIEW}
     const [length, done] = arguments;
     const tick = () => {
       const v = B.view();
       if (document.querySelector('.app[data-app-ready="true"]') && v && v.state.doc.length === length && (length === 0 || v.contentDOM.textContent.length > 0)) {
         setTimeout(() => done({ timeOrigin: performance.timeOrigin, at: performance.now() }), 0);
       } else requestAnimationFrame(tick);
     };
     tick();`,
    [length]
  );
  return r.timeOrigin + r.at - app.launchedAt;
}

const INSTALL_OPEN = `${VIEW}
const original = window.__vostrelIpc;
window.__vostrelIpc = (cmd, args) => {
  if (cmd === 'plugin:dialog|open' && B.openAnswer) {
    const path = B.openAnswer;
    B.openAnswer = null;
    B.asked = performance.now();
    return Promise.resolve([path]);
  }
  return original(cmd, args);
};
`;

async function openThroughDialog(app, path, length) {
  await app.session.execute('window.__bench.openAnswer = arguments[0]; window.__bench.asked = undefined;', [path]);
  await app.session.chord(Keys.Control, 'o');
  return app.session.executeAsync(
    `const [length, done] = arguments; const B = window.__bench;
     const tick = () => {
       const v = B.view();
       if (B.asked !== undefined && v && v.state.doc.length === length && v.contentDOM.textContent.length > 0) {
         setTimeout(() => done(performance.now() - B.asked), 0);
       } else requestAnimationFrame(tick);
     };
     tick();`,
    [length]
  );
}

/** The longest gap between animation frames over `ms`, after `before` ran in the page. */
async function longestStall(app, ms, before) {
  return app.session.executeAsync(
    `const [ms, before, done] = arguments;
     let last = null, worst = 0, frames = 0;
     const end = performance.now() + ms;
     const tick = (t) => {
       const now = performance.now();
       if (last !== null) worst = Math.max(worst, now - last);
       last = now; frames++;
       if (now < end) requestAnimationFrame(tick); else done({ worst, frames });
     };
     requestAnimationFrame(tick);
     if (before) new Function(before)();`,
    [ms, before ?? '']
  );
}

async function typeInto(app, text) {
  await app.session.execute(`${VIEW} const v = B.view(); v.focus(); v.dispatch({ selection: { anchor: v.state.doc.length } });`);
  await app.session.keys([...text]);
}

// ---- the measurements -----------------------------------------------------------

const dir = mkdtempSync(join(tmpdir(), 'vostrel-bench-docs-'));
const files = {
  code10: join(dir, 'code-10mb.js'),
  plain10: join(dir, 'plain-10mb.log'),
  plain20: join(dir, 'plain-20mb.log'),
  plain50: join(dir, 'plain-50mb.log')
};
const lengths = {};
{
  const code = jsText(10 * MB);
  writeFileSync(files.code10, code);
  lengths.code10 = code.length;
  for (const [key, size] of [['plain10', 10], ['plain20', 20], ['plain50', 50]]) {
    const t = plainText(size * MB);
    writeFileSync(files[key], t);
    lengths[key] = t.length;
  }
}

function sessionHome(path) {
  const home = mkdtempSync(join(tmpdir(), 'vostrel-bench-'));
  if (path) {
    const cfg = join(home, 'com.vostrel.app');
    mkdirSync(cfg, { recursive: true });
    const id = '00000000-0000-4000-8000-000000000001';
    writeFileSync(
      join(cfg, 'session.json'),
      JSON.stringify({
        version: 1,
        activeTabId: id,
        tabs: [{ id, filePath: path, displayName: '', isDirty: false, hasDraft: false, cursorLine: 1, cursorCol: 1, scrollTop: 0 }]
      })
    );
  }
  return home;
}

async function restoreRun(binary, withFile) {
  const app = await launch(binary, sessionHome(withFile ? files.code10 : null));
  try {
    const ready = await readyWith(app, withFile ? lengths.code10 : 0);
    await sleep(SETTLE_MS);
    return { ready, ...programMemory(app.pid) };
  } finally {
    await stop(app);
  }
}

async function openAndClose(binary) {
  const app = await launch(binary, sessionHome(null));
  const out = {};
  try {
    await readyWith(app, 0);
    await app.session.execute(INSTALL_OPEN);
    await sleep(SETTLE_MS);
    out.open10 = await openThroughDialog(app, files.plain10, lengths.plain10);
    await sleep(SETTLE_MS);
    out.open50 = await openThroughDialog(app, files.plain50, lengths.plain50);
    await sleep(SETTLE_MS);
    // Closed right after the key, so the draft is written by the close, not
    // by the pause after typing.
    await typeInto(app, 'x');
    // The window's close request, the same path as the window manager's button.
    const t0 = performance.now();
    await app.session.execute("window.__vostrelIpc('plugin:window|close', {}).catch(() => {}); return true;").catch(() => {});
    while (alive(app.pid) && performance.now() - t0 < 120000) await sleep(20);
    out.close = performance.now() - t0;
    out.closedInTime = !alive(app.pid);
    const draftDir = join(app.configHome, 'com.vostrel.app', 'drafts');
    out.draftBytes = 0;
    try {
      for (const f of (await import('node:fs')).readdirSync(draftDir)) out.draftBytes += statSync(join(draftDir, f)).size;
    } catch {
      /* none */
    }
    out.diskMs = diskTime(draftDir, out.draftBytes);
  } finally {
    await stop(app);
  }
  return out;
}

/** The time this disk takes to store `bytes` as a draft is stored: written, synced, moved into place. */
function diskTime(folder, bytes) {
  if (bytes === 0 || !existsSync(folder)) return 0;
  const data = Buffer.alloc(bytes, 'x');
  const temporary = join(folder, '.bench-disk');
  const t0 = performance.now();
  const fd = openSync(temporary, 'w');
  writeSync(fd, data);
  fsyncSync(fd);
  closeSync(fd);
  renameSync(temporary, join(folder, 'bench-disk.txt'));
  const dir = openSync(folder, 'r');
  fsyncSync(dir);
  closeSync(dir);
  const ms = performance.now() - t0;
  rmSync(join(folder, 'bench-disk.txt'), { force: true });
  return ms;
}

async function draftStall(binary) {
  const app = await launch(binary, sessionHome(files.plain20));
  const out = {};
  try {
    await readyWith(app, lengths.plain20);
    await sleep(3000);
    out.idle = await longestStall(app, 3000);
    await app.session.execute(`${VIEW} const v = B.view(); v.focus(); v.dispatch({ selection: { anchor: v.state.doc.length >> 1 } });`);
    await sleep(SETTLE_MS);
    const stall = longestStall(app, 3000);
    await app.session.keys(['x']);
    out.drafted = await stall;
    await sleep(2000);
    const draft = join(app.configHome, 'com.vostrel.app', 'drafts', '00000000-0000-4000-8000-000000000001.txt');
    out.draftWritten = existsSync(draft) ? statSync(draft).size : 0;
  } finally {
    await stop(app);
  }
  return out;
}

/** Least-squares slope of bytes over time, in bytes per hour. */
function perHour(samples, key) {
  const pts = samples.filter((s) => s[key] !== null).map((s) => [s.t / 3600000, s[key]]);
  if (pts.length < 2) return NaN;
  const mx = pts.reduce((a, p) => a + p[0], 0) / pts.length;
  const my = pts.reduce((a, p) => a + p[1], 0) / pts.length;
  const num = pts.reduce((a, p) => a + (p[0] - mx) * (p[1] - my), 0);
  const den = pts.reduce((a, p) => a + (p[0] - mx) ** 2, 0);
  return den > 0 ? num / den : NaN;
}

/**
 * What the page's JavaScript keeps: the heap size left by each full
 * collection, from the engine's collection log (JSC_logGC), as
 * [offset in the log, bytes]. The page's heap is the one that keeps the
 * most (the engine keeps small ones of its own, sometimes collected more
 * often). RSS alone mixes this with garbage not yet collected (a full
 * collection may come only every few minutes) and with the engine's own
 * memory.
 */
function liveHeap(log) {
  const pending = new Map();
  const byHeap = new Map();
  const re = /^\[GC<(0x[0-9a-f]+)>: (.*)$/gm;
  for (let m; (m = re.exec(log)); ) {
    const [, heap, rest] = m;
    const start = /^START \w+ \d+kb => (\w+)Collection/.exec(rest);
    if (start) pending.set(heap, start[1]);
    const end = /=> (\d+)kb, p=/.exec(rest);
    if (!end || !pending.has(heap)) continue;
    if (!byHeap.has(heap)) byHeap.set(heap, []);
    byHeap.get(heap).push({ at: m.index, full: pending.get(heap) === 'Full', bytes: Number(end[1]) * 1024 });
    pending.delete(heap);
  }
  const most = (cs) => Math.max(...cs.map((c) => c.bytes));
  const main = [...byHeap.values()].sort((a, b) => most(b) - most(a))[0] ?? [];
  return main.filter((c) => c.full).map((c) => [c.at, c.bytes]);
}

async function sessionMemory(binary) {
  const home = sessionHome(null);
  const paths = [];
  for (let i = 0; i < 20; i++) {
    const p = join(dir, `tab-${i}.${i % 2 ? 'js' : 'txt'}`);
    writeFileSync(p, i % 2 ? jsText(200 * 1024) : plainText(200 * 1024, i + 1));
    paths.push(p);
  }
  const app = await launch(binary, home, { JSC_logGC: '1' });
  const samples = [];
  try {
    await readyWith(app, 0);
    await app.session.execute(INSTALL_OPEN);
    for (const p of paths) {
      await app.session.execute('window.__bench.openAnswer = arguments[0];', [p]);
      await app.session.chord(Keys.Control, 'o');
      await app.session.waitFor('return window.__bench.openAnswer === null && window.__bench.view() !== null', { timeout: 30000 });
    }
    await sleep(SETTLE_MS);
    const start = performance.now();
    const end = start + SESSION_MINUTES * 60000;
    let next = start;
    let round = 0;
    while (performance.now() < end) {
      // Switch through the tab bar (a press selects a tab), whether or not the tab is scrolled into view.
      await app.session.execute(
        `const tabs = document.querySelectorAll('.tab'); const tab = tabs[arguments[0] % tabs.length];
         tab.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }));`,
        [round]
      );
      await typeInto(app, `edit ${round} `);
      await app.session.keys([Keys.Enter]);
      round++;
      if (performance.now() >= next) {
        const m = programMemory(app.pid);
        samples.push({ t: performance.now() - start, host: m.host?.rss ?? null, web: m.web?.rss ?? null, log: app.output().length });
        next += 10000;
      }
    }
    // Each sample takes the heap of the last full collection logged before it.
    const full = liveHeap(app.output());
    for (const s of samples) s.heap = full.findLast(([at]) => at < s.log)?.[1] ?? null;
    const late = samples.filter((s) => s.t >= Math.min(60000, (SESSION_MINUTES * 60000) / 3));
    return {
      rounds: round,
      host: perHour(late, 'host'),
      web: perHour(late, 'web'),
      heap: perHour(late, 'heap'),
      // Without full collections in the fitted span the heap figure says nothing.
      fullCollections: late.length ? full.filter(([at]) => at >= late[0].log).length : 0,
      first: samples[0],
      last: samples.at(-1)
    };
  } finally {
    await stop(app);
  }
}

// ---- the run ----------------------------------------------------------------------

const results = programs.map(() => ({ empty: [], restored: [] }));
try {
  // Restore: empty and restored starts alternate, and the programs alternate.
  for (let i = 0; i <= RESTORE_RUNS; i++) {
    for (let p = 0; p < programs.length; p++) {
      for (const withFile of [false, true]) {
        const r = await restoreRun(programs[p].binary, withFile);
        if (i > 0) results[p][withFile ? 'restored' : 'empty'].push(r);
      }
    }
  }
  // A part that fails is reported and the others still print.
  const part = async (name, fn) => {
    for (let p = 0; p < programs.length; p++) {
      try {
        results[p][name] = await fn(programs[p].binary);
      } catch (err) {
        console.error(`documents: ${name} failed for ${programs[p].name}: ${err.message}`);
        if (running) killTree(running.driver.pid, 'SIGKILL');
        running = null;
      }
    }
  };
  // Open and close: twice per program, the programs alternating; medians below.
  for (let i = 0; i < OPEN_RUNS; i++) {
    await part(`openClose${i}`, openAndClose);
  }
  programs.forEach((_, p) => {
    const runs = [...Array(OPEN_RUNS).keys()].map((i) => results[p][`openClose${i}`]).filter(Boolean);
    if (runs.length === 0) return;
    const med = (k) => median(runs.map((r) => r[k]));
    results[p].openClose = {
      open10: med('open10'),
      open50: med('open50'),
      close: med('close'),
      closedInTime: runs.every((r) => r.closedInTime),
      draftBytes: med('draftBytes'),
      diskMs: med('diskMs'),
      runs: runs.length
    };
  });
  await part('stall', draftStall);
  if (SESSION_MINUTES > 0) await part('session', sessionMemory);
} finally {
  rmSync(dir, { recursive: true, force: true });
}

// ---- figures ----------------------------------------------------------------------

const mid = (rs, f) => median(rs.map(f));
console.log('documents: the real program over WebDriver' + (refBin ? `; this build against the reference ${refBin}` : ''));
console.log('');
console.log(`10 MB JavaScript restored at start (median of ${RESTORE_RUNS} launches each, alternating with empty starts)`);
const restoreRows = [];
programs.forEach((prog, p) => {
  const r = results[p];
  const empty = mid(r.empty, (x) => x.ready);
  const restored = mid(r.restored, (x) => x.ready);
  restoreRows.push([
    prog.name,
    fmtMs(empty),
    fmtMs(restored),
    fmtMs(restored - empty),
    fmtMiB(mid(r.restored, (x) => x.host?.rss) - mid(r.empty, (x) => x.host?.rss)),
    fmtMiB(mid(r.restored, (x) => x.web?.rss) - mid(r.empty, (x) => x.web?.rss)),
    '< +300 ms'
  ]);
});
table(['', 'empty start', 'restored', 'difference', 'host RSS +', 'web RSS +', 'target'], restoreRows);
console.log('  times from process start to the page ready with the text in the editor; memory 1.5 s later, restored minus empty');
console.log('');
console.log(`open and close (median of ${OPEN_RUNS} runs each, alternating; close: the 50 MB tab typed in, so its draft is written)`);
table(
  ['', 'open 10 MB', 'open 50 MB', 'ratio', 'target', 'close window', 'drafts written', 'disk time', 'close - disk'],
  programs.map((prog, p) => {
    const o = results[p].openClose;
    if (!o) return [prog.name, 'failed', '', '', '', '', '', '', ''];
    return [
      prog.name,
      fmtMs(o.open10),
      fmtMs(o.open50),
      ratio(o.open50, o.open10),
      '< 3x',
      `${fmtMs(o.close)}${o.closedInTime ? '' : ' (still running)'}`,
      fmtMiB(o.draftBytes),
      fmtMs(o.diskMs),
      fmtMs(o.close - o.diskMs)
    ];
  })
);
console.log('  close: right after a key in the 50 MB tab; disk time: the same bytes written, synced and moved in the drafts folder');
console.log('  close target: < 1 s + the time to write the drafts, i.e. close - disk < 1 s');
console.log('');
console.log('longest page stall (gap between animation frames, over 3 s)');
table(
  ['', 'idle (baseline)', '20 MB typed in, drafted', 'draft on disk', 'target'],
  programs.map((prog, p) => {
    const s = results[p].stall;
    if (!s) return [prog.name, 'failed', '', '', ''];
    return [prog.name, fmtMs(s.idle.worst), fmtMs(s.drafted.worst), fmtMiB(s.draftWritten), '< 50 ms'];
  })
);
if (SESSION_MINUTES > 0) {
  console.log('');
  console.log(`memory over a scripted session (20 tabs of 200 KB, typing and switching for ${SESSION_MINUTES} min; RSS growth per hour, fitted after the first minute)`);
  table(
    ['', 'host', 'web process', 'page JS heap', 'edits', 'web RSS first / last', 'JS heap first / last'],
    programs.map((prog, p) => {
      const s = results[p].session;
      if (!s) return [prog.name, 'failed', '', '', '', '', ''];
      return [
        prog.name,
        `${fmtMiB(s.host)}/h`,
        `${fmtMiB(s.web)}/h`,
        `${fmtMiB(s.heap)}/h (${s.fullCollections} full GCs)`,
        String(s.rounds),
        `${fmtMiB(s.first?.web)} / ${fmtMiB(s.last?.web)}`,
        `${fmtMiB(s.first?.heap)} / ${fmtMiB(s.last?.heap)}`
      ];
    })
  );
  console.log('  page JS heap: what full collections leave live (undo histories included); the web RSS also holds garbage not yet collected');
  console.log('  a few minutes extrapolated to an hour: read as a direction, not a forecast');
}
