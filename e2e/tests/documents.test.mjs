// Documents in the real program: unsaved text survives closing the window and
// a killed process; files open through the dialog and by dropping; Save As.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { App, programPid, tempConfigHome } from '../lib/app.mjs';
import { until, waitUntil } from '../lib/wait.mjs';
import { Keys } from '../lib/webdriver.mjs';
import { checksum, storedDraft } from '../lib/drafts.mjs';

async function typeInEditor(app, text) {
  const content = await app.session.find('.cm-content');
  await app.session.sendKeys(content, text);
}

const editorText = (app) => app.session.execute("return document.querySelector('.cm-content').innerText.replace(/\\n$/, '')");

/** Label, dirty dot and active mark of each tab, in bar order. */
const tabs = (app) =>
  app.session.execute(
    `return [...document.querySelectorAll('.tabbar .tab')].map((t) => ({
       label: t.querySelector('.tab-label').textContent,
       dirty: !!t.querySelector('.dot'),
       active: t.classList.contains('active')
     }));`
  );

async function clickTab(app, index) {
  const all = await app.session.findAll('.tabbar .tab');
  await app.session.click(all[index]);
}

const closeWindow = (app) => app.closeWindow();

/** Answers the page's native dialogs from the test: open with `openPaths`, save with `savePath`. */
async function answerDialogs(app, { openPaths = null, savePath = null }) {
  await app.session.execute(
    `const [openPaths, savePath] = arguments;
     const original = window.__vostrelIpc;
     window.__dialogCalls = [];
     window.__vostrelIpc = (cmd, args) => {
       if (cmd === 'plugin:dialog|open') { window.__dialogCalls.push({ cmd, args }); return Promise.resolve(openPaths); }
       if (cmd === 'plugin:dialog|save') { window.__dialogCalls.push({ cmd, args }); return Promise.resolve(savePath); }
       return original(cmd, args);
     };`,
    [openPaths, savePath]
  );
}

/** Kills the program as a power cut would and ends the driver, keeping the configuration. */
async function kill(app) {
  const pid = programPid(app.configHome);
  assert.ok(pid, 'program pid');
  process.kill(pid, 'SIGKILL');
  await app.close({ keepConfig: true });
}

/** The texts of the drafts on disk, in no particular order. */
function draftTexts(app) {
  const dir = join(app.configDir, 'drafts');
  try {
    return readdirSync(dir)
      .filter((n) => n.endsWith('.txt'))
      .map((n) => readFileSync(join(dir, n), 'utf8'));
  } catch {
    return [];
  }
}

/**
 * A session with one untitled tab whose draft of about 7 MB is read after the
 * first frame, and how the draft reads with text typed at its fourth line.
 */
function seedLargeDraft(configHome) {
  const dir = join(configHome, 'com.vostrel.app');
  const drafts = join(dir, 'drafts');
  mkdirSync(drafts, { recursive: true });
  const original = Array.from({ length: 120000 }, (_, i) => `line ${i} of a large draft, read back after the first frame`).join('\n');
  writeFileSync(join(drafts, 'big.txt'), original);
  const tab = { id: 'big', filePath: null, displayName: 'Untitled-1', isDirty: true, hasDraft: true, cursorLine: 1, cursorCol: 1, scrollTop: 0 };
  writeFileSync(join(dir, 'session.json'), JSON.stringify({ version: 1, activeTabId: 'big', tabs: [tab] }));
  const lineFour = original.indexOf('line 3 ');
  const withTyped = (atLineFour, atEnd = '') => original.slice(0, lineFour) + atLineFour + original.slice(lineFour) + atEnd;
  const stored = (app) => storedDraft(app, 'big');
  const storedAs = async (app, text, what) => {
    const want = checksum(text);
    await waitUntil(async () => (await stored(app)) === want, what, 30000);
  };
  return { drafts, original, withTyped, stored, storedAs };
}

/** From now on the page notes which draft writes it sends (draftWrites answers them, each once). */
const logDraftWrites = (app) =>
  app.session.execute(
    `const through = window.__vostrelIpc;
     window.__draftWrites = [];
     window.__vostrelIpc = (cmd, args) => {
       if (/^(write|append)_draft/.test(cmd)) window.__draftWrites.push(cmd);
       return through(cmd, args);
     };`
  );
const draftWrites = async (app) => [...new Set(await app.session.execute('return window.__draftWrites'))];

const largeDraftShown = (app) =>
  app.session.waitFor("return document.querySelector('.cm-content').innerText.includes('of a large draft, read back after the first frame')", { timeout: 30000 });
const editorFocused = (app) => app.session.waitFor("return document.activeElement === document.querySelector('.cm-content[contenteditable=\"true\"]')");

const statusLineEnd = (app) => app.session.execute("return document.querySelector('.statusbar-eol').textContent");

// The recent-files list is stored after the tab shows its new name: ask until it has caught up.
async function recentFilesWhen(app, accept) {
  let recent = [];
  await until(async () => accept((recent = (await app.invoke('get_settings')).recentFiles)), 5000);
  return recent;
}

async function clickToolbar(app, label) {
  const buttons = await app.session.findAll('.toolbar button');
  for (const b of buttons) {
    if ((await app.session.text(b)).trim() === label) return app.session.click(b);
  }
  throw new Error(`no toolbar button ${label}`);
}

describe('documents', () => {
  it('brings back three unsaved texts after the window is closed', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      await typeInEditor(app, 'first text');
      for (const text of ['second text', 'third text']) {
        await app.session.click(await app.session.find('.tab-new'));
        await typeInEditor(app, text);
      }
      assert.deepEqual(
        (await tabs(app)).map((t) => [t.label, t.dirty]),
        [
          ['Untitled-1', true],
          ['Untitled-2', true],
          ['Untitled-3', true]
        ]
      );
      await closeWindow(app);
      assert.equal(readdirSync(join(app.configDir, 'drafts')).filter((n) => n.endsWith('.txt')).length, 3);

      app = await App.start({ configHome });
      assert.deepEqual(await tabs(app), [
        { label: 'Untitled-1', dirty: true, active: false },
        { label: 'Untitled-2', dirty: true, active: false },
        { label: 'Untitled-3', dirty: true, active: true }
      ]);
      const texts = [];
      for (let i = 0; i < 3; i++) {
        await clickTab(app, i);
        texts.push(await editorText(app));
      }
      assert.deepEqual(texts, ['first text', 'second text', 'third text']);
    } finally {
      await app.close();
    }
  });

  it('keeps typed text through a kill once its draft is written', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      await typeInEditor(app, 'survives a kill');
      await waitUntil(() => draftTexts(app).includes('survives a kill'), 'the draft');
      await kill(app);

      app = await App.start({ configHome });
      assert.deepEqual(await tabs(app), [{ label: 'Untitled-1', dirty: true, active: true }]);
      assert.equal(await editorText(app), 'survives a kill');
    } finally {
      await app.close();
    }
  });

  it('writes the draft while the typing goes on without a pause, in a file tab too, and a kill keeps it', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      const file = join(configHome, 'notes.txt');
      writeFileSync(file, '');
      await answerDialogs(app, { openPaths: [file] });
      await clickToolbar(app, 'Open');
      await app.session.waitFor("return document.querySelector('.tabbar .tab.active .tab-label')?.textContent === 'notes.txt'");
      // Keys one after another, never the pause a draft waits for after the
      // last key: the draft must still reach the disk while they go on.
      const content = await app.session.find('.cm-content');
      let all = '';
      let stored = '';
      const end = Date.now() + 20000;
      while (stored === '') {
        assert.ok(Date.now() < end, `no draft written during ${all.length} keys of steady typing`);
        const key = String.fromCharCode(97 + (all.length % 26));
        await app.session.sendKeys(content, key);
        all += key;
        stored = draftTexts(app).find((t) => t !== '') ?? '';
      }
      for (let i = 0; i < 5; i++) await app.session.sendKeys(content, 'z');
      all += 'zzzzz';
      await kill(app);

      app = await App.start({ configHome });
      assert.deepEqual(await tabs(app), [{ label: 'notes.txt', dirty: true, active: true }]);
      const text = await editorText(app);
      assert.ok(text.length >= stored.length, `kept ${text.length} of ${all.length} keys, ${stored.length} were on disk`);
      assert.equal(text, all.slice(0, text.length));
    } finally {
      await app.close();
    }
  });

  it('writes the changes to a large draft as they are typed, and a kill at any moment leaves the draft whole', async () => {
    const configHome = tempConfigHome();
    const { drafts, original, withTyped, stored, storedAs } = seedLargeDraft(configHome);
    const size = (name) => statSync(join(drafts, name)).size;
    let app = await App.start({ configHome });
    try {
      await app.session.waitFor("return document.querySelector('.cm-content').innerText.startsWith('line 0 of a large draft')", { timeout: 30000 });
      await app.session.chord(Keys.Control, Keys.Home);
      await app.session.keys([Keys.ArrowDown, Keys.ArrowDown, Keys.ArrowDown, ...'FIRST ']);
      await storedAs(app, withTyped('FIRST '), 'the first draft write');
      const whole = size('big.txt');

      // Typing goes on, at the same place and then at the end: the draft file
      // stays as it was written and the journal beside it takes the changes.
      await app.session.keys([...'SECOND ']);
      await storedAs(app, withTyped('FIRST SECOND '), 'the typing at the same place');
      await app.session.chord(Keys.Control, Keys.End);
      await app.session.keys([...'THIRD']);
      const before = withTyped('FIRST SECOND ', 'THIRD');
      await storedAs(app, before, 'the typing at the end');
      assert.equal(size('big.txt'), whole, 'the draft file was not written again');
      assert.ok(size('big.journal') > 32, 'the journal holds the changes');

      // Killed while typing: whatever the moment, the draft holds the text
      // before the keys and some of them, in order, and nothing else.
      const last = ' FOURTH';
      await app.session.keys([...last]);
      await kill(app);

      app = await App.start({ configHome });
      assert.deepEqual(await tabs(app), [{ label: 'Untitled-1', dirty: true, active: true }]);
      // The text comes back around its caret, which was at the end.
      await app.session.waitFor("return document.querySelector('.cm-content').innerText.includes('of a large draft, read back after the first frame')", { timeout: 30000 });
      const kept = await stored(app);
      const prefixes = Array.from({ length: last.length + 1 }, (_, n) => before + last.slice(0, n));
      assert.ok(prefixes.map(checksum).includes(kept), `the draft after the kill is not the text with some of the keys: ${kept}`);
      await app.session.chord(Keys.Control, Keys.End);
      await app.session.waitFor("return document.querySelector('.cm-content').innerText.includes('large draft, read back after the first frameTHIRD')");
    } finally {
      await app.close();
    }
  });

  it("goes on with a restored large draft's journal: keys in the first seconds after a start are appended, and a kill at once leaves them whole", async () => {
    const configHome = tempConfigHome();
    const { drafts, withTyped, stored, storedAs } = seedLargeDraft(configHome);
    const draftFile = join(drafts, 'big.txt');
    let app = await App.start({ configHome });
    try {
      await largeDraftShown(app);
      await app.session.chord(Keys.Control, Keys.Home);
      await app.session.keys([Keys.ArrowDown, Keys.ArrowDown, Keys.ArrowDown, ...'FIRST ']);
      await storedAs(app, withTyped('FIRST '), 'the first draft write');
      await app.closeWindow();
      // Left by that run: the draft written whole once, and a journal beside it.
      const before = statSync(draftFile);
      assert.ok(statSync(join(drafts, 'big.journal')).size >= 32);

      app = await App.start({ configHome });
      await largeDraftShown(app);
      await editorFocused(app);
      // Typed as soon as the text shows, at the caret the tab was stored with.
      await app.session.keys([...'SECOND ']);
      await storedAs(app, withTyped('FIRST SECOND '), 'the first keys after the start');
      const after = statSync(draftFile);
      assert.deepEqual([after.ino, after.size, after.mtimeMs], [before.ino, before.size, before.mtimeMs], 'the draft file was not written again: the keys went to its journal');

      const last = 'THIRD';
      await app.session.keys([...last]);
      await kill(app);
      app = await App.start({ configHome });
      await largeDraftShown(app);
      const kept = await stored(app);
      const prefixes = Array.from({ length: last.length + 1 }, (_, n) => withTyped('FIRST SECOND ' + last.slice(0, n)));
      assert.ok(prefixes.map(checksum).includes(kept), `the draft after the kill is not the text with some of the keys: ${kept}`);
    } finally {
      await app.close();
    }
  });

  it('makes the first draft of a large file it opened from the file, in the text the tab holds, and a restart brings it back to save as it was read', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      const dir = join(configHome, 'files');
      mkdirSync(dir, { recursive: true });
      const path = join(dir, 'big-crlf.log');
      const lines = Array.from({ length: 60000 }, (_, i) => `entry ${i}: a large file with CR LF line ends and a byte-order mark`);
      writeFileSync(path, '\uFEFF' + lines.join('\r\n') + '\r\n');
      await answerDialogs(app, { openPaths: [path] });
      await logDraftWrites(app);
      await clickToolbar(app, 'Open');
      await app.session.waitFor("return document.querySelector('.cm-content').innerText.startsWith('entry 0: a large file')", { timeout: 30000 });
      await editorFocused(app);
      await app.session.chord(Keys.Control, Keys.Home);
      await app.session.keys([...'TYPED ']);
      const drafts = join(app.configDir, 'drafts');
      const journal = () => (existsSync(drafts) ? readdirSync(drafts).find((n) => n.endsWith('.journal')) : undefined);
      const id = (await waitUntil(journal, 'a draft with a journal', 30000)).slice(0, -'.journal'.length);
      const inEditor = 'TYPED ' + lines.join('\n') + '\n';
      await waitUntil(async () => (await storedDraft(app, id)) === checksum(inEditor), 'the typed keys in the draft', 30000);
      // The host made the draft from the file; the page sent the keys alone.
      assert.deepEqual(await draftWrites(app), ['write_draft_from_file', 'append_draft']);
      await kill(app);

      app = await App.start({ configHome });
      assert.deepEqual(await tabs(app), [{ label: 'big-crlf.log', dirty: true, active: true }]);
      await app.session.waitFor("return document.querySelector('.cm-content').innerText.startsWith('TYPED entry 0')", { timeout: 30000 });
      assert.equal(await statusLineEnd(app), 'CRLF');
      await editorFocused(app);
      await app.session.chord(Keys.Control, 's');
      await app.session.waitFor("return !document.querySelector('.tabbar .tab.active .dot')", { timeout: 30000 });
      assert.equal(readFileSync(path, 'utf8'), '\uFEFFTYPED ' + lines.join('\r\n') + '\r\n');
      // The save is done once its draft is gone.
      await waitUntil(() => !existsSync(join(drafts, `${id}.txt`)), "the saved tab's draft to go");

      // Typed after the save: the draft is made from the file as saved.
      await logDraftWrites(app);
      await app.session.keys([...'AGAIN ']);
      await waitUntil(async () => (await storedDraft(app, id)) === checksum('TYPED AGAIN ' + lines.join('\n') + '\n'), 'the keys after the save in the draft', 30000);
      assert.deepEqual(await draftWrites(app), ['write_draft_from_file', 'append_draft']);
    } finally {
      await app.close();
    }
  });

  it('keeps CRLF, CR and the byte-order mark through open, edit, save, close and restart', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      const dir = join(configHome, 'files');
      mkdirSync(dir, { recursive: true });
      const crlf = join(dir, 'bom-crlf.txt');
      const cr = join(dir, 'old-mac.txt');
      writeFileSync(crlf, '\uFEFFone\r\ntwo\r\n');
      writeFileSync(cr, 'a\rb');
      await answerDialogs(app, { openPaths: [crlf, cr] });
      await clickToolbar(app, 'Open');
      await app.session.waitFor("return document.querySelectorAll('.tabbar .tab').length === 2");
      await clickTab(app, 0);
      assert.equal(await statusLineEnd(app), 'CRLF');
      // Typed at the very start: after the mark, which the editor never shows.
      await app.session.chord(Keys.Control, Keys.Home);
      await app.session.keys(['X']);
      assert.equal(await editorText(app), 'Xone\ntwo\n');
      await app.session.chord(Keys.Control, 's');
      await app.session.waitFor("return !document.querySelector('.tabbar .tab.active .dot')");
      assert.equal(readFileSync(crlf, 'utf8'), '\uFEFFXone\r\ntwo\r\n');

      await clickTab(app, 1);
      assert.equal(await statusLineEnd(app), 'CR');
      await app.session.chord(Keys.Control, Keys.Home);
      await app.session.keys(['Y', Keys.Enter]);
      // Left unsaved: it comes back from its draft with its format.
      await closeWindow(app);

      app = await App.start({ configHome });
      assert.deepEqual(
        (await tabs(app)).map((t) => [t.label, t.dirty]),
        [
          ['bom-crlf.txt', false],
          ['old-mac.txt', true]
        ]
      );
      assert.equal(await statusLineEnd(app), 'CR');
      await app.session.chord(Keys.Control, 's');
      await app.session.waitFor("return !document.querySelector('.tabbar .tab.active .dot')");
      assert.equal(readFileSync(cr, 'utf8'), 'Y\ra\rb');
      await clickTab(app, 0);
      assert.equal(await statusLineEnd(app), 'CRLF');
      await app.session.click(await app.session.find('.tab-new'));
      assert.equal(await statusLineEnd(app), 'LF');
    } finally {
      await app.close();
    }
  });

  it('moves a tab whose draft path is taken by a folder to a fresh draft; unwritable drafts are told and asked about at close', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      const drafts = join(app.configDir, 'drafts');
      await typeInEditor(app, 'first');
      // A draft may first hold a text from the middle of the typing; the latest one follows.
      let session = null;
      await waitUntil(() => {
        try {
          session = JSON.parse(readFileSync(join(app.configDir, 'session.json'), 'utf8'));
          return session.tabs?.length && readFileSync(join(drafts, `${session.tabs[0].id}.txt`), 'utf8') === 'first';
        } catch {
          return false; // not yet
        }
      }, 'the session naming the first draft, holding the whole text');
      const id = session.tabs[0].id;
      rmSync(join(drafts, `${id}.txt`));
      mkdirSync(join(drafts, `${id}.txt`));
      await typeInEditor(app, ' second');
      await waitUntil(() => {
        try {
          session = JSON.parse(readFileSync(join(app.configDir, 'session.json'), 'utf8'));
        } catch {
          return false;
        }
        return session.tabs[0].id !== id;
      }, 'the session naming the fresh draft');
      const moved = session.tabs[0].id;
      assert.notEqual(moved, id);
      // The fresh draft may first hold a text from the middle of the typing; the latest one follows.
      await waitUntil(() => {
        try {
          return readFileSync(join(drafts, `${moved}.txt`), 'utf8') === 'first second';
        } catch {
          return false;
        }
      }, 'the fresh draft holding the whole text');

      // Now no draft can be written at all: a file where the drafts folder was.
      rmSync(drafts, { recursive: true });
      writeFileSync(drafts, 'not a folder');
      await typeInEditor(app, ' third');
      await app.session.waitFor("return document.querySelector('.notice')?.textContent.includes('could not be stored as a draft')", {
        timeout: 5000
      });
      assert.equal((await tabs(app))[0].dirty, true);
      await app.session.click(await app.session.find('.titlebar .ctrl-btn.close'));
      await app.session.waitFor("return document.querySelector('.close-dialog-msg')?.textContent.includes('Untitled-1')");
      await app.session.click(await app.session.find('.cd-cancel'));
      // Still open, text still there.
      assert.equal(await editorText(app), 'first second third');

      rmSync(drafts);
      await closeWindow(app);
      app = await App.start({ configHome });
      assert.equal(await editorText(app), 'first second third');
    } finally {
      await app.close();
    }
  });

  it('opens, saves and restores a file whose name is not UTF-8', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      const dir = join(configHome, 'files');
      mkdirSync(dir, { recursive: true });
      const bytes = Buffer.concat([Buffer.from(dir + '/caf'), Buffer.from([0xe9]), Buffer.from('.txt')]);
      writeFileSync(bytes, 'latin-1 name');
      // The host hands such a name to the page with the stray byte as NUL and two hex digits.
      const pagePath = `${dir}/caf\u0000E9.txt`;
      await app.session.execute(
        "window.__vostrelEvent('window://drag-drop', JSON.stringify({ type: 'drop', paths: arguments[0] }))",
        [[pagePath]]
      );
      await app.session.waitFor("return document.querySelector('.tabbar .tab.active .tab-label')?.textContent === 'caf\uFFFD.txt'");
      assert.equal(await editorText(app), 'latin-1 name');
      await typeInEditor(app, '!');
      await app.session.chord(Keys.Control, 's');
      await app.session.waitFor("return !document.querySelector('.tabbar .tab.active .dot')");
      assert.equal(readFileSync(bytes, 'utf8'), '!latin-1 name');
      assert.deepEqual(readdirSync(dir, { encoding: 'buffer' }).map((n) => n.toString('hex')), [Buffer.from('caf\xe9.txt', 'latin1').toString('hex')]);
      assert.deepEqual(await recentFilesWhen(app, (r) => r.length === 1), [pagePath]);
      await closeWindow(app);

      app = await App.start({ configHome });
      assert.deepEqual(await tabs(app), [{ label: 'caf\uFFFD.txt', dirty: false, active: true }]);
      assert.equal(await editorText(app), '!latin-1 name');
    } finally {
      await app.close();
    }
  });

  it('a kill right after Save As or Don\'t save never brings back an empty untitled tab', async () => {
    const configHome = tempConfigHome();
    let app = await App.start({ configHome });
    try {
      const saved = join(configHome, 'kept.txt');
      await typeInEditor(app, 'keep me');
      await app.session.click(await app.session.find('.tab-new'));
      await typeInEditor(app, 'discard me');
      await waitUntil(() => ['keep me', 'discard me'].every((t) => draftTexts(app).includes(t)), 'both drafts');
      await clickTab(app, 0);
      await answerDialogs(app, { savePath: saved });
      await clickToolbar(app, 'Save As');
      await app.session.waitFor("return document.querySelector('.tabbar .tab.active .tab-label')?.textContent === 'kept.txt'");
      await kill(app);

      app = await App.start({ configHome });
      assert.deepEqual(
        (await tabs(app)).map((t) => [t.label, t.dirty]),
        [
          ['kept.txt', false],
          ['Untitled-2', true]
        ]
      );
      await clickTab(app, 0);
      assert.equal(await editorText(app), 'keep me');
      await clickTab(app, 1);
      assert.equal(await editorText(app), 'discard me');
      await app.session.chord(Keys.Control, 'w');
      await app.session.waitFor("return !!document.querySelector('.cd-discard')");
      await app.session.click(await app.session.find('.cd-discard'));
      await app.session.waitFor("return document.querySelectorAll('.tabbar .tab').length === 1");
      await kill(app);

      app = await App.start({ configHome });
      const back = await tabs(app);
      assert.equal(back[0].label, 'kept.txt');
      // The discarded tab is gone, or back as it was before the choice: never empty.
      for (let i = 1; i < back.length; i++) {
        await clickTab(app, i);
        assert.equal(await editorText(app), 'discard me');
      }
    } finally {
      await app.close();
    }
  });

  it('opens files through the open dialog and by dropping, and saves as a new file', async () => {
    const app = await App.start();
    try {
      const dir = join(app.configHome, 'files');
      mkdirSync(dir, { recursive: true });
      const a = join(dir, 'a.md');
      const b = join(dir, 'B.PY');
      const saved = join(dir, 'out', 'copy.txt');
      writeFileSync(a, '# alpha');
      writeFileSync(b, 'print(1)');

      await answerDialogs(app, { openPaths: [a], savePath: saved });
      await clickToolbar(app, 'Open');
      await app.session.waitFor("return document.querySelector('.tabbar .tab.active .tab-label')?.textContent === 'a.md'");
      // The pristine untitled tab gave way to the file.
      assert.deepEqual(await tabs(app), [{ label: 'a.md', dirty: false, active: true }]);
      assert.equal(await editorText(app), '# alpha');
      const [call] = await app.session.execute('return window.__dialogCalls');
      assert.equal(call.args.options.multiple, true);
      assert.deepEqual(
        call.args.options.filters.map((f) => f.name),
        ['Text files', 'All files']
      );

      await app.session.execute(
        "window.__vostrelEvent('window://drag-drop', JSON.stringify({ type: 'drop', paths: arguments[0] }))",
        [[b, a]]
      );
      await app.session.waitFor("return document.querySelectorAll('.tabbar .tab').length === 2");
      assert.deepEqual(
        (await tabs(app)).map((t) => t.label),
        ['a.md', 'B.PY']
      );
      // Dropping an open file only switched back to it.
      assert.equal((await tabs(app))[0].active, true);

      await typeInEditor(app, '!');
      await clickToolbar(app, 'Save As');
      await app.session.waitFor("return document.querySelector('.tabbar .tab.active .tab-label')?.textContent === 'copy.txt'");
      assert.equal((await tabs(app))[0].dirty, false);
      assert.ok(existsSync(saved));
      assert.match(readFileSync(saved, 'utf8'), /!/);
      assert.equal(readFileSync(a, 'utf8'), '# alpha');
      const recent = await recentFilesWhen(app, (r) => r[0] === saved);
      assert.deepEqual(recent.slice(0, 3), [saved, b, a]);
    } finally {
      await app.close();
    }
  });

  it('highlights each restored file in its own language, the shown one and one switched to', async () => {
    const configHome = tempConfigHome();
    const dir = join(configHome, 'files');
    mkdirSync(join(configHome, 'com.vostrel.app'), { recursive: true });
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'a.js'), 'const answer = 42; // js');
    writeFileSync(join(dir, 'b.py'), 'def answer():\n    return 42  # py');
    const tab = (id, name) => ({ id, filePath: join(dir, name), displayName: '', isDirty: false, hasDraft: false, cursorLine: 1, cursorCol: 1, scrollTop: 0 });
    const ids = ['00000000-0000-4000-8000-00000000000a', '00000000-0000-4000-8000-00000000000b'];
    writeFileSync(
      join(configHome, 'com.vostrel.app', 'session.json'),
      JSON.stringify({ version: 1, activeTabId: ids[0], tabs: [tab(ids[0], 'a.js'), tab(ids[1], 'b.py')] })
    );
    const app = await App.start({ configHome });
    // Highlighted text is cut into styled spans; plain text is not.
    const styledWords = () =>
      app.session.execute("return [...document.querySelectorAll('.cm-line span')].map((s) => s.textContent).filter((t) => /\\w/.test(t))");
    try {
      assert.deepEqual(
        (await tabs(app)).map((t) => [t.label, t.active]),
        [
          ['a.js', true],
          ['b.py', false]
        ]
      );
      assert.ok((await styledWords()).includes('const'), 'the shown JavaScript is highlighted');
      await clickTab(app, 1);
      await app.session.waitFor("return document.querySelector('.cm-content').innerText.startsWith('def answer')");
      await app.session.waitFor("return [...document.querySelectorAll('.cm-line span')].some((s) => s.textContent === 'def')", { timeout: 5000 });
    } finally {
      await app.close();
    }
  });
});
