import { describe, expect, it } from 'vitest';
import { documentStore } from './document-store';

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
