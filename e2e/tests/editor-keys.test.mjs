// The editor's keys and state in the real web view: Shift+Tab and the tab
// chords, chords the web view would otherwise act on, and appearance changes
// that keep text, cursor, undo history, search panel and focus.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { App, appForEachTest } from '../lib/app.mjs';
import { Keys } from '../lib/webdriver.mjs';

const End = '\uE010';

const editorText = "return Array.from(document.querySelectorAll('.cm-line')).map((l) => l.textContent).join('\\n')";
const focusInEditor = "return !!document.activeElement?.closest('.cm-content')";
const waitActiveTab = (app, index) =>
  app.session.waitFor("return document.querySelectorAll('.tab')[arguments[0]]?.classList.contains('active')", { args: [index] });

// Chords that reached an editing binding of the web view on a plain-text
// document, where neither the editor nor the window's shortcuts take them.
const leakedChords = [['Ctrl+/', [Keys.Control, '/']]];

describe('editor keys and state', () => {
  // each test has a program of its own, with the focus in the editor
  const current = appForEachTest(async () => {
    const started = await App.start();
    try {
      await started.session.click(await started.session.find('.cm-content'));
      return started;
    } catch (error) {
      await started.close();
      throw error;
    }
  });
  const s = () => current().session;
  /** Replaces the active document by typing, leaving the cursor at its end. */
  async function typeDocument(text) {
    await s().chord(Keys.Control, 'a');
    await s().keys([Keys.Backspace, ...text]);
  }

  it('Shift+Tab outdents and the focus stays; Ctrl+Shift+Tab goes to the previous tab', async () => {
    await typeDocument('        indented');
    await s().chord(Keys.Shift, Keys.Tab);
    assert.equal(await s().execute(editorText), '    indented');
    assert.ok(await s().execute(focusInEditor), 'focus stays in the editor');
    await s().keys(['x']);
    assert.equal(await s().execute(editorText), '    indentedx');

    await s().chord(Keys.Control, 'n');
    await s().waitFor("return document.querySelectorAll('.tab').length === 2");
    await waitActiveTab(current(), 1);
    await s().chord(Keys.Control, Keys.Shift, Keys.Tab);
    await waitActiveTab(current(), 0);
    assert.equal(await s().execute(editorText), '    indentedx');
    await s().chord(Keys.Control, Keys.Tab);
    await waitActiveTab(current(), 1);
  });

  for (const [name, chord] of leakedChords) {
    it(`${name} leaves text and cursor of a plain-text document alone`, async () => {
      await typeDocument('alpha beta');
      await s().keys([Keys.ArrowLeft, Keys.ArrowLeft, Keys.ArrowLeft]);
      await s().chord(...chord);
      await s().keys(['x']);
      assert.equal(await s().execute(editorText), 'alpha bxeta');
    });
  }

  it('Ctrl+= and a theme change keep cursor, focus, search panel and the undo history of every tab', async () => {
    // two tabs: the first is left behind while the appearance changes
    await typeDocument('first tab');
    await s().chord(Keys.Control, 'n');
    await s().waitFor("return document.querySelectorAll('.tab').length === 2");
    await s().keys([...'second tab']);
    await s().keys([Keys.ArrowLeft, Keys.ArrowLeft, Keys.ArrowLeft, Keys.ArrowLeft]);
    await s().chord(Keys.Control, 'f');
    await s().waitFor("return document.querySelector('.cm-search') !== null");
    assert.ok(await s().execute(focusInEditor));

    await s().chord(Keys.Control, '=');
    await s().waitFor("return getComputedStyle(document.querySelector('.cm-editor')).fontSize === '15px'");
    assert.ok(await s().execute("return document.querySelector('.cm-search') !== null"), 'search panel still open');
    assert.ok(await s().execute(focusInEditor), 'focus stays in the editor');
    await s().keys(['x']);
    assert.equal(await s().execute(editorText), 'secondx tab');
    await s().chord(Keys.Control, 'z');
    assert.equal(await s().execute(editorText), 'second tab');
    await s().chord(Keys.Control, 'z');
    assert.notEqual(await s().execute(editorText), 'second tab', 'typing before the change is undone too');
    await s().chord(Keys.Control, 'y');
    assert.equal(await s().execute(editorText), 'second tab');
    await s().keys([End, Keys.ArrowLeft, Keys.ArrowLeft, Keys.ArrowLeft, Keys.ArrowLeft]);

    // the gear keeps the focus in the editor; the menu is set as a user's pick reaches the page
    await s().click(await s().find('button[aria-label="Settings"]'));
    // the panel is fetched the first time it opens
    await s().waitFor("return document.querySelector('.theme-menu') !== null");
    await s().execute(
      `const el = document.querySelector('.theme-menu'); el.value = 'light'; el.dispatchEvent(new Event('change', { bubbles: true }));`
    );
    await s().waitFor("return getComputedStyle(document.querySelector('.cm-editor')).backgroundColor === 'rgb(250, 250, 250)'");
    assert.ok(await s().execute(focusInEditor), 'focus stays in the editor');
    assert.equal(await s().execute("return document.querySelector('.statusbar').textContent.includes('Col 7')"), true);
    await s().keys(['y']);
    assert.equal(await s().execute(editorText), 'secondy tab');
    await s().chord(Keys.Control, 'z');
    assert.equal(await s().execute(editorText), 'second tab');

    await s().chord(Keys.Control, Keys.Shift, Keys.Tab);
    await waitActiveTab(current(), 0);
    assert.equal(await s().execute(editorText), 'first tab');
    assert.equal(await s().execute("return getComputedStyle(document.querySelector('.cm-editor')).fontSize"), '15px');
    await s().chord(Keys.Control, 'z');
    assert.notEqual(await s().execute(editorText), 'first tab', 'the hidden tab kept its history');
  });
});
