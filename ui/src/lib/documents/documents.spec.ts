import { EditorState, Text } from '@codemirror/state';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeFlows, tabMeta } from './documents-testing';
import { TextSlices } from '$lib/host';
import type { Session } from './document-store';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

/** Flows over a restored empty session: one pristine Untitled-1. */
async function started(files: Record<string, string> = {}) {
  const f = makeFlows();
  for (const [path, text] of Object.entries(files)) f.host.files.set(path, text);
  await f.docs.restoreSession();
  f.host.calls.length = 0;
  return f;
}

describe('opening files', () => {
  it('replaces the lone pristine untitled tab and deletes its draft', async () => {
    const f = await started({ '/d/a.md': '# A' });
    const pristine = f.state.tabs[0].id;
    f.host.drafts.set(pristine, '');
    expect(await f.docs.openPath('/d/a.md')).toBe(true);
    expect(f.labels()).toEqual(['/d/a.md']);
    expect(f.active().content).toBe('# A');
    expect(f.editor.text).toBe('# A');
    expect(f.editor.loads.at(-1)?.language).toBe('markdown');
    await vi.advanceTimersByTimeAsync(0);
    expect(f.host.drafts.has(pristine)).toBe(false);
    // The session without the untitled tab is stored before its draft goes.
    const names = f.host.names();
    expect(names.indexOf('save_session')).toBeLessThan(names.indexOf(`delete_draft ${pristine}`));
    expect(f.state.recentFiles).toEqual(['/d/a.md']);
    expect(f.settingsSaves()).toBe(1);
  });

  it('shows the text it is given without reading the path again', async () => {
    const f = await started({ '/d/a.md': 'what the path holds now' });
    expect(await f.docs.openPath('/d/a.md', 'what was read\r\n')).toBe(true);
    expect(f.host.names()).not.toContain('read_file /d/a.md');
    expect(f.active()).toMatchObject({ filePath: '/d/a.md', content: 'what was read\n', lineEnding: 'CRLF' });
  });

  it('keeps an untitled tab that was typed in, even back to empty', async () => {
    const f = await started({ '/d/a.md': '# A' });
    f.editor.type('x');
    f.editor.type('');
    await f.docs.openPath('/d/a.md');
    expect(f.labels()).toEqual(['Untitled-1', '/d/a.md']);
  });

  it('shows an opened or restored file only once its language is prepared', async () => {
    const prepared: Array<string | null> = [];
    let release = () => {};
    const prepareLanguage = (path: string | null) => {
      prepared.push(path);
      return new Promise<void>((resolve) => (release = resolve));
    };
    const f = makeFlows({ prepareLanguage });
    f.host.files.set('/d/a.js', 'let a;');
    const restoring = f.docs.restoreSession();
    await vi.waitFor(() => expect(prepared).toEqual([null]));
    expect(f.editor.loads).toHaveLength(0);
    release();
    await restoring;
    const opening = f.docs.openPath('/d/a.js');
    await vi.waitFor(() => expect(prepared).toEqual([null, '/d/a.js']));
    expect(f.labels()).toEqual(['Untitled-1']);
    release();
    expect(await opening).toBe(true);
    expect([f.labels(), f.editor.text]).toEqual([['/d/a.js'], 'let a;']);
  });

  it("prepares the shown tab's language with the length of its text, once that text is read", async () => {
    const prepared: Array<[string | null, number, string[]]> = [];
    const f = makeFlows({
      prepareLanguage: async (path, length) => void prepared.push([path, length, f.host.names().filter((n) => n.startsWith('read_'))])
    });
    f.host.files.set('/d/a.js', 'let a;');
    f.host.files.set('/d/b.js', 'let bb;');
    f.host.session = { version: 1, activeTabId: 'a', tabs: [tabMeta('a', { filePath: '/d/a.js' }), tabMeta('b', { filePath: '/d/b.js' })] };
    await f.docs.restoreSession();
    // Asked right after its own read, before the next tab's, and again before it is shown.
    expect(prepared[0]).toEqual(['/d/a.js', 6, ['read_file /d/a.js']]);
    expect(prepared.every(([path, length]) => path === '/d/a.js' && length === 6)).toBe(true);
    f.host.files.set('/d/c.js', 'x'.repeat(10));
    await f.docs.openPath('/d/c.js');
    expect(prepared.at(-1)?.slice(0, 2)).toEqual(['/d/c.js', 10]);
    // The length the editor will hold: line endings already made LF.
    f.host.files.set('/d/d.js', 'x\r\n'.repeat(5));
    await f.docs.openPath('/d/d.js');
    expect(prepared.at(-1)?.slice(0, 2)).toEqual(['/d/d.js', 10]);
  });

  it('switches to a tab already open under the exact path without reading it again', async () => {
    const f = await started({ '/d/a.md': 'A', '/d/b.md': 'B' });
    await f.docs.openPath('/d/a.md');
    await f.docs.openPath('/d/b.md');
    f.host.calls.length = 0;
    await f.docs.openPath('/d/a.md');
    expect(f.host.names()).not.toContain('read_file /d/a.md');
    expect(f.active().filePath).toBe('/d/a.md');
    expect(f.state.recentFiles).toEqual(['/d/b.md', '/d/a.md']);
    // Another written form of the path is another file as far as tabs go.
    f.host.files.set('/d//a.md', 'A');
    await f.docs.openPath('/d//a.md');
    expect(f.labels()).toEqual(['/d/a.md', '/d/b.md', '/d//a.md']);
  });

  it('makes one tab of two quick opens of one path', async () => {
    const f = await started({ '/d/a.md': 'A' });
    await f.docs.newTab();
    const first = f.docs.openPath('/d/a.md');
    const second = f.docs.openPath('/d/a.md');
    await Promise.all([first, second]);
    expect(f.labels()).toEqual(['Untitled-1', 'Untitled-2', '/d/a.md']);
  });

  it('shows a failed read and changes nothing; the dialog loop goes on', async () => {
    const f = await started({ '/d/b.md': 'B' });
    f.dialogs.openAnswers.push(['/d/missing.md', '/d/b.md']);
    await f.docs.openFilesDialog();
    expect(f.dialogs.log).toEqual(['open dialog.filterText,dialog.filterAll']);
    expect(f.alerts).toEqual(['dialog.openError {"error":"No such file or directory (os error 2)"}']);
    expect(f.labels()).toEqual(['/d/b.md']);
    expect(f.state.recentFiles).toEqual(['/d/b.md']);
  });

  it('keeps the recent list newest first, without repeats, at most ten', async () => {
    const f = await started();
    for (let i = 1; i <= 11; i++) f.host.files.set(`/r/${i}.txt`, '');
    for (let i = 1; i <= 11; i++) await f.docs.openPath(`/r/${i}.txt`);
    expect(f.state.recentFiles).toEqual([11, 10, 9, 8, 7, 6, 5, 4, 3, 2].map((i) => `/r/${i}.txt`));
    f.state.recentOpen = true;
    await f.docs.closeTab(f.state.tabs.find((t) => t.filePath === '/r/5.txt')!.id);
    await f.docs.openRecentFile('/r/5.txt');
    expect(f.state.recentOpen).toBe(false);
    expect(f.state.recentFiles.slice(0, 3)).toEqual(['/r/5.txt', '/r/11.txt', '/r/10.txt']);
    expect(f.state.recentFiles).toHaveLength(10);
  });
});

describe('saving', () => {
  it('writes the editor text, cleans the tab and deletes its draft', async () => {
    const f = await started({ '/d/a.txt': 'old' });
    await f.docs.openPath('/d/a.txt');
    f.editor.type('new');
    await vi.advanceTimersByTimeAsync(800);
    expect(f.host.drafts.get(f.active().id)).toBe('new');
    expect(await f.docs.saveActive()).toBe(true);
    expect(f.host.files.get('/d/a.txt')).toBe('new');
    expect(f.active().isDirty).toBe(false);
    expect(f.host.drafts.has(f.active().id)).toBe(false);
    expect(f.state.recentFiles).toEqual(['/d/a.txt']);
  });

  it('keeps edits typed while the write runs as unsaved, with their draft', async () => {
    const f = await started({ '/d/a.txt': '' });
    await f.docs.openPath('/d/a.txt');
    f.editor.type('one');
    const release = f.host.hold('write_file');
    const saving = f.docs.saveActive();
    await vi.advanceTimersByTimeAsync(0);
    f.editor.type('one two');
    release();
    expect(await saving).toBe(true);
    expect(f.host.files.get('/d/a.txt')).toBe('one');
    expect(f.active().isDirty).toBe(true);
    expect(f.host.names()).not.toContain(`delete_draft ${f.active().id}`);
    await vi.advanceTimersByTimeAsync(800);
    expect(f.host.drafts.get(f.active().id)).toBe('one two');
  });

  it('leaves the tab and its draft as they were when the write fails', async () => {
    const f = await started({ '/readonly/a.txt': 'x' });
    await f.docs.openPath('/readonly/a.txt');
    f.editor.type('y');
    await vi.advanceTimersByTimeAsync(800);
    expect(await f.docs.saveActive()).toBe(false);
    expect(f.alerts).toEqual(['dialog.saveError {"error":"Permission denied (os error 13)"}']);
    expect(f.active().isDirty).toBe(true);
    expect(f.host.drafts.get(f.active().id)).toBe('y');
  });

  it('never writes the empty text of a tab whose file was not found at start, and writes typed text only where no file is', async () => {
    const f = makeFlows();
    f.host.session = { version: 1, activeTabId: 'a', tabs: [{ id: 'a', filePath: '/gone.txt', displayName: '', isDirty: false, hasDraft: false }] };
    await f.docs.restoreSession();
    expect(f.active().source).toEqual({ kind: 'missing' });
    f.host.files.set('/gone.txt', 'still here'); // the drive came back
    expect(await f.docs.saveActive()).toBe(false);
    expect(await f.docs.writeTab(f.active(), '/gone.txt')).toBe(false);
    expect(f.host.names()).not.toContain('write_file /gone.txt');
    // The user is told why, each time.
    expect(f.alerts).toEqual(Array(2).fill('dialog.saveMissing {"name":"gone.txt"}'));
    expect(f.host.files.get('/gone.txt')).toBe('still here');
    // Typed in, the text is no edit of the file that came back: Save leaves that file as it is and says why.
    f.editor.type('retyped');
    expect(f.active()).toMatchObject({ isDirty: true, source: { kind: 'typedApart', reason: null } });
    expect(await f.docs.saveActive()).toBe(false);
    expect(f.host.files.get('/gone.txt')).toBe('still here');
    expect(f.alerts.at(-1)).toBe('dialog.saveNotRead {"name":"gone.txt"}');
    // Where no file is, Save makes it with the typed text, and the tab is that file's from then on; an
    // assistant's save, which always replaces, writes nothing.
    f.host.files.delete('/gone.txt');
    f.host.calls.length = 0;
    expect(await f.docs.writeTab(f.active(), '/gone.txt', false, true)).toBe(false);
    expect(f.host.names()).toEqual([]);
    expect(await f.docs.saveActive()).toBe(true);
    expect(f.host.files.get('/gone.txt')).toBe('retyped');
    expect(f.active()).toMatchObject({ isDirty: false, source: { kind: 'ready', dirty: false } });
    f.editor.type('retyped, edited');
    f.host.files.set('/gone.txt', 'changed meanwhile on disk');
    expect(await f.docs.saveActive()).toBe(true);
    expect(f.host.files.get('/gone.txt')).toBe('retyped, edited');
  });

  it('never writes over a file that is there but could not be read at start, whatever is typed; Save As elsewhere does', async () => {
    const f = makeFlows();
    const latin1 = { reason: 'notUtf8', error: 'stream did not contain valid UTF-8' };
    const huge = { reason: 'tooLarge', error: 'file is too large', size: 2 * 1024 ** 3 };
    f.host.unreadable.set('/d/latin1.txt', latin1);
    f.host.unreadable.set('/d/huge.log', huge);
    f.host.session = {
      version: 1,
      activeTabId: 'a',
      tabs: [tabMeta('a', { filePath: '/d/latin1.txt' }), tabMeta('b', { filePath: '/d/huge.log' }), tabMeta('c', { filePath: '/d/gone.txt' })]
    };
    await f.docs.restoreSession();
    // The tabs not shown read their files after the first frame.
    await vi.advanceTimersByTimeAsync(0);
    const tooLarge = `files.tooLarge ${JSON.stringify({ size: '2 GiB', limit: '512 MiB' })}`;
    expect(f.state.tabs.map((t) => t.source)).toEqual([
      { kind: 'unreadable', reason: 'files.notUtf8' },
      { kind: 'unreadable', reason: tooLarge },
      { kind: 'missing' }
    ]);
    // Told once, together, naming each file and why; the file that is not there is not among them.
    expect(f.state.notice).toBe(`files.unreadableAtRestore ${JSON.stringify({ files: `/d/latin1.txt: files.notUtf8\n/d/huge.log: ${tooLarge}` })}`);
    f.editor.type('x');
    expect(f.active()).toMatchObject({ isDirty: true, source: { kind: 'typedApart', reason: 'files.notUtf8' } });
    expect(await f.docs.saveActive()).toBe(false);
    const closing = f.docs.closeTab('a');
    f.docs.answerCloseTab('save');
    await closing;
    // Only a write that may not replace anything was ever sent.
    const replacing = () => f.host.calls.filter(([cmd, args]) => cmd === 'write_file' && args.createOnly !== true);
    expect(replacing()).toEqual([]);
    expect(f.alerts).toEqual(Array(2).fill('dialog.saveUnreadable {"name":"latin1.txt","reason":"files.notUtf8"}'));
    expect(f.state.tabs.map((t) => t.id)).toContain('a');
    // The mark goes to the next start with the tab's draft, and holds while the file stays unreadable.
    await vi.advanceTimersByTimeAsync(1000);
    expect((f.host.session as Session).tabs.map((t) => t.unreadable ?? false)).toEqual([true, true, false]);
    const again = makeFlows();
    again.host.session = f.host.session;
    again.host.drafts = f.host.drafts;
    again.host.unreadable = f.host.unreadable;
    await again.docs.restoreSession();
    expect(again.active()).toMatchObject({ content: 'x', isDirty: true, source: { kind: 'typedApart', reason: 'files.notUtf8' } });
    expect(await again.docs.saveActive()).toBe(false);
    // Save As to another path writes there and makes it an ordinary file tab.
    again.dialogs.saveAnswers.push('/d/utf8.txt');
    expect(await again.docs.saveAs()).toBe(true);
    expect(again.host.files.get('/d/utf8.txt')).toBe('x');
    expect(again.active()).toMatchObject({ filePath: '/d/utf8.txt', isDirty: false, source: { kind: 'ready', dirty: false } });
    expect(again.host.calls.filter(([cmd, args]) => cmd === 'write_file' && args.path === '/d/latin1.txt' && args.createOnly !== true)).toEqual([]);
  });

  it('Save As moves the tab to the new path and leaves the old file; a cancelled dialog changes nothing', async () => {
    const f = await started({ '/d/a.txt': 'A' });
    await f.docs.newTab();
    f.editor.type('draft');
    f.dialogs.saveAnswers.push(null);
    expect(await f.docs.saveActive()).toBe(false);
    expect(f.dialogs.log).toEqual(['save dialog.filterText,dialog.filterAll']);
    expect(f.active()).toMatchObject({ filePath: null, displayName: 'Untitled-2', isDirty: true });

    await f.docs.openPath('/d/a.txt');
    f.editor.type('A2');
    f.dialogs.saveAnswers.push('/d/b.py');
    expect(await f.docs.saveAs()).toBe(true);
    expect(f.host.files.get('/d/a.txt')).toBe('A');
    expect(f.host.files.get('/d/b.py')).toBe('A2');
    expect(f.active()).toMatchObject({ filePath: '/d/b.py', displayName: '', isDirty: false });
    expect(f.state.recentFiles).toEqual(['/d/b.py', '/d/a.txt']);
  });

  it('asks the host to write beneath the workspace only when told to', async () => {
    const f = await started({ '/d/a.txt': 'A' });
    await f.docs.openPath('/d/a.txt');
    f.editor.type('B');
    f.host.calls.length = 0;
    expect(await f.docs.writeTab(f.active(), '/d/a.txt', false, true)).toBe(true);
    expect(await f.docs.writeTab(f.active(), '/d/a.txt')).toBe(true);
    const writes = f.host.calls.filter(([cmd]) => cmd === 'write_file').map(([, args]) => args);
    expect(writes).toEqual([
      { path: '/d/a.txt', content: 'B', beneathWorkspace: true },
      // A plain save asks for the stamp of what it wrote: a draft after it is made from the file.
      { path: '/d/a.txt', content: 'B', stamp: true }
    ]);
  });

  it('Save As stores the session naming the new file before the draft goes', async () => {
    const f = await started();
    const id = f.active().id;
    f.editor.type('notes');
    await vi.advanceTimersByTimeAsync(1000);
    f.host.calls.length = 0;
    f.dialogs.saveAnswers.push('/d/notes.txt');
    expect(await f.docs.saveAs()).toBe(true);
    expect(f.host.names()).toEqual(['write_file /d/notes.txt', 'save_session', `delete_draft ${id}`]);
    const stored = f.host.calls[1][1].session as Session;
    expect(stored.tabs).toMatchObject([{ id, filePath: '/d/notes.txt', displayName: '', isDirty: false, hasDraft: false }]);
    expect(f.host.drafts.has(id)).toBe(false);
  });
});

describe("the file's own format", () => {
  it.each([
    ['CRLF', '\r\n', ''],
    ['CR', '\r', ''],
    ['LF', '\n', '\uFEFF'],
    ['CRLF', '\r\n', '\uFEFF']
  ])('keeps %s line ends (mark %j) through open, edit, draft, restart and save', async (format, eol, bom) => {
    const f = await started({ '/d/f.txt': `${bom}one${eol}two${eol}` });
    await f.docs.openPath('/d/f.txt');
    expect(f.editor.text).toBe('one\ntwo\n');
    expect(f.active()).toMatchObject({ lineEnding: format, bom: bom !== '' });
    f.editor.type('one\ntwo\nthree');
    await vi.advanceTimersByTimeAsync(1000);
    // Drafts and the editor hold LF text without the mark; the session remembers the format.
    expect(f.host.drafts.get(f.active().id)).toBe('one\ntwo\nthree');
    expect((f.host.session as Session).tabs[0]).toMatchObject({ lineEnding: format, bom: bom !== '' });

    const g = makeFlows();
    g.host.files = f.host.files;
    g.host.drafts = f.host.drafts;
    g.host.session = f.host.session;
    await g.docs.restoreSession();
    expect(g.active()).toMatchObject({ content: 'one\ntwo\nthree', isDirty: true, lineEnding: format, bom: bom !== '' });
    expect(await g.docs.saveActive()).toBe(true);
    expect(g.host.files.get('/d/f.txt')).toBe(`${bom}one${eol}two${eol}three`);
    // A clean restore reads the format from the file again; Save As keeps it; a new tab is LF.
    const h = makeFlows();
    h.host.files = g.host.files;
    h.host.session = g.host.session;
    await h.docs.restoreSession();
    expect(h.active()).toMatchObject({ content: 'one\ntwo\nthree', isDirty: false, lineEnding: format });
    h.dialogs.saveAnswers.push('/d/copy.txt');
    await h.docs.saveAs();
    expect(h.host.files.get('/d/copy.txt')).toBe(`${bom}one${eol}two${eol}three`);
    h.docs.newTab();
    expect([h.active().lineEnding ?? 'LF', h.active().bom ?? false]).toEqual(['LF', false]);
  });

  it('takes the first line break as the format and LF where there is none', async () => {
    const f = await started({ '/d/mixed.txt': 'a\nb\r\nc\rd', '/d/one.txt': 'single' });
    await f.docs.openPath('/d/mixed.txt');
    expect(f.active()).toMatchObject({ content: 'a\nb\nc\nd', lineEnding: 'LF' });
    await f.docs.openPath('/d/one.txt');
    expect(f.active()).toMatchObject({ lineEnding: 'LF', bom: false });
  });
});

/** As the real view: its state holds the document it last reported. */
function keepsItsDocument(editor: ReturnType<typeof makeFlows>['editor']) {
  let doc = Text.of(['']);
  const report = editor.onchange;
  editor.onchange = (text) => report((doc = text as Text));
  editor.getState = (() => ({ doc })) as never;
}

describe('draft writes that are not needed', () => {
  it('sends a text once: the close takes a pending write, and a text already stored is not sent again', async () => {
    const f = await started();
    const id = f.active().id;
    const writes = () => f.host.names().filter((n) => n.startsWith('write_draft'));
    keepsItsDocument(f.editor);
    f.editor.type('kept');
    await f.docs.flushOpenDocuments();
    await vi.advanceTimersByTimeAsync(5000);
    expect(writes()).toEqual([`write_draft ${id}`]);
    await f.docs.flushOpenDocuments();
    expect(writes()).toHaveLength(1);
    f.editor.type('kept more');
    await vi.advanceTimersByTimeAsync(5000);
    await f.docs.flushOpenDocuments();
    expect(writes()).toHaveLength(2);
    expect(f.host.drafts.get(id)).toBe('kept more');
  });

  it('a close still writing a text is not joined by the waiting write of the same text', async () => {
    const f = await started();
    keepsItsDocument(f.editor);
    const id = f.active().id;
    f.editor.type('long text');
    const release = f.host.hold('write_draft');
    const flushed = f.docs.flushOpenDocuments();
    await vi.advanceTimersByTimeAsync(5000);
    release();
    expect(await flushed).toEqual([]);
    expect(f.host.names().filter((n) => n.startsWith('write_draft'))).toEqual([`write_draft ${id}`]);
    expect(f.host.drafts.get(id)).toBe('long text');
  });

  it('a close just after the pause waits for the write of the same text instead of sending it again', async () => {
    const f = await started();
    keepsItsDocument(f.editor);
    const id = f.active().id;
    const release = f.host.hold('write_draft');
    f.editor.type('long text');
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.host.names().filter((n) => n.startsWith('write_draft'))).toHaveLength(1);
    let done = false;
    const flushed = f.docs.flushOpenDocuments().then((ids) => ((done = true), ids));
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(false);
    release();
    expect(await flushed).toEqual([]);
    expect(f.host.names().filter((n) => n.startsWith('write_draft'))).toEqual([`write_draft ${id}`]);
    expect(f.host.drafts.get(id)).toBe('long text');
  });

  it("sends one draft's writes one after the other, dropping a write overtaken while it waited", async () => {
    const f = await started();
    keepsItsDocument(f.editor);
    const id = f.active().id;
    const writes = () => f.host.names().filter((n) => n === `write_draft ${id}`);
    const release = f.host.hold('write_draft');
    const flushes: Promise<string[]>[] = [];
    for (const text of ['a long old text', 'new', 'newest']) {
      f.editor.type(text);
      flushes.push(f.docs.flushOpenDocuments());
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(writes()).toHaveLength(1);
    release();
    for (const flushed of flushes) expect(await flushed).toEqual([]);
    expect(writes()).toHaveLength(2);
    expect(f.host.drafts.get(id)).toBe('newest');
  });

  it('hands a long document to the host as slices rather than flattening it first', async () => {
    const f = await started();
    keepsItsDocument(f.editor);
    const id = f.active().id;
    const long = 'line of text \u00e9\n'.repeat(30000);
    f.editor.type(long);
    expect(await f.docs.flushOpenDocuments()).toEqual([]);
    const [, args] = f.host.calls.filter(([cmd]) => cmd === 'write_draft').at(-1)!;
    expect(args.content).toBeInstanceOf(TextSlices);
    expect(f.host.drafts.get(id)).toBe(long);
  });

  it('writes a text again once its write failed', async () => {
    const f = await started({ '/d/a.txt': 'A' });
    await f.docs.openPath('/d/a.txt');
    const id = f.active().id;
    f.host.draftsReadOnly = true;
    f.editor.type('A!');
    expect(await f.docs.flushOpenDocuments()).toEqual([id]);
    f.host.draftsReadOnly = false;
    expect(await f.docs.flushOpenDocuments()).toEqual([]);
    expect(f.host.drafts.get(id)).toBe('A!');
  });
});

describe('drafts that cannot be written', () => {
  it('moves a tab whose draft path is a folder to a fresh id, and the session follows', async () => {
    const f = await started();
    const old = f.active().id;
    f.host.drafts.set(old, 'older');
    f.host.folderDrafts.add(old);
    f.editor.type('kept');
    await vi.advanceTimersByTimeAsync(1000);
    const now = f.active().id;
    expect(now).not.toBe(old);
    expect(f.host.drafts.get(now)).toBe('kept');
    expect((f.host.session as Session).tabs.map((t) => [t.id, t.hasDraft])).toEqual([[now, true]]);
    // The older draft went only after the newer one and the session naming it were written.
    const names = f.host.names();
    expect(names.indexOf(`delete_draft ${old}`)).toBeGreaterThan(names.lastIndexOf('save_session'));
    expect(f.host.drafts.has(old)).toBe(false);
    expect(f.state.notice).toBeNull();
  });

  it('keeps the text and the tab dirty, tells once, retries on the next change, and clears when it works again', async () => {
    const f = await started();
    f.host.draftsReadOnly = true;
    const id = f.active().id;
    f.editor.type('a');
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.active()).toMatchObject({ id, isDirty: true });
    expect(f.state.notice).toBe('drafts.writeFailed {"path":"/cfg/drafts/' + id + '.txt","error":"Read-only file system (os error 30)"}');
    f.state.notice = null; // dismissed
    f.editor.type('ab');
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.host.names().filter((n) => n === `write_draft ${id}`)).toHaveLength(2);
    expect(f.state.notice).toBeNull();
    f.host.draftsReadOnly = false;
    f.editor.type('abc');
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.host.drafts.get(id)).toBe('abc');
    // A new spell of failures is told again.
    f.host.draftsReadOnly = true;
    f.editor.type('abcd');
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.state.notice).toMatch(/^drafts.writeFailed/);
  });

  it("at close, asks about each dirty tab without a draft; cancel keeps it, Don't save lets the window go", async () => {
    const f = await started({ '/d/a.txt': 'A' });
    f.editor.type('untitled text');
    await f.docs.openPath('/d/a.txt');
    f.editor.type('A!');
    f.host.draftsReadOnly = true;
    const unstored = await f.docs.flushOpenDocuments();
    expect(unstored).toEqual(f.state.tabs.map((t) => t.id));

    let closing = f.docs.confirmUnstoredClose(unstored);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.state.closePrompt?.name).toBe('Untitled-1');
    f.docs.answerCloseTab('cancel');
    expect(await closing).toBe(false);
    expect(f.labels()).toEqual(['Untitled-1', '/d/a.txt']);

    closing = f.docs.confirmUnstoredClose(unstored);
    await vi.advanceTimersByTimeAsync(0);
    f.docs.answerCloseTab('discard');
    await vi.advanceTimersByTimeAsync(0);
    expect(f.state.closePrompt?.name).toBe('a.txt');
    f.docs.answerCloseTab('save');
    expect(await closing).toBe(true);
    expect(f.host.files.get('/d/a.txt')).toBe('A!');
  });
});

describe('the session and the first draft of a file tab', () => {
  it('stores the session naming the draft before the draft, so a restore from either keeps the typed text', async () => {
    const f = await started({ '/d/a.txt': 'A' });
    await f.docs.openPath('/d/a.txt');
    await vi.advanceTimersByTimeAsync(5000);
    const a = f.active().id;
    // The session on disk lists the clean tab without a draft: a restore from it deletes a draft of that tab.
    expect((f.host.session as Session).tabs.find((t) => t.id === a)?.hasDraft).toBe(false);
    f.host.calls.length = 0;
    // Steady typing: the draft and the session both go at their longest wait.
    for (let i = 0; i < 12; i++) {
      f.editor.type('A' + '!'.repeat(i + 1));
      await vi.advanceTimersByTimeAsync(100);
    }
    const names = f.host.names();
    expect(names).toContain(`write_draft ${a}`);
    expect(names.slice(0, names.indexOf(`write_draft ${a}`))).toContain('save_session');
  });
});

describe('closing tabs', () => {
  it('asks only for dirty tabs and acts on each answer in order', async () => {
    const f = await started({ '/d/a.txt': 'A', '/d/b.txt': 'B' });
    await f.docs.openPath('/d/a.txt');
    f.editor.type('A!');
    const a = f.active().id;

    let closing = f.docs.closeTab(a);
    expect(f.state.closePrompt?.name).toBe('a.txt');
    f.docs.answerCloseTab('cancel');
    await closing;
    expect(f.state.closePrompt).toBeNull();
    expect(f.labels()).toEqual(['/d/a.txt']);

    // The opened file took the place of the untitled tab: its draft goes once the session is stored.
    await vi.advanceTimersByTimeAsync(0);
    f.host.calls.length = 0;
    closing = f.docs.closeTab(a);
    f.docs.answerCloseTab('save');
    await closing;
    await vi.advanceTimersByTimeAsync(0);
    // Each time the session that no longer needs the draft is stored before the draft goes.
    expect(f.host.names()).toEqual([
      'write_file /d/a.txt',
      'save_session',
      `delete_draft ${a}`,
      expect.stringMatching(/^write_draft /),
      'save_session',
      `delete_draft ${a}`
    ]);
    expect(f.host.files.get('/d/a.txt')).toBe('A!');
    expect(f.labels()).toEqual(['Untitled-1']);
  });

  it('keeps a dirty file tab whose save fails, and drops a discarded one with its draft', async () => {
    const f = await started({ '/readonly/x.txt': 'x', '/d/y.txt': 'y' });
    await f.docs.openPath('/readonly/x.txt');
    f.editor.type('x!');
    let closing = f.docs.closeTab(f.active().id);
    f.docs.answerCloseTab('save');
    await closing;
    expect(f.alerts).toHaveLength(1);
    expect(f.labels()).toEqual(['/readonly/x.txt']);

    await vi.advanceTimersByTimeAsync(800);
    const id = f.active().id;
    expect(f.host.drafts.has(id)).toBe(true);
    closing = f.docs.closeTab(id);
    f.docs.answerCloseTab('discard');
    await closing;
    expect(f.host.drafts.has(id)).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.host.drafts.has(id)).toBe(false);
    expect(f.labels()).toEqual(['Untitled-1']);
  });

  it('shows an inactive untitled tab before its save dialog, and keeps it when the dialog is cancelled', async () => {
    const f = await started({ '/d/a.txt': 'A' });
    f.editor.type('notes');
    const untitled = f.active().id;
    await f.docs.openPath('/d/a.txt');
    let closing = f.docs.closeTab(untitled);
    expect(f.state.closePrompt?.name).toBe('Untitled-1');
    f.dialogs.saveAnswers.push(null);
    f.docs.answerCloseTab('save');
    await closing;
    expect(f.state.activeTabId).toBe(untitled);
    expect(f.labels()).toEqual(['Untitled-1', '/d/a.txt']);

    closing = f.docs.closeTab(untitled);
    f.dialogs.saveAnswers.push('/d/notes.txt');
    f.docs.answerCloseTab('save');
    await closing;
    expect(f.host.files.get('/d/notes.txt')).toBe('notes');
    expect(f.labels()).toEqual(['/d/a.txt']);
    expect(f.state.recentFiles[0]).toBe('/d/notes.txt');
  });

  it('answers a question still open with cancel when a second one comes', async () => {
    const f = await started();
    f.editor.type('1');
    const one = f.active().id;
    f.docs.newTab();
    f.editor.type('2');
    const first = f.docs.closeTab(one);
    const second = f.docs.closeTab(f.active().id);
    await first;
    expect(f.state.closePrompt?.name).toBe('Untitled-2');
    f.docs.answerCloseTab('discard');
    await second;
    expect(f.labels()).toEqual(['Untitled-1']);
  });

  it('picks the next active tab by position; the last tab closed leaves a new untitled one', async () => {
    const f = await started();
    for (let i = 0; i < 4; i++) f.docs.newTab();
    const ids = f.state.tabs.map((t) => t.id);
    f.docs.switchTab(ids[2]);
    await f.docs.closeTab(ids[2]);
    expect(f.state.activeTabId).toBe(ids[3]);
    f.docs.switchTab(ids[4]);
    await f.docs.closeTab(ids[4]);
    expect(f.state.activeTabId).toBe(ids[3]);
    await f.docs.closeTab(ids[0]);
    expect(f.state.activeTabId).toBe(ids[3]);

    const g = await started();
    const only = g.state.tabs[0].id;
    await g.docs.closeTab(only);
    expect(g.labels()).toEqual(['Untitled-2']);
    await vi.advanceTimersByTimeAsync(0);
    expect(g.host.names()).toEqual([`write_draft ${g.state.tabs[0].id}`, 'save_session', `delete_draft ${only}`]);
  });
});

describe('tab order and edits', () => {
  it.each([
    [0, 2, '2,3,1,4'],
    [3, 1, '1,4,2,3'],
    [1, 1, '1,2,3,4']
  ])('drops tab %i on tab %i giving %s', async (from, to, order) => {
    const f = await started();
    for (let i = 0; i < 3; i++) f.docs.newTab();
    const active = f.state.activeTabId;
    const ids = f.state.tabs.map((t) => t.id);
    f.docs.reorderTabs(ids[from], ids[to]);
    expect(f.state.tabs.map((t) => t.displayName.replace('Untitled-', '')).join(',')).toBe(order);
    expect(f.state.activeTabId).toBe(active);
  });

  it('flattens typed text only when a draft, a save or the close flush reads it', async () => {
    const f = await started({ '/d/a.txt': '' });
    await f.docs.openPath('/d/a.txt');
    const flattened = vi.spyOn(Text.prototype, 'toString');
    try {
      for (const text of ['o', 'on', 'one']) f.editor.type(text);
      expect(f.active()).toMatchObject({ isDirty: true, source: { kind: 'ready', dirty: true } });
      expect(flattened).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(800);
      expect(f.host.drafts.get(f.active().id)).toBe('one');
      expect(flattened).toHaveBeenCalledTimes(1);

      f.editor.type('one\ntwo');
      expect(await f.docs.saveActive()).toBe(true);
      expect([f.host.files.get('/d/a.txt'), f.active().content, f.active().isDirty]).toEqual(['one\ntwo', 'one\ntwo', false]);
      // a save takes the editor's own text, so the stale report is dropped, not written later
      await vi.advanceTimersByTimeAsync(800);
      expect(f.host.drafts.has(f.active().id)).toBe(false);

      f.editor.type('one\ntwo!');
      await f.docs.flushOpenDocuments();
      expect(f.host.drafts.get(f.active().id)).toBe('one\ntwo!');
    } finally {
      flattened.mockRestore();
    }
  });

  it('a draft still being written when the tab is saved is deleted after it, and a waiting older text never lands', async () => {
    const f = await started({ '/d/a.txt': '' });
    await f.docs.openPath('/d/a.txt');
    const id = f.active().id;
    const drafted = () => f.host.calls.filter(([cmd, args]) => cmd === 'write_draft' && args.id === id).map(([, args]) => args.content);

    let release = f.host.hold('write_draft');
    f.editor.type('one');
    await vi.advanceTimersByTimeAsync(800);
    expect(drafted()).toEqual(['one']);
    f.editor.type('one two');
    const saved = f.docs.saveActive();
    await vi.advanceTimersByTimeAsync(0);
    release();
    expect(await saved).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    const names = f.host.names();
    expect(names.lastIndexOf(`delete_draft ${id}`)).toBeGreaterThan(names.lastIndexOf(`write_draft ${id}`));
    expect(f.host.drafts.has(id)).toBe(false);

    release = f.host.hold('write_draft');
    f.editor.type('one two three');
    await vi.advanceTimersByTimeAsync(800);
    f.editor.type('one two three four');
    await vi.advanceTimersByTimeAsync(800);
    f.editor.type('one two three four five');
    const flushed = f.docs.flushOpenDocuments();
    release();
    expect(await flushed).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(f.host.drafts.get(id)).toBe('one two three four five');
    // The text typed second waited behind the first write and was overtaken: never sent.
    expect(drafted()).toEqual(['one', 'one two three', 'one two three four five']);
  });

  it('keeps the editor document in place of a second copy of the text', async () => {
    const f = await started({ '/d/a.txt': 'file text', '/d/b.txt': 'other' });
    let doc = Text.of(['']);
    f.editor.getState = (() => ({ doc })) as never;
    const load = f.editor.loadTab;
    f.editor.loadTab = (record) => {
      load(record);
      doc = Text.of(f.editor.text.split('\n'));
    };
    await f.docs.openPath('/d/a.txt');
    const a = f.active();
    expect(a.content).toBe('');
    expect(f.docs.contentOf(a)).toBe('file text');
    await f.docs.openPath('/d/b.txt');
    expect(f.state.tabs.map((t) => t.content)).toEqual(['', '']);
    expect(f.state.tabs.map((t) => f.docs.contentOf(t))).toEqual(['file text', 'other']);
    f.docs.switchTab(a.id);
    await f.docs.flushOpenDocuments();
    expect(f.host.drafts.size).toBe(0);
  });

  it('gives each tab its own draft timer and snapshots the tab it leaves', async () => {
    const f = await started();
    f.editor.type('first');
    const one = f.active().id;
    await vi.advanceTimersByTimeAsync(400);
    f.docs.newTab();
    f.editor.type('second');
    f.editor.cursor = { line: 1, col: 4 };
    f.editor.scroll = 120;
    f.docs.switchTab(one);
    expect(f.state.tabs[1]).toMatchObject({ content: 'second', cursor: { line: 1, col: 4 }, scrollTop: 120 });
    expect(f.editor.text).toBe('first');
    expect(f.editor.scroll).toBe(0);
    // Back to the tab: the editor gets its scroll position again.
    f.docs.switchTab(f.state.tabs[1].id);
    expect(f.editor.loads.at(-1)).toMatchObject({ scrollTop: 120 });
    expect(f.editor.scroll).toBe(120);
    f.docs.switchTab(one);
    await vi.advanceTimersByTimeAsync(400);
    expect([...f.host.drafts.entries()].filter(([, t]) => t)).toEqual([[one, 'first']]);
    await vi.advanceTimersByTimeAsync(400);
    expect(f.host.drafts.get(f.state.tabs[1].id)).toBe('second');
  });
});

describe('what is kept per tab', () => {
  type Flows = Awaited<ReturnType<typeof started>>;
  const idOf = (f: Flows, path: string) => f.state.tabs.find((t) => t.filePath === path)!.id;

  /** a.txt and b.txt open, b active, each left once so both have a saved editor state. */
  async function twoTabs() {
    const f = await started({ '/d/a.txt': 'A', '/d/b.txt': 'B' });
    // A state per shown text, as the real editor hands out, so leaving a tab saves one.
    f.editor.getState = (() => EditorState.create({ doc: f.editor.text })) as never;
    await f.docs.openPath('/d/a.txt');
    await f.docs.openPath('/d/b.txt');
    f.docs.switchTab(idOf(f, '/d/a.txt'));
    f.docs.switchTab(idOf(f, '/d/b.txt'));
    expect(f.frame.editorStateCache.size).toBe(2);
    return f;
  }

  /** Closes the tab of `path`; answers its id. */
  const closes = (path: string) => async (f: Flows) => {
    const id = idOf(f, path);
    await f.docs.closeTab(id);
    return id;
  };

  it.each([
    { way: 'a clean tab is closed', act: closes('/d/a.txt') },
    {
      way: 'a dirty tab is closed without saving',
      act: async (f: Flows) => {
        const a = idOf(f, '/d/a.txt');
        f.docs.switchTab(a);
        f.editor.type('A!');
        f.docs.switchTab(idOf(f, '/d/b.txt'));
        const closing = f.docs.closeTab(a);
        f.docs.answerCloseTab('discard');
        await closing;
        return a;
      }
    },
    { way: 'the active tab is closed', act: closes('/d/b.txt') },
    {
      way: 'its draft path fails and it moves to a fresh id',
      act: async (f: Flows) => {
        const b = idOf(f, '/d/b.txt');
        f.host.folderDrafts.add(b);
        f.editor.type('B!');
        await vi.advanceTimersByTimeAsync(1000);
        // The saved state, undo history with it, follows the tab.
        expect(f.frame.editorStateCache.has(f.active().id)).toBe(true);
        return b;
      }
    }
  ])('keeps saved editor states for open tabs only: $way', async ({ act }) => {
    const f = await twoTabs();
    const gone = await act(f);
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.state.tabs.some((t) => t.id === gone)).toBe(false);
    const open = new Set(f.state.tabs.map((t) => t.id));
    expect([...f.frame.editorStateCache.keys()].filter((id) => !open.has(id))).toEqual([]);
  });

  it('drops the saved state of the untitled tab an opened file takes the place of', async () => {
    const f = await started({ '/d/a.txt': 'A' });
    f.editor.getState = (() => EditorState.create({ doc: f.editor.text })) as never;
    await f.docs.openPath('/d/a.txt');
    expect([...f.frame.editorStateCache.keys()]).toEqual([]);
  });
});
