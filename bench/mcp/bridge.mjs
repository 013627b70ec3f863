// Bridge round trip through the real page: an MCP tools/call travels from
// the server to the page's editor and back. Measures get_cursor on a small
// document (p50, p99) with a native keep-alive client (bench_mcp --call), so
// no client library's work is counted, and get_active_document on a 1 MB
// document over a raw keep-alive HTTP client that parses each answer. Then
// the time until the last of 600 calls sent at once is answered, each on a
// connection of its own (bench_mcp --crowd), beside the same 600 one after
// another on one connection and 600 that need no page.
//   VOSTREL_BIN=build/vostrel node bench/mcp/bridge.mjs [calls]
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Worker } from 'node:worker_threads';

import { App, binary, tempConfigHome } from '../../e2e/lib/app.mjs';
import { Keys, freePort } from '../../e2e/lib/webdriver.mjs';
import { barePageEnv } from '../lib/barepage.mjs';
import { median, percentile, ratio, table } from '../lib/figures.mjs';
import { TOKEN, callTool as call, newAgent, rpc } from './rpc.mjs';

const calls = Number(process.argv[2] ?? 3000);
const KEYS_PER_BLOCK = 25;
const BLOCKS = 6; // quiet and hammered blocks alternate, so load on the machine hits both alike
const HAMMERS = 4; // keep-alive clients calling get_active_document back to back

const agent = newAgent();
const callTool = (port, name, args) => call(port, name, args, agent);

const benchDir = join(dirname(binary), 'bench');

// `n` calls of a tool without arguments, timed by the native client.
function nativeCalls(port, name, n) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, BENCH_MCP_TOKEN: TOKEN };
    execFile(join(benchDir, 'bench_mcp'), ['--call', String(port), name, String(n)], { env, timeout: 120000 }, (err, stdout, stderr) => {
      if (err) return reject(new Error(`bench_mcp --call ${name}: ${stderr || err.message}`));
      const line = stdout.split('\n').find((l) => l.startsWith(`calls ${name} `));
      if (!line) return reject(new Error('bench_mcp printed no calls'));
      resolve(line.split(' ').slice(2).map(Number));
    });
  });
}

const CROWD = 600;

// `n` clients at once, one call each, by the native client: the ms until the
// last and the middle answer, and what the calls got.
function nativeCrowd(port, name, n) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, BENCH_MCP_TOKEN: TOKEN };
    execFile(join(benchDir, 'bench_mcp'), ['--crowd', String(port), name, String(n)], { env, timeout: 300000 }, (err, stdout, stderr) => {
      const line = stdout.split('\n').find((l) => l.startsWith(`crowd ${name} `));
      if (!line) return reject(new Error(`bench_mcp --crowd ${name}: ${stderr || err?.message}`));
      const [last, half, answered, busy, failed, lost] = line.split(' ').slice(2).map(Number);
      resolve({ last, half, answered, busy, failed, lost });
    });
  });
}

// Crowds of get_cursor and of get_editor_info (answered without the page),
// and the same number of get_cursor calls one after another on one
// connection, in alternating blocks.
async function measureCrowds(port, blocks = 3) {
  const runs = { crowd: [], noPage: [], oneByOne: [] };
  for (let b = 0; b < blocks; b++) {
    runs.crowd.push(await nativeCrowd(port, 'get_cursor', CROWD));
    runs.noPage.push(await nativeCrowd(port, 'get_editor_info', CROWD));
    runs.oneByOne.push((await nativeCalls(port, 'get_cursor', CROWD)).reduce((a, b) => a + b, 0));
  }
  return runs;
}

async function measure(port, name, n) {
  for (let i = 0; i < 20; i++) await callTool(port, name); // warm-up
  const times = [];
  for (let i = 0; i < n; i++) {
    const t0 = process.hrtime.bigint();
    await callTool(port, name);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return times;
}

const bareWebview = join(benchDir, 'bench_bare_webview');

// The web view's own round trip from the host into the page and back, as the
// bridge makes it, timed in a bare window (bench_bare_webview) in this run.
function bareRoundTrips(n) {
  const env = { ...process.env, ...barePageEnv(''), BENCH_ROUND_TRIPS: String(n + 20) };
  delete env.BENCH_PAGE_DIR;
  return new Promise((resolve, reject) => {
    execFile(bareWebview, [], { env, timeout: 60000 }, (err, stdout) => {
      if (err) return reject(err);
      const line = stdout.split('\n').find((l) => l.startsWith('round-trips'));
      if (!line) return reject(new Error('bench_bare_webview printed no round trips'));
      resolve(line.split(' ').slice(21).map(Number)); // the first 20 warm up
    });
  });
}

// Tools in alternating blocks, so load on the machine hits each alike; with
// `bare`, the bare web view's round trips take a block of their own each time.
async function measureInterleaved(port, names, n, bare, blocks = 6) {
  const times = Object.fromEntries([...names, 'bare'].map((name) => [name, []]));
  for (let b = 0; b < blocks; b++) {
    for (const name of names) times[name].push(...(await nativeCalls(port, name, Math.ceil(n / blocks))));
    if (bare) times.bare.push(...(await bareRoundTrips(Math.ceil(n / blocks))));
  }
  return times;
}

// Each key is stamped by a capturing keydown listener; the first change of the
// editor's DOM after it ends the key's work on the page.
const KEY_PROBE = `
const B = (window.__keys = window.__keys || { recs: [] });
if (!B.installed) {
  B.installed = true;
  window.addEventListener('keydown', () => B.recs.push({ at: performance.now() }), true);
  new MutationObserver(() => {
    const rec = B.recs[B.recs.length - 1];
    if (rec && rec.done === undefined) rec.done = performance.now();
  }).observe(document.querySelector('.cm-content'), { childList: true, subtree: true, characterData: true });
}
return B.recs.length;
`;

// Types one key and waits until the editor shows it. Answers the wall time
// from sending the key to seeing its change (what the user waits for: the
// host's main thread delivers the key, the page handles it) and the page's
// own keydown-to-DOM time.
async function typeOne(app, key, n) {
  const t0 = process.hrtime.bigint();
  await app.session.keys([key]);
  const page = await app.session.executeAsync(
    `const [n, done] = arguments; const B = window.__keys;
     const wait = () => (B.recs.length >= n && B.recs[n - 1].done !== undefined ? done(B.recs[n - 1].done - B.recs[n - 1].at) : setTimeout(wait, 1));
     wait();`,
    [n]
  );
  return { wall: Number(process.hrtime.bigint() - t0) / 1e6, page };
}

async function typingUnderLoad(port) {
  await app.session.click(await app.session.find('.cm-content'));
  await app.session.chord(Keys.Control, '\uE010'); // Ctrl+End
  let n = await app.session.execute(KEY_PROBE);
  const quiet = { wall: [], page: [] };
  const loaded = { wall: [], page: [] };
  const hammer = { ok: 0, busy: 0, other: 0, seconds: 0 };
  for (let b = 0; b < 2 * BLOCKS; b++) {
    const underLoad = b % 2 === 1;
    const started = process.hrtime.bigint();
    // The readers run in a worker thread: their parsing stays off the thread that times the keys.
    const readers = underLoad ? new Worker(new URL('./readers.mjs', import.meta.url), { workerData: { port, clients: HAMMERS } }) : null;
    const counted = readers
      ? new Promise((resolve, reject) => {
          readers.on('message', (m) => typeof m === 'object' && resolve(m));
          readers.on('error', reject);
        })
      : null;
    if (readers) await new Promise((resolve) => readers.once('message', resolve)); // 'started'
    if (underLoad) await sleep(300); // the clients are at full pace
    for (let k = 0; k < KEYS_PER_BLOCK; k++) {
      const t = await typeOne(app, 'x', ++n);
      (underLoad ? loaded : quiet).wall.push(t.wall);
      (underLoad ? loaded : quiet).page.push(t.page);
      await sleep(Math.random() * 17); // keys land at random points of the frame clock
    }
    if (readers) {
      readers.postMessage('stop');
      const counts = await counted;
      for (const k of ['ok', 'busy', 'other']) hammer[k] += counts[k];
      hammer.seconds += Number(process.hrtime.bigint() - started) / 1e9;
      await readers.terminate();
    }
    await sleep(1000); // drafts of the typed text are written before the next block
  }
  return { quiet, loaded, hammer };
}

const configHome = tempConfigHome();
const port = await freePort();
mkdirSync(join(configHome, 'com.vostrel.app'), { recursive: true });
writeFileSync(
  join(configHome, 'com.vostrel.app', 'mcp.json'),
  JSON.stringify({ port, token: TOKEN, workspace: null, accessMode: 'readWrite', autoStart: true })
);

const app = await App.start({ configHome });
try {
  for (let i = 0; i < 100; i++) {
    try {
      await rpc(port, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } }, agent);
      break;
    } catch {
      await sleep(100);
    }
  }
  await callTool(port, 'set_document_content', { text: 'let x = 1;\n' });
  // get_editor_info is answered by the server alone: the client's and the
  // server's share of a call, without the page.
  const withBare = existsSync(bareWebview);
  if (!existsSync(join(benchDir, 'bench_mcp'))) throw new Error(`${join(benchDir, 'bench_mcp')} is missing; cmake --build <build> --target benchmarks`);
  const {
    get_cursor: small,
    get_editor_info: serverOnly,
    bare
  } = await measureInterleaved(port, ['get_cursor', 'get_editor_info'], calls, withBare);

  const crowds = await measureCrowds(port);

  const line = 'const value = computeSomething(alpha, beta, gamma); // filler\n';
  await callTool(port, 'set_document_content', { text: line.repeat(Math.ceil((1 << 20) / line.length)) });
  const large = await measure(port, 'get_active_document', 60);

  const typing = await typingUnderLoad(port);

  console.log(`Bridge round trip through the page (loopback, one keep-alive client, ${calls} calls of each small case, native client)`);
  const row = (label, t) => [label, t.length, percentile(t, 50).toFixed(2), percentile(t, 99).toFixed(2)];
  table(['tool', 'calls', 'p50 ms', 'p99 ms'], [
    row('get_editor_info, no page', serverOnly),
    ...(withBare ? [row('bare web view, host to page and back', bare)] : []),
    row('get_cursor, small document', small),
    row('get_active_document, 1 MB', large)
  ]);
  const p99 = percentile(small, 99);
  console.log(`\nTarget: get_cursor p99 at most 5 ms: ${p99.toFixed(2)} ms (${p99 <= 5 ? 'met' : 'not met'})`);
  if (!withBare) console.log(`  (no bare web view round trips: ${bareWebview} is missing; cmake --build <build> --target benchmarks)`);

  console.log(`\n${CROWD} calls sent at once, each on a connection of its own (native client; the server's cap is 128 connections; median of ${crowds.crowd.length} blocks)`);
  const sum = (runs, key) => runs.reduce((a, r) => a + r[key], 0);
  const crowdRow = (label, runs) => [
    label,
    median(runs.map((r) => r.last)).toFixed(0),
    median(runs.map((r) => r.half)).toFixed(0),
    `${sum(runs, 'answered')}/${runs.length * CROWD}`,
    sum(runs, 'busy'),
    sum(runs, 'failed'),
    sum(runs, 'lost')
  ];
  table(
    ['calls', 'last answer ms', 'half answered ms', 'answered', 'busy', 'failed', 'no answer'],
    [
      crowdRow('get_cursor, 600 at once', crowds.crowd),
      crowdRow('get_editor_info, 600 at once, no page', crowds.noPage),
      ['get_cursor, 600 one after another, one connection', median(crowds.oneByOne).toFixed(0), '', '', '', '', '']
    ]
  );
  console.log(
    `  the last of 600 at once: ${ratio(median(crowds.crowd.map((r) => r.last)), median(crowds.oneByOne))} the time of 600 one after another`
  );

  console.log(
    `\nKeystrokes in the 1 MB document, ${HAMMERS} clients calling get_active_document back to back vs none ` +
      `(${BLOCKS} blocks of ${KEYS_PER_BLOCK} keys each, alternating)`
  );
  const keyRow = (label, t) => [label, t.wall.length, median(t.wall).toFixed(1), percentile(t.wall, 95).toFixed(1), median(t.page).toFixed(1)];
  table(['while', 'keys', 'p50 ms', 'p95 ms', 'page p50 ms'], [keyRow('no client', typing.quiet), keyRow('hammering', typing.loaded)]);
  const h = typing.hammer;
  console.log(
    `  the clients got ${h.ok} documents (${(h.ok / h.seconds).toFixed(1)}/s) and ${h.busy} busy answers, ${h.other} other failures`
  );
  const p95 = percentile(typing.loaded.wall, 95) / percentile(typing.quiet.wall, 95);
  console.log(
    `Target: keystroke delay under load within 1.5x of without at p95: ${ratio(percentile(typing.loaded.wall, 95), percentile(typing.quiet.wall, 95))} ` +
      `(${p95 <= 1.5 ? 'met' : 'not met'}); at p50 ${ratio(median(typing.loaded.wall), median(typing.quiet.wall))}`
  );
} finally {
  agent.destroy();
  await app.close();
}
