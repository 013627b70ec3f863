// The MCP server in the real program: automatic start from mcp.json, an
// assistant reading and editing the open document over the official client,
// the workspace boundary, and stopping the server from the settings panel.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { App, programPid, tempConfigHome } from '../lib/app.mjs';
import { connectMcp, connectMcpWhenUp } from '../lib/mcp.mjs';
import { pause, until, waitUntil } from '../lib/wait.mjs';
import { Keys } from '../lib/webdriver.mjs';

const TOKEN = 'e2e0'.repeat(16);
const editorText = "return Array.from(document.querySelectorAll('.cm-line')).map((l) => l.textContent).join('\\n')";

/** A loopback server on a port the system picked; close() frees it. */
function listenSomewhere() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

async function freePort() {
  const server = await listenSomewhere();
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function writeMcpConfig(configHome, config) {
  const dir = join(configHome, 'com.vostrel.app');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'mcp.json'), JSON.stringify(config, null, 2));
}

const connect = (port) => connectMcp(port, TOKEN);
const connectWhenUp = (port) => connectMcpWhenUp(port, TOKEN);

async function tool(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  return { text: result.content?.[0]?.text ?? '', isError: result.isError === true };
}

async function click(app, css) {
  await app.session.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, [css]);
  await app.session.click(await app.session.find(css));
}

describe('an assistant over MCP', () => {
  const configHome = tempConfigHome();
  const workspace = mkdtempSync(join(tmpdir(), 'vostrel-ws-'));
  const outside = mkdtempSync(join(tmpdir(), 'vostrel-outside-'));
  let app;
  let client;
  let port;

  before(async () => {
    port = await freePort();
    writeMcpConfig(configHome, { port, token: TOKEN, workspace, accessMode: 'readWrite', autoStart: true });
    writeFileSync(join(workspace, 'notes.txt'), 'original text');
    writeFileSync(join(outside, 'secret.txt'), 'not for the assistant');
    app = await App.start({ configHome });
    client = await connectWhenUp(port);
  });

  after(async () => {
    await client?.close().catch(() => {});
    await app?.close();
    rmSync(workspace, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  });

  it('opens, reads and replaces the document; the tab turns dirty and the edit undoes', async () => {
    const notes = join(workspace, 'notes.txt');
    assert.equal((await tool(client, 'open_file', { path: notes })).isError, false);
    await app.session.waitFor(`return (${editorText.slice(7)}) === 'original text'`);

    const active = JSON.parse((await tool(client, 'get_active_document')).text);
    assert.equal(active.path, notes);
    assert.equal(active.dirty, false);
    assert.equal((await tool(client, 'read_document')).text, 'original text');

    const replaced = await tool(client, 'set_document_content', { text: 'changed by the assistant\nline two' });
    assert.equal(replaced.isError, false, replaced.text);
    assert.equal(await app.session.execute(editorText), 'changed by the assistant\nline two');
    await app.session.waitFor(`return document.querySelector('.file-name').classList.contains('dirty')`);
    const after = JSON.parse((await tool(client, 'get_active_document')).text);
    assert.deepEqual([after.dirty, after.lineCount], [true, 2]);

    await app.session.click(await app.session.find('.cm-content'));
    await app.session.chord(Keys.Control, 'z');
    await app.session.waitFor(`return (${editorText.slice(7)}) === 'original text'`);
    assert.equal(readFileSync(notes, 'utf8'), 'original text');
  });

  it('reads a long document back exactly as the editor holds it', async () => {
    // Long enough to travel in many chunks, with a surrogate pair across a
    // chunk's end and text of two, three and four bytes a character.
    const text = 'a'.repeat(128 * 1024 - 1) + '\u{1F600}' + 'grüße 中文 \u{1F680}\n'.repeat(40000) + 'end';
    const set = await tool(client, 'set_document_content', { text });
    assert.equal(set.isError, false, set.text);
    const active = JSON.parse((await tool(client, 'get_active_document')).text);
    assert.equal(active.text === text, true, `read ${active.text.length} of ${text.length} characters`);
    assert.equal(active.lineCount, 40001);
    assert.equal((await tool(client, 'read_document')).text === text, true);
  });

  it('reads and writes files inside the workspace only', async () => {
    assert.equal((await tool(client, 'read_file', { path: join(workspace, 'notes.txt') })).text.includes('original text'), true);
    const written = await tool(client, 'write_file', { path: join(workspace, 'out.txt'), content: 'from the assistant' });
    assert.equal(written.isError, false, written.text);
    assert.equal(readFileSync(join(workspace, 'out.txt'), 'utf8'), 'from the assistant');

    const read = await tool(client, 'read_file', { path: join(outside, 'secret.txt') });
    assert.equal(read.isError, true);
    assert.equal(read.text.includes('not for the assistant'), false);
    for (const path of [join(outside, 'planted.txt'), join(workspace, '..', 'planted.txt')]) {
      const refused = await tool(client, 'write_file', { path, content: 'x' });
      assert.equal(refused.isError, true, path);
      assert.equal(existsSync(path), false, path);
    }
  });

  it('a change the page reaches only after its deadline is not made, and the client is told it timed out', async () => {
    assert.equal((await tool(client, 'set_document_content', { text: 'kept as it is' })).isError, false);
    // The page is busy when the next request comes, and stays busy until
    // that request's deadline has passed.
    await app.session.execute(`
      const deliver = window.__vostrelEvent;
      window.__vostrelEvent = (name, payload) => {
        if (name === 'mcp://bridge-request') {
          window.__vostrelEvent = deliver;
          const { deadline } = JSON.parse(payload);
          while (Date.now() <= deadline) {}
        }
        deliver(name, payload);
      };`);
    const late = await tool(client, 'insert_text', { text: 'too late ', at: 0 });
    assert.deepEqual(late, { text: 'エディタが応答しませんでした (timeout)', isError: true });
    assert.equal((await tool(client, 'read_document')).text, 'kept as it is');
    assert.equal(await app.session.execute(editorText), 'kept as it is');
  });

  it('a change made in time whose answer comes after the deadline is answered as made', async () => {
    assert.equal((await tool(client, 'set_document_content', { text: 'text' })).isError, false);
    // The page makes the change at once; its answer leaves only after the deadline.
    await app.session.execute(`
      const deliver = window.__vostrelEvent;
      const send = window.__vostrelIpc;
      let deadline;
      window.__vostrelEvent = (name, payload) => {
        if (name === 'mcp://bridge-request') {
          window.__vostrelEvent = deliver;
          deadline = JSON.parse(payload).deadline;
        }
        deliver(name, payload);
      };
      window.__vostrelIpc = (cmd, args) => {
        if (cmd !== 'mcp_bridge_respond' || deadline === undefined) return send(cmd, args);
        window.__vostrelIpc = send;
        return new Promise((resolve) => setTimeout(resolve, deadline - Date.now() + 300)).then(() => send(cmd, args));
      };`);
    const made = await tool(client, 'insert_text', { text: 'in time ', at: 0 });
    assert.deepEqual(made, { text: '挿入しました', isError: false });
    assert.equal((await tool(client, 'read_document')).text, 'in time text');
  });

  it('six hundred clients at once are each answered, and each edit is made once', async () => {
    assert.equal((await tool(client, 'set_document_content', { text: '' })).isError, false);
    const calls = Array.from({ length: 600 }, (_, i) =>
      i % 2
        ? rawPost(port, JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'get_cursor', arguments: {} } }), TOKEN, 0)
        : rawPost(
            port,
            JSON.stringify({ jsonrpc: '2.0', id: i, method: 'tools/call', params: { name: 'insert_text', arguments: { text: `<${i}>`, at: 0 } } }),
            TOKEN,
            0
          )
    );
    const answers = await Promise.allSettled(calls);
    const failed = answers.filter((a) => a.status !== 'fulfilled' || a.value.status !== 200 || !a.value.body.includes('"isError":false'));
    assert.equal(failed.length, 0, JSON.stringify(failed.slice(0, 3)));
    const text = (await tool(client, 'read_document')).text;
    for (let i = 0; i < 600; i += 2) assert.equal(text.split(`<${i}>`).length, 2, `<${i}> once`);
  });

  it('stopping the server in the settings panel refuses the client', async () => {
    await click(app, 'button[aria-label="Settings"]');
    await app.session.waitFor(`return document.querySelector('.mcp-section .badge')?.textContent === 'Running'`);
    // The token stays masked in the panel until asked for.
    const shown = await app.session.execute(`return document.querySelector('.mcp-section').textContent`);
    assert.equal(shown.includes(TOKEN), false);
    await click(app, '.mcp-section .stop');
    await app.session.waitFor(`return document.querySelector('.mcp-section .badge')?.textContent === 'Stopped'`);
    await assert.rejects(tool(client, 'get_cursor'));
    await assert.rejects(connect(port));
    const config = await app.invoke('mcp_get_config');
    assert.equal(config.running, false);
  });
});

describe('automatic start on a port another program holds', () => {
  let app;
  let holder;
  after(async () => {
    await app?.close();
    await new Promise((resolve) => holder?.close(resolve));
  });

  it('opens the window and reports the failure on the error stream', async () => {
    holder = await listenSomewhere();
    const { port } = holder.address();
    const configHome = tempConfigHome();
    writeMcpConfig(configHome, { port, token: TOKEN, workspace: null, accessMode: 'readWrite', autoStart: true });
    app = await App.start({ configHome });
    await until(() => app.output().includes('[mcp] autostart failed: '));
    assert.match(app.output(), new RegExp(`\\[mcp\\] autostart failed: ポート ${port} を開けませんでした: .+`));
    const config = await app.invoke('mcp_get_config');
    assert.deepEqual([config.running, config.port, config.autoStart], [false, port, true]);
  });
});

/** A raw POST on a fresh connection; answers {status, body}. `timeout` 0: waits as long as the answer takes. */
function rawPost(port, body, token = TOKEN, timeout = 10000) {
  return new Promise((resolve, reject) => {
    const req = httpRequest(
      {
        host: '127.0.0.1',
        port,
        path: '/mcp',
        method: 'POST',
        agent: false,
        timeout,
        headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) }
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
      }
    );
    req.on('timeout', () => req.destroy(new Error('no answer in time')));
    req.on('error', reject);
    req.end(body);
  });
}

// Another local process (no token needed) opens hundreds of connections that
// send part of a request header and then nothing, and opens new ones as the
// server closes them. Bounded: 900 at once, 4000 in all, 60 s at most.
const halfOpenAttacker = `
const net = require('node:net');
const [port, atOnce, total] = process.argv.slice(1).map(Number);
let opened = 0, connected = 0, told = false;
function open() {
  if (opened >= total) return;
  opened++;
  // Twice as many opened as held at once: the server has been closing them a while.
  if (opened === 2 * atOnce) console.log('churned');
  const s = net.connect(port, '127.0.0.1', () => {
    s.write('POST /mcp HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Le');
    if (++connected >= atOnce && !told) { told = true; console.log('ready'); }
  });
  s.on('error', () => {});
  s.on('close', () => setTimeout(open, 5));
}
for (let i = 0; i < atOnce; i++) open();
setTimeout(() => process.exit(0), 60000);
`;

const openDescriptors = (pid) => readdirSync(`/proc/${pid}/fd`).length;
// The server's cap on connections; the attack may hold no more than these.
const CONNECTION_CAP = 128;

describe('a local process holding connections half open', () => {
  const configHome = tempConfigHome();
  const workspace = mkdtempSync(join(tmpdir(), 'vostrel-ws-'));
  let app;
  let port;
  let attacker;

  before(async () => {
    port = await freePort();
    writeMcpConfig(configHome, { port, token: TOKEN, workspace, accessMode: 'readWrite', autoStart: true });
    writeFileSync(join(workspace, 'kept.txt'), 'saved');
    app = await App.start({ configHome });
    const client = await connectWhenUp(port);
    assert.equal((await tool(client, 'open_file', { path: join(workspace, 'kept.txt') })).isError, false);
    await client.close();
    await app.session.waitFor(`return (${editorText.slice(7)}) === 'saved'`);
  });

  after(async () => {
    attacker?.kill('SIGKILL');
    await app?.close();
    rmSync(workspace, { recursive: true, force: true });
  });

  it('still answers a client and lets the editor save', async () => {
    const pid = programPid(app.configHome);
    assert.ok(pid, 'the program runs under the driver');
    const before = openDescriptors(pid);
    attacker = spawn(process.execPath, ['-e', halfOpenAttacker, String(port), '900', '4000'], { stdio: ['ignore', 'pipe', 'inherit'] });
    let churned = false;
    await new Promise((resolve, reject) => {
      attacker.stdout.on('data', (d) => {
        if (String(d).includes('churned')) churned = true;
        if (String(d).includes('ready')) resolve();
      });
      attacker.on('exit', () => reject(new Error('the attacking process ended early')));
    });

    // The most descriptors the program holds while the attack goes on, until
    // the server has closed and the attacker reopened as many as it holds.
    let during = openDescriptors(pid);
    const end = Date.now() + 15000;
    while (!churned) {
      assert.ok(Date.now() < end, 'the attack never turned over its connections');
      during = Math.max(during, openDescriptors(pid));
      await pause(20);
    }
    assert.ok(during <= before + CONNECTION_CAP + 32, `${during} descriptors open, ${before} before the attack`);

    const pong = await rawPost(port, '{"jsonrpc":"2.0","id":1,"method":"ping"}');
    assert.deepEqual([pong.status, pong.body], [200, '{"id":1,"jsonrpc":"2.0","result":{}}']);

    await app.session.click(await app.session.find('.cm-content'));
    await app.session.chord(Keys.Control, '\uE010'); // Ctrl+End
    await app.session.sendKeys(await app.session.find('.cm-content'), ' and typed');
    await app.session.chord(Keys.Control, 's');
    const file = join(workspace, 'kept.txt');
    await waitUntil(() => readFileSync(file, 'utf8') === 'saved and typed', 'the saved file');
    assert.equal(readFileSync(file, 'utf8'), 'saved and typed');
    assert.equal(await app.session.execute(`return document.querySelector('.file-name').classList.contains('dirty')`), false);

    const again = await rawPost(port, '{"jsonrpc":"2.0","id":2,"method":"ping"}');
    assert.equal(again.status, 200);
  });
});
