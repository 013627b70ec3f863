// Bridge round trip through the real page: an MCP tools/call travels from
// the server to the page's editor and back. Measures get_active_document on
// a 1 MB document and get_cursor on a small one (p50, p99), over a raw
// keep-alive HTTP client so the SDK's own work is not counted.
//   VOSTREL_BIN=build/vostrel node bench/mcp/bridge.mjs [calls]
import { mkdirSync, writeFileSync } from 'node:fs';
import { request, Agent } from 'node:http';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { App, tempConfigHome } from '../../e2e/lib/app.mjs';
import { freePort } from '../../e2e/lib/webdriver.mjs';
import { percentile, table } from '../lib/figures.mjs';

const calls = Number(process.argv[2] ?? 300);
const TOKEN = 'b0'.repeat(32);

const agent = new Agent({ keepAlive: true, maxSockets: 1 });
let nextId = 1;

function rpc(port, method, params) {
  const body = JSON.stringify({ jsonrpc: '2.0', id: nextId++, method, params });
  return new Promise((resolve, reject) => {
    const req = request(
      {
        host: '127.0.0.1',
        port,
        path: '/mcp',
        method: 'POST',
        agent,
        headers: {
          'content-type': 'application/json',
          accept: 'application/json, text/event-stream',
          authorization: `Bearer ${TOKEN}`,
          'content-length': Buffer.byteLength(body)
        }
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          try {
            resolve(JSON.parse(Buffer.concat(chunks).toString('utf8')));
          } catch (err) {
            reject(err);
          }
        });
      }
    );
    req.on('error', reject);
    req.end(body);
  });
}

async function callTool(port, name, args = {}) {
  const answer = await rpc(port, 'tools/call', { name, arguments: args });
  if (answer.error || answer.result?.isError) throw new Error(JSON.stringify(answer).slice(0, 300));
  return answer.result;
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
      await rpc(port, 'initialize', { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
      break;
    } catch {
      await sleep(100);
    }
  }
  await callTool(port, 'set_document_content', { text: 'let x = 1;\n' });
  const small = await measure(port, 'get_cursor', calls);

  const line = 'const value = computeSomething(alpha, beta, gamma); // filler\n';
  await callTool(port, 'set_document_content', { text: line.repeat(Math.ceil((1 << 20) / line.length)) });
  const large = await measure(port, 'get_active_document', Math.max(20, Math.floor(calls / 5)));

  console.log(`Bridge round trip through the page (loopback, one keep-alive client, ${calls} calls for the small case)`);
  const row = (label, t) => [label, t.length, percentile(t, 50).toFixed(2), percentile(t, 99).toFixed(2)];
  table(['tool', 'calls', 'p50 ms', 'p99 ms'], [row('get_cursor, small document', small), row('get_active_document, 1 MB', large)]);
  const p99 = percentile(small, 99);
  console.log(`\nTarget: get_cursor p99 under 5 ms: ${p99.toFixed(2)} ms (${p99 < 5 ? 'met' : 'not met'})`);
} finally {
  agent.destroy();
  await app.close();
}
