// Startup: the timeline from process start to a settled screen, and the
// memory of the whole process tree, for the editor, for a bare web view (a
// trivial page), for a bare CodeMirror 6 page in the same bare window and,
// where one is installed, for a native GTK editor, all in the same run.
// Prints figures; never fails on one.
//
//   node bench/startup/startup.mjs <vostrel binary> <bare web view binary> [launches]
//   BENCH_BEFORE=<another vostrel binary> adds that build as a column of its
//   own, launched in turn with the others (before/after a change).
//   BENCH_STARTUP_PATHS=webdriver,direct (the default) picks the ways in:
//   - webdriver: each web program is started by WebKitWebDriver, and the
//     page's own clocks (timeOrigin, navigation, paint and user timing, a
//     MutationObserver on the ready element) are read over it and put against
//     the launch stamp: the timeline of where the start goes;
//   - direct: every program is started as a user starts it, with nothing
//     attached, and timed at the screen alone.
//   BENCH_COMPOSITING=both adds the program and the bare CM6 page drawn with
//   WebKit's compositing as columns of their own (bench/lib/barepage.mjs).
//
// Each program is started through launch.sh, which stamps the wall clock just
// before exec. The window's map and its pixels are read from the X server
// (bench_window_watch, beside this benchmark's binaries).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDriver } from '../../e2e/lib/webdriver.mjs';
import { barePageEnv, buildBarePage, drawingEnv, drawingModes, drawnName, setBareCase } from '../lib/barepage.mjs';
import { median, fmtMs, fmtMiB, ratio, table } from '../lib/figures.mjs';
import { nativePeers, quietConfigHome } from '../lib/native.mjs';
import { alive, cleanUpOnSignal, killTree, processTree } from '../lib/procs.mjs';
import { repeatedPieces } from '../lib/texts.mjs';

const [appBin, bareBin, runsArg] = process.argv.slice(2);
if (!appBin || !bareBin) {
  console.error('usage: startup.mjs <vostrel binary> <bare web view binary> [launches]');
  process.exit(2);
}
const RUNS = Number(runsArg ?? process.env.BENCH_STARTUP_RUNS ?? 5);
const FILE_RUNS = Number(process.env.BENCH_STARTUP_FILE_RUNS ?? 3);
const SETTLE_MS = 1500;
const launcher = new URL('./launch.sh', import.meta.url).pathname;
const watcher = join(dirname(bareBin), 'bench_window_watch');
const MB = 1024 * 1024;

const work = mkdtempSync(join(tmpdir(), 'vostrel-bench-startup-'));
const bigFile = { name: 'code.js', path: join(work, 'code.js'), javascript: true };
const bigText = repeatedPieces(10 * MB, (n) => `/** Part ${n}: keeps a tally of items. */
export class Tally${n} {
  #items = new Map();
  add(name, by = 1) {
    const next = (this.#items.get(name) ?? 0) + by;
    this.#items.set(name, next);
    return next;
  }
}
`);
writeFileSync(bigFile.path, bigText);
bigFile.line = Math.floor(bigText.split('\n').length / 2);
const pageDir = buildBarePage(join(work, 'page'), [bigFile]);

const modes = drawingModes();
const PATHS = (process.env.BENCH_STARTUP_PATHS ?? 'webdriver,direct').split(',').filter(Boolean);
for (const path of PATHS) {
  if (path !== 'webdriver' && path !== 'direct') {
    console.error(`startup: BENCH_STARTUP_PATHS names webdriver and direct, not ${path}`);
    process.exit(2);
  }
}
// `against`: the bare CM6 page drawn the same way, for the ratios.
const editorIn = (name, binary, mode) => ({
  name: drawnName(name, mode, modes),
  kind: 'web',
  binary,
  origin: 'vostrel://',
  readyAt: 'element',
  editor: true,
  env: drawingEnv(mode, true),
  against: `cm-${mode}`
});
const programs = {
  ...Object.fromEntries(modes.map((mode) => [`app-${mode}`, editorIn('vostrel', appBin, mode)])),
  ...(process.env.BENCH_BEFORE ? Object.fromEntries(modes.map((mode) => [`before-${mode}`, editorIn('before', process.env.BENCH_BEFORE, mode)])) : {}),
  bare: { name: 'bare web view', kind: 'web', binary: bareBin, origin: 'bench://', readyAt: 'load' },
  ...Object.fromEntries(
    modes.map((mode) => [
      `cm-${mode}`,
      { name: drawnName('bare CM6', mode, modes), kind: 'web', binary: bareBin, origin: 'bench://', readyAt: 'mark', env: barePageEnv(pageDir, mode), page: true }
    ])
  ),
  ...Object.fromEntries(nativePeers().map((p) => [p.name, { name: p.name, kind: 'native', binary: p.binary, args: p.args }]))
};
const keys = Object.keys(programs);
const webKeys = keys.filter((k) => programs[k].kind === 'web');
const editorKeys = keys.filter((k) => programs[k].editor);
const appKey = editorKeys[0];
const cmKey = programs[appKey].against;
const TARGETS = { 'first paint': '<= 1.10x', 'page ready': '<= 1.10x', 'screen settled': '<= 1.10x', 'memory, PSS sum': '<= 1.15x' };

// ---- process tree memory ------------------------------------------------------

function rollup(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kb = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  return { pid, comm, pss: kb('Pss') * 1024, rss: kb('Rss') * 1024, uss: (kb('Private_Clean') + kb('Private_Dirty')) * 1024 };
}

function memoryOf(pid) {
  const procs = [];
  for (const p of processTree(pid)) {
    try {
      procs.push(rollup(p));
    } catch {
      /* exited or not ours */
    }
  }
  return {
    procs,
    pss: procs.reduce((s, p) => s + p.pss, 0),
    rss: procs.reduce((s, p) => s + p.rss, 0),
    uss: procs.reduce((s, p) => s + p.uss, 0)
  };
}

/** Wall-clock start (ms) of the web process below `pid`, from /proc (10 ms ticks). */
function webProcessStart(pid) {
  const bootWall = Date.now() - Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 1000;
  for (const p of processTree(pid)) {
    try {
      if (readFileSync(`/proc/${p}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
      return bootWall + ticks * 10;
    } catch {
      /* gone */
    }
  }
  return null;
}

// ---- the screen ---------------------------------------------------------------

/** Starts the X watcher; resolves once it listens. `events` fills as it reports. */
async function watchScreen() {
  const child = spawn(watcher, ['800', '20000'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const events = {};
  const waiters = [];
  const lines = createInterface({ input: child.stdout });
  let listening;
  const started = new Promise((resolve) => (listening = resolve));
  lines.on('line', (line) => {
    const [what, ...rest] = line.split(' ');
    if (what === 'watching') listening();
    else if (what === 'mapped') events.mapped = Number(rest[2]);
    else if (what === 'drawn') events.drawn = Number(rest[0]);
    else if (what === 'settled') events.settled = Number(rest[0]);
    else if (what === 'timeout') events.timeout = true;
    for (const w of waiters.splice(0)) w();
  });
  child.on('exit', () => {
    events.done = true;
    listening();
    for (const w of waiters.splice(0)) w();
  });
  await started;
  return {
    events,
    child,
    async settled(limitMs) {
      const until = Date.now() + limitMs;
      while (!events.done && events.settled === undefined && Date.now() < until) {
        await Promise.race([new Promise((r) => waiters.push(r)), sleep(until - Date.now())]);
      }
      return events;
    }
  };
}

// ---- one launch ---------------------------------------------------------------

const PAGE_SCRIPT = `
const [origin, readyAt, done] = arguments;
if (!location.href.startsWith(origin)) { done({ wrongPage: location.href }); return; }
const sel = '.app[data-app-ready="true"]';
const finish = (ready, late) => done({ timeOrigin: performance.timeOrigin, ready, late });
const nav = () => performance.getEntriesByType('navigation')[0];
if (readyAt === 'load') {
  const check = () => (nav() && nav().loadEventEnd > 0 ? finish(nav().loadEventEnd, false) : setTimeout(check, 5));
  check();
  return;
}
if (readyAt === 'mark') {
  const check = () => {
    const m = performance.getEntriesByName('ready', 'mark')[0];
    m ? finish(m.startTime, false) : setTimeout(check, 5);
  };
  check();
  return;
}
if (document.querySelector(sel)) { finish(performance.now(), true); return; }
const mo = new MutationObserver(() => {
  if (document.querySelector(sel)) { mo.disconnect(); finish(performance.now(), false); }
});
mo.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-app-ready'] });
`;

// The page's own timeline, ms after timeOrigin.
const TIMELINE_SCRIPT = `
const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint') ||
  performance.getEntriesByType('paint').find((p) => p.name === 'first-paint');
const nav = performance.getEntriesByType('navigation')[0];
const mark = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime ?? null;
return {
  paint: e ? e.startTime : null,
  documentIn: nav ? nav.responseEnd : null,
  scriptsIn: mark('scripts in'),
  mount: mark('mount'),
  settingsIn: mark('settings loaded'),
  sessionIn: mark('session restored')
};
`;

let running = null; // { stop, home } of the launch in progress
cleanUpOnSignal(() => {
  running?.stop();
  rmSync(work, { recursive: true, force: true });
});

/** A configuration folder for a start: empty, or with the 10 MB file in its session. */
function configHome(program, withFile) {
  const home = quietConfigHome(work, 'home');
  if (withFile && program.editor) {
    const dir = join(home, 'com.vostrel.app');
    mkdirSync(dir);
    const id = 'startup-bench-tab';
    const tab = { id, filePath: bigFile.path, displayName: bigFile.name, isDirty: false, hasDraft: false, cursorLine: bigFile.line, cursorCol: 1, scrollTop: 0 };
    writeFileSync(join(dir, 'session.json'), JSON.stringify({ version: 1, activeTabId: id, tabs: [tab] }));
  }
  return home;
}

async function launchWeb(program, home, stamp, screen, withFile) {
  if (program.page) setBareCase(pageDir, withFile ? bigFile : null);
  const { driver, session } = await startDriver({
    binary: launcher,
    env: { ...(program.env ?? {}), XDG_CONFIG_HOME: home, BENCH_LAUNCH_STAMP: stamp, BENCH_LAUNCH_TARGET: program.binary }
  });
  let pid = 0;
  running = {
    home,
    stop: () => {
      killTree(driver.pid, 'SIGKILL');
      if (pid) killTree(pid, 'SIGKILL');
    }
  };
  try {
    const [pidText, wall] = readFileSync(stamp, 'utf8').trim().split(' ');
    pid = Number(pidText);
    const launchedAt = Number(wall) * 1000;
    const webStart = webProcessStart(pid);

    let page;
    for (let i = 0; i < 100; i++) {
      try {
        page = await session.executeAsync(PAGE_SCRIPT, [program.origin, program.readyAt]);
      } catch {
        page = null; // the document went away under the script: try again
      }
      if (page && !page.wrongPage) break;
      await sleep(10);
    }
    if (!page || page.wrongPage) throw new Error(`${program.name}: its page never came up`);

    let t = null;
    for (let i = 0; i < 100 && (t === null || t.paint === null); i++) {
      t = await session.execute(TIMELINE_SCRIPT);
      if (t.paint === null) await sleep(20);
    }
    const at = (ms) => (ms === null || ms === undefined ? null : page.timeOrigin + ms - launchedAt);
    const readyWall = page.timeOrigin + page.ready;
    const events = await screen.settled(20000);
    const wait = readyWall + SETTLE_MS - Date.now();
    if (wait > 0) await sleep(wait);
    const memory = memoryOf(pid);
    return {
      timeline: {
        mapped: events.mapped ? events.mapped - launchedAt : null,
        webProcess: webStart ? webStart - launchedAt : null,
        navigation: page.timeOrigin - launchedAt,
        documentIn: at(t.documentIn),
        scriptsIn: at(t.scriptsIn),
        mount: at(t.mount),
        settingsIn: at(t.settingsIn),
        sessionIn: at(t.sessionIn),
        firstPaint: at(t.paint),
        ready: readyWall - launchedAt,
        drawn: events.drawn ? events.drawn - launchedAt : null,
        settled: events.settled ? events.settled - launchedAt : null
      },
      readyLate: page.late,
      memory
    };
  } finally {
    try {
      await session.cmd('DELETE', '');
    } catch {
      /* the window may already be gone */
    }
    for (let i = 0; pid && i < 50 && alive(pid); i++) await sleep(20);
    if (pid && alive(pid)) killTree(pid);
    for (let i = 0; pid && i < 50 && alive(pid); i++) await sleep(20);
    if (pid && alive(pid)) killTree(pid, 'SIGKILL');
    driver.kill();
  }
}

/** Starts the program as a user does, with nothing attached, and times it at the screen alone. */
async function launchDirect(program, home, stamp, screen, withFile) {
  if (program.page) setBareCase(pageDir, withFile ? bigFile : null);
  const args = program.kind === 'native' ? program.args(withFile ? bigFile : null) : [];
  const child = spawn(launcher, args, {
    env: { ...process.env, ...(program.env ?? {}), XDG_CONFIG_HOME: home, BENCH_LAUNCH_STAMP: stamp, BENCH_LAUNCH_TARGET: program.binary },
    stdio: 'ignore'
  });
  const pid = child.pid;
  running = { home, stop: () => killTree(pid, 'SIGKILL') };
  try {
    const events = await screen.settled(20000);
    const launchedAt = Number(readFileSync(stamp, 'utf8').trim().split(' ')[1]) * 1000;
    const since = events.settled ? Date.now() - events.settled : 0;
    if (since < SETTLE_MS) await sleep(SETTLE_MS - since);
    const memory = memoryOf(pid);
    const rel = (t) => (t ? t - launchedAt : null);
    return { timeline: { mapped: rel(events.mapped), drawn: rel(events.drawn), settled: rel(events.settled) }, memory };
  } finally {
    killTree(pid);
    for (let i = 0; i < 50 && alive(pid); i++) await sleep(20);
    if (alive(pid)) killTree(pid, 'SIGKILL');
  }
}

async function launch(program, path, withFile = false) {
  const home = configHome(program, withFile);
  const stamp = join(home, 'launch-stamp');
  const screen = await watchScreen();
  try {
    const viaDriver = path === 'webdriver' && program.kind === 'web';
    return await (viaDriver ? launchWeb : launchDirect)(program, home, stamp, screen, withFile);
  } finally {
    screen.child.kill();
    running = null;
    rmSync(home, { recursive: true, force: true });
  }
}

// ---- the run ------------------------------------------------------------------

for (const p of [appBin, bareBin, watcher, ...Object.values(programs).map((p) => p.binary)]) {
  if (!existsSync(p)) {
    console.error(`startup: missing ${p}`);
    process.exit(2);
  }
}

const results = Object.fromEntries(PATHS.map((path) => [path, Object.fromEntries(keys.map((key) => [key, []]))]));
const fileResults = Object.fromEntries(keys.filter((k) => k !== 'bare').map((key) => [key, []]));
try {
  for (const path of PATHS) {
    // One launch each that is not counted: it fills the page cache.
    for (const key of keys) await launch(programs[key], path);
    for (let i = 0; i < RUNS; i++) {
      // Alternating, so a change of machine load touches all alike.
      for (const key of keys) results[path][key].push(await launch(programs[key], path));
    }
  }
  if (PATHS.includes('webdriver')) {
    // BENCH_STARTUP_FILE_RUNS=0 leaves the start with a file out.
    for (let i = 0; i < FILE_RUNS; i++) {
      for (const key of Object.keys(fileResults)) fileResults[key].push(await launch(programs[key], 'webdriver', true));
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

const med = (set, key, f) => median(set[key].map(f).filter((v) => v !== null && v !== undefined));
const names = (ks) => ks.map((k) => programs[k].name);

/** The figures against the bare web view and the bare CM6 page drawn the same way, and memory's. */
function figures(set, rows) {
  const againstCols = editorKeys.map((k) => [k, 'bare', `${programs[k].name} / bare web view`]).concat(editorKeys.map((k) => [k, programs[k].against, `${programs[k].name} / ${programs[programs[k].against].name}`]));
  table(
    ['', ...names(keys), ...againstCols.map((c) => c[2]), 'target'],
    rows.map(([label, f, fmt]) => [
      label,
      ...keys.map((k) => fmt(med(set, k, f))),
      ...againstCols.map(([k, base]) => ratio(med(set, k, f), med(set, base, f))),
      TARGETS[label] ? `${TARGETS[label]} ${label.startsWith('memory') ? `(${programs[cmKey].name})` : '(bare web view)'}` : ''
    ])
  );
}

function perLaunch(set, fields) {
  for (const key of keys) {
    const all = (f) => set[key].map((r) => (f(r) === null || f(r) === undefined ? '-' : Math.round(f(r)))).join(' ');
    console.log(`  ${programs[key].name} per launch: ${fields.map(([label, f, unit]) => `${label} ${all(f)} ${unit}`).join('; ')}`);
  }
}

function processes(set) {
  const medianLaunch = (key) => [...set[key]].sort((a, b) => a.memory.pss - b.memory.pss)[(set[key].length - 1) >> 1];
  const procs = (key) => medianLaunch(key).memory.procs.map((p) => `${p.comm} ${fmtMiB(p.pss)}`).join(', ');
  keys.forEach((key, i) => console.log(`  ${i === 0 ? 'processes (PSS, median launch):' : '                               '} ${programs[key].name}: ${procs(key)}`));
}

const memoryRows = [
  ['memory, PSS sum', (r) => r.memory.pss, fmtMiB],
  ['memory, RSS sum', (r) => r.memory.rss, fmtMiB],
  ['memory, private sum', (r) => r.memory.uss, fmtMiB]
];

if (PATHS.includes('webdriver')) {
  const set = results.webdriver;
  console.log(`startup over WebDriver: median of ${RUNS} launches each, after one uncounted launch each, interleaved`);
  console.log('  ms from process start (exec); memory summed over the program and the processes it spawns,');
  console.log(`  read ${SETTLE_MS} ms after the page is ready (native: after the screen settled)`);
  const steps = [
    ['window mapped', 'mapped', 'X: the top-level window is mapped'],
    ['web process started', 'webProcess', '/proc: the web process exists (10 ms ticks)'],
    ['navigation start', 'navigation', 'performance.timeOrigin'],
    ['document in', 'documentIn', 'the page\'s HTML has arrived'],
    ['scripts in', 'scriptsIn', 'the page\'s modules are loaded and evaluated (mark "scripts in")'],
    ['mounted', 'mount', 'the frame and the editor view are built (mark "mount")'],
    ['settings in', 'settingsIn', 'mark "settings loaded"'],
    ['session restored', 'sessionIn', 'mark "session restored" (bare CM6: its text fetched)'],
    ['first paint', 'firstPaint', 'first-contentful-paint'],
    ['page ready', 'ready', 'the app\'s ready element; bare page: load or mark "ready"'],
    ['screen: first drawn', 'drawn', 'X: the window is no longer one flat colour'],
    ['screen: settled', 'settled', 'X: its last change before 800 ms of stillness']
  ];
  const timelineRow = (label, field) => [label, ...keys.map((k) => fmtMs(med(set, k, (r) => r.timeline[field])))];
  table(['timeline', ...names(keys)], steps.map(([label, field]) => timelineRow(label, field)));
  console.log('  ' + steps.map(([label, , what]) => `${label}: ${what}`).join('; '));
  console.log('');
  figures(set, [
    ['first paint', (r) => r.timeline.firstPaint, fmtMs],
    ['page ready', (r) => r.timeline.ready, fmtMs],
    ['screen settled', (r) => r.timeline.settled, fmtMs],
    ...memoryRows
  ]);
  for (const key of webKeys.filter((k) => programs[k].editor)) {
    const late = set[key].filter((r) => r.readyLate).length;
    if (late) console.log(`  note: ${programs[key].name}: in ${late} of ${RUNS} launches the page was ready before WebDriver attached; those count the attach time (an upper bound)`);
  }
  // PSS shares pages out among every process that maps them, other programs'
  // too; private memory does not depend on what else runs.
  console.log('  private = Private_Clean + Private_Dirty: what the program alone holds, whatever else runs');
  processes(set);
  perLaunch(set, [
    ['paint', (r) => r.timeline.firstPaint, 'ms'],
    ['settled', (r) => r.timeline.settled, 'ms'],
    ['PSS', (r) => r.memory.pss / MB, 'MiB']
  ]);
  console.log('');
}

if (PATHS.includes('direct')) {
  const set = results.direct;
  console.log(`direct start, timed at the screen with nothing attached: median of ${RUNS} launches each, after one uncounted launch each, interleaved`);
  console.log(`  ms from process start (exec); memory read ${SETTLE_MS} ms after the screen settled`);
  figures(set, [
    ['window mapped', (r) => r.timeline.mapped, fmtMs],
    ['screen: first drawn', (r) => r.timeline.drawn, fmtMs],
    ['screen settled', (r) => r.timeline.settled, fmtMs],
    ...memoryRows
  ]);
  console.log('  screen settled: the last change of the window before 800 ms of stillness, the editor shown and usable');
  processes(set);
  perLaunch(set, [
    ['drawn', (r) => r.timeline.drawn, 'ms'],
    ['settled', (r) => r.timeline.settled, 'ms'],
    ['PSS', (r) => r.memory.pss / MB, 'MiB']
  ]);
  console.log('');
}

if (PATHS.includes('webdriver') && FILE_RUNS > 0) {
  console.log(`start with a 10 MB JavaScript file (vostrel: restored from its session; bare CM6: fetched; ${Object.keys(fileResults).filter((k) => programs[k].kind === 'native').join(', ') || 'no native peer'}: on its command line), median of ${FILE_RUNS}`);
  const fileKeys = Object.keys(fileResults);
  table(
    ['', ...names(fileKeys), `${programs[appKey].name} / ${programs[cmKey].name}`],
    [
      ['page ready', (r) => r.timeline.ready, fmtMs],
      ['screen: first drawn', (r) => r.timeline.drawn, fmtMs],
      ['screen: settled', (r) => r.timeline.settled, fmtMs],
      ['memory, PSS sum', (r) => r.memory.pss, fmtMiB]
    ].map(([label, f, fmt]) => [label, ...fileKeys.map((k) => fmt(med(fileResults, k, f))), ratio(med(fileResults, appKey, f), med(fileResults, cmKey, f))])
  );
}
