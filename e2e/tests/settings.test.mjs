// Preferences survive a restart; a theme exported to a file comes back on import.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { App, tempConfigHome } from '../lib/app.mjs';
import { until } from '../lib/wait.mjs';

const rootColor = (app, name) =>
  app.session.execute(`return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim();`, [name]);

const editorFontSize = (app) => app.session.execute(`return getComputedStyle(document.querySelector('.cm-editor')).fontSize;`);

async function click(app, css) {
  const element = await app.session.find(css);
  // The side panel scrolls; bring the control clear of its sticky header first.
  await app.session.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, [css]);
  await app.session.click(element);
}

/** Picks an option of a menu the way a user's choice reaches the page. */
async function choose(app, css, value) {
  await app.session.execute(
    `const el = document.querySelector(arguments[0]); el.value = arguments[1]; el.dispatchEvent(new Event('change', { bubbles: true }));`,
    [css, value]
  );
}

async function waitForFile(path, test = () => true, timeout = 5000) {
  let text = null;
  const read = () => existsSync(path) && test((text = readFileSync(path, 'utf8'))) && text;
  if (await until(read, timeout)) return text;
  throw new Error(`${path} not written as expected (last: ${text})`);
}

async function openSettings(app) {
  await click(app, 'button[aria-label="Settings"]');
  await app.session.waitFor(`return document.querySelector('.panel-wrapper .settings-panel') !== null`);
}

describe('settings kept across a restart', () => {
  const configHome = tempConfigHome();
  let app;
  after(async () => {
    await app?.close();
    rmSync(configHome, { recursive: true, force: true });
  });

  it('theme and font size come back after the program starts again', async () => {
    app = await App.start({ configHome });
    assert.equal(await editorFontSize(app), '14px');
    await openSettings(app);
    await choose(app, '.theme-menu', 'nord');
    await click(app, 'button[aria-label="increase"]');
    await click(app, 'button[aria-label="increase"]');
    assert.equal(await rootColor(app, '--editor-bg'), '#2e3440');
    await app.session.waitFor(`return getComputedStyle(document.querySelector('.cm-editor')).fontSize === '16px'`);

    const settingsPath = join(app.configDir, 'settings.json');
    const saved = JSON.parse(await waitForFile(settingsPath, (t) => t.includes('"fontSize": 16')));
    assert.equal(saved.theme, 'nord');

    await app.close({ keepConfig: true });
    app = await App.start({ configHome });
    assert.equal(await rootColor(app, '--editor-bg'), '#2e3440');
    assert.equal(await editorFontSize(app), '16px');
    await openSettings(app);
    assert.equal(await app.session.execute(`return document.querySelector('.theme-menu').value`), 'nord');
    assert.equal(await app.session.text(await app.session.find('.step-value')), '16px');
  });
});

describe('interface languages', () => {
  const toolbarNew = (app) => app.session.execute(`return document.querySelector('.toolbar button').textContent.trim()`);
  let app;
  after(async () => {
    await app?.close();
  });

  it('the system language is on screen when the page is ready', async () => {
    app = await App.start({ env: { LANGUAGE: 'fr' } });
    assert.equal(await toolbarNew(app), 'Nouveau');
    await app.close();
    app = null;
  });

  it('a stored language comes back before the tabs, and the menu switches and saves it', async () => {
    const configHome = tempConfigHome();
    app = await App.start({ configHome });
    await app.invoke('save_settings', { settings: { ...(await app.invoke('get_settings')), language: 'de' } });
    await app.close({ keepConfig: true });

    app = await App.start({ configHome });
    assert.equal(await toolbarNew(app), 'Neu');
    // The untitled tab of the restore is named in the stored language.
    assert.match(await app.session.execute(`return document.querySelector('.tab').textContent`), /Unbenannt/);

    await click(app, '.toolbar .icon-btn'); // the gear, named in German now
    await app.session.waitFor(`return document.querySelector('.panel-wrapper .settings-panel') !== null`);
    await choose(app, '.locale-menu', 'ja');
    await app.session.waitFor(`return document.querySelector('.toolbar button').textContent.trim() === '新規'`);
    const saved = JSON.parse(await waitForFile(join(app.configDir, 'settings.json'), (t) => t.includes('"language": "ja"')));
    assert.equal(saved.language, 'ja');
  });
});

describe('theme files', () => {
  const outDir = mkdtempSync(join(tmpdir(), 'vostrel-e2e-themes-'));
  const exportPath = join(outDir, 'solar.vostrel-theme.json');
  let app;
  after(async () => {
    await app?.close();
    rmSync(outDir, { recursive: true, force: true });
  });

  it('a theme exported through the save dialog is imported again through the open dialog', async () => {
    app = await App.start();
    // Native dialogs are answered by the test: every other command goes on to the host.
    await app.session.execute(
      `const [savePath, openPath] = arguments;
       const host = window.__vostrelIpc;
       window.__dialogCalls = [];
       window.__vostrelIpc = (cmd, args) => {
         if (cmd === 'plugin:dialog|save') { window.__dialogCalls.push(args.options); return Promise.resolve(savePath); }
         if (cmd === 'plugin:dialog|open') { window.__dialogCalls.push(args.options); return Promise.resolve(openPath); }
         return host(cmd, args);
       };`,
      [exportPath, exportPath]
    );
    await openSettings(app);
    await click(app, '.customize-theme');
    await app.session.waitFor(`return document.querySelector('.panel-wrapper .theme-editor') !== null`);
    await click(app, 'button[title="Dracula"]');
    await app.session.execute(
      `const field = document.querySelector('.color-row[data-color="editorBg"] .color-text');
       field.value = '#123456'; field.dispatchEvent(new Event('change', { bubbles: true }));`
    );
    const name = await app.session.find('.name-input');
    await app.session.cmd('POST', `/element/${name}/clear`, {});
    await app.session.sendKeys(name, 'Solar: Night/2');
    assert.equal(await rootColor(app, '--editor-bg'), '#123456');

    await click(app, '.export-btn');
    const exported = JSON.parse(await waitForFile(exportPath));
    assert.equal(exported.version, 1);
    assert.equal(exported.theme.name, 'Solar: Night/2');
    assert.equal(exported.theme.colors.editorBg, '#123456');
    const [saveOptions] = await app.session.execute('return window.__dialogCalls');
    assert.equal(saveOptions.defaultPath, 'Solar: Night_2.vostrel-theme.json');

    await click(app, 'button[title="Nord"]');
    assert.equal(await rootColor(app, '--editor-bg'), '#2e3440');
    await click(app, '.import-btn');
    await app.session.waitFor(`return document.querySelector('.feedback.success')?.textContent === 'Imported "Solar: Night/2"'`);
    assert.equal(await rootColor(app, '--editor-bg'), '#123456');
    assert.equal(await app.session.execute(`return document.querySelector('.name-input').value`), 'Solar: Night/2');

    // Saved into the configuration folder under a safe name, then listed.
    await click(app, '.save-btn');
    await app.session.waitFor(`return document.querySelector('.saved-load')?.textContent === 'Solar_ Night_2'`);
    const stored = JSON.parse(readFileSync(join(app.configDir, 'themes', 'Solar_ Night_2.vostrel-theme.json'), 'utf8'));
    assert.deepEqual(stored.theme.colors, exported.theme.colors);
  });
});
