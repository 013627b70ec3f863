// The settings panel in each of its 17 languages, as the web view lays it out
// with the fonts installed here (scripts/setup.sh installs a CJK one): no
// label, button or name in a list is cut, and nothing reaches past the panel.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';

import { App } from '../lib/app.mjs';

const locales = ['en', 'ja', 'zh-CN', 'zh-TW', 'ko', 'de', 'fr', 'es', 'pt-BR', 'ru', 'pl', 'tr', 'vi', 'id', 'it', 'nl', 'uk'];
const dictionary = (code) => JSON.parse(readFileSync(new URL(`../../ui/src/lib/i18n/locales/${code}.json`, import.meta.url), 'utf8'));
const english = dictionary('en');

// What does not fit, in the panel as it is on screen: texts cut or pushed past
// the panel's edge, and menus narrower than one of their names.
const misfits = `
  const body = document.querySelector('.settings-panel .panel-body');
  const edge = body.getBoundingClientRect();
  const out = [];
  const name = (el) => (el.getAttribute('aria-label') || el.textContent).trim().slice(0, 40);
  const texts = body.querySelectorAll('.label, .section-title, button, .slider-value, .step-value');
  for (const el of texts) {
    const r = el.getBoundingClientRect();
    if (r.width === 0) continue;
    if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) out.push('cut: ' + name(el));
    if (r.left < edge.left - 0.5 || r.right > edge.right + 0.5) out.push('past the edge: ' + name(el));
  }
  const ctx = document.createElement('canvas').getContext('2d');
  for (const menu of body.querySelectorAll('select')) {
    const st = getComputedStyle(menu);
    ctx.font = st.fontWeight + ' ' + st.fontSize + ' ' + st.fontFamily;
    const room = menu.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight);
    for (const option of menu.options) {
      if (ctx.measureText(option.text).width > room + 0.5) out.push('name cut in a menu: ' + option.text);
    }
    const r = menu.getBoundingClientRect();
    if (r.right > edge.right + 0.5) out.push('menu past the edge: ' + menu.className);
  }
  return out;`;

describe('settings labels in every language', () => {
  let app;
  before(async () => {
    app = await App.start();
    await app.session.execute("document.querySelector('.icon-btn').click()");
    await app.session.waitFor("return document.querySelector('.settings-panel .locale-menu') !== null");
  });
  after(async () => {
    await app?.close();
  });

  for (const code of locales) {
    it(`${code}: everything fits or wraps, and every name in the menus reads in full`, async () => {
      const words = dictionary(code);
      const title = words.settings?.title ?? english.settings.title;
      const customize = words.settings?.customizeTheme ?? english.settings.customizeTheme;
      await app.session.execute(
        `const menu = document.querySelector('.locale-menu');
         menu.value = arguments[0];
         menu.dispatchEvent(new Event('change', { bubbles: true }));`,
        [code]
      );
      await app.session.waitFor(
        "return document.querySelector('.settings-panel .customize-theme')?.textContent.includes(arguments[0]) && document.querySelector('.settings-panel').textContent.includes(arguments[1])",
        { args: [customize, title] }
      );
      assert.deepEqual(await app.session.execute(misfits), []);
    });
  }
});
