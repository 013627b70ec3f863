import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeFlows, tabMeta } from './documents-testing';
import type { Session } from './document-store';
import { isValidDraftId, makeUntitledTab } from './tab-ids';
import { MAX_DRAFT_AT_START } from '$lib/sizes';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

async function restored(session: unknown, setup: (f: ReturnType<typeof makeFlows>) => void = () => {}) {
  const f = makeFlows();
  f.host.session = session;
  setup(f);
  await f.docs.restoreSession();
  await vi.advanceTimersByTimeAsync(0);
  return f;
}

type Flows = ReturnType<typeof makeFlows>;

const view = (f: Flows) =>
  f.state.tabs.map((t) => ({ id: t.id, path: t.filePath, name: t.displayName, text: t.content, dirty: t.isDirty, source: t.source.kind }));

describe('restore', () => {
  it('rebuilds each tab from its draft or its file, as the table says', async () => {
    const f = await restored(
      {
        version: 1,
        activeTabId: 'c',
        tabs: [
          tabMeta('a', { filePath: '/d/a.txt', isDirty: true, hasDraft: true, cursorLine: 0, cursorCol: 3, scrollTop: 40 }),
          tabMeta('b', { filePath: '/d/b.txt' }),
          tabMeta('c', { filePath: '/d/gone.txt' }),
          tabMeta('d', { displayName: 'Untitled-3', isDirty: true, hasDraft: true }),
          tabMeta('e', { filePath: '/d/b.txt', isDirty: true, hasDraft: true }), // draft lost: back to the file, clean
          tabMeta('g', { filePath: '/d/gone.txt', isDirty: true, hasDraft: true }), // draft and file lost
          tabMeta('h', { displayName: 'Untitled-4', isDirty: true, hasDraft: true }) // untitled, draft lost
        ]
      },
      (f) => {
        f.host.files.set('/d/a.txt', 'file A');
        f.host.files.set('/d/b.txt', 'file B');
        f.host.drafts.set('a', 'draft A');
        f.host.drafts.set('d', 'draft D');
      }
    );
    expect(view(f)).toEqual([
      { id: 'a', path: '/d/a.txt', name: '', text: 'draft A', dirty: true, source: 'ready' },
      { id: 'b', path: '/d/b.txt', name: '', text: 'file B', dirty: false, source: 'ready' },
      { id: 'c', path: '/d/gone.txt', name: '', text: '', dirty: false, source: 'missing' },
      { id: 'd', path: null, name: 'Untitled-3', text: 'draft D', dirty: true, source: 'ready' },
      { id: 'e', path: '/d/b.txt', name: '', text: 'file B', dirty: false, source: 'ready' },
      { id: 'g', path: '/d/gone.txt', name: '', text: '', dirty: false, source: 'missing' },
      // An untitled tab's lost draft leaves it as the entry says: dirty, so closing it asks.
      { id: 'h', path: null, name: 'Untitled-4', text: '', dirty: true, source: 'ready' }
    ]);
    expect(f.state.tabs[0]).toMatchObject({ cursor: { line: 1, col: 3 }, scrollTop: 40 });
    // The dirty tab's file is not read; reads run one after another in order.
    // The tabs not shown read their drafts, and the clean file tab its file,
    // after the first frame (at start, a draft is only looked at for its size).
    expect(f.host.names().filter((n) => n.startsWith('read_'))).toEqual([
      'read_draft a',
      'read_file /d/gone.txt',
      'read_draft d',
      'read_draft e',
      'read_file /d/b.txt',
      'read_draft g',
      'read_file /d/gone.txt',
      'read_draft h',
      'read_draft a',
      'read_file /d/b.txt',
      'read_draft d'
    ]);
    expect(f.host.calls.filter(([cmd]) => cmd === 'read_draft').map(([, args]) => args.most)).toEqual([0, 0, 0, 0, 0, undefined, undefined]);
    expect(f.state.activeTabId).toBe('c');
    expect(f.editor.loads).toHaveLength(1);
    expect(f.frame.restoring).toBe(false);
  });

  it('says once where the copy of a damaged session is kept, or why there is none', async () => {
    const cases: Array<[Session['damaged'] | undefined, string | null]> = [
      [{ copy: '/cfg/session.json.damaged', error: '' }, 'session.damaged {"path":"/cfg/session.json.damaged"}'],
      [{ copy: null, error: 'Permission denied (os error 13)' }, 'session.damagedNoCopy {"error":"Permission denied (os error 13)"}'],
      [undefined, null]
    ];
    for (const [damaged, notice] of cases) {
      const f = await restored({ version: 1, activeTabId: '', tabs: [], ...(damaged ? { damaged } : {}) });
      expect(f.state.notice).toBe(notice);
      expect(f.state.tabs).toHaveLength(1);
    }
  });

  it('leaves a draft larger than the editor holds on disk under its own name and brings every other tab back', async () => {
    const big = { reason: 'tooLarge', error: 'file is too large', size: 1024 ** 3, limit: 64 * 1024 ** 2 };
    const f = await restored(
      {
        version: 1,
        activeTabId: 'big',
        tabs: [
          tabMeta('big', { filePath: '/d/log.txt', isDirty: true, hasDraft: true }),
          tabMeta('u', { displayName: 'Untitled-1', isDirty: true, hasDraft: true }),
          tabMeta('f', { filePath: '/d/f.txt' })
        ]
      },
      (f) => {
        f.host.files.set('/d/log.txt', 'on disk');
        f.host.files.set('/d/f.txt', 'file F');
        f.host.drafts.set('big', 'too long to load');
        f.host.unreadable.set('big', big);
        f.host.drafts.set('u', 'draft U');
      }
    );
    const [first, ...rest] = view(f);
    expect(first).toMatchObject({ path: '/d/log.txt', text: 'on disk', dirty: false });
    expect(first.id).not.toBe('big');
    expect(rest).toEqual([
      { id: 'u', path: null, name: 'Untitled-1', text: 'draft U', dirty: true, source: 'ready' },
      { id: 'f', path: '/d/f.txt', name: '', text: 'file F', dirty: false, source: 'ready' }
    ]);
    expect(f.state.notice).toBe(
      `drafts.unreadable ${JSON.stringify({ path: '/cfg/drafts/big.txt', error: `drafts.tooLarge ${JSON.stringify({ size: '1 GiB', limit: '64 MiB' })}` })}`
    );
    await f.docs.flushOpenDocuments();
    expect(f.host.drafts.get('big')).toBe('too long to load');
    expect(f.host.names()).not.toContain('write_draft big');
    expect(f.host.names()).not.toContain('delete_draft big');
  });

  it('leaves unreadable drafts on disk under their own names, moves their tabs to fresh ids and names each once', async () => {
    const f = await restored(
      {
        version: 1,
        activeTabId: 'u',
        tabs: [
          tabMeta('u', { displayName: 'Untitled-1', isDirty: true, hasDraft: true }),
          tabMeta('f', { filePath: '/d/f.txt', isDirty: true, hasDraft: true })
        ]
      },
      (f) => {
        f.host.files.set('/d/f.txt', 'file F');
        for (const id of ['u', 'f']) {
          f.host.drafts.set(id, 'bytes that are not UTF-8');
          f.host.brokenDrafts.add(id);
        }
      }
    );
    const [u, file] = f.state.tabs;
    expect([u.id, file.id].some((id) => id === 'u' || id === 'f')).toBe(false);
    expect(f.state.activeTabId).toBe(u.id);
    expect(view(f).map(({ text, dirty }) => [text, dirty])).toEqual([
      ['', true],
      ['file F', false]
    ]);
    // Every draft left on disk is named.
    expect(f.state.notice).toBe(
      [
        'drafts.unreadable {"path":"/cfg/drafts/u.txt","error":"files.notUtf8"}',
        'drafts.unreadable {"path":"/cfg/drafts/f.txt","error":"files.notUtf8"}'
      ].join('\n')
    );
    // Typing, the close flush and the clean-up all leave the unreadable drafts alone.
    f.editor.type('new');
    await f.docs.flushOpenDocuments();
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.host.drafts.get('u')).toBe('bytes that are not UTF-8');
    expect(f.host.drafts.get('f')).toBe('bytes that are not UTF-8');
    expect(f.host.drafts.get(u.id)).toBe('new');
    expect((f.host.session as Session).tabs.map((t) => t.id)).toEqual([u.id, file.id]);
    // Drafts written fine since then do not take the message away.
    expect(f.state.notice).toMatch(/^drafts.unreadable/);
  });

  it('gives fresh ids to ids the draft rule refuses and to repeats, keeping their text', async () => {
    const f = await restored(
      {
        version: 1,
        activeTabId: 'bad id',
        tabs: [tabMeta('x', { hasDraft: true, isDirty: true }), tabMeta('bad id'), tabMeta('x', { hasDraft: true, isDirty: true })]
      },
      (f) => f.host.drafts.set('x', 'shared')
    );
    const ids = f.state.tabs.map((t) => t.id);
    expect(ids[0]).toBe('x');
    expect(new Set(ids).size).toBe(3);
    expect(ids.every(isValidDraftId)).toBe(true);
    expect(f.state.activeTabId).toBe(ids[1]);
    expect(f.state.tabs.map((t) => t.content)).toEqual(['shared', '', 'shared']);
    // Drafts under the new ids exist at once, and the session learns them.
    expect(f.host.drafts.get(ids[2])).toBe('shared');
    expect(f.host.drafts.get(ids[1])).toBe('');
    await vi.advanceTimersByTimeAsync(500);
    expect((f.host.session as Session).tabs.map((t) => t.id)).toEqual(ids);
  });

  it('takes the first tab when the active id names none', async () => {
    const f = await restored({ version: 1, activeTabId: 'zz', tabs: [tabMeta('a'), tabMeta('b')] });
    expect(f.state.activeTabId).toBe('a');
  });

  it('deletes drafts no dirty or untitled tab claims, but never one holding text that no tab knows', async () => {
    const f = await restored(
      { version: 1, activeTabId: 'a', tabs: [tabMeta('a', { filePath: '/d/a.txt' }), tabMeta('u', { displayName: 'Untitled-1', hasDraft: true })] },
      (f) => {
        f.host.files.set('/d/a.txt', 'A');
        f.host.drafts.set('a', 'stale'); // clean file tab: its text is the file's
        f.host.drafts.set('u', '');
        f.host.drafts.set('old-empty', '');
        f.host.drafts.set('lost-text', 'typed once');
        f.host.drafts.set('bad-utf8', 'x');
        f.host.brokenDrafts.add('bad-utf8');
      }
    );
    expect([...f.host.drafts.keys()].sort()).toEqual(['bad-utf8', 'lost-text', 'u']);
    expect(view(f).at(-1)).toEqual({ id: 'lost-text', path: null, name: 'Untitled-2', text: 'typed once', dirty: true, source: 'ready' });
  });

  it('brings the drafts of a damaged or empty session back as untitled tabs', async () => {
    for (const session of [null, { version: 1, activeTabId: '', tabs: [] }]) {
      const f = await restored(session, (f) => {
        f.host.drafts.set('k1', 'keep me');
        f.host.drafts.set('k2', '');
      });
      expect(view(f)).toEqual([{ id: 'k1', path: null, name: 'Untitled-1', text: 'keep me', dirty: true, source: 'ready' }]);
      expect(f.host.drafts.get('k1')).toBe('keep me');
    }
    const empty = await restored(null);
    expect(view(empty)).toMatchObject([{ path: null, name: 'Untitled-1', text: '', dirty: false }]);
    expect(empty.host.names().filter((n) => n.startsWith('write_draft'))).toEqual([]);
  });

  it('keeps the drafts of tabs past the session cut', async () => {
    const f = await started();
    for (let i = 0; i < 501; i++) f.docs.newTab();
    f.editor.type('tab 502 text');
    await f.docs.flushOpenDocuments();
    const last = f.state.activeTabId;
    // The host keeps the first 500.
    const stored = f.host.session as Session;
    stored.tabs = stored.tabs.slice(0, 500);
    const g = await restored(stored, (g) => {
      for (const [id, text] of f.host.drafts) g.host.drafts.set(id, text);
    });
    expect(g.state.tabs).toHaveLength(501);
    expect(g.state.tabs.at(-1)).toMatchObject({ id: last, content: 'tab 502 text', isDirty: true });
  });

  it('sets restoring false even when the restore fails', async () => {
    const f = makeFlows();
    f.editor.loadTab = () => {
      throw new Error('view gone');
    };
    await expect(f.docs.restoreSession()).rejects.toThrow('view gone');
    expect(f.frame.restoring).toBe(false);
    expect(f.state.tabs).toHaveLength(1);
  });
});

describe('text typed into the empty tab of an unreadable file', () => {
  const typedInto = (rest: Partial<Session['tabs'][number]> = {}) => ({
    version: 1,
    activeTabId: 'L',
    tabs: [
      tabMeta('L', { filePath: '/d/latin.txt', isDirty: true, hasDraft: true, unreadable: true, cursorCol: 7, ...rest }),
      tabMeta('u', { displayName: 'Untitled-1', isDirty: true, hasDraft: true })
    ]
  });

  it('never becomes an edit of the file: readable again, the file comes back and the typed text beside it', async () => {
    const f = await restored(typedInto(), (f) => {
      f.host.files.set('/d/latin.txt', 'the file, 2,350 bytes of it');
      f.host.drafts.set('L', 'TYPED ');
      f.host.drafts.set('u', 'other');
    });
    expect(view(f)).toEqual([
      { id: expect.not.stringMatching(/^L$/), path: '/d/latin.txt', name: '', text: 'the file, 2,350 bytes of it', dirty: false, source: 'ready' },
      { id: 'L', path: null, name: 'Untitled-2', text: 'TYPED ', dirty: true, source: 'ready' },
      { id: 'u', path: null, name: 'Untitled-1', text: 'other', dirty: true, source: 'ready' }
    ]);
    expect(f.state.tabs[1].cursor).toEqual({ line: 1, col: 7 });
    // The file's tab is the one shown, and Save writes the file as it is.
    expect(f.state.activeTabId).toBe(f.state.tabs[0].id);
    expect(f.state.notice).toBe(`files.typedBeside ${JSON.stringify({ files: '/d/latin.txt → Untitled-2' })}`);
    await f.docs.saveActive();
    expect(f.host.files.get('/d/latin.txt')).toBe('the file, 2,350 bytes of it');
    // The typed text keeps its draft; the session learns both tabs.
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.host.drafts.get('L')).toBe('TYPED ');
    expect((f.host.session as Session).tabs.map((t) => [t.filePath ?? t.displayName, t.hasDraft, t.unreadable ?? false])).toEqual([
      ['/d/latin.txt', false, false],
      ['Untitled-2', true, false],
      ['Untitled-1', true, false]
    ]);
  });

  it('stays apart from its file at every start, whatever the file does between them, until the file reads again', async () => {
    const path = '/d/latin.txt';
    const unreadable = (reason: string) => (f: Flows) => f.host.unreadable.set(path, { reason, error: 'x' });
    const gone = () => {};
    const starts: Array<[string, (f: Flows) => void, string | null]> = [
      ['not UTF-8', unreadable('notUtf8'), 'files.notUtf8'],
      ['gone', gone, null],
      ['a folder in its place', unreadable('notFile'), 'files.notFile'],
      ['not permitted', unreadable('denied'), 'files.denied'],
      ['gone again', gone, null]
    ];
    let session: unknown = typedInto();
    let drafts = new Map([
      ['L', 'TYPED '],
      ['u', 'other']
    ]);
    for (const [what, file, reason] of starts) {
      const f = await restored(session, (f) => {
        f.host.drafts = new Map(drafts);
        file(f);
      });
      expect(view(f)[0], what).toEqual({ id: 'L', path, name: '', text: 'TYPED ', dirty: true, source: 'typedApart' });
      expect(f.state.tabs[0].source, what).toEqual({ kind: 'typedApart', reason });
      expect(f.state.notice, what).toBe(reason === null ? null : `files.unreadableAtRestore ${JSON.stringify({ files: `${path}: ${reason}` })}`);
      if (reason !== null) expect(await f.docs.saveActive(), what).toBe(false);
      expect(
        f.host.calls.filter(([cmd, args]) => cmd === 'write_file' && args.createOnly !== true),
        what
      ).toEqual([]);
      await f.docs.flushOpenDocuments();
      expect((f.host.session as Session).tabs[0], what).toMatchObject({ id: 'L', isDirty: true, hasDraft: true, unreadable: true });
      session = f.host.session;
      drafts = f.host.drafts;
    }
    // Readable again: the file in its tab as it is now, and the typed text beside it.
    const f = await restored(session, (f) => {
      f.host.drafts = new Map(drafts);
      f.host.files.set(path, 'the file');
    });
    expect(view(f).map(({ path, name, text, dirty, source }) => [path ?? name, text, dirty, source])).toEqual([
      [path, 'the file', false, 'ready'],
      ['Untitled-2', 'TYPED ', true, 'ready'],
      ['Untitled-1', 'other', true, 'ready']
    ]);
  });
});

describe('files of the tabs not shown', () => {
  const session = {
    version: 1,
    activeTabId: 's',
    tabs: [
      tabMeta('a', { filePath: '/d/a.txt', cursorLine: 3, lineEnding: 'CRLF' }),
      tabMeta('s', { filePath: '/d/s.txt' }),
      tabMeta('u', { filePath: '/d/locked.txt' }),
      tabMeta('z', { filePath: '/d/z.txt' })
    ]
  };
  const files = (f: Flows) => {
    f.host.files.set('/d/a.txt', 'file A\nline 2\nline 3');
    f.host.files.set('/d/s.txt', 'shown');
    f.host.files.set('/d/z.txt', 'file Z');
    f.host.unreadable.set('/d/locked.txt', { reason: 'permissionDenied', error: 'Permission denied (os error 13)', size: 0, limit: 0 });
  };

  it('are read after the first frame, in tab order; the start reads the shown tab alone and nothing of theirs is stored meanwhile', async () => {
    const f = makeFlows();
    f.host.session = session;
    files(f);
    await f.docs.restoreSession();
    expect(f.frame.restoring).toBe(false);
    expect(f.host.names().filter((n) => n.startsWith('read_'))).toEqual(['read_file /d/s.txt']);
    expect(f.state.tabs.map((t) => [t.id, t.source.kind, t.isDirty])).toEqual([
      ['a', 'unread', false],
      ['s', 'ready', false],
      ['u', 'unread', false],
      ['z', 'unread', false]
    ]);
    // A session stored before they are read gives each back as it was stored.
    await f.docs.saveSessionNow();
    expect((f.host.session as Session).tabs[0]).toMatchObject({ id: 'a', isDirty: false, hasDraft: false, cursorLine: 3, lineEnding: 'CRLF' });
    await vi.advanceTimersByTimeAsync(0);
    expect(f.host.names().filter((n) => n.startsWith('read_'))).toEqual([
      'read_file /d/s.txt',
      'read_file /d/a.txt',
      'read_file /d/locked.txt',
      'read_file /d/z.txt'
    ]);
    expect(f.state.tabs.map((t) => [t.id, t.source.kind, t.content])).toEqual([
      ['a', 'ready', 'file A\nline 2\nline 3'],
      ['s', 'ready', 'shown'],
      ['u', 'unreadable', ''],
      ['z', 'ready', 'file Z']
    ]);
    // The one that could not be read is named as at restore; the shown text stayed in the editor.
    expect(f.state.notice).toContain('files.unreadableAtRestore');
    expect(f.state.notice).toContain('locked.txt');
    expect(f.editor.text).toBe('shown');
    expect(f.host.names().filter((n) => n.startsWith('write_') || n.startsWith('delete_draft'))).toEqual([]);
  });

  it('one shown before its turn is read at once and shown with its stored caret; closing one not read yet asks nothing', async () => {
    const f = makeFlows();
    f.host.session = session;
    files(f);
    await f.docs.restoreSession();
    const release = f.host.hold('read_file');
    f.docs.switchTab('a');
    await vi.advanceTimersByTimeAsync(0);
    // The editor says what it waits for and takes nothing typed meanwhile.
    expect(f.editor.loading).toBe('editor.reading {"name":"a.txt"}');
    f.editor.type('w0q');
    expect(f.active()).toMatchObject({ id: 'a', isDirty: false, content: '' });
    await f.docs.closeTab('z');
    expect([f.state.closePrompt, f.state.tabs.map((t) => t.id)]).toEqual([null, ['a', 's', 'u']]);
    release();
    await f.docs.whenShownTextIn();
    expect(f.editor.loading).toBeNull();
    expect(f.editor.text).toBe('file A\nline 2\nline 3');
    expect(f.editor.cursor).toEqual({ line: 3, col: 1 });
    expect(f.host.names()).not.toContain('read_file /d/z.txt');
  });
});

describe('large drafts', () => {
  const big = (c: string) => c.repeat(MAX_DRAFT_AT_START + 1);

  it('are read after the first frame, the shown tab first, and never hold the start; so are all drafts of the tabs not shown', async () => {
    const f = makeFlows();
    f.host.session = {
      version: 1,
      activeTabId: 'b',
      tabs: [
        tabMeta('a', { filePath: '/d/a.txt', isDirty: true, hasDraft: true }),
        tabMeta('s', { displayName: 'Untitled-1', isDirty: true, hasDraft: true }),
        tabMeta('b', { filePath: '/d/b.txt', isDirty: true, hasDraft: true })
      ]
    };
    f.host.files.set('/d/a.txt', 'file A');
    f.host.files.set('/d/b.txt', 'file B');
    f.host.drafts.set('a', big('a'));
    f.host.drafts.set('s', 'small');
    f.host.drafts.set('b', big('b'));
    await f.docs.restoreSession();
    // The start ended without reading any of the drafts: the shown one is large, the others are not shown.
    expect(f.frame.restoring).toBe(false);
    expect(f.state.tabs.map((t) => [t.id, t.content.length, t.source.kind === 'loading'])).toEqual([
      ['a', 0, true],
      ['s', 0, true],
      ['b', 0, true]
    ]);
    expect(f.host.calls.filter(([cmd]) => cmd === 'read_draft').map(([, args]) => [args.id, args.most])).toEqual([
      ['a', 0],
      ['s', 0],
      ['b', MAX_DRAFT_AT_START]
    ]);
    await vi.advanceTimersByTimeAsync(0);
    const reads = f.host.calls.filter(([cmd, args]) => cmd === 'read_draft' && args.most === undefined).map(([, args]) => args.id);
    expect(reads).toEqual(['b', 'a', 's']);
    expect(f.state.tabs.map((t) => [t.content.length, t.isDirty])).toEqual([
      [MAX_DRAFT_AT_START + 1, true],
      [5, true],
      [MAX_DRAFT_AT_START + 1, true]
    ]);
    expect(f.editor.loads.at(-1)?.content?.length).toBe(MAX_DRAFT_AT_START + 1);
    expect(f.editor.text[0]).toBe('b');
    // No file was read for them, and their drafts were never written over.
    expect(f.host.names()).not.toContain('read_file /d/a.txt');
    expect(f.host.names().filter((n) => n.startsWith('write_draft'))).toEqual([]);
  });

  it('a save, the close flush and the clean-up wait for or leave alone a draft not read yet', async () => {
    const f = makeFlows();
    f.host.session = { version: 1, activeTabId: 'a', tabs: [tabMeta('a', { filePath: '/d/a.txt', isDirty: true, hasDraft: true })] };
    f.host.files.set('/d/a.txt', 'file A');
    f.host.drafts.set('a', big('a'));
    await f.docs.restoreSession();
    const release = f.host.hold('read_draft');
    await vi.advanceTimersByTimeAsync(0);
    expect(f.active().source.kind).toBe('loading');
    expect(await f.docs.flushOpenDocuments()).toEqual([]);
    expect(f.host.names()).not.toContain('write_draft a');
    const saved = f.docs.saveActive();
    release();
    expect(await saved).toBe(true);
    expect(f.host.files.get('/d/a.txt')).toBe(big('a'));
    expect(f.host.drafts.has('a')).toBe(false);
  });

  it('the tab takes no typing until its text is in, then shows it with the caret and scroll it was stored with; closing asks only then', async () => {
    const f = makeFlows();
    const text = 'a line of text\n'.repeat(300_000);
    const stored = { cursorLine: 250_000, cursorCol: 5, scrollTop: 4_800_000 };
    f.host.session = { version: 1, activeTabId: 'a', tabs: [tabMeta('a', { displayName: 'Untitled-1', isDirty: true, hasDraft: true, ...stored })] };
    f.host.drafts.set('a', text);
    await f.docs.restoreSession();
    const release = f.host.hold('read_draft');
    await vi.advanceTimersByTimeAsync(0);
    // The editor says what it waits for and takes nothing typed; a change reported anyway is not the tab's.
    expect(f.editor.loading).toBe('editor.loading {"size":"4.3 MiB"}');
    f.editor.type('w0q w1q');
    f.docs.onEditorChange('x');
    expect(f.active()).toMatchObject({ isDirty: true, content: '' });
    // A session written meanwhile, and the flush of a quit, keep the stored caret and scroll and leave the draft alone.
    expect(await f.docs.flushOpenDocuments()).toEqual([]);
    expect((f.host.session as Session).tabs[0]).toMatchObject({ id: 'a', isDirty: true, hasDraft: true, ...stored });
    expect(f.host.names().filter((n) => n.startsWith('write_draft') || n.startsWith('delete_draft'))).toEqual([]);
    // Closing, and an assistant's request, wait for the text.
    const closing = f.docs.closeTab('a');
    let textIn = false;
    void f.docs.whenShownTextIn().then(() => (textIn = true));
    await vi.advanceTimersByTimeAsync(0);
    expect([f.state.closePrompt, textIn]).toEqual([null, false]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(textIn).toBe(true);
    expect(f.editor.loading).toBeNull();
    expect(f.editor.text).toBe(text);
    expect([f.editor.cursor, f.editor.scroll]).toEqual([{ line: 250_000, col: 5 }, 4_800_000]);
    expect(f.state.closePrompt?.name).toBe('Untitled-1');
    f.docs.answerCloseTab('cancel');
    await closing;
    expect(f.host.drafts.get('a')).toBe(text);
    await f.docs.saveSessionNow();
    expect((f.host.session as Session).tabs[0]).toMatchObject(stored);
  });

  it('a draft that still cannot come back is named with every other one, and its file comes back clean', async () => {
    const f = makeFlows();
    f.host.session = {
      version: 1,
      activeTabId: 'a',
      tabs: [
        tabMeta('a', { filePath: '/d/a.txt', isDirty: true, hasDraft: true }),
        tabMeta('b', { filePath: '/d/b.txt', isDirty: true, hasDraft: true })
      ]
    };
    f.host.files.set('/d/a.txt', 'file A');
    f.host.drafts.set('a', big('a'));
    f.host.drafts.set('b', 'x');
    f.host.brokenDrafts.add('b');
    f.host.drafts.set('orphan', 'y');
    f.host.brokenDrafts.add('orphan');
    await f.docs.restoreSession();
    // Found unreadable only once it is read after the first frame.
    f.host.unreadable.set('a', { reason: 'tooLarge', error: 'too large', size: 2 * 1024 ** 3, limit: 512 * 1024 ** 2 });
    await vi.advanceTimersByTimeAsync(0);
    expect(view(f)[0]).toMatchObject({ path: '/d/a.txt', text: 'file A', dirty: false });
    expect(f.state.tabs[0].id).not.toBe('a');
    expect(f.state.notice?.split('\n').map((line) => JSON.parse(line.slice(line.indexOf(' ') + 1)).path)).toEqual([
      '/cfg/drafts/b.txt',
      '/cfg/drafts/orphan.txt',
      '/cfg/drafts/a.txt'
    ]);
    // Both tabs came back clean from their files: the close leaves every unread draft as it is.
    await f.docs.flushOpenDocuments();
    expect([...f.host.drafts.keys()].sort()).toEqual(['a', 'b', 'orphan']);
  });
});

async function started() {
  const f = makeFlows();
  await f.docs.restoreSession();
  f.host.calls.length = 0;
  return f;
}

describe('session saving', () => {
  it('writes once, 500 ms after the last of a burst of changes, with cursor and scroll but no text', async () => {
    const f = await started();
    f.editor.type('a');
    await vi.advanceTimersByTimeAsync(200);
    f.editor.type('ab');
    await vi.advanceTimersByTimeAsync(200);
    f.editor.type('abc');
    f.editor.cursor = { line: 1, col: 4 };
    f.editor.scroll = 12;
    await vi.advanceTimersByTimeAsync(499);
    expect(f.host.names()).not.toContain('save_session');
    await vi.advanceTimersByTimeAsync(1);
    expect(f.host.names().filter((n) => n === 'save_session')).toHaveLength(1);
    expect(f.host.session).toEqual({
      version: 1,
      activeTabId: f.state.activeTabId,
      tabs: [
        {
          id: f.state.activeTabId,
          filePath: null,
          displayName: 'Untitled-1',
          isDirty: true,
          hasDraft: true,
          cursorLine: 1,
          cursorCol: 4,
          scrollTop: 12,
          lineEnding: 'LF',
          bom: false
        }
      ]
    });
  });

  it('steady typing writes the draft and the session within about a second of the first change', async () => {
    const f = await started();
    const id = f.state.activeTabId;
    let text = '';
    for (let i = 0; i < 10; i++) {
      text += 'x';
      f.editor.type(text);
      await vi.advanceTimersByTimeAsync(250);
    }
    // 2.5 s of keys 250 ms apart: both were written twice, the last holding what was typed by 2 s.
    expect(f.host.names().filter((n) => n === `write_draft ${id}`)).toHaveLength(2);
    expect(f.host.names().filter((n) => n === 'save_session')).toHaveLength(2);
    expect(f.host.drafts.get(id)).toBe('x'.repeat(8));
    expect((f.host.session as Session).tabs[0].isDirty).toBe(true);
  });

  it('saves nothing for a cursor move or while restoring; the flush at close stores both', async () => {
    const f = await started();
    f.docs.onCursorChange(1, 1, 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(f.host.names()).toEqual([]);

    const g = makeFlows();
    g.state.tabs = [{ ...makeUntitledTab([], 'Untitled'), id: 'a' }];
    g.state.activeTabId = 'a';
    g.docs.onEditorChange('x');
    await vi.advanceTimersByTimeAsync(1000);
    expect(g.host.names()).toEqual(['write_draft a']);
  });

  it('does not write a restored draft again at close while its text is what was read; a typed one it does', async () => {
    const f = await restored(
      {
        version: 1,
        activeTabId: 'a',
        tabs: [tabMeta('a', { isDirty: true, hasDraft: true }), tabMeta('b', { filePath: '/d/b.txt', isDirty: true, hasDraft: true })]
      },
      (f) => {
        f.host.drafts.set('a', 'draft A');
        f.host.drafts.set('b', 'draft B');
      }
    );
    // Read asking where each draft's journal goes on.
    expect(f.host.calls.filter(([cmd]) => cmd === 'read_draft').every(([, args]) => args.journal === true)).toBe(true);
    f.host.calls.length = 0;
    await f.docs.flushOpenDocuments();
    expect(f.host.names()).toEqual(['save_session']);

    f.editor.type('draft A!');
    f.host.calls.length = 0;
    await f.docs.flushOpenDocuments();
    expect(f.host.names()).toEqual(['write_draft a', 'save_session']);
    expect(f.host.drafts.get('a')).toBe('draft A!');
  });

  it('flushes every dirty or untitled tab, with the last typed text, before the session', async () => {
    const f = await started();
    f.host.files.set('/d/clean.txt', 'c');
    f.host.files.set('/d/dirty.txt', 'd');
    await f.docs.openPath('/d/clean.txt');
    await f.docs.openPath('/d/dirty.txt');
    f.editor.type('d!');
    f.docs.newTab();
    f.editor.type('typed just now');
    f.editor.cursor = { line: 1, col: 5 };
    f.host.calls.length = 0;
    await f.docs.flushOpenDocuments();
    const names = f.host.names();
    expect(names.at(-1)).toBe('save_session');
    expect(names.slice(0, -1).sort()).toEqual(
      f.state.tabs
        .filter((t) => t.filePath !== '/d/clean.txt')
        .map((t) => `write_draft ${t.id}`)
        .sort()
    );
    expect(f.host.drafts.get(f.state.activeTabId)).toBe('typed just now');
    expect((f.host.session as Session).tabs.map((t) => [t.filePath ?? t.displayName, t.hasDraft, t.cursorCol])).toEqual([
      ['/d/clean.txt', false, 1],
      ['/d/dirty.txt', true, 1],
      ['Untitled-1', true, 5]
    ]);
  });
});
