// Bridge round trip through the real page: an MCP tools/call travels from
// the server to the page's editor and back. Measures get_cursor on a small
// document (p50, p99) with a native keep-alive client (bench_mcp --call), so
// no client library's work is counted, and get_active_document on a 1 MB
// document over a raw keep-alive HTTP client that parses each answer.
//   VOSTREL_BIN=build/vostrel node bench/mcp/bridge.mjs [calls]
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { Worker } from 'node:worker_threads';

import { Keys } from '../../e2e/lib/webdriver.mjs';
import { barePageEnv } from '../lib/barepage.mjs';
import { median, percentile, ratio, table } from '../lib/figures.mjs';
import { benchDir, benchMcp, nativeCalls } from './native.mjs';
import { startServing } from './program.mjs';
import { callTool as call, newAgent } from './rpc.mjs';

const calls = Number(process.argv[2] ?? 3000);
const KEYS_PER_BLOCK = 25;
const BLOCKS = 6; // quiet and hammered blocks alternate, so load on the machine hits both alike
const HAMMERS = 4; // keep-alive clients calling get_active_document back to back

const agent = newAgent();
const callTool = (port, name, args) => call(port, name, args, agent);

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

if (!existsSync(benchMcp)) throw new Error(`${benchMcp} is missing; cmake --build <build> --target benchmarks`);
const { app, port } = await startServing();
try {
  await callTool(port, 'set_document_content', { text: 'let x = 1;\n' });
  // get_editor_info is answered by the server alone: the client's and the
  // server's share of a call, without the page.
  const withBare = existsSync(bareWebview);
  const {
    get_cursor: small,
    get_editor_info: serverOnly,
    bare
  } = await measureInterleaved(port, ['get_cursor', 'get_editor_info'], calls, withBare);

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
