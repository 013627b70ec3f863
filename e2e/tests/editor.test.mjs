// The editor frame in the real program: typing, find and replace, shortcuts,
// the help dialog, the window buttons and closing through the title bar.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { App } from '../lib/app.mjs';
import { Keys } from '../lib/webdriver.mjs';

const editorText = "return Array.from(document.querySelectorAll('.cm-line')).map((l) => l.textContent).join('\\n')";

describe('the editor frame', () => {
  let app;
  before(async () => {
    app = await App.start();
  });
  after(async () => {
    await app?.close();
  });

  it('shows typed text and counts it in the status bar', async () => {
    const content = await app.session.find('.cm-content');
    await app.session.click(content);
    await app.session.sendKeys(content, 'hello world');
    await app.session.keys([Keys.Enter]);
    await app.session.sendKeys(content, 'second line');
    assert.equal(await app.session.execute(editorText), 'hello world\nsecond line');
    await app.session.waitFor("return document.querySelector('.statusbar').textContent.includes('23')");
  });

  it('carries the indentation over on Enter', async () => {
    const content = await app.session.find('.cm-content');
    await app.session.keys([Keys.Enter]);
    await app.session.sendKeys(content, '    indented');
    await app.session.keys([Keys.Enter]);
    await app.session.sendKeys(content, 'x');
    const text = await app.session.execute(editorText);
    assert.ok(text.endsWith('    indented\n    x'), JSON.stringify(text));
  });

  it('finds and replaces through the search panel', async () => {
    await app.session.chord(Keys.Control, 'f');
    await app.session.waitFor("return document.querySelector('.cm-search') !== null");
    const search = await app.session.find('.cm-search input[name=search]');
    await app.session.sendKeys(search, 'line');
    const replace = await app.session.find('.cm-search input[name=replace]');
    await app.session.sendKeys(replace, 'row');
    await app.session.click(await app.session.find('.cm-search button[name=replaceAll]'));
    const text = await app.session.execute(editorText);
    assert.ok(text.includes('second row'), JSON.stringify(text));
    assert.ok(!text.includes('second line'));
    await app.session.keys([Keys.Escape]);
  });

  it('opens the help dialog with F1 and closes it with Escape', async () => {
    await app.session.keys([Keys.F1]);
    await app.session.waitFor("return document.querySelector('[role=dialog]') !== null");
    await app.session.keys([Keys.Escape]);
    await app.session.waitFor("return document.querySelector('[role=dialog]') === null");
  });

  it('maximizes and restores from the title bar', async () => {
    const button = await app.session.find('.ctrl-btn.maximize');
    await app.session.click(button);
    const waitMax = async (want) => {
      for (let i = 0; i < 150; i++) {
        if ((await app.invoke('plugin:window|is_maximized')) === want) return true;
        await sleep(100);
      }
      return false;
    };
    assert.ok(await waitMax(true), 'maximized');
    await app.session.click(await app.session.find('.ctrl-btn.maximize'));
    assert.ok(await waitMax(false), 'restored');
  });

  it('ends the program from the title bar close button', async () => {
    await app.session.click(await app.session.find('.ctrl-btn.close'));
    let gone = false;
    for (let i = 0; i < 200 && !gone; i++) {
      await sleep(100);
      try {
        await app.session.url();
      } catch {
        gone = true;
      }
    }
    assert.ok(gone, 'the window closed');
  });
});
