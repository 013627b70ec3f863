// The window as the desktop around it sees it, with real pointer and key
// events from the X server: its icons, GTK's dark variant following the
// page's theme, the resize strip along its edges, and the focus ring.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';

import { App, programPid } from '../lib/app.mjs';
import { visibleWindowOf, xdo } from '../lib/desktop.mjs';
import { until } from '../lib/wait.mjs';

function xprop(window, ...args) {
  return execFileSync('xprop', ['-id', window, ...args], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
}

/** The pictures in _NET_WM_ICON as [width, height] pairs, in the order the window gives them. */
function iconSizes(window) {
  const values = xprop(window, '-len', String(16 * 1024 * 1024), '-notype', '-f', '_NET_WM_ICON', '32c', '_NET_WM_ICON')
    .replace(/^[^=]*=/, '')
    .split(',')
    .map((v) => Number(v.trim()));
  const sizes = [];
  for (let i = 0; i + 1 < values.length; i += 2 + values[i] * values[i + 1]) sizes.push([values[i], values[i + 1]]);
  return sizes;
}

/** GTK's theme variant as the window announces it to the window manager; null when it asks for none. */
function themeVariant(window) {
  const m = /= "(.*)"/.exec(xprop(window, '_GTK_THEME_VARIANT'));
  return m ? m[1] : null;
}

function geometry(window) {
  const info = execFileSync('xwininfo', ['-id', window], { encoding: 'utf8' });
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

describe('the window on the desktop', () => {
  let app;
  let win;
  const s = () => app.session;

  async function chooseTheme(id) {
    await s().execute(
      `const menu = document.querySelector('.theme-menu');
       menu.value = arguments[0];
       menu.dispatchEvent(new Event('change', { bubbles: true }));`,
      [id]
    );
    await s().waitFor("return document.documentElement.getAttribute('data-theme') === arguments[0]", { args: [id] });
  }

  before(async () => {
    app = await App.start();
    const pid = programPid(app.configHome);
    assert.ok(await until(() => (win = visibleWindowOf(pid))), 'the window is visible');
    xdo('windowactivate', '--sync', win);
  });
  after(async () => {
    await app?.close();
  });

  it('gives the task switcher its icon in every size the package installs', () => {
    assert.deepEqual(iconSizes(win), [
      [32, 32],
      [64, 64],
      [128, 128],
      [256, 256]
    ]);
  });

  it("asks GTK for its dark variant exactly while a dark theme is shown", async () => {
    await s().execute("document.querySelector('.icon-btn').click()");
    await s().waitFor("return document.querySelector('.theme-menu') !== null");
    assert.ok(await until(() => themeVariant(win) === 'dark'), 'the dark theme at start');
    await chooseTheme('light');
    assert.ok(await until(() => themeVariant(win) === null), `light: ${themeVariant(win)}`);
    assert.equal(await s().execute("return getComputedStyle(document.documentElement).colorScheme"), 'light');
    await chooseTheme('nord');
    assert.ok(await until(() => themeVariant(win) === 'dark'), `nord: ${themeVariant(win)}`);
    assert.equal(await s().execute("return getComputedStyle(document.documentElement).colorScheme"), 'dark');
  });

  it('resizes from a strip 8 px wide inside the right edge, which leaves the side panel its scroll bar', async () => {
    // the settings panel is open (above) and taller than the window
    const panel = await s().execute(`
      const body = document.querySelector('.panel-body');
      const r = body.getBoundingClientRect();
      return { overflows: body.scrollHeight > body.clientHeight, right: r.right, top: r.top, bottom: r.bottom,
               bar: body.offsetWidth - body.clientWidth, inner: window.innerWidth };`);
    assert.ok(panel.overflows, 'the panel scrolls');
    assert.ok(panel.bar > 0, 'it has a scroll bar');
    assert.ok(panel.inner - panel.right >= 8, `the scroll bar ends ${panel.inner - panel.right} px from the edge`);

    // a drag on the scroll bar's thumb scrolls the panel and leaves the window as it is
    const before = geometry(win);
    const x = Math.round(panel.right - panel.bar / 2);
    xdo('mousemove', '--window', win, x, Math.round(panel.top + 10), 'mousedown', 1);
    xdo('mousemove', '--window', win, x, Math.round(panel.top + 200));
    xdo('mouseup', 1);
    await s().waitFor("return document.querySelector('.panel-body').scrollTop > 0");
    assert.deepEqual(geometry(win), before);

    // 7 px inside the edge: a drag 60 px to the right widens the window by as much
    const y = Math.round((panel.top + panel.bottom) / 2);
    xdo('mousemove', '--window', win, before.width - 7, y, 'mousedown', 1);
    xdo('mousemove', '--window', win, before.width - 7 + 30, y);
    xdo('mousemove', '--window', win, before.width - 7 + 60, y);
    xdo('mouseup', 1);
    assert.ok(await until(() => geometry(win).width === before.width + 60), `width ${geometry(win).width}, was ${before.width}`);
    assert.equal(geometry(win).x, before.x);
  });

  it('rings the focused button of the close question, however the focus came, in a dark and a light theme', async () => {
    const ring = () =>
      s().execute(`const b = document.activeElement, st = getComputedStyle(b);
        return [b.className.split(' ').find((c) => c.startsWith('cd-') && c !== 'cd-btn') ?? b.className, st.outlineStyle, st.outlineWidth, st.outlineColor];`);
    const caret = () => s().execute("return getComputedStyle(document.querySelector('.close-dialog')).getPropertyValue('--editor-cursor-color')");
    for (const theme of ['dark', 'light']) {
      await chooseTheme(theme);
      xdo('key', 'Escape');
      await s().waitFor("return document.querySelector('.settings-panel') === null");
      await s().execute("document.querySelector('.cm-content').focus()");
      xdo('type', 'x');
      await s().waitFor("return document.querySelector('.tabbar .tab.active .dot') !== null");
      // opened by the mouse, on the tab's close button: Cancel takes the focus and shows it
      const r = await s().execute(
        "const r = document.querySelector('.tabbar .tab.active .tab-close').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];"
      );
      xdo('mousemove', '--window', win, Math.round(r[0]), Math.round(r[1]), 'click', 1);
      await s().waitFor("return document.activeElement?.classList.contains('cd-cancel') === true");
      const expected = await caret();
      const toRgb = await s().execute(
        'const e = document.createElement("i"); e.style.color = arguments[0]; document.body.append(e); const c = getComputedStyle(e).color; e.remove(); return c;',
        [expected.trim()]
      );
      assert.deepEqual(await ring(), ['cd-cancel', 'solid', '2px', toRgb], theme);
      xdo('key', 'Tab');
      await s().waitFor("return document.activeElement?.classList.contains('cd-save') === true");
      assert.deepEqual(await ring(), ['cd-save', 'solid', '2px', toRgb], theme);
      // back to Cancel; on this display's keymap the web view does not name Shift+Tab, whose
      // default would take the focus behind the question, which takes it back
      xdo('key', 'shift+Tab');
      await s().waitFor("return document.activeElement?.classList.contains('cd-cancel') === true");
      assert.deepEqual(await ring(), ['cd-cancel', 'solid', '2px', toRgb], theme);
      xdo('key', 'Return');
      await s().waitFor("return document.querySelector('.close-dialog') === null");
      await s().execute("document.querySelector('.icon-btn').click()");
      await s().waitFor("return document.querySelector('.theme-menu') !== null");
    }
  });
});
