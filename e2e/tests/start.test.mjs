// What the start loads: the first frame waits only for what it shows, and the
// parts shown later bring what they need with them.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { appForEachTest } from '../lib/app.mjs';
import { Keys } from '../lib/webdriver.mjs';

// Selectors of the page's style rules that name a class, over every stylesheet
// the page holds (linked or put in by a script), @media and @layer included.
const RULES_NAMING = `
const [word] = arguments;
const found = [];
const walk = (rules) => {
  for (const rule of rules) {
    if (rule.selectorText && rule.selectorText.includes(word)) found.push(rule.selectorText);
    if (rule.cssRules) walk(rule.cssRules);
  }
};
for (const sheet of document.styleSheets) walk(sheet.cssRules);
return found;
`;

const computed = (app, css, property) =>
  app.session.execute(`const el = document.querySelector(arguments[0]); return el ? getComputedStyle(el)[arguments[1]] : null;`, [css, property]);

describe('styles of the panels', () => {
  const app = appForEachTest();

  it('are not in the page at start, and each panel is styled once it is shown', async () => {
    // One probe per panel's own stylesheet: a class only it styles, an element
    // it shows, and a value only that stylesheet gives the element.
    const panels = [
      { name: 'help', ruleWord: 'shortcut-list', element: '.modal', property: 'borderTopLeftRadius', value: '12px' },
      { name: 'settings', ruleWord: 'settings-panel', element: '.settings-panel', property: 'display', value: 'flex' },
      { name: 'settings controls', ruleWord: '.switch', element: '.settings-panel .switch', property: 'width', value: '36px' },
      { name: 'MCP section', ruleWord: 'mcp-section', element: '.mcp-section .badge', property: 'fontSize', value: '10px' },
      { name: 'theme editor', ruleWord: 'theme-editor', element: '.theme-editor', property: 'fontSize', value: '12px' }
    ];
    for (const p of panels) assert.deepEqual(await app().session.execute(RULES_NAMING, [p.ruleWord]), [], `${p.name}: its rules at start`);

    const show = {
      help: async () => {
        await app().session.keys([Keys.F1]);
        await app().session.waitFor(`return document.querySelector('.modal .shortcut-list') !== null`);
      },
      settings: async () => {
        await app().session.keys([Keys.Escape]);
        await app().session.click(await app().session.find('button[aria-label="Settings"]'));
        await app().session.waitFor(`return document.querySelector('.settings-panel .mcp-section .badge') !== null`);
      },
      'theme editor': async () => {
        await app().session.execute(`document.querySelector('.customize-theme').scrollIntoView({ block: 'center' });`);
        await app().session.click(await app().session.find('.customize-theme'));
        await app().session.waitFor(`return document.querySelector('.theme-editor') !== null`);
      }
    };
    for (const p of panels) {
      await show[p.name]?.();
      assert.equal(await computed(app(), p.element, p.property), p.value, `${p.name}: ${p.element} ${p.property}`);
    }
  });
});
