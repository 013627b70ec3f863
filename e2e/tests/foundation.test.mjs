// The program starts, serves its interface from the executable and answers
// the page's commands through the admission check.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { App, binary, tempConfigHome } from '../lib/app.mjs';

describe('start-up and the transport to the page', () => {
  let app;
  before(async () => {
    app = await App.start();
  });
  after(async () => {
    await app?.close();
  });

  it('loads the start page from the application origin', async () => {
    assert.equal(await app.session.url(), 'vostrel://localhost/');
    assert.equal(await app.session.execute('return document.title.length > 0'), true);
  });

  it('answers a command with its value', async () => {
    assert.equal(await app.invoke('get_config_dir'), app.configDir);
  });

  it('refuses what the grant does not admit, with its text', async () => {
    const cases = [
      ['plugin:window|set_size', {}, 'Command plugin:window|set_size not allowed by ACL'],
      ['plugin:window|set_decorations', {}, 'Command plugin:window|set_decorations not allowed by ACL'],
      ['plugin:process|exit', {}, 'Command plugin:process|exit not allowed by ACL'],
      ['plugin:opener|open_path', {}, 'Command plugin:opener|open_path not allowed by ACL'],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
      ['plugin:opener|open_url', { url: 'javascript:alert(1)' }, 'Not allowed to open url javascript:alert(1)']
    ];
    for (const [cmd, args, error] of cases) {
      assert.deepEqual(await app.raw(cmd, args), { ok: false, error }, cmd);
    }
  });

  it('rejects unknown names and bad arguments before any body runs', async () => {
    for (const name of ['GET_CONFIG_DIR', 'get_config_dir ', 'no_such_command']) {
      const answer = await app.raw(name);
      assert.equal(answer.ok, false);
      assert.match(answer.error, /not found/);
      assert.ok(answer.error.includes(name), answer.error);
    }
  });

  it('admits the window commands the interface uses', async () => {
    assert.deepEqual(await app.raw('plugin:window|set_title', { title: 'x — vostrel' }), { ok: true, value: null });
    assert.equal((await app.raw('plugin:window|is_maximized')).ok, true);
  });

  it('hands answers back as data that never runs', async () => {
    const dir = join(app.configHome, 'files');
    mkdirSync(dir, { recursive: true });
    const path = join(dir, 'quote.txt');
    const text = '"); window.__pwned = 1; ("\u2028</script><script>window.__pwned = 2</script>';
    writeFileSync(path, text);
    assert.equal(await app.invoke('read_file', { path }), text);
    assert.equal(await app.session.execute('return window.__pwned === undefined'), true);
  });

  it('carries texts whole as values both ways, and checks arguments as strictly as JSON text', async () => {
    const dir = join(app.configHome, 'files');
    mkdirSync(dir, { recursive: true });
    const path = join(dir, 'values.txt');
    // A raw message skips the page's own clean-up: a lone surrogate must not cut the text short.
    const text = 'a\u0000b \u00fc \ud83d\ude00 lone \ud800 end\r\n'.repeat(50000);
    assert.deepEqual(await app.raw('write_file', { path, content: text }), { ok: true, value: null });
    assert.equal(await app.invoke('read_file', { path }), text.replaceAll('\ud800', '\ufffd'));
    const cases = [
      [{ path: 5 }, /invalid args `path` for command `read_file`/],
      [{ path: null }, /invalid args `path` for command `read_file`/],
      [{ path: undefined }, /missing required key path/],
      [{}, /missing required key path/]
    ];
    for (const [args, error] of cases) {
      const answer = await app.raw('read_file', args);
      assert.equal(answer.ok, false, JSON.stringify(args));
      assert.match(answer.error, error);
    }
    assert.deepEqual(await app.raw('mcp_set_port', { port: 4123.5 }), {
      ok: false,
      error: 'invalid args `port` for command `mcp_set_port`: invalid type: floating point `4123.5`, expected u16'
    });
    // The page's own transport sends long texts in chunks, and the host answers
    // texts past 4 MiB in chunks; they come back whole.
    const long = await app.session.executeAsync(
      `const [path, done] = arguments;
       const text = 'x'.repeat(2 * 1024 * 1024 - 1) + '\\ud83d\\ude00' + 'y\\u00fc'.repeat(1500000);
       window.__vostrelIpc('write_file', { path, content: text })
         .then(() => window.__vostrelIpc('read_file', { path }))
         .then((back) => done({ same: back === text, length: back.length }), (e) => done({ error: String(e) }));`,
      [path]
    );
    assert.deepEqual(long, { same: true, length: 2 * 1024 * 1024 + 1 + 3000000 });
    assert.deepEqual(await app.raw('read_file', { path: { 'vostrel:chunks': 'never-sent', count: 1 } }), {
      ok: false,
      error: 'malformed message'
    });
    // A message is a value; JSON text is no message.
    assert.deepEqual(await app.rawText(JSON.stringify({ cmd: 'get_config_dir', args: {} })), { ok: false, error: 'malformed message' });
  });

  it('serves asset paths by the fallback rules', async () => {
    const probe = async (path) =>
      app.session.executeAsync(
        `const [path, done] = arguments;
         fetch(path).then(async (r) => done({ status: r.status, type: r.headers.get('content-type'), body: (await r.text()).slice(0, 200) }), (e) => done({ error: String(e) }));`,
        [path]
      );
    const index = await probe('/index.html');
    assert.match(index.type, /text\/html/);
    for (const path of ['/', '/no/such/file', '/no/such/file/', '/missing.js', '/missing.html']) {
      const r = await probe(path);
      assert.equal(r.body, index.body, path);
    }
    const stamp = await probe('/_app/version.json');
    assert.match(stamp.type, /application\/json/);
    assert.match(JSON.parse(stamp.body).version, /^\d+$/);
    const icon = await probe('/favicon%2Epng');
    assert.match(icon.type, /image\/png/);
  });
});

describe('start-up failures', () => {
  it('ends with status 1 and "Fatal error: " when there is no display', () => {
    const env = { ...process.env, XDG_CONFIG_HOME: tempConfigHome() };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(binary, [], { env, encoding: 'utf8', timeout: 20000 });
    assert.equal(run.status, 1);
    assert.match(run.stderr, /^Fatal error: .+\n$/m);
  });
});
