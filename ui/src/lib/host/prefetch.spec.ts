import { afterEach, describe, expect, it } from 'vitest';
import { fakeHost, type FakeHost } from './testing';
import { dropPrefetched, invoke, prefetch } from './index';

let host: FakeHost;

afterEach(() => {
  dropPrefetched();
  host.restore();
});

describe('prefetch', () => {
  it('sends the reads at once and hands each answer to the next invoke of it, once', async () => {
    let n = 0;
    host = fakeHost({ load_session: () => ({ n: ++n }), list_draft_ids: () => ['a'] });
    prefetch('load_session', 'list_draft_ids');
    expect(host.names()).toEqual(['load_session', 'list_draft_ids']);

    expect(await invoke('load_session')).toEqual({ n: 1 });
    expect(await invoke('list_draft_ids')).toEqual(['a']);
    expect(host.names()).toHaveLength(2);
    // Taken once: a later call asks the host again.
    expect(await invoke('load_session')).toEqual({ n: 2 });
  });

  it('passes a failure on to whoever takes the answer', async () => {
    host = fakeHost({
      get_settings: () => {
        throw 'failed to get config dir: unknown path';
      }
    });
    prefetch('get_settings');
    await expect(invoke('get_settings')).rejects.toBe('failed to get config dir: unknown path');
  });

  it('never answers a call with arguments, nor one after the answers were dropped', async () => {
    let n = 0;
    host = fakeHost({ read_draft: () => `text ${++n}` });
    prefetch('read_draft');
    expect(await invoke('read_draft', { id: 'x' })).toBe('text 2');
    dropPrefetched();
    expect(await invoke('read_draft')).toBe('text 3');
  });

  it("takes the answers the page's first script asked for instead of asking again", async () => {
    host = fakeHost({ load_session: () => ({ from: 'host' }) });
    const posted: unknown[] = [];
    const w = window as unknown as Record<string, unknown>;
    w.__vostrelHost = { post: async (m: unknown) => (posted.push(m), { ok: true, value: null }) };
    w.__vostrelEarly = {
      get_settings: Promise.resolve({ ok: true, value: { fontSize: 20 } }),
      list_draft_ids: Promise.resolve({ ok: false, error: 'no folder' })
    };
    try {
      prefetch('get_settings', 'load_session', 'list_draft_ids');
      expect(host.names()).toEqual(['load_session']);
      expect(await invoke('get_settings')).toEqual({ fontSize: 20 });
      await expect(invoke('list_draft_ids')).rejects.toBe('no folder');
      expect(await invoke('load_session')).toEqual({ from: 'host' });
      // Taken once: a later call asks the host again.
      await invoke('get_settings');
      expect(host.names()).toEqual(['load_session', 'get_settings']);
      expect(posted).toEqual([]);
    } finally {
      delete w.__vostrelHost;
      delete w.__vostrelEarly;
    }
  });
});
