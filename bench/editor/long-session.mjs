// Long session: how fast the program's memory grows while a user edits across
// many tabs, against the same program with the same tabs left alone. Prints
// growth per hour for the host and the page's web process; never fails on a
// figure.
//
//   VOSTREL_BIN=<vostrel binary> node bench/editor/long-session.mjs [seconds of editing]
//
// Two copies of the program run side by side, each with its own configuration
// folder and the same 20 files open: one is edited with real key events sent
// over WebDriver (switch tab with Ctrl+Tab, type a line, correct a word, undo
// and redo, move about), the other gets the same number of key events as Shift
// presses, which change nothing. Both are sampled at the same moments, so
// machine load, the clock and WebDriver's own cost hit both alike. Growth per
// hour is the least-squares slope of the samples after a warm-up; the idle
// copy's slope is the baseline, and the difference is what editing costs.
// The undo history is kept by design (at most about 120 steps a tab): the
// page's own count is printed beside the figures.
//
// BENCH_BEFORE=<another build> edits a third copy, of that build, at the same
// time with the same script: before and after a change in one run.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { App } from '../../e2e/lib/app.mjs';
import { Keys } from '../../e2e/lib/webdriver.mjs';
import { fmtMiB, table } from '../lib/figures.mjs';
import { alive, cleanUpOnSignal, killTree, processTree } from '../lib/procs.mjs';

const EDIT_SECONDS = Number(process.argv[2] ?? process.env.BENCH_SESSION_SECONDS ?? 240);
const WARMUP_SECONDS = Number(process.env.BENCH_SESSION_WARMUP ?? 45);
const TABS = 20;
const FILE_BYTES = Number(process.env.BENCH_SESSION_KB ?? 40) * 1024;
const SAMPLE_MS = 3000;
const FLOOR_WINDOW_MS = 30000;

// ---- files ----------------------------------------------------------------------

function jsFile(n, bytes) {
  let out = '';
  for (let i = 0; out.length < bytes; i++) {
    out += `export function part${n}_${i}(items, limit = ${100 + i}) {\n  const seen = new Map();\n  for (const item of items) {\n    if (seen.size >= limit) break;\n    seen.set(item.key ?? 'k${i}', (seen.get(item.key) ?? 0) + 1);\n  }\n  return [...seen.entries()].map(([k, v]) => \`\${k}=\${v}\`).join(', ');\n}\n\n`;
  }
  return out;
}

function textFile(n, bytes) {
  const words = 'alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau'.split(' ');
  let out = '';
  for (let i = 0; out.length < bytes; i++) {
    let line = `${n}.${i}`;
    for (let w = 0; w < 8 + (i % 7); w++) line += ' ' + words[(i * 7 + w * 3 + n) % words.length];
    out += line + '\n';
  }
  return out;
}

function markdownFile(n, bytes) {
  let out = `# Notes ${n}\n\n`;
  for (let i = 0; out.length < bytes; i++) {
    out += `## Section ${i}\n\n- item **${i}** with \`code\` and [a link](https://example.invalid/${i})\n- another item\n\n> a quote ${i}\n\n`;
  }
  return out;
}

const dir = mkdtempSync(join(tmpdir(), 'vostrel-bench-session-'));
const paths = [];
for (let n = 0; n < TABS; n++) {
  const kind = n % 4;
  const [ext, make] = kind === 0 || kind === 1 ? ['js', jsFile] : kind === 2 ? ['md', markdownFile] : ['txt', textFile];
  const path = join(dir, `file-${String(n).padStart(2, '0')}.${ext}`);
  writeFileSync(path, make(n, FILE_BYTES));
  paths.push(path);
}

// ---- processes ------------------------------------------------------------------

function smaps(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
    return { pss: kb('Pss') * 1024, rss: kb('Rss') * 1024, private: (kb('Private_Clean') + kb('Private_Dirty')) * 1024 };
  } catch {
    return { pss: NaN, rss: NaN, private: NaN };
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

/** The program's own process and its web process, below the driver. */
function programProcesses(app) {
  const tree = processTree(app.driver.pid).slice(1);
  // the program under whatever file name it was built or copied to
  const host = tree.find((p) => !comm(p).startsWith('WebKit'));
  const web = tree.find((p) => comm(p).startsWith('WebKitWebProces'));
  if (!host || !web) throw new Error(`program processes not found: ${tree.map((p) => `${p} ${comm(p)}`).join(', ')}`);
  return { host, web };
}

// ---- page side ------------------------------------------------------------------

const INSTALL = `
const original = window.__vostrelIpc;
const B = (window.__bench = { openAnswer: null });
window.__vostrelIpc = (cmd, args) => {
  if (cmd === 'plugin:dialog|open' && B.openAnswer) {
    const answer = B.openAnswer;
    B.openAnswer = null;
    return Promise.resolve(answer);
  }
  return original(cmd, args);
};
B.view = () => {
  const content = document.querySelector('.cm-content');
  const tile = content && (content.cmTile || content.cmView);
  return tile ? (tile.root ? tile.root.view : tile.rootView.view) : null;
};
return !!B.view();
`;

async function openAll(app) {
  await app.session.execute('window.__bench.openAnswer = arguments[0];', [paths]);
  await app.session.chord(Keys.Control, 'o');
  await app.session.waitFor(`return document.querySelectorAll('.tabbar .tab').length === ${TABS};`, { timeout: 30000 });
}

/** One round: every tab once, with a few edits in each; returns the keys sent. */
async function editRound(app, round, end) {
  let sent = 0;
  const actions = [];
  const key = (k) => actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
  const chord = (...ks) => {
    for (const k of ks) actions.push({ type: 'keyDown', value: k });
    for (const k of [...ks].reverse()) actions.push({ type: 'keyUp', value: k });
  };
  for (let t = 0; t < TABS && Date.now() < end; t++) {
    actions.length = 0;
    chord(Keys.Control, Keys.Tab);
    for (const c of `let r${round}t${t} = ${round * TABS + t};`) key(c);
    key(Keys.Enter);
    for (const c of 'word') key(c);
    for (let i = 0; i < 4; i++) key(Keys.Backspace);
    chord(Keys.Control, 'z');
    chord(Keys.Control, Keys.Shift, 'z');
    key(Keys.ArrowUp);
    key(Keys.ArrowDown);
    await sendKeys(app, actions);
    sent += actions.length / 2;
  }
  return sent;
}

async function sendKeys(app, actions) {
  await app.session.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
  await app.session.cmd('DELETE', '/actions');
}

/**
 * The idle copy's keys: Shift presses, which change nothing, as many as the
 * edited copy has sent so far. WebDriver keeps its own record of simulated
 * input inside the program's process (about 300 bytes a key that are never
 * given back); the idle copy pays it too, so it cancels out of the difference.
 */
async function idleKeys(app, owed) {
  const n = Math.min(owed, 40);
  const actions = [];
  for (let i = 0; i < n; i++) actions.push({ type: 'keyDown', value: Keys.Shift }, { type: 'keyUp', value: Keys.Shift });
  await sendKeys(app, actions);
  return n;
}

// ---- the run ---------------------------------------------------------------------

const before = process.env.BENCH_BEFORE || null;
const copies = [
  { key: 'edited', label: 'editing', binary: process.env.VOSTREL_BIN, edit: true },
  ...(before ? [{ key: 'before', label: 'editing, before', binary: before, edit: true }] : []),
  { key: 'idle', label: 'idle', binary: process.env.VOSTREL_BIN, edit: false }
];

cleanUpOnSignal(() => {
  for (const c of copies) {
    if (!c.app) continue;
    killTree(c.app.driver.pid, 'SIGKILL');
    rmSync(c.app.configHome, { recursive: true, force: true });
  }
  rmSync(dir, { recursive: true, force: true });
});

async function startWithTabs(binary) {
  const app = await App.start({ program: binary });
  await app.session.cmd('POST', '/timeouts', { script: 60000 });
  if (!(await app.session.execute(INSTALL))) throw new Error('no editor view in the page');
  await openAll(app);
  return app;
}

async function closeApp(app) {
  const started = processTree(app.driver.pid).slice(1);
  await app.close();
  for (const pid of started) if (alive(pid)) killTree(pid);
}

function slopePerHour(samples, key) {
  const pts = samples.filter((s) => Number.isFinite(s[key]));
  const n = pts.length;
  if (n < 3) return NaN;
  const mt = pts.reduce((a, s) => a + s.t, 0) / n;
  const mv = pts.reduce((a, s) => a + s[key], 0) / n;
  let num = 0;
  let den = 0;
  for (const s of pts) {
    num += (s.t - mt) * (s[key] - mv);
    den += (s.t - mt) ** 2;
  }
  return den > 0 ? (num / den) * 3600 * 1000 : NaN;
}

/**
 * The page's memory saws up and down with garbage collection. The lowest
 * sample of each window is what survives a collection, and the slope of those
 * floors is what stays: the figure printed first.
 */
function floorSlopePerHour(samples, key, windowMs = FLOOR_WINDOW_MS) {
  const floors = new Map();
  const t0 = samples[0]?.t ?? 0;
  for (const s of samples) {
    if (!Number.isFinite(s[key])) continue;
    const w = Math.floor((s.t - t0) / windowMs);
    const cur = floors.get(w);
    if (!cur || s[key] < cur[key]) floors.set(w, s);
  }
  return slopePerHour([...floors.values()], key);
}

const perHour = (bytes) => (Number.isFinite(bytes) ? `${bytes >= 0 ? '+' : ''}${fmtMiB(bytes)}/h` : 'n/a');

function sample(t0) {
  const row = { t: Date.now() - t0 };
  for (const c of copies) {
    for (const [proc, pid] of Object.entries(c.procs)) {
      const m = smaps(pid);
      for (const k of ['pss', 'rss', 'private']) row[`${c.key}.${proc}.${k}`] = m[k];
    }
  }
  return row;
}

let status = 0;
try {
  const apps = await Promise.all(copies.map((c) => startWithTabs(c.binary)));
  copies.forEach((c, i) => {
    c.app = apps[i];
    c.procs = programProcesses(c.app);
    c.keys = 0;
    c.rounds = 0;
  });
  const t0 = Date.now();
  const warmEnd = t0 + WARMUP_SECONDS * 1000;
  const end = warmEnd + EDIT_SECONDS * 1000;
  const first = sample(t0);
  const samples = [];
  const sampler = setInterval(() => {
    if (Date.now() >= warmEnd) samples.push(sample(t0));
  }, SAMPLE_MS);
  await Promise.all(
    copies.map(async (c) => {
      const pace = copies[0];
      while (Date.now() < end) {
        if (c.warmKeys === undefined && Date.now() >= warmEnd) c.warmKeys = c.keys;
        if (c.edit) c.keys += await editRound(c.app, c.rounds++, end);
        else if (pace.keys > c.keys) c.keys += await idleKeys(c.app, pace.keys - c.keys);
        else await sleep(100);
      }
    })
  );
  clearInterval(sampler);
  // Let the last drafts and session writes land, then one more sample.
  await sleep(2000);
  const last = sample(t0);
  samples.push(last);
  const minutes = (last.t - (samples[0]?.t ?? 0)) / 60000;
  const editors = copies.filter((c) => c.edit);

  console.log(`long session: ${TABS} tabs of ${FILE_BYTES / 1024} KB (js, md, txt); each round types in every tab once (Ctrl+Tab, a line, a word, Backspace, undo, redo)`);
  for (const c of editors) {
    const undo = await c.app.session
      .execute(
        `const h = window.__bench.view().state.values.find((x) => x && Array.isArray(x.done) && Array.isArray(x.undone));
         return h ? h.done.length : null;`
      )
      .catch(() => null);
    console.log(
      `  ${c.label}: ${c.rounds} rounds, ${Math.round((c.keys - (c.warmKeys ?? 0)) / minutes)} keys a minute; undo steps kept in the active tab at the end: ${undo ?? 'n/a'}`
    );
  }
  const idleCopy = copies.find((c) => c.key === 'idle');
  console.log(`  idle: the same tabs, sent ${Math.round((idleCopy.keys - (idleCopy.warmKeys ?? 0)) / minutes)} Shift presses a minute (keys that change nothing)`);
  console.log(`  least-squares slopes from ${samples.length} samples in ${minutes.toFixed(1)} min after a ${WARMUP_SECONDS} s warm-up; every copy has the same tabs open`);
  const header = ['growth per hour', ...editors.map((c) => c.label), 'idle', ...editors.map((c) => `${c.label} - idle`)];
  const rows = [];
  const plain = [];
  for (const proc of ['host', 'web']) {
    const name = proc === 'host' ? 'host (vostrel)' : 'page (web process)';
    for (const m of ['pss', 'rss', 'private']) {
      const slope = (c, f = floorSlopePerHour) => f(samples, `${c.key}.${proc}.${m}`);
      const idleSlope = slope(idleCopy);
      rows.push([
        `${name} ${m === 'private' ? 'private' : m.toUpperCase()}`,
        ...editors.map((c) => perHour(slope(c))),
        perHour(idleSlope),
        ...editors.map((c) => perHour(slope(c) - idleSlope))
      ]);
      if (m === 'private') {
        const idleAll = slope(idleCopy, slopePerHour);
        plain.push(`${name} ${editors.map((c) => `${c.label} ${perHour(slope(c, slopePerHour) - idleAll)}`).join(', ')}`);
      }
    }
  }
  table(header, rows);
  // Copies type at different speeds under load: the page's growth per key compares them.
  const perKey = editors.map((c) => {
    const keysPerHour = ((c.keys - (c.warmKeys ?? 0)) / minutes) * 60;
    const grow = floorSlopePerHour(samples, `${c.key}.web.private`) - floorSlopePerHour(samples, 'idle.web.private');
    return `${c.label} ${Number.isFinite(grow) && keysPerHour > 0 ? ((grow / keysPerHour) / 1024).toFixed(1) : 'n/a'} KiB`;
  });
  console.log(`  page private minus idle, per key sent: ${perKey.join(', ')}`);
  console.log(`  slopes of the lowest sample of every ${FLOOR_WINDOW_MS / 1000} s (what survives garbage collection);`);
  console.log(`  over every sample instead, private minus idle: ${plain.join('; ')}`);
  const span = (c, proc) => `${fmtMiB(first[`${c.key}.${proc}.pss`])} -> ${fmtMiB(last[`${c.key}.${proc}.pss`])}`;
  for (const c of copies) console.log(`  ${c.label}, PSS from start to end: host ${span(c, 'host')}, page ${span(c, 'web')}`);
  console.log('  private = Private_Clean + Private_Dirty: what the process alone holds, whatever else runs');
  if (process.env.BENCH_SESSION_SAMPLES) writeFileSync(process.env.BENCH_SESSION_SAMPLES, JSON.stringify(samples));
} catch (err) {
  console.error(`long session: could not run: ${err?.stack ?? err}`);
  status = 1;
} finally {
  for (const c of copies) if (c.app) await closeApp(c.app).catch(() => {});
  rmSync(dir, { recursive: true, force: true });
}
process.exit(status);
