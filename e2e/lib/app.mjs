// The real program, started through WebDriver with its own configuration
// folder, plus helpers to call host commands from inside the page.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, beforeEach } from 'node:test';

import { pause, waitUntil } from './wait.mjs';
import { startDriver } from './webdriver.mjs';

export const binary = process.env.VOSTREL_BIN ?? new URL('../../build/vostrel', import.meta.url).pathname;

/** The running program's process id, found by its configuration folder; null when it is not running. */
export function programPid(configHome) {
  let pids = [];
  try {
    pids = execFileSync('pgrep', ['-f', binary], { encoding: 'utf8' }).split('\n').filter(Boolean);
  } catch {
    return null;
  }
  for (const pid of pids) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`XDG_CONFIG_HOME=${configHome}`)) return Number(pid);
    } catch {
      /* gone meanwhile */
    }
  }
  return null;
}

export function tempConfigHome() {
  return mkdtempSync(join(tmpdir(), 'vostrel-e2e-'));
}

export class App {
  /**
   * `program` runs another build than VOSTREL_BIN (benchmarks compare two);
   * `readyTimeout` bounds the wait for the page to be ready, for a start that
   * restores an unusually large document.
   */
  static async start({ configHome = tempConfigHome(), env = {}, waitReady = true, program = binary, readyTimeout = 20000 } = {}) {
    const { driver, session, output } = await startDriver({ binary: program, env: { XDG_CONFIG_HOME: configHome, ...env } });
    const app = new App(driver, session, output, configHome);
    if (waitReady) {
      try {
        await session.waitFor("return document.querySelector('[data-app-ready=\"true\"]') !== null", { timeout: readyTimeout });
      } catch (err) {
        // The caller gets no app to close: the program and its driver end here,
        // or they would hold the test run open.
        await app.close({ keepConfig: true });
        throw err;
      }
    }
    return app;
  }

  constructor(driver, session, output, configHome) {
    this.driver = driver;
    this.session = session;
    this.output = output;
    this.configHome = configHome;
    this.configDir = join(configHome, 'com.vostrel.app');
  }

  /**
   * Sends one raw message to the host through the channel its start script
   * gave the page; answers {ok, value} or {ok, error}.
   */
  async raw(cmd, args = {}) {
    return this.post({ cmd, args });
  }

  /** The same, with the message as JSON text instead of a value. */
  async rawText(text) {
    return this.post(text);
  }

  /** Posts one message, any value, as the page's transport posts it. */
  async post(message) {
    return this.session.executeAsync(
      `const [message, done] = arguments;
       window.__vostrelHost.post(message).then(done, (e) => done({ ok: false, error: 'transport: ' + e }));`,
      [message]
    );
  }

  async invoke(cmd, args = {}) {
    const answer = await this.raw(cmd, args);
    if (!answer.ok) throw new Error(answer.error);
    return answer.value;
  }

  /**
   * Closes the window as its close button does, waits for the program to end
   * and ends the driver, keeping the configuration for a next start.
   */
  async closeWindow() {
    // The answer to the close may never come: the program ends on it.
    await Promise.race([this.raw('plugin:window|close').catch(() => {}), pause(3000)]);
    await waitUntil(() => programPid(this.configHome) === null, 'the program to end', 20000);
    await this.close({ keepConfig: true });
  }

  /** Ends the session (the program's window closes) and the driver. */
  async close({ keepConfig = false } = {}) {
    try {
      await this.session.cmd('DELETE', '');
    } catch {
      /* already gone */
    }
    const driver = this.driver;
    if (driver.exitCode === null && driver.signalCode === null) {
      const ended = new Promise((resolve) => driver.once('exit', resolve));
      driver.kill();
      // Bounded: a driver that ignores the signal must not hold the suite.
      await Promise.race([ended, pause(5000)]);
    }
    if (!keepConfig) rmSync(this.configHome, { recursive: true, force: true });
  }
}

/**
 * A program of its own for each test of the enclosing suite, started by
 * `start()` (options for App.start, then any set-up) and closed after the test,
 * so that no test depends on what another left behind. Answers a getter.
 */
export function appForEachTest(start = () => App.start()) {
  let app = null;
  beforeEach(async () => {
    app = await start();
  });
  afterEach(async () => {
    await app?.close();
    app = null;
  });
  return () => app;
}
