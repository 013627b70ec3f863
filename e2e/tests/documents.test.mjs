// Documents in the real program: unsaved text survives closing the window and
// a killed process; files open through the dialog and by dropping; Save As.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { App, binary, tempConfigHome } from '../lib/app.mjs';

async function typeInEditor(app, text) {
  const content = await app.session.find('.cm-content');
  await app.session.sendKeys(content, text);
}

const editorText = (app) => app.session.execute("return document.querySelector('.cm-content').innerText.replace(/\\n$/, '')");

/** Label, dirty dot and active mark of each tab, in bar order. */
const tabs = (app) =>
  app.session.execute(
    `return [...document.querySelectorAll('.tabbar .tab')].map((t) => ({
       label: t.querySelector('.tab-label').textContent,
       dirty: !!t.querySelector('.dot'),
       active: t.classList.contains('active')
     }));`
  );

async function clickTab(app, index) {
  const all = await app.session.findAll('.tabbar .tab');
  await app.session.click(all[index]);
}

/** Closes the window the way the window manager's close button does and waits for the program to end. */
async function closeWindow(app) {
  await Promise.race([app.raw('plugin:window|close').catch(() => {}), sleep(3000)]);
  for (let i = 0; i < 100 && programPid(app.configHome) !== null; i++) await sleep(100);
  await app.close({ keepConfig: true });
}

/** The pid of the running program that uses this configuration home. */
function programPid(configHome) {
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

/** Answers the page's native dialogs from the test: open with `openPaths`, save with `savePath`. */
async function answerDialogs(app, { openPaths = null, savePath = null }) {
  await app.session.execute(
    `const [openPaths, savePath] = arguments;
     const original = window.__vostrelIpc;
     window.__dialogCalls = [];
     window.__vostrelIpc = (cmd, args) => {
       if (cmd === 'plugin:dialog|open') { window.__dialogCalls.push({ cmd, args }); return Promise.resolve(openPaths); }
       if (cmd === 'plugin:dialog|save') { window.__dialogCalls.push({ cmd, args }); return Promise.resolve(savePath); }
       return original(cmd, args);
     };`,
    [openPaths, savePath]
  );
}

async function clickToolbar(app, label) {
  const buttons = await app.session.findAll('.toolbar button');
  for (const b of buttons) {
    if ((await app.session.text(b)).trim() === label) return app.session.click(b);
  }
  throw new Error(`no toolbar button ${label}`);
}

describe('documents', () => {
  it('brings back three unsaved texts after the window is closed', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      await typeInEditor(app, 'first text');
      for (const text of ['second text', 'third text']) {
        await app.session.click(await app.session.find('.tab-new'));
        await typeInEditor(app, text);
      }
      assert.deepEqual(
        (await tabs(app)).map((t) => [t.label, t.dirty]),
        [
          ['Untitled-1', true],
          ['Untitled-2', true],
          ['Untitled-3', true]
        ]
      );
      await closeWindow(app);
      assert.equal(readdirSync(join(app.configDir, 'drafts')).filter((n) => n.endsWith('.txt')).length, 3);

      app = await App.start({ configHome });
      assert.deepEqual(await tabs(app), [
        { label: 'Untitled-1', dirty: true, active: false },
        { label: 'Untitled-2', dirty: true, active: false },
        { label: 'Untitled-3', dirty: true, active: true }
      ]);
      const texts = [];
      for (let i = 0; i < 3; i++) {
        await clickTab(app, i);
        texts.push(await editorText(app));
      }
      assert.deepEqual(texts, ['first text', 'second text', 'third text']);
    } finally {
      await app.close();
    }
  });

  it('keeps text typed more than a second before the process is killed', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      await typeInEditor(app, 'survives a kill');
      await sleep(1500);
      const pid = programPid(configHome);
      assert.ok(pid, 'program pid');
      process.kill(pid, 'SIGKILL');
      await app.close({ keepConfig: true });

      app = await App.start({ configHome });
      assert.deepEqual(await tabs(app), [{ label: 'Untitled-1', dirty: true, active: true }]);
      assert.equal(await editorText(app), 'survives a kill');
    } finally {
      await app.close();
    }
  });

  it('opens files through the open dialog and by dropping, and saves as a new file', async () => {
    const app = await App.start();
    try {
      const dir = join(app.configHome, 'files');
      mkdirSync(dir, { recursive: true });
      const a = join(dir, 'a.md');
      const b = join(dir, 'B.PY');
      const saved = join(dir, 'out', 'copy.txt');
      writeFileSync(a, '# alpha');
      writeFileSync(b, 'print(1)');

      await answerDialogs(app, { openPaths: [a], savePath: saved });
      await clickToolbar(app, 'Open');
      await app.session.waitFor("return document.querySelector('.tabbar .tab.active .tab-label')?.textContent === 'a.md'");
      // The pristine untitled tab gave way to the file.
      assert.deepEqual(await tabs(app), [{ label: 'a.md', dirty: false, active: true }]);
      assert.equal(await editorText(app), '# alpha');
      const [call] = await app.session.execute('return window.__dialogCalls');
      assert.equal(call.args.options.multiple, true);
      assert.deepEqual(
        call.args.options.filters.map((f) => f.name),
        ['Text files', 'All files']
      );

      await app.session.execute(
        "window.__vostrelEvent('window://drag-drop', JSON.stringify({ type: 'drop', paths: arguments[0] }))",
        [[b, a]]
      );
      await app.session.waitFor("return document.querySelectorAll('.tabbar .tab').length === 2");
      assert.deepEqual(
        (await tabs(app)).map((t) => t.label),
        ['a.md', 'B.PY']
      );
      // Dropping an open file only switched back to it.
      assert.equal((await tabs(app))[0].active, true);

      await typeInEditor(app, '!');
      await clickToolbar(app, 'Save As');
      await app.session.waitFor("return document.querySelector('.tabbar .tab.active .tab-label')?.textContent === 'copy.txt'");
      assert.equal((await tabs(app))[0].dirty, false);
      assert.ok(existsSync(saved));
      assert.match(readFileSync(saved, 'utf8'), /!/);
      assert.equal(readFileSync(a, 'utf8'), '# alpha');
      const settings = await app.invoke('get_settings');
      assert.deepEqual(settings.recentFiles.slice(0, 3), [saved, b, a]);
    } finally {
      await app.close();
    }
  });
});
