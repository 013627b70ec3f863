import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  Debouncer,
  documentStore,
  isValidDraftId,
  languageDisplayName,
  languageForPath,
  makeTabId,
  nextUntitledName,
  recentFolder,
  tabLabel
} from './documents-model';

describe('languages', () => {
  it.each([
    [null, 'text'],
    ['', 'text'],
    ['C:\\old.files\\README', 'text'],
    ['/src/B.TSX', 'tsx'],
    ['/a/b.mjs', 'javascript'],
    ['/a/b.cts', 'typescript'],
    ['/a/b.SVG', 'xml'],
    ['/a/b.scss', 'css'],
    ['/a/b.jsonc', 'json'],
    ['/a/b.markdown', 'markdown'],
    ['/a/b.zsh', 'shell'],
    ['/a/b.patch', 'diff'],
    ['/a/b.', 'text'],
    ['/a/constructor', 'text'],
    ['/a/b.toString', 'text']
  ])('%s is %s', (path, id) => expect(languageForPath(path)).toBe(id));

  it('names each language for the status bar, unknown ids as they are', () => {
    expect(['text', 'typescript', 'jsx', 'ini', 'toml', 'diff', 'cobol', 'constructor'].map(languageDisplayName)).toEqual([
      'Plain Text',
      'TypeScript',
      'JSX',
      'INI',
      'TOML',
      'Diff',
      'cobol',
      'constructor'
    ]);
  });
});

describe('tabs', () => {
  const untitled = (displayName: string) => ({ filePath: null, displayName });

  it('numbers a new untitled tab one above the highest, comparing numbers as numbers', () => {
    expect(nextUntitledName([], 'Untitled')).toBe('Untitled-1');
    expect(nextUntitledName([untitled('Untitled-2'), untitled('Untitled-10')], 'Untitled')).toBe('Untitled-11');
    expect(nextUntitledName([untitled('Sans titre-4'), { filePath: '/x-99', displayName: 'x-99' }, untitled('y-3a')], 'Untitled')).toBe('Untitled-5');
  });

  it('labels file tabs by the last segment of either separator', () => {
    expect(tabLabel({ filePath: 'C:\\docs\\letter.md', displayName: '' })).toBe('letter.md');
    expect(tabLabel({ filePath: '/home/me/letter.md', displayName: '' })).toBe('letter.md');
    expect(tabLabel({ filePath: '/home/me/', displayName: '' })).toBe('');
    expect(tabLabel(untitled('Untitled-3'))).toBe('Untitled-3');
    expect(recentFolder('C:\\a\\b\\c.txt')).toBe('C:/a/b');
    expect(recentFolder('/' + 'x'.repeat(60) + '/f.txt')).toBe('x'.repeat(40));
  });

  it('makes ids the draft rule accepts, with or without the web view’s UUIDs', () => {
    expect(isValidDraftId(makeTabId())).toBe(true);
    // Without randomUUID (an older web view) the time-based form is used.
    Object.defineProperty(globalThis.crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      const id = makeTabId();
      expect(id).toMatch(/^t\d+-[0-9a-z]+$/);
      expect(isValidDraftId(id)).toBe(true);
    } finally {
      delete (globalThis.crypto as { randomUUID?: unknown }).randomUUID;
    }
    expect(typeof globalThis.crypto.randomUUID).toBe('function');
    expect(['', 'a'.repeat(129), 'a_b', 'a.b', 'a b', 'é'].map(isValidDraftId)).toEqual([false, false, false, false, false, false]);
    expect(isValidDraftId('a'.repeat(128))).toBe(true);
  });
});

describe('command wrappers', () => {
  it('turn failures into the empty list, null, false or the failure text', async () => {
    const fail = async () => {
      throw 'nope';
    };
    const store = documentStore(fail);
    expect(await store.tryReadDraft('a')).toBeNull();
    expect(await store.listDraftIds()).toEqual([]);
    expect(await store.loadSession()).toBeNull();
    expect(await store.readDraftResult('a')).toEqual({ error: 'nope', reason: 'unreadable', size: 0, limit: 0, missing: false });
    expect(
      await documentStore((async () => {
        throw 'No such file or directory (os error 2)';
      }) as never).readDraftResult('a')
    ).toMatchObject({ error: 'No such file or directory (os error 2)', missing: true });
    await expect(store.writeDraft('a', 'x')).resolves.toBe('nope');
    await expect(store.deleteDraft('a')).resolves.toBeUndefined();
    await expect(store.saveSession({ version: 1, activeTabId: '', tabs: [] })).resolves.toBe(false);
    const odd = documentStore((async () => ({ version: 1 })) as never);
    expect(await odd.loadSession()).toBeNull();
  });
});

describe('Debouncer', () => {
  afterEach(() => vi.useRealTimers());

  it('runs the last action once, a delay after the last schedule; cancel after firing does nothing', () => {
    vi.useFakeTimers();
    const d = new Debouncer(800);
    const runs: string[] = [];
    d.schedule('a', () => runs.push('a1'));
    vi.advanceTimersByTime(500);
    d.schedule('a', () => runs.push('a2'));
    d.schedule('b', () => runs.push('b'));
    vi.advanceTimersByTime(799);
    expect(runs).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(runs).toEqual(['a2', 'b']);
    d.cancel('a');
    d.schedule('c', () => runs.push('c'));
    d.cancel('c');
    vi.advanceTimersByTime(1000);
    expect(runs).toEqual(['a2', 'b']);
  });
  it('with a maximum wait, steady scheduling still runs at most that long after the first unrun schedule', () => {
    vi.useFakeTimers();
    const d = new Debouncer(800, 1000);
    const runs: number[] = [];
    const t0 = Date.now();
    // A change every 300 ms for 3 s: the quiet time never comes.
    for (let t = 0; t < 3000; t += 300) {
      d.schedule('a', () => runs.push(Date.now()));
      vi.advanceTimersByTime(300);
    }
    expect(runs.map((t) => t - t0)).toEqual([1000, 2200]);
    vi.advanceTimersByTime(800);
    expect(runs).toHaveLength(3);
  });
});
