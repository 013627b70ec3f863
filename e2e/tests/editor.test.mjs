// The editor frame in the real program: typing, find and replace, shortcuts,
// the help dialog, the window buttons and closing through the title bar. Each
// test has a program of its own.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { appForEachTest, programPid } from '../lib/app.mjs';
import { until } from '../lib/wait.mjs';
import { Keys } from '../lib/webdriver.mjs';

const editorText = "return Array.from(document.querySelectorAll('.cm-line')).map((l) => l.textContent).join('\\n')";

describe('the editor frame', () => {
  const current = appForEachTest();
  let app;
  /** The running program, with `lines` typed into its editor. */
  async function withText(...lines) {
    app = current();
    const content = await app.session.find('.cm-content');
    await app.session.click(content);
    for (const [i, line] of lines.entries()) {
      if (i > 0) await app.session.keys([Keys.Enter]);
      await app.session.sendKeys(content, line);
    }
    return content;
  }

  it('shows typed text and counts it in the status bar', async () => {
    await withText('hello world', 'second line');
    assert.equal(await app.session.execute(editorText), 'hello world\nsecond line');
    await app.session.waitFor("return document.querySelector('.statusbar').textContent.includes('23')");
  });

  it('carries the indentation over on Enter', async () => {
    const content = await withText('first');
    await app.session.keys([Keys.Enter]);
    await app.session.sendKeys(content, '    indented');
    await app.session.keys([Keys.Enter]);
    await app.session.sendKeys(content, 'x');
    assert.equal(await app.session.execute(editorText), 'first\n    indented\n    x');
  });

  it('finds and replaces through the search panel', async () => {
    await withText('hello world', 'second line');
    await app.session.chord(Keys.Control, 'f');
    await app.session.waitFor("return document.querySelector('.cm-search') !== null");
    const search = await app.session.find('.cm-search input[name=search]');
    await app.session.sendKeys(search, 'line');
    const replace = await app.session.find('.cm-search input[name=replace]');
    await app.session.sendKeys(replace, 'row');
    await app.session.click(await app.session.find('.cm-search button[name=replaceAll]'));
    assert.equal(await app.session.execute(editorText), 'hello world\nsecond row');
  });

  it('opens the help dialog with F1 and closes it with Escape', async () => {
    await withText();
    await app.session.keys([Keys.F1]);
    await app.session.waitFor("return document.querySelector('[role=dialog]') !== null");
    await app.session.keys([Keys.Escape]);
    await app.session.waitFor("return document.querySelector('[role=dialog]') === null");
  });

  it('maximizes and restores from the title bar', async () => {
    app = current();
    const maximized = async (want) => (await app.invoke('plugin:window|is_maximized')) === want;
    await app.session.click(await app.session.find('.ctrl-btn.maximize'));
    assert.ok(await until(() => maximized(true), 15000), 'maximized');
    await app.session.click(await app.session.find('.ctrl-btn.maximize'));
    assert.ok(await until(() => maximized(false), 15000), 'restored');
  });

  it('ends the program from the title bar close button', async () => {
    app = current();
    const button = await app.session.find('.ctrl-btn.close');
    // The click's own answer may be lost with the window it closed; the
    // program's end is what counts.
    await app.session.click(button).catch(() => {});
    assert.ok(await until(() => programPid(app.configHome) === null, 20000), 'the program ended');
  });
});
