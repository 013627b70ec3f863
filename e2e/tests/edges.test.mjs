// At the edges, in the real program: files that are there but cannot be read,
// files and drafts too large to hold, and a session file that cannot be loaded.
import assert from 'node:assert/strict';
import { chmodSync, closeSync, ftruncateSync, mkdirSync, openSync, readFileSync, readdirSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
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

const close = (app) => app.closeWindow();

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

  it('never lets text typed into the empty tab of an unreadable file replace it, and says why at every start', async () => {
    const configHome = tempConfigHome();
    const latin1 = join(configHome, 'latin1.txt');
    const latinText = 'Gr\xfc\xdfe aus K\xf6ln\n'.repeat(150);
    writeFileSync(latin1, Buffer.from(latinText, 'latin1'));
    seed(configHome, { version: 1, activeTabId: 'a', tabs: [tab('a', { filePath: latin1 })] });
    let app = await App.start({ configHome });
    try {
      assert.ok((await notice(app)).includes(`${latin1}: The file is not UTF-8 text.`));
      await app.session.sendKeys(await app.session.find('.cm-content'), 'TYPED ');
      await app.session.waitFor("return !!document.querySelector('.tabbar .tab.active .dot')");
      await close(app);

      // Still Latin-1: the typed text in the marked tab, and the reason again.
      app = await App.start({ configHome });
      assert.ok(((await notice(app)) ?? '').includes(`${latin1}: The file is not UTF-8 text.`), 'told at the second start too');
      assert.deepEqual(await labels(app), ['latin1.txt']);
      assert.equal(await app.session.execute("return document.querySelector('.tabbar .tab').classList.contains('missing')"), true);
      assert.equal(await app.session.execute("return document.querySelector('.cm-content').innerText.replace(/\\n$/, '')"), 'TYPED ');
      await close(app);

      // Made UTF-8 by another program: the file comes back as it is, the typed text beside it.
      writeFileSync(latin1, latinText);
      app = await App.start({ configHome });
      await catchDialogs(app);
      const told = await notice(app);
      assert.ok(told.includes(`${latin1} → Untitled-1`), told);
      assert.deepEqual(await labels(app), ['latin1.txt', 'Untitled-1']);
      assert.deepEqual(
        await app.session.execute("return [...document.querySelectorAll('.tabbar .tab')].map((t) => [!!t.querySelector('.dot'), t.classList.contains('missing')])"),
        [
          [false, false],
          [true, false]
        ]
      );
      assert.ok((await app.session.execute("return document.querySelector('.cm-content').innerText")).startsWith('Grüße aus Köln'));
      await app.session.chord(Keys.Control, 's');
      await clickTab(app, 1);
      assert.equal(await app.session.execute("return document.querySelector('.cm-content').innerText.replace(/\\n$/, '')"), 'TYPED ');
      assert.equal(readFileSync(latin1, 'utf8'), latinText);
    } finally {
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
