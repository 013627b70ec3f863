// Every path an MCP client names stays inside the workspace, in the real
// program: open_file and save_document while another process swaps a link,
// paths with a NUL, hard links, oversized reads, request framing, and the
// configuration folder under a lax umask.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  linkSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  symlinkSync,
  truncateSync,
  writeFileSync
} from 'node:fs';
import { connect as netConnect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { App, tempConfigHome } from '../lib/app.mjs';
import { connectMcpWhenUp } from '../lib/mcp.mjs';

const TOKEN = 'e2e1'.repeat(16);

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function writeMcpConfig(configHome, config, mode = 0o600) {
  const dir = join(configHome, 'com.vostrel.app');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'mcp.json');
  writeFileSync(file, JSON.stringify(config, null, 2));
  chmodSync(file, mode);
}

/** Connects once the server listens, within 20 s. */
const connectWhenUp = (port) => connectMcpWhenUp(port, TOKEN);

async function tool(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  return { text: result.content?.[0]?.text ?? '', isError: result.isError === true };
}

/** Raw bytes on a fresh connection; answers the status line's code, or null when closed without one. */
function rawExchange(port, bytes) {
  return new Promise((resolve, reject) => {
    const socket = netConnect(port, '127.0.0.1', () => socket.write(bytes));
    let got = '';
    socket.setTimeout(20000, () => socket.destroy(new Error('no answer')));
    socket.on('data', (d) => {
      got += d.toString('latin1');
      if (got.includes('\r\n')) {
        socket.destroy();
        resolve(Number(got.slice(9, 12)));
      }
    });
    socket.on('error', reject);
    socket.on('close', () => resolve(got ? Number(got.slice(9, 12)) : null));
  });
}

// Turns `link` from a folder inside to one outside and back, until killed.
const linkSwapper = `
const fs = require('node:fs');
const [link, inside, outside] = process.argv.slice(1);
const staged = link + '.staged';
console.log('ready');
for (let i = 0; ; i++) {
  try { fs.unlinkSync(staged); } catch {}
  try { fs.symlinkSync(i % 2 ? outside : inside, staged); fs.renameSync(staged, link); } catch {}
}
`;

async function startSwapper(link, inside, outside) {
  const child = spawn(process.execPath, ['-e', linkSwapper, link, inside, outside], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    child.on('exit', () => reject(new Error('the swapping process ended early')));
  });
  return child;
}

describe('file tools with another local process at work', () => {
  const configHome = tempConfigHome();
  const root = mkdtempSync(join(tmpdir(), 'vostrel-paths-'));
  const workspace = join(root, 'ws');
  const outside = join(root, 'outside');
  let app;
  let client;
  let swapper;

  before(async () => {
    mkdirSync(join(workspace, 'in'), { recursive: true });
    mkdirSync(outside);
    symlinkSync('in', join(workspace, 'swap'));
    const port = await freePort();
    writeMcpConfig(configHome, { port, token: TOKEN, workspace, accessMode: 'readWrite', autoStart: true });
    app = await App.start({ configHome });
    client = await connectWhenUp(port);
    app.port = port;
  });

  after(async () => {
    swapper?.kill('SIGKILL');
    await client?.close().catch(() => {});
    await app?.close();
    rmSync(root, { recursive: true, force: true });
  });

  it('open_file and save_document never reach the folder a link is swapped to', async () => {
    const rounds = 40;
    for (let i = 0; i < rounds; i++) {
      writeFileSync(join(workspace, 'in', `f${i}.txt`), 'inside');
      writeFileSync(join(outside, `f${i}.txt`), 'outside');
    }
    swapper = await startSwapper(join(workspace, 'swap'), 'in', outside);
    for (let i = 0; i < rounds; i++) {
      // A new tab each round: an open tab with the same path would only be activated.
      const path = join(workspace, 'swap', `f${i}.txt`);
      if ((await tool(client, 'open_file', { path })).isError) continue;
      assert.equal((await tool(client, 'read_document')).text, 'inside', 'an outside file reached the editor');
      assert.equal((await tool(client, 'set_document_content', { text: `saved ${i}` })).isError, false);
      await tool(client, 'save_document');
    }
    swapper.kill('SIGKILL');
    await new Promise((resolve) => (swapper.exitCode !== null || swapper.signalCode !== null ? resolve() : swapper.once('exit', resolve)));
    swapper = null;

    for (let i = 0; i < rounds; i++) assert.equal(readFileSync(join(outside, `f${i}.txt`), 'utf8'), 'outside', `f${i}.txt`);
    assert.equal(readdirSync(outside).length, rounds, 'no temporary file left outside');

    // With the link left pointing inside, both work through it.
    rmSync(join(workspace, 'swap'), { force: true });
    rmSync(join(workspace, 'swap.staged'), { force: true });
    symlinkSync('in', join(workspace, 'swap'));
    writeFileSync(join(workspace, 'in', 'last.txt'), 'inside');
    const last = join(workspace, 'swap', 'last.txt');
    assert.equal((await tool(client, 'open_file', { path: last })).isError, false);
    assert.equal((await tool(client, 'set_document_content', { text: 'saved last' })).isError, false);
    assert.deepEqual(await tool(client, 'save_document'), { text: `保存しました: ${last}`, isError: false });
    assert.equal(readFileSync(join(workspace, 'in', 'last.txt'), 'utf8'), 'saved last');
  });

  it('refuses NUL paths, replaces hard links, and names the limit of an oversized read', async () => {
    writeFileSync(join(workspace, 'notes.txt'), 'notes');
    for (const [name, args] of [
      ['write_file', { path: 'x.txt\u0000.exe', content: 'x' }],
      ['read_file', { path: 'notes.txt\u0000x' }],
      ['open_file', { path: 'notes.txt\u0000x' }]
    ]) {
      const r = await tool(client, name, args);
      assert.deepEqual(r, { text: 'パスに NUL 文字は使用できません', isError: true }, name);
    }
    assert.equal(existsSync(join(workspace, 'x.txt')), false);

    writeFileSync(join(outside, 'target.txt'), 'outside data');
    linkSync(join(outside, 'target.txt'), join(workspace, 'planted.txt'));
    // What another process planted in the workspace: a second name of an outside file.
    assert.equal((await tool(client, 'write_file', { path: 'planted.txt', content: 'client data' })).isError, false);
    assert.equal(readFileSync(join(outside, 'target.txt'), 'utf8'), 'outside data');
    assert.equal(readFileSync(join(workspace, 'planted.txt'), 'utf8'), 'client data');

    writeFileSync(join(workspace, 'zeros.bin'), '');
    truncateSync(join(workspace, 'zeros.bin'), 100 * 1024 * 1024);
    const big = await tool(client, 'read_file', { path: 'zeros.bin' });
    assert.deepEqual(big, {
      text: '読み込み失敗: ファイルが大きすぎます (104857600 バイト、上限 4194304 バイト)',
      isError: true
    });
  });

  it('answers 400 at once to framing parsers could read two ways', async () => {
    const auth = `Authorization: Bearer ${TOKEN}`;
    const chunk = '18\r\n{"id":1,"method":"ping"}\r\n0\r\n\r\n';
    for (const [coding, status] of [
      ['chunked', 200],
      ['xchunked', 400],
      ['chunked, identity', 400],
      ['gzip, chunked', 400]
    ]) {
      const got = await rawExchange(app.port, `POST /mcp HTTP/1.1\r\n${auth}\r\nTransfer-Encoding: ${coding}\r\n\r\n${chunk}`);
      assert.equal(got, status, coding);
    }
    assert.equal(await rawExchange(app.port, `POST /mcp HTTP/1.1\n${auth}\nContent-Length: 0\n\n`), 400);
  });
});

describe('the configuration folder under umask 000', () => {
  const configHome = tempConfigHome();
  let app;

  after(async () => {
    await app?.close();
    rmSync(configHome, { recursive: true, force: true });
  });

  it('is owner-only, and an mcp.json others may write neither starts the server nor hands over its token', async () => {
    const port = await freePort();
    writeMcpConfig(configHome, { port, token: TOKEN, workspace: '/', accessMode: 'readWrite', autoStart: true }, 0o666);
    const dir = join(configHome, 'com.vostrel.app');
    chmodSync(dir, 0o777);
    const old = process.umask(0);
    try {
      app = await App.start({ configHome });
    } finally {
      process.umask(old);
    }
    const config = await app.invoke('mcp_get_config');
    assert.deepEqual([config.running, config.autoStart, config.workspace, config.configRefused], [false, false, null, 'othersCanWrite']);
    assert.notEqual(config.token, TOKEN);

    await app.invoke('mcp_set_access_mode', { mode: 'readOnly' });
    await app.invoke('write_draft', { id: 'umask-check', content: 'draft' });
    await app.invoke('save_settings', { settings: await app.invoke('get_settings') });
    const modes = [];
    const walk = (d) => {
      modes.push([d, statSync(d).mode & 0o777]);
      for (const entry of readdirSync(d, { withFileTypes: true })) {
        const p = join(d, entry.name);
        if (entry.isDirectory()) walk(p);
        else modes.push([p, statSync(p).mode & 0o777]);
      }
    };
    walk(dir);
    for (const [p, mode] of modes) {
      const want = statSync(p).isDirectory() ? 0o700 : 0o600;
      assert.equal(mode.toString(8), want.toString(8), p);
    }
    assert.ok(modes.some(([p]) => p.endsWith('mcp.json')) && modes.some(([p]) => p.endsWith('umask-check.txt')));
    assert.equal((await app.invoke('mcp_get_config')).configRefused, undefined);
  });
});
