// Outcome audits of the real program under crowds of MCP clients: is every
// call answered once, and truly? Each call is a raw HTTP POST on a connection
// of its own. Every write inserts a marker of its own, and the document is
// read back at the end: a marker that is there although its call failed was
// applied but answered as failed; one that is missing although its call
// succeeded was answered as applied but never was.
//   VOSTREL_BIN=build/vostrel node bench/mcp/audit.mjs [burst] [crowd] [heavy] [keepalive]
// burst: bursts of 400 connections, 300 insert_text and 100 read_document on
//        a 2 MB document; crowd: 600 get_cursor at once; heavy: a 15 MB
//        document, 30 readers and 20 writers for 60 s (AUDIT_HEAVY_SECONDS);
// keepalive: 200 clients, more than the server's places, each on one kept-alive
//        connection, calling again within 50 ms of each answer for 20 s
//        (AUDIT_KEEPALIVE_SECONDS), one call in four an insert_text.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { Agent, request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { table } from '../lib/figures.mjs';
import { startServing } from './program.mjs';
import { postOptions } from './rpc.mjs';

const chosen = process.argv.slice(2);
const runs = (name) => chosen.length === 0 || chosen.includes(name);
const HEAVY_SECONDS = Number(process.env.AUDIT_HEAVY_SECONDS ?? 60);
const KEEPALIVE_SECONDS = Number(process.env.AUDIT_KEEPALIVE_SECONDS ?? 20);

let nextId = 1;

// One tools/call on a connection of its own, or through `agent`'s kept-alive
// one; answers how it ended. Only the tail of a long answer is kept: that is
// where its isError stands.
function call(port, name, args, agent = false) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: nextId++, method: 'tools/call', params: { name, arguments: args } });
  return new Promise((resolve) => {
    let done = false;
    const end = (outcome) => {
      if (!done) resolve(outcome);
      done = true;
    };
    const req = request(postOptions(port, body, agent), (res) => {
      let head = '';
      let tail = '';
      res.setEncoding('utf8');
      res.on('data', (c) => {
        if (head.length < 400) head += c.slice(0, 400);
        tail = (tail + c).slice(-400);
      });
      res.on('end', () => end(classify(res.statusCode, head, tail)));
      res.on('error', () => end({ kind: 'reset' }));
    });
    req.setTimeout(120000, () => req.destroy(new Error('no answer')));
    req.on('error', (e) => end({ kind: e.message === 'no answer' ? 'no answer' : 'reset', detail: e.code ?? e.message }));
    req.end(body);
  });
}

function classify(status, head, tail) {
  if (status !== 200) return { kind: `http ${status}` };
  if (tail.includes('"isError":false')) return { kind: 'ok' };
  const text = head + tail;
  for (const kind of ['busy', 'timeout', 'unknown']) if (text.includes(`(${kind})`)) return { kind };
  return { kind: 'other failure', detail: head.slice(0, 200) };
}

// Outcomes counted by kind, plus what the document says about the writes.
class Tally {
  constructor() {
    this.kinds = new Map();
    this.writes = []; // {marker, outcome}
  }
  add(outcome) {
    this.kinds.set(outcome.kind, (this.kinds.get(outcome.kind) ?? 0) + 1);
    if (outcome.kind === 'other failure' && this.kinds.get(outcome.kind) <= 3) console.log(`    other failure: ${outcome.detail}`);
  }
  async write(port, marker, agent) {
    const outcome = await call(port, 'insert_text', { text: marker, at: 0 }, agent);
    this.add(outcome);
    this.writes.push({ marker, outcome });
  }
  row(label, documentText) {
    const n = (k) => this.kinds.get(k) ?? 0;
    const failed = this.writes.filter((w) => w.outcome.kind !== 'ok');
    const appliedButFailed = failed.filter((w) => documentText.includes(w.marker)).length;
    const okButMissing = this.writes.filter((w) => w.outcome.kind === 'ok' && !documentText.includes(w.marker)).length;
    const total = [...this.kinds.values()].reduce((a, b) => a + b, 0);
    const others = [...this.kinds.keys()].filter((k) => !['ok', 'reset', 'busy', 'timeout', 'unknown'].includes(k));
    return [
      label,
      total,
      n('ok'),
      n('reset'),
      n('busy'),
      n('timeout'),
      n('unknown'),
      others.map((k) => `${k} ${n(k)}`).join(', ') || '0',
      `${this.writes.length - failed.length}/${this.writes.length}`,
      appliedButFailed,
      okButMissing
    ];
  }
}

// One tools/call whose whole answer is wanted: its result's text, or null
// when it failed or broke.
function resultText(port, name) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: nextId++, method: 'tools/call', params: { name, arguments: {} } });
  return new Promise((resolve) => {
    const req = request(postOptions(port, body, false), (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        try {
          const answer = JSON.parse(Buffer.concat(chunks).toString('utf8'));
          resolve(answer.result?.isError === false ? answer.result.content[0].text : null);
        } catch {
          resolve(null);
        }
      });
    });
    req.on('error', () => resolve(null));
    req.end(body);
  });
}

// The document is read back a while after the last answer, so that a page
// that still runs calls the host has answered (a build whose page ignores
// deadlines) has run them: they count as applied but failed.
async function settledDocument(port) {
  await sleep(16000);
  for (;;) {
    const text = await resultText(port, 'read_document');
    if (text !== null) return text;
    console.log('    reading the document back failed; again');
  }
}

const filler = (bytes) => {
  const line = 'const value = computeSomething(alpha, beta, gamma); // filler text\n';
  return line.repeat(Math.ceil(bytes / line.length));
};

// A request body holds at most 2 MiB: a document is opened from the workspace.
let documents = 0;
async function setDocument(port, text) {
  const path = join(workspace, `document-${++documents}.txt`);
  writeFileSync(path, text);
  for (let attempt = 1; ; attempt++) {
    const outcome = await call(port, 'open_file', { path });
    if (outcome.kind === 'ok') return;
    // A long file on a loaded machine may miss the bridge's deadline; it may
    // still have been opened.
    console.log(`    open_file of ${text.length} bytes: ${outcome.kind} (attempt ${attempt})`);
    if ((await activePath(port)) === path) return;
    if (attempt === 5) throw new Error(`open_file: ${outcome.kind}`);
  }
}

// The active document's path, once the editor has answered what it was sent.
async function activePath(port) {
  await sleep(16000);
  const text = await resultText(port, 'get_active_document');
  return text === null ? null : JSON.parse(text).path;
}

const rows = [];
const header = [
  'audit',
  'calls',
  'answered ok',
  'reset',
  'busy',
  'timed out',
  'unknown',
  'other',
  'writes ok',
  'applied but failed',
  'ok but missing'
];
function report(row) {
  rows.push(row);
  console.log(`  ${header.map((h, i) => `${h}: ${row[i]}`).join(', ')}`);
}
const workspace = mkdtempSync(join(tmpdir(), 'vostrel-audit-'));
const { app, port } = await startServing({ workspace });
try {
  if (runs('burst')) {
    const BURSTS = 5;
    await setDocument(port, filler(2e6));
    const tally = new Tally();
    const started = Date.now();
    for (let b = 0; b < BURSTS; b++) {
      const calls = [];
      for (let i = 0; i < 400; i++) {
        calls.push(i % 4 === 3 ? call(port, 'read_document', {}).then((o) => tally.add(o)) : tally.write(port, `[[b${b}-${i}]]`));
      }
      await Promise.all(calls);
    }
    const seconds = (Date.now() - started) / 1000;
    report(tally.row(`burst: ${BURSTS} x 400 on 2 MB (${seconds.toFixed(0)} s)`, await settledDocument(port)));
  }

  if (runs('crowd')) {
    await setDocument(port, 'let x = 1;\n');
    const tally = new Tally();
    const started = Date.now();
    let last = 0;
    await Promise.all(
      Array.from({ length: 600 }, () =>
        call(port, 'get_cursor', {}).then((o) => {
          tally.add(o);
          last = Date.now() - started;
        })
      )
    );
    report(tally.row(`crowd: 600 get_cursor at once (last after ${last} ms)`, ''));
  }

  if (runs('heavy')) {
    await setDocument(port, filler(15e6));
    const tally = new Tally();
    const until = Date.now() + HEAVY_SECONDS * 1000;
    const reader = async () => {
      while (Date.now() < until) tally.add(await call(port, 'read_document', {}));
    };
    const writer = async (w) => {
      for (let n = 0; Date.now() < until; n++) await tally.write(port, `[[h${w}-${n}]]`);
    };
    await Promise.all([...Array.from({ length: 30 }, reader), ...Array.from({ length: 20 }, (_, w) => writer(w))]);
    report(tally.row(`heavy: 15 MB, 30 readers + 20 writers, ${HEAVY_SECONDS} s`, await settledDocument(port)));
  }

  if (runs('keepalive')) {
    await setDocument(port, 'let x = 1;\n');
    const tally = new Tally();
    const until = Date.now() + KEEPALIVE_SECONDS * 1000;
    const client = async (c) => {
      const agent = new Agent({ keepAlive: true, maxSockets: 1 });
      for (let n = 0; Date.now() < until; n++) {
        if (n % 4 === 3) await tally.write(port, `[[k${c}-${n}]]`, agent);
        else tally.add(await call(port, 'get_cursor', {}, agent));
        await sleep(Math.random() * 50);
      }
      agent.destroy();
    };
    await Promise.all(Array.from({ length: 200 }, (_, c) => client(c)));
    report(tally.row(`keepalive: 200 kept-alive clients, ${KEEPALIVE_SECONDS} s`, await settledDocument(port)));
  }

  console.log(
    `MCP outcome audit of ${process.env.VOSTREL_BIN ?? 'build/vostrel'} (load: ${(await import('node:os'))
      .loadavg()
      .map((l) => l.toFixed(1))
      .join(' ')})`
  );
  table(header, rows);
} finally {
  await app.close();
  rmSync(workspace, { recursive: true, force: true });
}
