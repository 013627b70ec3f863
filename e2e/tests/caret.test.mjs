// The caret follows the desktop's GTK blink settings, read from the GTK
// settings file of the program's own configuration folder: it blinks at the
// desktop's rate, rests after the desktop's timeout, and a key wakes it.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { App, tempConfigHome } from '../lib/app.mjs';
import { Keys } from '../lib/webdriver.mjs';

const layerAnimation = "return getComputedStyle(document.querySelector('.cm-cursorLayer')).animationName";
const resting = "return document.querySelector('.cm-editor').hasAttribute('data-caret-resting')";

describe('the caret and the desktop blink settings', () => {
  let app;
  before(async () => {
    const configHome = tempConfigHome();
    mkdirSync(join(configHome, 'gtk-3.0'));
    writeFileSync(join(configHome, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink-time=800\ngtk-cursor-blink-timeout=1\n');
    app = await App.start({ configHome });
  });
  after(async () => {
    await app?.close();
  });

  it('hands the desktop settings to the page', async () => {
    assert.deepEqual(await app.session.execute('return window.__vostrelCaretBlink'), { blink: true, timeMs: 800, timeoutS: 1 });
  });

  it('blinks at the desktop rate, rests after the timeout and wakes on a key', async () => {
    const content = await app.session.find('.cm-content');
    await app.session.click(content);
    assert.equal(await app.session.execute("return document.querySelector('.cm-cursorLayer').style.animationDuration"), '800ms');
    await app.session.waitFor(resting, { timeout: 10000 });
    assert.equal(await app.session.execute(layerAnimation), 'none');
    // the web view's own caret goes with the document selection (once the window has the focus)
    await app.session.waitFor('return document.hasFocus() && getSelection().rangeCount === 0', { timeout: 10000 });
    await app.session.execute(`
      window.__caretWoke = false;
      new MutationObserver(() => {
        if (!document.querySelector('.cm-editor').hasAttribute('data-caret-resting')) window.__caretWoke = true;
      }).observe(document.querySelector('.cm-editor'), { attributes: true, attributeFilter: ['data-caret-resting'] });`);
    await app.session.keys(['Q']);
    await app.session.waitFor('return window.__caretWoke');
    // the key lands where the caret rested
    assert.equal(await app.session.execute("return document.querySelector('.cm-content').textContent"), 'Q');
    await app.session.waitFor(resting, { timeout: 10000 });
  });

  it('blinks while awake, and not with the Solid caret setting', async () => {
    // one script, so the timeout cannot fall between the two readings
    const [awake, solid] = await app.session.execute(`
      const layer = () => getComputedStyle(document.querySelector('.cm-cursorLayer')).animationName;
      document.querySelector('.cm-editor').removeAttribute('data-caret-resting');
      const awake = layer();
      document.body.classList.add('cursor-blink-off');
      const solid = layer();
      document.body.classList.remove('cursor-blink-off');
      return [awake, solid];`);
    assert.match(awake, /^cm-blink2?$/);
    assert.equal(solid, 'none');
  });
});
