// The program as a desktop user meets it, with real key and mouse events from
// the X server (xdotool): dialogs keep the keys from the document behind them,
// the title bar and the tab bar leave the focus in the editor, a middle click
// pastes the primary selection, and the accessible names.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { App, programPid } from '../lib/app.mjs';
import { until, visibleWindowOf, xdo } from '../lib/desktop.mjs';

const editorText = "return Array.from(document.querySelectorAll('.cm-line')).map((l) => l.textContent).join('\\n')";
const focusedIs = (cls) => `return document.activeElement?.classList.contains('${cls}') === true`;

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
  let app;
  let win;
  const s = () => app.session;

  /** Centre (or a given point) of the first element matching `css`, in window coordinates. */
  async function pointOf(css, { dx = 0.5, dy = 0.5 } = {}) {
    const r = await s().execute(
      'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height];',
      [css]
    );
    return [Math.round(r[0] + r[2] * dx), Math.round(r[1] + r[3] * dy)];
  }
  async function click(css, { button = 1, repeat = 1, ...at } = {}) {
    const [x, y] = await pointOf(css, at);
    xdo('mousemove', '--window', win, x, y, 'click', '--repeat', repeat, '--delay', 80, button);
  }
  async function typeAndSee(keys, expected) {
    xdo('type', '--delay', 30, keys);
    await s().waitFor(`${editorText} === arguments[0]`, { args: [expected] });
  }
  const text = () => s().execute(editorText);

  before(async () => {
    app = await App.start();
    const pid = programPid(app.configHome);
    const found = await until(() => (win = visibleWindowOf(pid)));
    assert.ok(found, 'the window is visible');
    xdo('windowactivate', '--sync', win);
    await click('.cm-content');
    await s().waitFor("return !!document.activeElement?.closest('.cm-content')");
  });
  after(async () => {
    await app?.close();
  });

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

  it('presses on the title bar and the tab bar leave the keys in the editor; they still drag, maximize and select', async () => {
    await click('.titlebar-title');
    await typeAndSee('1', 'ef1');

    const geometry = xdo('getwindowgeometry', '--shell', win);
    await click('.titlebar-title', { repeat: 2 });
    await s().waitFor("return document.querySelector('.ctrl-btn.maximize')?.getAttribute('aria-label') === 'Restore'");
    await typeAndSee('2', 'ef12');
    await click('.titlebar-title', { repeat: 2 });
    await s().waitFor("return document.querySelector('.ctrl-btn.maximize')?.getAttribute('aria-label') === 'Maximize'");

    // a drag by the caption moves the window
    const [x, y] = await pointOf('.titlebar-title', { dx: 0.3 });
    xdo('mousemove', '--window', win, x, y, 'mousedown', 1);
    xdo('mousemove_relative', '--sync', 40, 30);
    xdo('mousemove_relative', '--sync', 40, 30);
    xdo('mouseup', 1);
    assert.ok(await until(() => xdo('getwindowgeometry', '--shell', win) !== geometry), 'the window moved');
    await typeAndSee('3', 'ef123');

    await click('.titlebar-controls .maximize');
    await s().waitFor("return document.querySelector('.ctrl-btn.maximize')?.getAttribute('aria-label') === 'Restore'");
    await typeAndSee('4', 'ef1234');
    await click('.titlebar-controls .maximize');
    await s().waitFor("return document.querySelector('.ctrl-btn.maximize')?.getAttribute('aria-label') === 'Maximize'");

    // the tab bar's empty part, right of the new-tab button
    await click('.tabbar', { dx: 0.9 });
    await typeAndSee('5', 'ef12345');

    // a second tab, then a click on the first selects it and types there
    xdo('key', 'ctrl+n');
    await s().waitFor("return document.querySelectorAll('.tab').length === 2 && document.querySelectorAll('.tab')[1].classList.contains('active')");
    await typeAndSee('x', 'x');
    await click('.tab');
    await s().waitFor("return document.querySelectorAll('.tab')[0].classList.contains('active')");
    await s().waitFor("return !!document.activeElement?.closest('.cm-content')");
    await typeAndSee('6', 'ef123456');
  });

  it('a middle click pastes the primary selection where it lands; Ctrl+V pastes the clipboard', async () => {
    xdo('key', 'ctrl+n');
    await s().waitFor("return document.querySelectorAll('.tab').length === 3 && document.querySelectorAll('.tab')[2].classList.contains('active')");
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

  it('names the editor and the tab list, keeps a tab named by its label, hides the gutter', async () => {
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
      tabs: ['Untitled-2', 'Untitled-3', 'Untitled-4'],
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
    assert.deepEqual(await computed('.tab-close'), [
      ['button', 'Close tab Untitled-2'],
      ['button', 'Close tab Untitled-3'],
      ['button', 'Close tab Untitled-4']
    ]);
    const [[role, label]] = await computed('.statusbar');
    assert.equal(role, 'status');
    assert.match(label, /^Untitled-\d( Unsaved)? Ln \d+, Col \d+ [\d,]+ chars Plain Text UTF-8 LF$/);
  });
});
