// Idle: the CPU the whole program uses while nobody touches it, with a 30 KB
// source file open and the editor focused (its caret blinking), next to a
// bare WebKitGTK window idling in the same run. Prints figures; never fails on
// one.
//
//   node bench/idle/idle.mjs <vostrel binary> <bare web view binary> [seconds]
//   BENCH_BEFORE=<another vostrel binary> adds that build as a third column,
//   measured interleaved with the others (before/after a change).
//
// CPU time is read from /proc/<pid>/stat (utime + stime) of the program and
// every process below it (WebKit's web and network processes), over a window
// of quiet after the page has settled. WebKitWebDriver itself is not counted.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startDriver } from '../../e2e/lib/webdriver.mjs';
import { median, table } from '../lib/figures.mjs';
import { cleanUpOnSignal, killTree, processTree } from '../lib/procs.mjs';

const [appBin, bareBin, secondsArg] = process.argv.slice(2);
if (!appBin || !bareBin) {
  console.error('usage: idle.mjs <vostrel binary> <bare web view binary> [seconds]');
  process.exit(2);
}
const WINDOW_S = Number(secondsArg ?? process.env.BENCH_IDLE_SECONDS ?? 8);
const ROUNDS = Number(process.env.BENCH_IDLE_ROUNDS ?? 3);
const SETTLE_MS = 2000;
const TARGET = 5; // % of one core
const RESTED_TARGET = 1; // once the caret has stopped blinking
const TICKS_PER_S = 100; // USER_HZ on Linux

const programs = [
  { key: 'app', name: 'vostrel', binary: appBin, editor: true },
  ...(process.env.BENCH_BEFORE ? [{ key: 'before', name: 'before', binary: process.env.BENCH_BEFORE, editor: true }] : []),
  { key: 'bare', name: 'bare web view', binary: bareBin, editor: false }
];

// ---- the file the editor shows ----------------------------------------------

function sourceText(bytes) {
  const parts = [];
  let size = 0;
  for (let n = 0; size < bytes; n++) {
    const part = `// Counter ${n}: keeps a tally per name and formats it.
export class Counter${n} {
  #counts = new Map();
  constructor(limit = ${100 + n}) {
    this.limit = limit;
  }
  add(name, by = 1) {
    const next = Math.min(this.limit, (this.#counts.get(name) ?? 0) + by);
    this.#counts.set(name, next);
    return next;
  }
  describe() {
    return [...this.#counts].map(([k, v]) => \`\${k}: \${v}\`).join(', ');
  }
}
`;
    parts.push(part);
    size += part.length;
  }
  return parts.join('\n').slice(0, bytes);
}

/** A configuration folder whose session restores one tab: the source file. */
function prepareHome() {
  const home = mkdtempSync(join(tmpdir(), 'vostrel-bench-idle-'));
  const file = join(home, 'counter.js');
  writeFileSync(file, sourceText(30 * 1024));
  const dir = join(home, 'com.vostrel.app');
  mkdirSync(dir, { recursive: true });
  const id = 'idle-bench-tab';
  const session = {
    version: 1,
    activeTabId: id,
    tabs: [{ id, filePath: file, displayName: 'counter.js', isDirty: false, hasDraft: false, cursorLine: 40, cursorCol: 3, scrollTop: 0 }]
  };
  writeFileSync(join(dir, 'session.json'), JSON.stringify(session, null, 2));
  return home;
}

// ---- CPU time -----------------------------------------------------------------

function ticks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return { comm, ticks: Number(f[11]) + Number(f[12]) };
}

function sample(rootPid) {
  const out = new Map();
  for (const pid of processTree(rootPid)) {
    if (pid === rootPid) continue; // WebKitWebDriver
    try {
      out.set(pid, ticks(pid));
    } catch {
      /* gone */
    }
  }
  return out;
}

/** % of one core per process name and in all, over `seconds` of quiet. */
async function cpuOver(rootPid, seconds) {
  const a = sample(rootPid);
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const b = sample(rootPid);
  const elapsed = (performance.now() - t0) / 1000;
  const per = {};
  let total = 0;
  for (const [pid, end] of b) {
    const start = a.get(pid)?.ticks ?? 0;
    const pct = ((end.ticks - start) / TICKS_PER_S / elapsed) * 100;
    per[end.comm] = (per[end.comm] ?? 0) + pct;
    total += pct;
  }
  return { total, per };
}

// ---- one program --------------------------------------------------------------

const FOCUS_STATE = `
const el = document.activeElement;
return { page: document.hasFocus(), editor: !!(el && el.closest && el.closest('.cm-editor')) };
`;

let running = null;
cleanUpOnSignal(() => {
  if (!running) return;
  killTree(running.driver.pid, 'SIGKILL');
  rmSync(running.home, { recursive: true, force: true });
});

async function measure(program) {
  const home = prepareHome();
  const { driver, session } = await startDriver({ binary: program.binary, env: { XDG_CONFIG_HOME: home } });
  running = { driver, home };
  try {
    let focus = null;
    let clicked = performance.now();
    if (program.editor) {
      await session.waitFor("return document.querySelector('[data-app-ready=\"true\"]') !== null", { timeout: 30000 });
      await session.waitFor("return (document.querySelector('.cm-content')?.textContent.length ?? 0) > 200", { timeout: 30000 });
      // A real click puts the caret in the text, as a user would.
      await session.click(await session.find('.cm-content'));
      clicked = performance.now();
      focus = await session.execute(FOCUS_STATE);
    } else {
      await session.waitFor("return document.readyState === 'complete'", { timeout: 30000 });
    }
    await sleep(SETTLE_MS);
    const focused = await cpuOver(driver.pid, WINDOW_S);
    // GTK's blink timeout (the desktop's, 10 s unless set otherwise), counted from the click
    const timeoutS = program.editor ? await session.execute('return window.__vostrelCaretBlink?.timeoutS ?? 10') : 10;
    await sleep(Math.max(0, clicked + timeoutS * 1000 + SETTLE_MS - performance.now()));
    const rested = await cpuOver(driver.pid, WINDOW_S);
    let unfocused = null;
    if (program.editor) {
      await session.execute('document.activeElement?.blur(); return true;');
      await sleep(500);
      unfocused = await cpuOver(driver.pid, Math.max(2, WINDOW_S / 2));
    }
    return { focused, rested, unfocused, focus };
  } finally {
    try {
      await session.cmd('DELETE', '');
    } catch {
      /* gone already */
    }
    await sleep(200);
    killTree(driver.pid);
    await sleep(100);
    killTree(driver.pid, 'SIGKILL');
    running = null;
    rmSync(home, { recursive: true, force: true });
  }
}

// ---- the run ------------------------------------------------------------------

const results = Object.fromEntries(programs.map((p) => [p.key, []]));
for (let round = 0; round < ROUNDS; round++) {
  // Interleaved, so a change of machine load touches every program alike.
  for (const p of programs) results[p.key].push(await measure(p));
}

const fmtPct = (v) => (Number.isFinite(v) ? `${v.toFixed(1)} %` : 'n/a');
console.log(`idle: CPU over ${WINDOW_S} s of quiet, % of one core, program and its WebKit processes; median of ${ROUNDS} rounds`);
console.log(`  a 30 KB source file restored and shown, a click in the text (caret blinking), ${SETTLE_MS} ms to settle`);
table(
  ['', ...programs.map((p) => p.name), 'target'],
  [
    ['editor focused', ...programs.map((p) => fmtPct(median(results[p.key].map((r) => r.focused.total)))), `< ${TARGET} %`],
    ['editor focused, after the blink timeout', ...programs.map((p) => fmtPct(median(results[p.key].map((r) => r.rested.total)))), `< ${RESTED_TARGET} %`],
    [
      'editor blurred (window still active)',
      ...programs.map((p) => (p.editor ? fmtPct(median(results[p.key].map((r) => r.unfocused.total))) : '')),
      ''
    ]
  ]
);
for (const p of programs) {
  const last = results[p.key][results[p.key].length - 1];
  const per = Object.entries(last.focused.per)
    .map(([name, v]) => `${name} ${fmtPct(v)}`)
    .join(', ');
  const rounds = results[p.key].map((r) => r.focused.total.toFixed(1)).join(' ');
  console.log(`  ${p.name}: focused per round ${rounds} %; by process (last round): ${per}`);
  console.log(`  ${p.name}: after the blink timeout per round ${results[p.key].map((r) => r.rested.total.toFixed(1)).join(' ')} %`);
  const lost = results[p.key].filter((r) => r.focus && !(r.focus.page && r.focus.editor)).length;
  if (lost) console.log(`  note: ${p.name}: in ${lost} rounds the editor did not hold the focus when measured`);
}
