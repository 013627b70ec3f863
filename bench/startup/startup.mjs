// Startup: process start to first paint and to the page being ready, and the
// memory of the whole process tree, for the editor and for a bare web view
// built in the same run. Prints figures; never fails on one.
//
//   node bench/startup/startup.mjs <vostrel binary> <bare web view binary> [launches]
//   BENCH_BEFORE=<another vostrel binary> adds that build as a column of its
//   own, launched in turn with the others (before/after a change).
//
// Each program is started by WebKitWebDriver through launch.sh, which stamps
// the wall clock just before exec. The page's own clocks (timeOrigin, paint
// timing, a MutationObserver on the ready element) are read over WebDriver
// and put against that stamp, so no program carries a switch for this.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDriver } from '../../e2e/lib/webdriver.mjs';
import { median, fmtMs, fmtMiB, ratio, table } from '../lib/figures.mjs';
import { alive, cleanUpOnSignal, killTree, processTree } from '../lib/procs.mjs';

const [appBin, bareBin, runsArg] = process.argv.slice(2);
if (!appBin || !bareBin) {
  console.error('usage: startup.mjs <vostrel binary> <bare web view binary> [launches]');
  process.exit(2);
}
const RUNS = Number(runsArg ?? process.env.BENCH_STARTUP_RUNS ?? 5);
const SETTLE_MS = 1500;
const launcher = new URL('./launch.sh', import.meta.url).pathname;

const programs = {
  app: { name: 'vostrel', binary: appBin, origin: 'vostrel://', readyAt: 'element' },
  ...(process.env.BENCH_BEFORE
    ? { before: { name: 'before', binary: process.env.BENCH_BEFORE, origin: 'vostrel://', readyAt: 'element' } }
    : {}),
  bare: { name: 'bare web view', binary: bareBin, origin: 'bench://', readyAt: 'load' }
};
const keys = Object.keys(programs);
const TARGETS = { 'first paint': '<= 1.10x', 'page ready': '<= 1.10x', 'memory, PSS sum': '<= 1.15x' };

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

// ---- one launch ---------------------------------------------------------------

const PAGE_SCRIPT = `
const [origin, readyAt, done] = arguments;
if (!location.href.startsWith(origin)) { done({ wrongPage: location.href }); return; }
const sel = '.app[data-app-ready="true"]';
const finish = (ready, late) => done({ timeOrigin: performance.timeOrigin, ready, late });
if (readyAt === 'load') {
  const nav = () => performance.getEntriesByType('navigation')[0];
  const check = () => (nav() && nav().loadEventEnd > 0 ? finish(nav().loadEventEnd, false) : setTimeout(check, 5));
  check();
  return;
}
if (document.querySelector(sel)) { finish(performance.now(), true); return; }
const mo = new MutationObserver(() => {
  if (document.querySelector(sel)) { mo.disconnect(); finish(performance.now(), false); }
});
mo.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-app-ready'] });
`;

const PAINT_SCRIPT = `
const e = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint' || p.name === 'first-paint');
return e ? e.startTime : null;
`;

let running = null; // { driver, home } of the launch in progress
cleanUpOnSignal(() => {
  if (!running) return;
  killTree(running.driver.pid, 'SIGKILL');
  rmSync(running.home, { recursive: true, force: true });
});

async function launch(program) {
  const home = mkdtempSync(join(tmpdir(), 'vostrel-bench-'));
  const stamp = join(home, 'launch-stamp');
  const { driver, session } = await startDriver({
    binary: launcher,
    env: { XDG_CONFIG_HOME: home, BENCH_LAUNCH_STAMP: stamp, BENCH_LAUNCH_TARGET: program.binary }
  });
  running = { driver, home };
  let pid = 0;
  try {
    const [pidText, wall] = readFileSync(stamp, 'utf8').trim().split(' ');
    pid = Number(pidText);
    const launchedAt = Number(wall) * 1000;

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

    let paint = null;
    for (let i = 0; i < 100 && paint === null; i++) {
      paint = await session.execute(PAINT_SCRIPT);
      if (paint === null) await sleep(20);
    }

    await sleep(SETTLE_MS);
    const memory = memoryOf(pid);
    return {
      firstPaint: paint === null ? null : page.timeOrigin + paint - launchedAt,
      ready: page.timeOrigin + page.ready - launchedAt,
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
    running = null;
    rmSync(home, { recursive: true, force: true });
  }
}

// ---- the run ------------------------------------------------------------------

for (const p of Object.values(programs)) {
  if (!existsSync(p.binary)) {
    console.error(`startup: missing ${p.binary}`);
    process.exit(2);
  }
}

// One launch each that is not counted: it fills the page cache.
for (const key of keys) await launch(programs[key]);

const results = Object.fromEntries(keys.map((key) => [key, []]));
for (let i = 0; i < RUNS; i++) {
  // Alternating, so a change of machine load touches all alike.
  for (const key of keys) results[key].push(await launch(programs[key]));
}

const pick = (key, f) => results[key].map(f).filter((v) => v !== null && v !== undefined);
const med = (key, f) => median(pick(key, f));

const rows = [
  ['first paint', (r) => r.firstPaint, fmtMs],
  ['page ready', (r) => r.ready, fmtMs],
  ['memory, PSS sum', (r) => r.memory.pss, fmtMiB],
  ['memory, RSS sum', (r) => r.memory.rss, fmtMiB],
  ['memory, private sum', (r) => r.memory.uss, fmtMiB]
];

console.log(`startup: median of ${RUNS} launches each, after one uncounted launch each`);
console.log('  times from process start; memory summed over the program and the WebKit processes it spawns,');
console.log(`  read ${SETTLE_MS} ms after the page is ready`);
const withBefore = 'before' in programs;
table(
  ['', ...keys.map((k) => programs[k].name), 'ratio', ...(withBefore ? ['before ratio'] : []), 'target'],
  rows.map(([label, f, fmt]) => {
    const b = med('bare', f);
    return [
      label,
      ...keys.map((k) => fmt(med(k, f))),
      ratio(med('app', f), b),
      ...(withBefore ? [ratio(med('before', f), b)] : []),
      TARGETS[label] ?? ''
    ];
  })
);
for (const key of keys.filter((k) => k !== 'bare')) {
  const late = results[key].filter((r) => r.readyLate).length;
  if (late) console.log(`  note: ${programs[key].name}: in ${late} of ${RUNS} launches the page was ready before WebDriver attached; those count the attach time (an upper bound)`);
}
// PSS shares pages out among every process that maps them, other programs'
// too; private memory does not depend on what else runs.
console.log('  private = Private_Clean + Private_Dirty: what the program alone holds, whatever else runs');
const medianLaunch = (key) => [...results[key]].sort((a, b) => a.memory.pss - b.memory.pss)[(results[key].length - 1) >> 1];
const procs = (key) => medianLaunch(key).memory.procs.map((p) => `${p.comm} ${fmtMiB(p.pss)}`).join(', ');
keys.forEach((key, i) => console.log(`  ${i === 0 ? 'processes (PSS, median launch):' : '                               '} ${programs[key].name}: ${procs(key)}`));
for (const key of keys) {
  const all = (f) => results[key].map((r) => (f(r) === null ? '-' : Math.round(f(r)))).join(' ');
  console.log(`  ${programs[key].name} per launch: paint ${all((r) => r.firstPaint)} ms; ready ${all((r) => r.ready)} ms`);
}
