// At the edges, in the real program: files that are there but cannot be read,
// files and drafts too large to hold, and a session file that cannot be loaded.
import assert from 'node:assert/strict';
import { closeSync, ftruncateSync, mkdirSync, openSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';

import { App, tempConfigHome } from '../lib/app.mjs';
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

  it('brings every other tab back when a draft is too large to load, and leaves that draft on disk', async () => {
    const configHome = tempConfigHome();
    const file = join(configHome, 'notes.md');
    writeFileSync(file, 'as saved');
    const draftSize = 200 * MiB;
    const dir = seed(
      configHome,
      {
        version: 1,
        activeTabId: 'big',
        tabs: [
          tab('big', { filePath: file, isDirty: true, hasDraft: true }),
          tab('small', { displayName: 'Untitled-1', isDirty: true, hasDraft: true })
        ]
      },
      { big: (p) => sparse(p, draftSize), small: (p) => writeFileSync(p, 'small draft') }
    );
    // Ready within the start's usual bound: nothing waits on the large draft.
    const app = await App.start({ configHome });
    try {
      const told = await notice(app);
      assert.ok(told.includes(join(dir, 'drafts', 'big.txt')), told);
      assert.match(told, /The draft is 200 MiB, more than the 64 MiB read back at start\./);
      assert.deepEqual(await labels(app), ['notes.md', 'Untitled-1']);
      assert.equal(await app.session.execute("return document.querySelector('.cm-content').innerText.replace(/\\n$/, '')"), 'as saved');
      await clickTab(app, 1);
      assert.equal(await app.session.execute("return document.querySelector('.cm-content').innerText.replace(/\\n$/, '')"), 'small draft');
      await app.session.keys(['!']);
      await app.session.waitFor("return document.querySelector('.cm-content').innerText.startsWith('!small draft')");
      assert.equal(statSync(join(dir, 'drafts', 'big.txt')).size, draftSize);
    } finally {
      await app.close({ keepConfig: true });
    }
    try {
      assert.equal(statSync(join(dir, 'drafts', 'big.txt')).size, draftSize);
    } finally {
      rmSync(configHome, { recursive: true, force: true });
    }
  });

  it('keeps a copy of a session file it could not load and says where', async () => {
    const configHome = tempConfigHome();
    const damaged = JSON.stringify({
      version: 1,
      activeTabId: 'a',
      tabs: [tab('a', { filePath: '/somewhere/letter.txt', isDirty: true, hasDraft: true, cursorLine: 1.5 })]
    });
    const dir = seed(configHome, damaged, { a: (p) => writeFileSync(p, 'the letter, unsaved') });
    const copy = join(dir, 'session.json.damaged');
    const app = await App.start({ configHome });
    try {
      const told = await notice(app);
      assert.ok(told.includes(`A copy of it is kept at ${copy}.`), told);
      assert.equal(readFileSync(copy, 'utf8'), damaged);
      // The session is written anew; the copy stays as it was.
      await app.session.keys(['x']);
      await app.session.waitFor(
        `return window.__vostrelIpc('load_session').then((s) => s.tabs.length > 0 && !s.damaged)`,
        { timeout: 15000 }
      );
      assert.equal(readFileSync(copy, 'utf8'), damaged);
    } finally {
      await app.close();
    }
  });
});
