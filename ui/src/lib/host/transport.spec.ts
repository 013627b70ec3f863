import { afterEach, describe, expect, it } from 'vitest';
import { send, wellFormed, wellFormedByHand } from './transport';

describe('wellFormed', () => {
  it.each([
    ['plain', 'plain'],
    ['pair \ud83d\ude00', 'pair \ud83d\ude00'],
    ['lone high \ud800 end', 'lone high \ufffd end'],
    ['lone low \udc00', 'lone low \ufffd'],
    ['\udc00\ud800', '\ufffd\ufffd'],
    ['high at end \ud83d', 'high at end \ufffd']
  ])('%j', (text, expected) => {
    expect(wellFormed(text)).toBe(expected);
    expect(wellFormedByHand(text)).toBe(expected);
  });
});

describe('the road to the host', () => {
  const w = window as unknown as { webkit?: unknown };
  afterEach(() => {
    delete w.webkit;
  });

  function host(answer: (message: unknown) => unknown) {
    const posted: unknown[] = [];
    w.webkit = {
      messageHandlers: {
        vostrel: { postMessage: async (m: unknown) => (posted.push(m), answer(m)) }
      }
    };
    return posted;
  }

  it('posts the call as a value and takes the answer as one', async () => {
    const posted = host(() => ({ ok: true, value: { text: 'x' } }));
    const args = { path: '/a', content: 'lone \ud800', nested: [{ k: 'v\udc00' }], skipped: undefined };
    expect(await send('write_file', args)).toEqual({ text: 'x' });
    expect(posted).toEqual([{ cmd: 'write_file', args: { path: '/a', content: 'lone \ufffd', nested: [{ k: 'v\ufffd' }], skipped: undefined } }]);
    expect(typeof posted[0]).toBe('object');
  });

  it.each([
    [{ ok: false, error: 'invalid draft id' }, 'invalid draft id'],
    [{ ok: false }, 'unknown error'],
    ['{"ok":true,"value":1}', 'malformed answer'],
    [null, 'malformed answer']
  ])('rejects %j with a plain string', async (answer, error) => {
    host(() => answer);
    await expect(send('read_draft', { id: 'a' })).rejects.toBe(error);
  });

  it('answers null for an answer without a value', async () => {
    host(() => ({ ok: true }));
    expect(await send('delete_draft', { id: 'a' })).toBeNull();
  });
});
