// Theme and settings files written outside the program: hostile ones are
// refused or brought into range before anything of them reaches the page.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { App, tempConfigHome } from '../lib/app.mjs';
import { waitUntil } from '../lib/wait.mjs';

const rootColor = (app, name) =>
  app.session.execute(`return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]).trim();`, [name]);

async function click(app, css) {
  const element = await app.session.find(css);
  await app.session.execute(`document.querySelector(arguments[0]).scrollIntoView({ block: 'center' });`, [css]);
  await app.session.click(element);
}

async function openThemeEditor(app) {
  await click(app, 'button[aria-label="Settings"]');
  await app.session.waitFor(`return document.querySelector('.panel-wrapper .settings-panel') !== null`);
  await click(app, '.customize-theme');
  await app.session.waitFor(`return document.querySelector('.panel-wrapper .theme-editor') !== null`);
}

const errorLine = (app) => app.session.execute(`return document.querySelector('.theme-editor .feedback.error')?.textContent ?? ''`);

// A built-in theme as a theme file, changed by `edit`.
function themeFile(edit = () => {}) {
  const colors = {
    editorBg: '#2e3440', editorFg: '#d8dee9', editorSelectionBg: '#434c5e', editorCursorColor: '#88c0d0',
    editorActiveLineBg: '#3b4252', editorGutterBg: '#2e3440', editorGutterFg: '#4c566a', editorGutterActiveFg: '#81a1c1',
    toolbarBg: '#282c34', toolbarFg: '#d8dee9', toolbarBorder: '#3b4252', toolbarButtonHoverBg: '#3b4252',
    statusbarBg: '#252932', statusbarFg: '#81a1c1', scrollbarThumb: '#4c566a', scrollbarTrack: '#2e3440'
  };
  const file = { version: 1, theme: { id: 'custom', name: 'Outside', colors } };
  edit(file, colors);
  return JSON.stringify(file, null, 2);
}

// Each file, its label, what Import shows and what Load shows.
const hostile = [
  ['address', themeFile((_, c) => (c.editorBg = 'url(http://127.0.0.1:9/leak.png)')), 'Invalid theme file',
    'Load failed: Invalid theme JSON: colour `editorBg` is not #rrggbb or #rrggbbaa'],
  ['partial', themeFile((_, c) => delete c.scrollbarTrack), 'Invalid theme file',
    'Load failed: Invalid theme JSON: missing colour `scrollbarTrack`'],
  ['overflow', themeFile((f) => (f.theme.extra = 1)).replace('"extra": 1', '"extra": 1e400'), 'Invalid theme file',
    'Load failed: Invalid theme JSON: a number is out of range'],
  ['notjson', 'topsecret', 'Import failed: the file is not valid JSON',
    'Load failed: Invalid theme JSON: not valid JSON at line 1 column 2']
];

describe('theme files from outside', () => {
  const configHome = tempConfigHome();
  const outDir = mkdtempSync(join(tmpdir(), 'vostrel-e2e-outside-'));
  let app;
  after(async () => {
    await app?.close();
    rmSync(outDir, { recursive: true, force: true });
  });

  it('hostile files are refused by Import, Save and Load alike, and a link is not followed', async () => {
    const themes = join(configHome, 'com.vostrel.app', 'themes');
    mkdirSync(themes, { recursive: true });
    for (const [label, text] of hostile) {
      writeFileSync(join(outDir, `${label}.json`), text);
      writeFileSync(join(themes, `${label}.vostrel-theme.json`), text);
    }
    writeFileSync(join(outDir, 'secret.txt'), 'topsecret');
    symlinkSync(join(outDir, 'secret.txt'), join(themes, 'link.vostrel-theme.json'));

    app = await App.start({ configHome });
    await app.session.execute(
      `const host = window.__vostrelIpc;
       window.__reads = 0;
       window.__vostrelIpc = (cmd, args) => {
         if (cmd === 'plugin:dialog|open') return Promise.resolve(window.__openPath);
         const answer = host(cmd, args);
         if (cmd === 'read_file') answer.finally(() => window.__reads++);
         return answer;
       };`
    );
    await openThemeEditor(app);
    await app.session.waitFor(`return document.querySelectorAll('.saved-load').length === 5`);

    for (const [i, [label, , imported]] of hostile.entries()) {
      await app.session.execute(`window.__openPath = arguments[0];`, [join(outDir, `${label}.json`)]);
      await click(app, '.import-btn');
      await app.session.waitFor(`return window.__reads === arguments[0]`, { args: [i + 1] });
      // the failure line follows the read within the same task of the page's event loop
      assert.equal(await errorLine(app), imported, label);
    }
    for (const [label, text, , loaded] of hostile) {
      await app.session.execute(
        `[...document.querySelectorAll('.saved-load')].find((b) => b.textContent === arguments[0]).click();`,
        [label]
      );
      await app.session.waitFor(`return document.querySelector('.theme-editor .feedback.error')?.textContent === arguments[0]`, {
        args: [loaded]
      });
      const saved = await app.raw('save_custom_theme', { filename: `${label}-again.vostrel-theme.json`, content: text });
      assert.deepEqual(saved, { ok: false, error: loaded.replace('Load failed: ', '') }, label);
    }
    await app.session.execute(`[...document.querySelectorAll('.saved-load')].find((b) => b.textContent === 'link').click();`);
    await app.session.waitFor(
      `return document.querySelector('.theme-editor .feedback.error')?.textContent === 'Load failed: not a file inside the themes folder'`
    );
    assert.equal(await rootColor(app, '--editor-bg'), '#1e1e2e');
    assert.equal(await app.session.execute(`return document.querySelector('.theme-editor').textContent.includes('topsecret')`), false);
  });

  it('Frost is shown as applied after the theme editor is opened again', async () => {
    const own = await App.start();
    try {
      await openThemeEditor(own);
      const frost = `[...document.querySelectorAll('.theme-editor .choice-btn')].find((b) => b.textContent === 'Frost')`;
      await own.session.execute(`${frost}.click();`);
      await own.session.waitFor(`return document.querySelector('.opacity-value')?.textContent === '80%'`);
      await click(own, '.theme-editor .close-btn');
      await openThemeEditor(own);
      assert.equal(await own.session.execute(`return ${frost}.classList.contains('active')`), true);
      assert.equal(await own.session.execute(`return document.querySelector('.opacity-value')?.textContent`), '80%');
      assert.equal(await rootColor(own, '--backdrop-filter'), 'blur(20px) saturate(1.6)');
    } finally {
      await own.close();
    }
  });
});

describe('a hand-edited settings file', () => {
  const configHome = tempConfigHome();
  let app;
  after(async () => {
    await app?.close();
  });

  it('is shown within the ranges a save keeps, and its font name stays a font name', async () => {
    const dir = join(configHome, 'com.vostrel.app');
    mkdirSync(dir, { recursive: true });
    writeFileSync(
      join(dir, 'settings.json'),
      JSON.stringify({
        theme: 'dark',
        fontSize: 4294967295,
        fontFamily: 'x} .cm-content{color:red} .x{',
        lineNumbers: true,
        wordWrap: false,
        lineHeight: 0.1,
        tabSize: 0
      })
    );
    app = await App.start({ configHome });
    const style = await app.session.execute(
      `const editor = getComputedStyle(document.querySelector('.cm-editor'));
       return [editor.fontSize, getComputedStyle(document.querySelector('.cm-scroller')).lineHeight,
               getComputedStyle(document.querySelector('.cm-content')).color, editor.fontFamily];`
    );
    assert.deepEqual(style.slice(0, 2), ['72px', '72px']);
    assert.notEqual(style[2], 'rgb(255, 0, 0)');
    assert.match(style[3], /x\} \.cm-content\{color:red\} \.x\{/);

    await click(app, 'button[aria-label="Settings"]');
    await app.session.waitFor(`return document.querySelector('.step-value')?.textContent === '72px'`);
    await click(app, 'button[aria-label="decrease"]');
    await app.session.waitFor(`return document.querySelector('.step-value')?.textContent === '71px'`);
    const file = join(dir, 'settings.json');
    await waitUntil(() => readFileSync(file, 'utf8').includes('"fontSize": 71'), 'the settings file with the new size');
    const saved = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual([saved.fontSize, saved.lineHeight, saved.tabSize], [71, 1, 1]);
  });
});
