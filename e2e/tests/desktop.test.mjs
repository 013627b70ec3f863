// The program as a desktop user meets it, with real key and mouse events from
// the X server (xdotool): dialogs keep the keys from the document behind them,
// the title bar and the tab bar leave the focus in the editor, the title bar
// moves the window, a middle click pastes the primary selection, menus and
// questions lie above the editor's search panel, and the accessible names.
// Each test has a program of its own.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { App, appForEachTest, programPid } from '../lib/app.mjs';
import { visibleWindowOf, xdo } from '../lib/desktop.mjs';
import { until } from '../lib/wait.mjs';

const editorText = "return Array.from(document.querySelectorAll('.cm-line')).map((l) => l.textContent).join('\\n')";
const focusedIs = (cls) => `return document.activeElement?.classList.contains('${cls}') === true`;
const activeTabIs = (label) => `return document.querySelector('.tabbar .tab.active .tab-label')?.textContent === '${label}'`;
const searchPanelOpen = "return document.querySelector('.cm-search') !== null";

/** Holds `text` as the X selection `selection` while the returned process runs. */
function ownSelection(selection, text) {
  const child = spawn('xclip', ['-selection', selection, '-quiet'], { stdio: ['pipe', 'ignore', 'ignore'] });
  child.stdin.end(text);
  return child;
}

function selectionText(selection) {
  try {
    return execFileSync('xclip', ['-selection', selection, '-o'], { encoding: 'utf8' });
  } catch {
    return null;
  }
}

describe('desktop behaviour with real input', () => {
  let win;
  const app = appForEachTest(async () => {
    const started = await App.start();
    try {
      win = await until(() => visibleWindowOf(programPid(started.configHome)));
      assert.ok(win, 'the window is visible');
      xdo('windowactivate', '--sync', win);
      const [x, y] = await pointIn(started.session, '.cm-content');
      xdo('mousemove', '--window', win, x, y, 'click', 1);
      await started.session.waitFor("return !!document.activeElement?.closest('.cm-content')");
      return started;
    } catch (error) {
      await started.close();
      throw error;
    }
  });
  const s = () => app().session;

  /** Centre (or a given point) of the first element matching `css`, in window coordinates. */
  async function pointIn(session, css, { dx = 0.5, dy = 0.5 } = {}) {
    const r = await session.execute(
      'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height];',
      [css]
    );
    return [Math.round(r[0] + r[2] * dx), Math.round(r[1] + r[3] * dy)];
  }
  const pointOf = (css, at) => pointIn(s(), css, at);
  async function click(css, { button = 1, repeat = 1, ...at } = {}) {
    const [x, y] = await pointOf(css, at);
    xdo('mousemove', '--window', win, x, y, 'click', '--repeat', repeat, '--delay', 80, button);
  }
  async function typeAndSee(keys, expected) {
    xdo('type', '--delay', 30, keys);
    await s().waitFor(`${editorText} === arguments[0]`, { args: [expected] });
  }
  const text = () => s().execute(editorText);
  /** The window's top-left corner on the screen. */
  const position = () => {
    const shell = Object.fromEntries(xdo('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
    return [Number(shell.X), Number(shell.Y)];
  };
  /**
   * Keys reach the editor again, so no move holds the pointer and keyboard,
   * and the window stays at `at` as the pointer goes on moving.
   */
  async function leftAt(at, keys, expected) {
    xdo('mousemove_relative', '--sync', '--', 70, 50);
    await typeAndSee(keys, expected);
    assert.deepEqual(position(), at, 'the window does not follow the pointer after the release');
  }

  it('the close question takes the keys: Cancel first, Tab to the others, Space answers, focus back in the editor', async () => {
    await typeAndSee('abc', 'abc');
    xdo('key', 'ctrl+w');
    await s().waitFor("return document.querySelector('.close-dialog') !== null");
    await s().waitFor(focusedIs('cd-cancel'));
    // typed letters, Tab and Return do not reach the document; Return takes the safe answer
    xdo('type', '--delay', 30, 'zz');
    xdo('key', 'Return');
    await s().waitFor("return document.querySelector('.close-dialog') === null");
    assert.equal(await text(), 'abc');
    await typeAndSee('d', 'abcd');

    xdo('key', 'ctrl+w');
    await s().waitFor("return document.querySelector('.close-dialog') !== null");
    xdo('key', 'Tab');
    await s().waitFor(focusedIs('cd-save'));
    xdo('key', 'Tab');
    await s().waitFor(focusedIs('cd-discard'));
    xdo('key', 'space');
    await s().waitFor("return document.querySelector('.close-dialog') === null");
    // Don't save: the only tab went and a fresh one took its place
    await s().waitFor(`${editorText} === ''`);
    await typeAndSee('e', 'e');
  });

  it('the help dialog keeps typed letters out of the document; Escape closes it and the editor types again', async () => {
    await typeAndSee('e', 'e');
    xdo('key', 'F1');
    await s().waitFor("return document.querySelector('[role=dialog][aria-label=Help]') !== null");
    xdo('type', '--delay', 30, 'qw');
    xdo('key', 'Tab', 'Return');
    await s().waitFor("return document.querySelector('[role=dialog]') === null");
    assert.equal(await text(), 'e');
    xdo('key', 'F1');
    await s().waitFor("return document.querySelector('[role=dialog][aria-label=Help]') !== null");
    xdo('key', 'Escape');
    await s().waitFor("return document.querySelector('[role=dialog]') === null");
    await typeAndSee('f', 'ef');
  });

  it('clicks on the title bar and its buttons leave the keys in the editor; a double click and the button maximize', async () => {
    await click('.titlebar-title');
    await typeAndSee('1', '1');
    await click('.titlebar-title', { repeat: 2 });
    await s().waitFor("return document.querySelector('.ctrl-btn.maximize')?.title === 'Restore'");
    await typeAndSee('2', '12');
    await click('.titlebar-title', { repeat: 2 });
    await s().waitFor("return document.querySelector('.ctrl-btn.maximize')?.title === 'Maximize'");
    await typeAndSee('3', '123');

    await click('.titlebar-controls .maximize');
    await s().waitFor("return document.querySelector('.ctrl-btn.maximize')?.title === 'Restore'");
    await typeAndSee('4', '1234');
    await click('.titlebar-controls .maximize');
    await s().waitFor("return document.querySelector('.ctrl-btn.maximize')?.title === 'Maximize'");
    await typeAndSee('5', '12345');
  });

  it('a drag by the caption moves the window by the pointer travel and lets go at the release', async () => {
    const [x0, y0] = position();
    const [x, y] = await pointOf('.titlebar-title', { dx: 0.3 });
    // as a hand does it: press, five steps over about 150 ms, release
    const steps = Array.from({ length: 5 }, () => ['sleep', 0.03, 'mousemove_relative', '--', 16, 12]).flat();
    xdo('mousemove', '--window', win, x, y, 'mousedown', 1, ...steps, 'sleep', 0.03, 'mouseup', 1);
    const at = [x0 + 80, y0 + 60];
    assert.ok(await until(() => position().join() === at.join()), `the window moved by the drag: ${position()} from ${[x0, y0]}`);
    await leftAt(at, '1', '1');
  });

  it('a flick on the caption (press, move, release at once) moves the window by its travel and lets go', async () => {
    const [x0, y0] = position();
    const [x, y] = await pointOf('.titlebar-title', { dx: 0.3 });
    xdo('mousemove', '--window', win, x, y, 'mousedown', 1, 'mousemove_relative', '--', 40, 30, 'mouseup', 1);
    const at = [x0 + 40, y0 + 30];
    assert.ok(await until(() => position().join() === at.join()), `the window moved by the flick: ${position()} from ${[x0, y0]}`);
    await leftAt(at, '1', '1');
  });

  it('a click on the empty tab bar keeps the keys in the editor; a click on a tab selects it and types there', async () => {
    // the tab bar's empty part, right of the new-tab button
    await click('.tabbar', { dx: 0.9 });
    await typeAndSee('5', '5');

    xdo('key', 'ctrl+n');
    await s().waitFor("return document.querySelectorAll('.tab').length === 2 && document.querySelectorAll('.tab')[1].classList.contains('active')");
    await typeAndSee('x', 'x');
    await click('.tab');
    await s().waitFor("return document.querySelectorAll('.tab')[0].classList.contains('active')");
    await s().waitFor("return !!document.activeElement?.closest('.cm-content')");
    await typeAndSee('6', '56');
  });

  it('a middle click pastes the primary selection where it lands; Ctrl+V pastes the clipboard', async () => {
    await typeAndSee('<>', '<>');
    const clipboard = ownSelection('clipboard', 'secret-from-clipboard');
    const primary = ownSelection('primary', 'picked');
    try {
      assert.ok(await until(() => selectionText('primary') === 'picked' && selectionText('clipboard') === 'secret-from-clipboard'));
      // between the two characters of the first line
      const at = await s().execute(`
        const view = document.querySelector('.cm-content');
        const line = view.querySelector('.cm-line');
        const range = document.createRange();
        range.setStart(line.firstChild, 1);
        range.setEnd(line.firstChild, 1);
        const r = range.getBoundingClientRect();
        return [Math.round(r.left), Math.round(r.top + r.height / 2)];`);
      xdo('mousemove', '--window', win, at[0], at[1], 'click', 2);
      await s().waitFor(`${editorText} === '<picked>'`);
      xdo('key', 'End', 'ctrl+v');
      await s().waitFor(`${editorText} === '<picked>secret-from-clipboard'`);
      // a middle click beside the text (the status bar) pastes nothing; Tab brings the focus back
      await click('.statusbar', { button: 2 });
      xdo('key', 'Tab');
      await typeAndSee('!', '<picked>secret-from-clipboard!');
    } finally {
      clipboard.kill();
      primary.kill();
    }
  });

  /** Files in the test's configuration folder, opened one after another as the host's drop opens them. */
  async function openFiles(files) {
    const dir = join(app().configHome, 'files');
    mkdirSync(dir, { recursive: true });
    const paths = Object.entries(files).map(([name, content]) => {
      writeFileSync(join(dir, name), content);
      return join(dir, name);
    });
    await s().execute("window.__vostrelEvent('window://drag-drop', JSON.stringify({ type: 'drop', paths: arguments[0] }))", [paths]);
    await s().waitFor(activeTabIs(Object.keys(files).at(-1)));
  }
  const longText = Array.from({ length: 5000 }, (_, i) => `line ${i + 1} of a long text`).join('\n');
  /** Whether the elements matching `a` and `b` share screen area. */
  const overlap = (a, b) =>
    s().execute(
      `const [a, b] = [arguments[0], arguments[1]].map((css) => document.querySelector(css).getBoundingClientRect());
       return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;`,
      [a, b]
    );

  it("the Recent menu lies above the search panel: a click on its second entry, over the panel, opens that entry's file", async () => {
    // newest first in the menu: long.txt, second.txt, first.txt
    await openFiles({ 'first.txt': 'first', 'second.txt': 'second', 'long.txt': longText });
    xdo('key', 'ctrl+f');
    await s().waitFor(searchPanelOpen);
    await click('.recent-toggle');
    await s().waitFor("return document.querySelectorAll('.recent-item').length === 3");
    assert.ok(await overlap('.recent-item:nth-child(2)', '.cm-panels'), 'the second entry lies over the search panel');
    await click('.recent-item:nth-child(2)');
    await s().waitFor(activeTabIs('second.txt'));
    await s().waitFor(`${editorText} === 'second'`);
  });

  it("while the close question shows, a click where the search panel's replace-all button lies answers the question and edits nothing", async () => {
    await typeAndSee('alpha alpha', 'alpha alpha');
    xdo('key', 'ctrl+f');
    await s().waitFor(searchPanelOpen);
    await click('.cm-search input[name=search]');
    xdo('type', '--delay', 30, 'alpha');
    await click('.cm-search input[name=replace]');
    xdo('type', '--delay', 30, 'beta');
    await s().waitFor("return document.querySelector('.cm-search input[name=replace]').value === 'beta'");
    await click('.tab-close');
    await s().waitFor("return document.querySelector('.close-dialog') !== null");
    assert.ok(await overlap('.modal-backdrop', '.cm-search button[name=replaceAll]'));
    await click('.cm-search button[name=replaceAll]');
    // the click met the question's backdrop, which answers Cancel: the tab stays, unsaved, with its text
    await s().waitFor("return document.querySelector('.close-dialog') === null");
    assert.equal(await text(), 'alpha alpha');
    assert.equal(await s().execute("return document.querySelectorAll('.tab').length + ' ' + !!document.querySelector('.tab .dot')"), '1 true');
  });

  it('every menu and question lies above the search panel wherever the pointer meets the panel', async () => {
    await openFiles({ 'long.txt': longText });
    // typed into, so closing the tab asks
    xdo('type', 'x');
    await s().waitFor("return document.querySelector('.tab.active .dot') !== null");
    xdo('key', 'ctrl+f');
    await s().waitFor(searchPanelOpen);
    // what the pointer meets on a grid of points over the search panel
    const met = (top) =>
      s().execute(
        `const r = document.querySelector('.cm-panels').getBoundingClientRect();
         const out = [];
         for (let i = 0; i < 8; i++) for (let j = 0; j < 3; j++) {
           const x = r.left + (r.width * (i + 0.5)) / 8, y = r.top + (r.height * (j + 0.5)) / 3;
           const el = document.elementFromPoint(x, y);
           if (!el?.closest(arguments[0])) out.push(Math.round(x) + ',' + Math.round(y) + ': ' + (el?.className || el?.tagName));
         }
         return out;`,
        [top]
      );
    const layers = [
      { name: 'the Recent menu', open: () => click('.recent-toggle'), top: '.overlay, .recent-dropdown', close: '.overlay' },
      { name: 'the help dialog', open: () => xdo('key', 'F1'), top: '.backdrop', close: '.backdrop .close-btn' },
      { name: 'the close question', open: () => xdo('key', 'ctrl+w'), top: '.modal-backdrop', close: '.cd-cancel' }
    ];
    for (const layer of layers) {
      await layer.open();
      await s().waitFor('return document.querySelector(arguments[0]) !== null', { args: [layer.top] });
      assert.deepEqual(await met(layer.top), [], layer.name);
      await click(layer.close);
      await s().waitFor('return document.querySelector(arguments[0]) === null', { args: [layer.top] });
      assert.ok(await s().execute(searchPanelOpen), 'the search panel stays open');
    }
  });

  it('names the editor and the tab list, keeps a tab named by its label, hides the gutter', async () => {
    xdo('key', 'ctrl+n');
    await s().waitFor("return document.querySelectorAll('.tab').length === 2");
    const names = await s().execute(`
      const content = document.querySelector('.cm-content');
      return {
        editor: [content.getAttribute('role'), content.getAttribute('aria-label')],
        list: [document.querySelector('.tabbar').getAttribute('role'), document.querySelector('.tabbar').getAttribute('aria-label')],
        tabs: [...document.querySelectorAll('[role=tab]')].map((t) => t.getAttribute('aria-label')),
        gutter: !!document.querySelector('.cm-lineNumbers')?.closest('[aria-hidden=true]'),
        gutterText: document.querySelector('.cm-gutters').textContent
      };`);
    assert.deepEqual(names, {
      editor: ['textbox', 'Text editor'],
      list: ['tablist', 'Open documents'],
      tabs: ['Untitled-1', 'Untitled-2'],
      gutter: true,
      // the web view reads a hidden gutter's text into the text around it: it has none
      gutterText: ''
    });
  });

  it("the web view's own names: each close button after its tab, the status bar by its fields", async () => {
    const computed = async (css) => {
      const all = await s().findAll(css);
      const out = [];
      for (const el of all) {
        out.push([await s().cmd('GET', `/element/${el}/computedrole`), await s().cmd('GET', `/element/${el}/computedlabel`)]);
      }
      return out;
    };
    xdo('key', 'ctrl+n');
    await s().waitFor("return document.querySelectorAll('.tab').length === 2");
    assert.deepEqual(await computed('.tab-close'), [
      ['button', 'Close tab Untitled-1'],
      ['button', 'Close tab Untitled-2']
    ]);
    const [[role, label]] = await computed('.statusbar');
    assert.equal(role, 'status');
    assert.match(label, /^Untitled-\d( Unsaved)? Ln \d+, Col \d+ [\d,]+ chars Plain Text UTF-8 LF$/);
  });
});
