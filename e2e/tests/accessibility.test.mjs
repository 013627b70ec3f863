// The window as a screen reader reads it: the accessibility tree that AT-SPI
// gives for the real program, in English, Japanese and German. Every control
// has a name, read once (no description that repeats it) and without the
// marks drawn beside its text; the labels shown as plain texts name their
// controls; each row of segment buttons is a named group whose chosen button
// reads as pressed; the close question is named by its message.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { accessibleTree, controlRoles, nodesOf } from '../lib/a11y.mjs';
import { App, programPid, tempConfigHome } from '../lib/app.mjs';
import { sessionBus } from '../lib/desktop.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { Keys } from '../lib/webdriver.mjs';

const dictionary = (code) => JSON.parse(readFileSync(new URL(`../../ui/src/lib/i18n/locales/${code}.json`, import.meta.url), 'utf8'));

/** The interface text of `key` in `code`, in English where that language lacks it, with {name} filled. */
function textOf(code, key, params = {}) {
  const look = (words) => key.split('.').reduce((at, part) => at?.[part], words);
  const found = look(dictionary(code)) ?? look(dictionary('en'));
  return found.replace(/\{(\w+)\}/g, (_, p) => params[p]);
}

// Marks drawn beside a control's text, which a name must not read aloud.
const marks = /[✏▾▸✕×↺⚙›]/u;

/** What a screen reader would get wrong about the controls among `nodes`. */
function faults(nodes) {
  const out = [];
  for (const n of nodes) {
    if (!controlRoles.has(n.role)) continue;
    const where = n.above
      .map((a) => a.name)
      .filter(Boolean)
      .slice(-2)
      .join(' > ');
    if (!n.name.trim()) out.push(`no name: ${n.role} in ${where}`);
    else if (n.description === n.name) out.push(`read twice: ${n.role} "${n.name}"`);
    if (marks.test(n.name)) out.push(`a mark in the name: ${n.role} "${n.name}"`);
  }
  // A row of segment buttons (toggle buttons side by side that are not
  // switches): a named group in which exactly one reads as pressed.
  for (const row of nodes) {
    const segments = row.children.filter((c) => c.role === 'toggle button' && c.ariaRole !== 'switch');
    if (segments.length < 2) continue;
    const what = segments.map((c) => c.name).join(', ');
    if (row.ariaRole !== 'group' || !row.name.trim()) out.push(`a row of buttons that is no named group: ${what}`);
    const pressed = segments.filter((c) => c.states.includes('pressed')).length;
    if (pressed !== 1) out.push(`${pressed} of ${what} pressed in "${row.name}"`);
  }
  return out;
}

// A settings file is read only when it holds these.
const requiredSettings = {
  theme: 'dark',
  fontSize: 14,
  fontFamily: 'monospace',
  lineNumbers: true,
  wordWrap: false
};

const named = (nodes, role, name) => nodes.find((n) => n.role === role && n.name === name);
/** The names of a group's buttons that read as pressed. */
const pressedIn = (group) => group.children.filter((c) => c.states.includes('pressed')).map((c) => c.name);
/** Names shown in capitals by the stylesheet are read as shown. */
const shown = (code, key) => textOf(code, key).toLocaleUpperCase(code);

for (const code of ['en', 'ja', 'de']) {
  describe(`${code}: the window through a screen reader`, () => {
    const text = (key, params) => textOf(code, key, params);
    const files = mkdtempSync(join(tmpdir(), 'vostrel-a11y-'));
    let bus;
    let app;
    let pid;

    /** The tree once `test` holds for its nodes; fails naming `what` when it never does. */
    const treeWhere = (test, what) =>
      waitUntil(
        () => {
          const nodes = nodesOf(accessibleTree(pid, bus.address));
          return test(nodes) ? nodes : false;
        },
        what,
        30000
      );
    const click = (css) => app.session.execute('document.querySelector(arguments[0]).click()', [css]);

    before(async () => {
      const recent = ['notes.txt', 'plan.md'].map((name) => join(files, name));
      for (const path of recent) writeFileSync(path, 'x');
      const configHome = tempConfigHome();
      mkdirSync(join(configHome, 'com.vostrel.app'), { recursive: true });
      writeFileSync(
        join(configHome, 'com.vostrel.app', 'settings.json'),
        JSON.stringify({
          ...requiredSettings,
          language: code,
          recentFiles: recent
        })
      );
      bus = await sessionBus();
      app = await App.start({
        configHome,
        env: { DBUS_SESSION_BUS_ADDRESS: bus.address }
      });
      pid = programPid(configHome);
    });
    after(async () => {
      await app?.close();
      bus?.daemon.kill();
      rmSync(files, { recursive: true, force: true });
    });

    it('the frame: title bar buttons named once by their tooltips, Recent without its arrow', async () => {
      const nodes = await treeWhere((ns) => named(ns, 'entry', text('editor.label')), 'the editor in the tree');
      assert.deepEqual(faults(nodes), []);
      for (const key of ['common.minimize', 'common.maximize', 'common.close']) {
        assert.equal(named(nodes, 'push button', text(key))?.description, '', key);
      }
      assert.ok(named(nodes, 'push button', text('toolbar.recent')), 'Recent');
      assert.deepEqual(named(nodes, 'toggle button', text('settings.title'))?.states.includes('pressed'), false);
    });

    it('the settings panel: menus and sliders named by their labels, the chosen segments pressed', async () => {
      await click('.toolbar .icon-btn');
      let nodes = await treeWhere((ns) => named(ns, 'combo box', text('settings.language')), 'the settings panel in the tree');
      assert.deepEqual(faults(nodes), []);
      assert.ok(named(nodes, 'toggle button', text('settings.title')).states.includes('pressed'));
      for (const key of ['settings.fontFamily', 'settings.theme', 'settings.language']) assert.ok(named(nodes, 'combo box', text(key)), key);
      assert.deepEqual(
        nodes.filter((n) => n.role === 'slider').map((n) => n.name),
        ['settings.lineHeight', 'settings.windowRadius', 'settings.uiRadius', 'settings.uiOpacity'].map((k) => text(k))
      );
      assert.deepEqual(pressedIn(named(nodes, 'panel', text('settings.tabWidth'))), ['4']);
      assert.deepEqual(pressedIn(named(nodes, 'panel', text('settings.cursor'))), [text('settings.cursorBlink')]);
      assert.ok(named(nodes, 'push button', text('settings.customizeTheme')), 'Customize theme, without its pencil');
      for (const key of ['settings.wordWrap', 'settings.lineNumbers', 'settings.showTabs', 'settings.showLineEndings']) {
        assert.ok(named(nodes, 'toggle button', text(key)), key);
      }

      // choosing another segment moves the pressed state with it
      await click('.tab-sizes .segment:last-child');
      await click('.cursor-modes .segment:last-child');
      nodes = await treeWhere((ns) => pressedIn(named(ns, 'panel', text('settings.tabWidth'))).join() === '8', 'tab width 8 pressed');
      assert.deepEqual(pressedIn(named(nodes, 'panel', text('settings.cursor'))), [text('settings.cursorSolid')]);
      await click('.tab-sizes .segment:nth-child(2)');
      await click('.cursor-modes .segment:first-child');
      await treeWhere((ns) => pressedIn(named(ns, 'panel', text('settings.tabWidth'))).join() === '4', 'tab width 4 pressed again');
    });

    it('the theme editor: every control named by its section, each colour with its group', async () => {
      await click('.customize-theme');
      const nodes = await treeWhere((ns) => named(ns, 'entry', shown(code, 'theme.nameLabel')), 'the theme editor in the tree');
      assert.deepEqual(faults(nodes), []);
      assert.ok(named(nodes, 'combo box', shown(code, 'theme.fontLabel')));
      for (const key of ['theme.lineHeightLabel', 'theme.uiRadiusLabel']) assert.ok(named(nodes, 'slider', shown(code, key)), key);
      assert.deepEqual(pressedIn(named(nodes, 'panel', shown(code, 'theme.effectLabel'))), [text('theme.effectNone')]);
      // a picker and a field per colour, each pair named apart from the others
      const colours = nodes.filter((n) => n.role === 'entry' && n.name.startsWith(shown(code, 'theme.groups.editor')));
      assert.equal(colours.length, 8);
      const background = `${shown(code, 'theme.groups.toolbar')} ${text('theme.colors.toolbarBg')}`;
      assert.deepEqual(
        nodes.filter((n) => n.name === background).map((n) => n.role),
        ['push button', 'entry']
      );
      assert.ok(named(nodes, 'push button', text('theme.resetBtn')), 'Reset, without its arrow');
      await click('.theme-editor .close-btn');
    });

    it('the help dialog and the Recent menu over the search panel: every control named once', async () => {
      await click('.toolbar .icon-btn:last-child');
      let nodes = await treeWhere((ns) => named(ns, 'dialog', text('help.title')), 'the help dialog in the tree');
      assert.deepEqual(faults(nodes), []);
      const notes = nodes.filter((n) => n.role === 'list item');
      assert.ok(notes.length > 0 && notes.every((n) => !n.name.startsWith('›')), 'the notes without their bullets');
      await app.session.keys([Keys.Escape]);

      await app.session.execute("document.querySelector('.cm-content').focus()");
      await app.session.chord(Keys.Control, 'f');
      await click('.recent-toggle');
      nodes = await treeWhere((ns) => named(ns, 'push button', text('toolbar.recent'))?.states.includes('expanded'), 'the Recent menu open');
      assert.deepEqual(faults(nodes), []);
      assert.ok(
        nodes.some((n) => n.role === 'push button' && n.name.startsWith('plan.md')),
        'the recent entries'
      );
      await click('.overlay');
    });

    it('the close question is named by its message and its answers by their texts', async () => {
      await app.session.execute("document.querySelector('.cm-content').focus()");
      await app.session.keys(['a']);
      const tab = (await treeWhere((ns) => ns.some((n) => n.role === 'page tab'), 'a tab')).find((n) => n.role === 'page tab');
      await app.session.chord(Keys.Control, 'w');
      const message = text('dialog.closeTabPrompt', { name: tab.name });
      const nodes = await treeWhere((ns) => named(ns, 'dialog', message), 'the close question named by its message');
      assert.deepEqual(faults(nodes), []);
      const dialog = named(nodes, 'dialog', message);
      assert.equal(dialog.description, '');
      const answers = nodesOf(dialog).filter((n) => n.role === 'push button');
      assert.deepEqual(
        answers.map((n) => n.name),
        ['dialog.closeSave', 'dialog.closeDiscard', 'dialog.closeCancel'].map((k) => text(k))
      );
      await app.session.keys([Keys.Escape]);
      await app.session.waitFor("return document.querySelector('.close-dialog') === null");
    });
  });
}
