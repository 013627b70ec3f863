// At the edges, in the real program: files that are there but cannot be read,
// files and drafts too large to hold or to read before the first frame, and a
// session file that cannot be loaded.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  closeSync,
  existsSync,
  ftruncateSync,
  lstatSync,
  mkdirSync,
  openSync,
  readFileSync,
  readdirSync,
  renameSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync
} from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { App, tempConfigHome } from '../lib/app.mjs';
import { waitUntil } from '../lib/wait.mjs';
import { checksum, storedDraft } from '../lib/drafts.mjs';
import { Keys } from '../lib/webdriver.mjs';

const GiB = 1024 ** 3;
const MiB = 1024 ** 2;

/** A file of `size` zero bytes that takes no room on disk. */
function sparse(path, size) {
  const fd = openSync(path, 'w');
  ftruncateSync(fd, size);
  closeSync(fd);
}

function seed(configHome, session, drafts = {}) {
  const dir = join(configHome, 'com.vostrel.app');
  mkdirSync(join(dir, 'drafts'), { recursive: true });
  writeFileSync(join(dir, 'session.json'), typeof session === 'string' ? session : JSON.stringify(session));
  for (const [id, make] of Object.entries(drafts)) make(join(dir, 'drafts', `${id}.txt`));
  return dir;
}

const tab = (id, rest = {}) => ({ id, filePath: null, displayName: '', isDirty: false, hasDraft: false, ...rest });

/** Message boxes are kept in the page instead of shown; the open dialog answers `openPaths`. */
async function catchDialogs(app, openPaths = null) {
  await app.session.execute(
    `const original = window.__vostrelIpc;
     window.__messages = [];
     window.__vostrelIpc = (cmd, args) => {
       if (cmd === 'plugin:dialog|message') { window.__messages.push(args.message); return Promise.resolve(true); }
       if (cmd === 'plugin:dialog|open') return Promise.resolve(arguments[0]);
       return original(cmd, args);
     };`,
    [openPaths]
  );
}

const notice = (app) => app.session.execute("return document.querySelector('.notice-text')?.textContent ?? null");
const messages = (app) => app.session.execute('return window.__messages');
const labels = (app) =>
  app.session.execute("return [...document.querySelectorAll('.tabbar .tab .tab-label')].map((l) => l.textContent)");

const close = (app) => app.closeWindow();

const shownText = (app) => app.session.execute("return document.querySelector('.cm-content').innerText.replace(/\\n$/, '')");
const activeDirty = (app) => app.session.execute("return !!document.querySelector('.tabbar .tab.active .dot')");
const statusPosition = (app) => app.session.execute("return document.querySelector('.statusbar').textContent.match(/Ln [\\d,]+, Col \\d+/)?.[0]");
/** The session's entries as stored on disk. */
const storedTabs = (configHome) => JSON.parse(readFileSync(join(configHome, 'com.vostrel.app', 'session.json'), 'utf8')).tabs;
/** Once no tab waits for its draft any more. */
const textsIn = (app) => app.session.waitFor("return !document.querySelector('.tabbar .tab.loading')", { timeout: 60000 });
/** What the editor says while the shown tab waits for its text, or null once it has it. */
const waitingText = (app) =>
  app.session.execute(
    "return document.querySelector('.tabbar .tab.active.loading') && document.querySelector('.cm-content').getAttribute('contenteditable') === 'false' ? document.querySelector('.cm-placeholder')?.textContent ?? '' : null"
  );
/**
 * Records in the page, at the moment each happens, what the shown tab held:
 * every key as it reaches the window (`loading`: its text was not in yet) and
 * the close question's coming (`loading`, and the editor's first line then).
 * Read in one place of the page, so the test need not guess when the load ends.
 */
const recordLoading = (app) =>
  app.session.execute(
    `const loading = () => !!document.querySelector('.tabbar .tab.active.loading');
     const seen = (window.__seen = { keys: [], question: null });
     window.addEventListener('keydown', (e) => seen.keys.push({ key: e.key, loading: loading() }), true);
     new MutationObserver(() => {
       if (seen.question || !document.querySelector('.close-dialog')) return;
       seen.question = { loading: loading(), firstLine: document.querySelector('.cm-content .cm-line')?.textContent ?? null };
     }).observe(document.body, { childList: true, subtree: true });`
  );
const recorded = (app) => app.session.execute('return window.__seen');
/** Once the editor, showing a tab's text, has the keyboard focus. */
const editorFocused = (app) => app.session.waitFor("return document.activeElement === document.querySelector('.cm-content[contenteditable=\"true\"]')");
/** The caret's line is drawn inside the editor's visible area. */
const caretLineShown = (app) =>
  app.session.execute(
    `const line = document.querySelector('.cm-activeLine');
     if (!line) return false;
     const view = document.querySelector('.cm-scroller').getBoundingClientRect(), box = line.getBoundingClientRect();
     return box.top >= view.top && box.bottom <= view.bottom;`
  );

/** An untitled text of about `mib` MiB whose first line is BEGIN-{name}. */
function largeText(name, mib) {
  const line = `${name}: a line of a large unsaved text\n`;
  return `BEGIN-${name}\n` + line.repeat(Math.ceil((mib * MiB) / line.length));
}

/** Three untitled tabs whose drafts (40, 35 and 30 MiB) are too large to read before the first frame. */
function seedLargeDrafts(configHome) {
  const texts = { a: largeText('A', 40), b: largeText('B', 35), c: largeText('C', 30) };
  const dir = seed(
    configHome,
    {
      version: 1,
      activeTabId: 'a',
      tabs: ['a', 'b', 'c'].map((id, i) => tab(id, { displayName: `Untitled-${i + 1}`, isDirty: true, hasDraft: true }))
    },
    Object.fromEntries(Object.entries(texts).map(([id, text]) => [id, (p) => writeFileSync(p, text)]))
  );
  return { texts, draft: (id) => join(dir, 'drafts', `${id}.txt`) };
}

async function clickTab(app, index) {
  const all = await app.session.findAll('.tabbar .tab');
  await app.session.click(all[index]);
}

describe('at the edges', () => {
  it('never saves over a restored file that is there but cannot be read, and says which and why once', async () => {
    const configHome = tempConfigHome();
    const files = join(configHome, 'files');
    mkdirSync(files);
    const latin1 = join(files, 'latin1.txt');
    const huge = join(files, 'huge.log');
    const gone = join(files, 'gone.txt');
    const latinBytes = Buffer.from('Gr\xfc\xdfe aus K\xf6ln\n'.repeat(100), 'latin1');
    writeFileSync(latin1, latinBytes);
    sparse(huge, 2 * GiB);
    const hugeTime = statSync(huge).mtimeMs;
    seed(configHome, { version: 1, activeTabId: 'a', tabs: [tab('a', { filePath: latin1 }), tab('b', { filePath: huge }), tab('c', { filePath: gone })] });
    const app = await App.start({ configHome });
    try {
      await catchDialogs(app);
      const told = await notice(app);
      assert.match(told, /could not be read/);
      assert.ok(told.includes(`${latin1}: The file is not UTF-8 text.`), told);
      assert.match(told, /huge\.log: The file is 2 GiB, larger than the \d+ MiB this editor can hold on this machine\./);
      assert.ok(!told.includes('gone.txt'), 'a file that is not there is not among them');
      // A key and Ctrl+S in each: refused with the reason; the bytes stay as they were.
      for (const [index, reason] of [
        [0, 'The file is not UTF-8 text.'],
        [1, 'The file is 2 GiB']
      ]) {
        await clickTab(app, index);
        await app.session.keys(['x']);
        await app.session.chord(Keys.Control, 's');
        await app.session.waitFor('return window.__messages.length === arguments[0]', { args: [index + 1] });
        const said = (await messages(app))[index];
        assert.match(said, /Save does not write over it/);
        assert.ok(said.includes(reason), said);
      }
      // Typed in, both keep their mark.
      assert.deepEqual(
        await app.session.execute("return [...document.querySelectorAll('.tabbar .tab')].map((t) => t.classList.contains('missing'))"),
        [true, true, true]
      );
      assert.deepEqual(readFileSync(latin1), latinBytes);
      assert.equal(statSync(huge).size, 2 * GiB);
      assert.equal(statSync(huge).mtimeMs, hugeTime);
      // The file that is really not there is written by Save once typed in, as ever.
      await clickTab(app, 2);
      await app.session.keys(['n', 'e', 'w']);
      await app.session.chord(Keys.Control, 's');
      await app.session.waitFor("return !document.querySelector('.tabbar .tab.active .dot')");
      assert.equal(readFileSync(gone, 'utf8'), 'new');
      assert.equal((await messages(app)).length, 2);
    } finally {
      await app.close();
    }
  });

  it('refuses at once to open a file larger than it can hold, naming the size and the limit', async () => {
    const configHome = tempConfigHome();
    const huge = join(configHome, 'huge.log');
    sparse(huge, 2 * GiB);
    const app = await App.start({ configHome });
    try {
      await catchDialogs(app, [huge]);
      await app.session.chord(Keys.Control, 'o');
      await app.session.waitFor('return window.__messages.length === 1');
      const [said] = await messages(app);
      assert.match(said, /^Failed to open file:\nThe file is 2 GiB, larger than the \d+ MiB this editor can hold on this machine\.$/);
      assert.deepEqual(await labels(app), ['Untitled-1']);
    } finally {
      await app.close();
    }
  });

  it('brings the edit of a 70 MB document back at every start; a draft larger than the editor holds stays on disk, named', async () => {
    const configHome = tempConfigHome();
    const file = join(configHome, 'big.log');
    const line = 'a line of a large document\n';
    const content = line.repeat(Math.ceil((70 * MiB) / line.length));
    writeFileSync(file, content);
    const dir = seed(
      configHome,
      {
        version: 1,
        activeTabId: 'large',
        tabs: [
          tab('large', { filePath: file }),
          tab('small', { displayName: 'Untitled-1', isDirty: true, hasDraft: true }),
          tab('huge', { displayName: 'Untitled-2', isDirty: true, hasDraft: true })
        ]
      },
      {
        small: (p) => writeFileSync(p, 'small draft'),
        huge: (p) => sparse(p, 2 * GiB),
        older: (p) => sparse(p, 2 * GiB)
      }
    );
    const drafts = join(dir, 'drafts');
    const largeDrafts = () => readdirSync(drafts).filter((n) => statSync(join(drafts, n)).size > 64 * MiB && statSync(join(drafts, n)).size < GiB);
    const shown = () => app.session.execute("return document.querySelector('.cm-content').innerText.replace(/\\n$/, '').slice(0, 32)");
    // Restoring a 70 MB document: on a busy machine the page is ready later than after an ordinary start.
    const readyTimeout = 60000;
    let app = await App.start({ configHome, readyTimeout });
    try {
      await app.session.waitFor("return document.querySelector('.cm-content').innerText.startsWith('a line')", { timeout: 30000 });
      const told = await notice(app);
      for (const id of ['huge', 'older']) assert.ok(told.includes(join(drafts, `${id}.txt`)), told);
      assert.match(told, /The draft is 2 GiB, more than the \d+ MiB read back at start\./);
      await app.session.keys([...'EDIT ']);
      await app.session.waitFor("return !!document.querySelector('.tabbar .tab.active .dot')");
      await close(app);
      assert.deepEqual(largeDrafts().length, 1);

      // Twice, once shown at start and once in the background: the edit is back, dirty, and its one draft is all that
      // stays on disk.
      for (let start = 0; start < 2; start++) {
        app = await App.start({ configHome, readyTimeout });
        assert.deepEqual(await labels(app), ['big.log', 'Untitled-1', 'Untitled-2']);
        // The second time Untitled-1 is shown at start: the large draft is read in the background.
        await clickTab(app, 0);
        await app.session.waitFor("return document.querySelector('.cm-content').innerText.startsWith('EDIT a line')", { timeout: 30000 });
        assert.equal(await app.session.execute("return !!document.querySelector('.tabbar .tab.active .dot')"), true);
        await clickTab(app, 1);
        assert.equal(await shown(), 'small draft');
        await close(app);
        assert.deepEqual(largeDrafts().length, 1, `start ${start + 2}`);
        assert.equal(statSync(join(drafts, 'huge.txt')).size, 2 * GiB);
      }
      assert.equal(readFileSync(file, 'utf8').length, content.length, 'the file was not written');
    } finally {
      await app.close();
    }
  });

  it('never lets text typed into the empty tab of an unreadable file replace it, whatever the file does between starts', async () => {
    const configHome = tempConfigHome();
    const letter = join(configHome, 'letter.txt');
    const moved = join(configHome, 'letter.moved');
    const nowhere = join(configHome, 'nowhere.txt');
    const latinText = 'Gr\xfc\xdfe aus K\xf6ln\n'.repeat(50);
    const latinBytes = Buffer.from(latinText, 'latin1');
    assert.equal(latinBytes.length, 750);
    writeFileSync(letter, latinBytes);
    seed(configHome, { version: 1, activeTabId: 'a', tabs: [tab('a', { filePath: letter })] });
    const struck = (app) => app.session.execute("return document.querySelector('.tabbar .tab').classList.contains('missing')");
    let app = await App.start({ configHome });
    try {
      assert.ok((await notice(app)).includes(`${letter}: The file is not UTF-8 text.`));
      await app.session.sendKeys(await app.session.find('.cm-content'), 'TYPED-A ');
      await app.session.waitFor("return !!document.querySelector('.tabbar .tab.active .dot')");
      await close(app);

      // At each start the tab holds the typed text, marked dirty; Ctrl+S never writes it over what is at the path.
      const unreadable = /could not be read when the tabs were restored, so Save does not write over it/;
      const notRead = /was typed while that file could not be read, so Save does not write it over the file/;
      const starts = [
        ['still Latin-1', () => {}, { struck: true, told: true, save: unreadable }],
        ['moved away', () => renameSync(letter, moved), { struck: false, told: false, save: null }],
        ['a folder in its place', () => mkdirSync(letter), { struck: true, told: true, save: unreadable }],
        [
          'a link to nothing in its place',
          () => {
            rmSync(letter, { recursive: true });
            symlinkSync(nowhere, letter);
          },
          { struck: false, told: false, save: notRead }
        ],
        [
          'moved back',
          () => {
            rmSync(letter);
            renameSync(moved, letter);
          },
          { struck: true, told: true, save: unreadable }
        ]
      ];
      for (const [what, change, want] of starts) {
        change();
        app = await App.start({ configHome });
        await catchDialogs(app);
        assert.deepEqual(await labels(app), ['letter.txt'], what);
        assert.equal(await shownText(app), 'TYPED-A ', what);
        assert.equal(await activeDirty(app), true, what);
        assert.equal(await struck(app), want.struck, what);
        assert.equal(((await notice(app)) ?? '').includes(letter), want.told, what);
        if (want.save) {
          await app.session.chord(Keys.Control, 's');
          await app.session.waitFor('return window.__messages.length === 1');
          assert.match((await messages(app))[0], want.save, what);
          assert.equal(await activeDirty(app), true, what);
        }
        await close(app);
        assert.equal(storedTabs(configHome)[0].unreadable, true, `${what}: the mark stays in the session`);
      }
      assert.deepEqual(readFileSync(letter), latinBytes);
      assert.ok(!existsSync(nowhere), 'nothing was made through the link');

      // Made UTF-8 by another program: the file comes back as it is, the typed text beside it.
      writeFileSync(letter, latinText);
      app = await App.start({ configHome });
      await catchDialogs(app);
      const told = await notice(app);
      assert.ok(told.includes(`${letter} → Untitled-1`), told);
      assert.deepEqual(await labels(app), ['letter.txt', 'Untitled-1']);
      assert.deepEqual(
        await app.session.execute("return [...document.querySelectorAll('.tabbar .tab')].map((t) => [!!t.querySelector('.dot'), t.classList.contains('missing')])"),
        [
          [false, false],
          [true, false]
        ]
      );
      assert.ok((await shownText(app)).startsWith('Grüße aus Köln'));
      await app.session.chord(Keys.Control, 's');
      await clickTab(app, 1);
      assert.equal(await shownText(app), 'TYPED-A ');
      assert.equal(readFileSync(letter, 'utf8'), latinText);
    } finally {
      await app.close();
    }
  });

  it('takes no typing in a tab whose large draft is still being read and says so; keys after land at its caret, and a quit keeps them', async (t) => {
    const configHome = tempConfigHome();
    const { texts, draft } = seedLargeDrafts(configHome);
    let app = await App.start({ configHome });
    try {
      await recordLoading(app);
      // The third tab at once: its draft is read after the shown tab's, so it waits a while.
      await clickTab(app, 2);
      const typed = 'w0q w1q w2q w3q w4q w5q w6q';
      await app.session.keys(['w']);
      const waiting = await waitingText(app);
      if (waiting !== null) assert.match(waiting, /^Loading 30(\.\d)? MiB of unsaved text…$/);
      await app.session.keys([...typed.slice(1)]);
      await textsIn(app);
      // One tab per draft, nothing split off; the keys that came before the text were not taken, those after it
      // stand in order at the caret the tab was stored with (its start), never inside the text.
      assert.deepEqual(await labels(app), ['Untitled-1', 'Untitled-2', 'Untitled-3']);
      // A key's text reaches the page a moment after its keydown, so one pressed as the text came in may land or
      // not; every key pressed after it was in has landed.
      const { keys } = await recorded(app);
      assert.equal(keys.map((k) => k.key).join(''), typed);
      const first = await app.session.execute("return document.querySelector('.cm-content .cm-line').textContent");
      assert.ok(first.endsWith('BEGIN-C'), first);
      const kept = first.slice(0, -'BEGIN-C'.length);
      assert.ok(typed.endsWith(kept), `the keys taken stand in order before the text: ${kept}`);
      assert.ok(kept.length >= keys.filter((k) => !k.loading).length, `a key pressed after the text was in is missing: ${kept}`);
      if (!keys[0].loading) t.diagnostic('the text was in before the first key: the keys typed while it loads were not tried in this run');
      // A key, once the editor with the text has the focus, and a quit right after it: the key is in the draft the
      // next start reads.
      await editorFocused(app);
      await app.session.keys(['Z']);
      await close(app);
      for (const id of ['a', 'b']) assert.equal(readFileSync(draft(id), 'utf8'), texts[id], `draft ${id} as it was`);
      app = await App.start({ configHome });
      // The draft as the program reads it: its file, and the changes journalled beside it.
      assert.equal(await storedDraft(app, 'c'), checksum(`${kept}Z${texts.c}`));
      await textsIn(app);
      assert.equal(await app.session.execute("return document.querySelector('.cm-content .cm-line').textContent"), `${kept}ZBEGIN-C`);
    } finally {
      await app.close();
    }
  });

  it('asks about closing a tab whose large draft is being read only once its text is shown', async (t) => {
    const configHome = tempConfigHome();
    const { draft } = seedLargeDrafts(configHome);
    const app = await App.start({ configHome });
    try {
      await recordLoading(app);
      await clickTab(app, 2);
      await app.session.chord(Keys.Control, 'w');
      await app.session.waitFor("return document.querySelector('.close-dialog') !== null", { timeout: 60000 });
      // The question came with the text on screen, whether Ctrl+W came while it was read or after.
      const { keys, question } = await recorded(app);
      if (!keys.some((k) => k.key === 'w' && k.loading)) t.diagnostic('the text was in before Ctrl+W: closing while it loads was not tried in this run');
      assert.deepEqual(question, { loading: false, firstLine: 'BEGIN-C' });
      assert.equal(await waitingText(app), null);
      assert.equal(await app.session.execute("return document.querySelector('.close-dialog-msg')?.textContent ?? null"), '“Untitled-3” has unsaved changes.');
      await app.session.click(await app.session.find('.cd-discard'));
      await app.session.waitFor("return document.querySelectorAll('.tabbar .tab').length === 2");
      await waitUntil(() => !existsSync(draft('c')), "the closed tab's draft to go");
      assert.ok(existsSync(draft('a')) && existsSync(draft('b')));
    } finally {
      await app.close();
    }
  });

  it("brings a large draft's caret and scroll back together, at every start", async () => {
    const configHome = tempConfigHome();
    // 300,000 lines, 25 MB: read after the first frame.
    const lines = Array.from({ length: 300_000 }, (_, i) => `L${i + 1} of a large unsaved text, long enough to make it 25 MB in all, more or less\n`);
    const text = lines.join('');
    seed(configHome, { version: 1, activeTabId: 'a', tabs: [tab('a', { displayName: 'Untitled-1', isDirty: true, hasDraft: true })] }, { a: (p) => writeFileSync(p, text) });
    let app = await App.start({ configHome });
    try {
      await textsIn(app);
      // The caret to line 250,000, column 5: found by the search, then by the arrow keys.
      await app.session.chord(Keys.Control, 'f');
      await app.session.click(await app.session.find('.cm-search input[name=search]'));
      await app.session.keys([...'L250000 ', Keys.Enter, Keys.Escape, Keys.ArrowLeft, ...Array(4).fill(Keys.ArrowRight)]);
      await app.session.waitFor("return /Ln 250,?000, Col 5/.test(document.querySelector('.statusbar').textContent)");
      assert.equal(await caretLineShown(app), true);
      await close(app);
      const stored = storedTabs(configHome)[0];
      assert.equal(stored.cursorLine, 250000);
      assert.equal(stored.cursorCol, 5);
      assert.ok(stored.scrollTop > 1_000_000, `scrollTop ${stored.scrollTop}`);

      for (let start = 2; start <= 3; start++) {
        app = await App.start({ configHome });
        await textsIn(app);
        await app.session.waitFor("return /Ln 250,?000, Col 5/.test(document.querySelector('.statusbar').textContent)", { timeout: 5000 });
        await waitUntil(() => caretLineShown(app), `start ${start}: the caret's line on screen`, 5000);
        const top = await app.session.execute("return document.querySelector('.cm-scroller').scrollTop");
        assert.ok(Math.abs(top - stored.scrollTop) < 30, `start ${start}: scrollTop ${top}, stored ${stored.scrollTop}`);
        await editorFocused(app);
        await app.session.keys(['X']);
        assert.match(await app.session.execute("return document.querySelector('.cm-activeLine').textContent"), /^L250X000 of a large/);
        await app.session.keys([Keys.Backspace]);
        await close(app);
      }
    } finally {
      await app.close();
    }
  });

  it('keeps the caret of a pasted text taller than the view lays out in full, and shows it at the next start', async () => {
    const configHome = tempConfigHome();
    // 450,000 short lines, about 5 MiB: read after the first frame, and drawn scaled down.
    const pasted = join(configHome, 'pasted.txt');
    writeFileSync(pasted, Array.from({ length: 450_000 }, (_, i) => `pasted ${i + 1}\n`).join(''));
    const clipboard = spawn('xclip', ['-selection', 'clipboard', '-i', pasted], { stdio: 'ignore' });
    const offered = () => {
      try {
        const targets = execFileSync('xclip', ['-selection', 'clipboard', '-o', '-t', 'TARGETS'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
        return targets.includes('STRING');
      } catch {
        return false;
      }
    };
    await waitUntil(offered, 'the text on the clipboard');
    let app = await App.start({ configHome });
    try {
      await app.session.chord(Keys.Control, 'n');
      await app.session.chord(Keys.Control, 'v');
      await app.session.waitFor("return /Ln 450,?001, Col 1/.test(document.querySelector('.statusbar').textContent)", { timeout: 30000 });
      await close(app);
      assert.deepEqual(
        storedTabs(configHome).map((t) => [t.displayName, t.cursorLine, t.cursorCol]),
        [
          ['Untitled-1', 1, 1],
          ['Untitled-2', 450001, 1]
        ]
      );
      for (let start = 2; start <= 3; start++) {
        app = await App.start({ configHome });
        await textsIn(app);
        assert.match(await statusPosition(app), /^Ln 450,?001, Col 1$/, `start ${start}`);
        await waitUntil(() => caretLineShown(app), `start ${start}: the caret's line on screen`, 5000);
        await close(app);
        assert.equal(storedTabs(configHome)[1].cursorLine, 450001, `start ${start}`);
      }
    } finally {
      clipboard.kill();
      await app.close();
    }
  });

  it('keeps every damaged session file under its own name, moved rather than copied', async () => {
    const configHome = tempConfigHome();
    const damaged = JSON.stringify({
      version: 1,
      activeTabId: 'a',
      tabs: [tab('a', { filePath: '/somewhere/letter.txt', isDirty: true, hasDraft: true, cursorLine: 1.5 })]
    });
    const dir = seed(configHome, damaged, { a: (p) => writeFileSync(p, 'the letter, unsaved') });
    const copies = () => readdirSync(dir).filter((n) => n.startsWith('session.json.damaged')).sort();
    let app = await App.start({ configHome });
    let first;
    try {
      const told = await notice(app);
      assert.equal(copies().length, 1);
      first = join(dir, copies()[0]);
      assert.ok(told.includes(`A copy of it is kept at ${first}.`), told);
      assert.equal(readFileSync(first, 'utf8'), damaged);
      // The drafts of the lost session come back as untitled tabs.
      assert.equal(await app.session.execute("return document.querySelector('.cm-content').innerText.replace(/\\n$/, '')"), 'the letter, unsaved');
    } finally {
      await app.close({ keepConfig: true });
    }
    // A second bad start: a sparse 2 GiB file. It is moved aside whole, taking no room, and the first copy stays.
    sparse(join(dir, 'session.json'), 2 * GiB);
    app = await App.start({ configHome });
    try {
      const told = await notice(app);
      assert.equal(copies().length, 2);
      const second = join(dir, copies().find((n) => join(dir, n) !== first));
      assert.ok(told.includes(`A copy of it is kept at ${second}.`), told);
      assert.equal(readFileSync(first, 'utf8'), damaged);
      assert.equal(statSync(second).size, 2 * GiB);
      assert.ok(statSync(second).blocks * 512 < MiB, `${statSync(second).blocks} blocks`);
    } finally {
      await app.close();
    }
  });

  it('makes its folders and the web view\'s owner-only under umask 000, and changes no mode through a link', async () => {
    const configHome = tempConfigHome();
    const shared = join(configHome, 'shared');
    mkdirSync(shared);
    chmodSync(shared, 0o1777);
    symlinkSync(shared, join(configHome, 'com.vostrel.app'));
    const data = join(configHome, 'new-data', 'share');
    const cache = join(configHome, 'new-cache');
    const old = process.umask(0);
    let app;
    try {
      app = await App.start({ configHome, env: { XDG_DATA_HOME: data, XDG_CACHE_HOME: cache } });
    } finally {
      process.umask(old);
    }
    try {
      await app.session.keys(['x']);
      await app.session.waitFor(`return window.__vostrelIpc('list_draft_ids').then((ids) => ids.length === 1)`, { timeout: 15000 });
      const mode = (p) => (statSync(p).mode & 0o7777).toString(8);
      assert.equal(mode(shared), '1777', 'the link target keeps its mode');
      assert.equal(mode(join(shared, 'drafts')), '700');
      for (const p of [join(configHome, 'new-data'), data, join(data, 'com.vostrel.app'), cache, join(cache, 'com.vostrel.app')]) {
        assert.equal(mode(p), '700', p);
      }
    } finally {
      await app.close();
    }
  });
});
