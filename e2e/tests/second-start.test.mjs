// Starting the program while it runs: over a session bus the running window
// comes to the front and the second copy ends at once, showing nothing, with
// success; without a bus the configuration folder's lock ends it at once with
// one line and a failure status, since nothing was handed over. A first
// copy that does not answer (stopped, hung) ends the second within a few
// seconds with one line, also where the lock file cannot be made.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { after, describe, it } from 'node:test';

import { mkdirSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';

import { App, binary, programPid, tempConfigHome } from '../lib/app.mjs';
import { sessionBus, visibleWindowOf, xdo } from '../lib/desktop.mjs';
import { until } from '../lib/wait.mjs';

/** The second start: bounded, so a copy that waits on a box fails the test instead of hanging it. */
function secondStart(configHome, busAddress, timeout = 30000) {
  return spawnSync(binary, [], {
    env: { ...process.env, XDG_CONFIG_HOME: configHome, DBUS_SESSION_BUS_ADDRESS: busAddress },
    encoding: 'utf8',
    timeout
  });
}

/**
 * A configuration folder whose lock file cannot be opened: .lock is a link to
 * nowhere (a folder the user may not write would do, but these tests may run
 * as root, who writes anywhere).
 */
function folderWithoutLockFile() {
  const configHome = tempConfigHome();
  mkdirSync(join(configHome, 'com.vostrel.app'), { mode: 0o700 });
  symlinkSync('/nonexistent/vostrel-lock/.lock', join(configHome, 'com.vostrel.app', '.lock'));
  return configHome;
}

describe('a second start', () => {
  let app;
  let bus;
  after(async () => {
    await app?.close();
    bus?.daemon.kill();
  });

  it('over the session bus brings the minimized window to the front and ends without a box', async () => {
    bus = await sessionBus();
    app = await App.start({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const pid = programPid(app.configHome);
    let win = null;
    assert.ok(await until(() => (win = visibleWindowOf(pid))), 'the first window shows');
    xdo('windowminimize', '--sync', win);
    assert.ok(await until(() => visibleWindowOf(pid) === null), 'minimized');

    const second = secondStart(app.configHome, bus.address);
    assert.equal(second.error, undefined, `the second copy ended by itself: ${second.error}`);
    assert.equal(second.status, 0, second.stderr);
    assert.equal(second.stderr, '');

    assert.ok(await until(() => visibleWindowOf(pid) === win), 'the running window is shown again');
    assert.ok(await until(() => xdo('getactivewindow') === win), 'and is the active window');
    assert.equal(programPid(app.configHome), pid, 'the first copy still runs');
    // still the same document and usable
    assert.equal(await app.session.execute("return document.querySelectorAll('.tab').length"), 1);
    await app.close();
    app = null;
  });

  it('without a session bus ends at once on the lock, says why and fails', async () => {
    const noBus = 'unix:path=/nonexistent/vostrel-test-bus';
    app = await App.start({ env: { DBUS_SESSION_BUS_ADDRESS: noBus } });
    const second = secondStart(app.configHome, noBus);
    assert.equal(second.error, undefined, `the second copy ended by itself: ${second.error}`);
    assert.equal(second.status, 1, second.stderr);
    assert.match(second.stderr, /already running with this configuration folder/);
    assert.ok(programPid(app.configHome), 'the first copy still runs');
  });

  const noBus = 'unix:path=/nonexistent/vostrel-test-bus';
  const cases = [
    { name: 'a stopped copy over the bus', bus: true, stop: true, lockFile: true, status: 1, line: /already running with this configuration folder but does not answer/ },
    { name: 'a stopped copy over the bus, no lock file', bus: true, stop: true, lockFile: false, status: 1, line: /does not answer/ },
    { name: 'a running copy without a bus, no lock file', bus: false, stop: false, lockFile: false, status: 1, line: /already running with this configuration folder$/m }
  ];
  for (const c of cases) {
    it(`ends within a few seconds with one line: ${c.name}`, async () => {
      bus ??= await sessionBus();
      const address = c.bus ? bus.address : noBus;
      const first = await App.start({ configHome: c.lockFile ? undefined : folderWithoutLockFile(), env: { DBUS_SESSION_BUS_ADDRESS: address } });
      const pid = programPid(first.configHome);
      assert.ok(pid, 'the first copy runs');
      if (c.stop) process.kill(pid, 'SIGSTOP');
      let second;
      try {
        // Far below the bus's own 25 s, far above the few seconds it takes.
        second = secondStart(first.configHome, address, 12000);
      } finally {
        if (c.stop) process.kill(pid, 'SIGCONT');
      }
      try {
        assert.equal(second.error, undefined, `the second copy ended by itself: ${second.error}`);
        assert.equal(second.status, c.status, second.stderr);
        assert.match(second.stderr, c.line);
        assert.equal(second.stderr.trimEnd().split('\n').length, 1, second.stderr);
        assert.equal(programPid(first.configHome), pid, 'the first copy still runs, the only one');
      } finally {
        await first.close();
      }
    });
  }
});
