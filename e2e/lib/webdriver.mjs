// A small W3C WebDriver client for WebKitWebDriver, which launches the real
// program (build/vostrel) as its browser.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

import { pause, until } from './wait.mjs';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export class WebDriverError extends Error {}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body)
    });
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /** Runs an async function body; `done(value)` is the last argument. */
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  url() {
    return this.cmd('GET', '/url');
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return Object.values(v)[0];
  }

  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => Object.values(e)[0]);
  }

  click(element) {
    return this.cmd('POST', `/element/${element}/click`, {});
  }

  text(element) {
    return this.cmd('GET', `/element/${element}/text`);
  }

  sendKeys(element, text) {
    return this.cmd('POST', `/element/${element}/value`, { text });
  }

  /** Key actions: each entry is a key value (use Keys below for specials). */
  async keys(sequence) {
    const actions = [];
    for (const k of sequence) actions.push({ type: 'keyDown', value: k }, { type: 'keyUp', value: k });
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  /** A chord, e.g. chord(Keys.Control, 'f'). */
  async chord(...keys) {
    const actions = [];
    for (const k of keys) actions.push({ type: 'keyDown', value: k });
    for (const k of [...keys].reverse()) actions.push({ type: 'keyUp', value: k });
    await this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions }] });
    await this.cmd('DELETE', '/actions');
  }

  async waitFor(fnBody, { timeout = 10000, interval = 100, args = [] } = {}) {
    const end = Date.now() + timeout;
    let last;
    while (Date.now() < end) {
      last = await this.execute(fnBody, args);
      if (last) return last;
      await pause(interval);
    }
    throw new Error(`timed out waiting for: ${fnBody} (last: ${JSON.stringify(last)})`);
  }
}

export const Keys = {
  Enter: '\uE007',
  Tab: '\uE004',
  Escape: '\uE00C',
  Backspace: '\uE003',
  Shift: '\uE008',
  Control: '\uE009',
  Alt: '\uE00A',
  ArrowLeft: '\uE012',
  ArrowUp: '\uE013',
  ArrowRight: '\uE014',
  ArrowDown: '\uE015',
  Home: '\uE011',
  End: '\uE010',
  F1: '\uE031'
};

/** Starts WebKitWebDriver with `env` (the program inherits it) and opens a session. */
export async function startDriver({ binary, env }) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe']
  });
  let stderr = '';
  driver.stderr.on('data', (d) => (stderr += d));
  driver.stdout.on('data', (d) => (stderr += d));
  const base = `http://127.0.0.1:${port}`;
  await until(() => fetch(`${base}/status`).then((r) => r.ok, () => false), 5000);
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } } }
    })
  });
  const json = await res.json();
  if (!res.ok) {
    driver.kill();
    throw new WebDriverError(`new session failed: ${JSON.stringify(json)}\n${stderr}`);
  }
  return { driver, session: new Session(base, json.value.sessionId), output: () => stderr };
}
