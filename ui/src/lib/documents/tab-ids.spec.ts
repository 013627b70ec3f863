import { describe, expect, it } from 'vitest';
import { recentFolder, tabLabel } from '$lib/tabs/model';
import { isValidDraftId, makeTabId, nextUntitledName } from './tab-ids';

describe('tab ids and names', () => {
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
