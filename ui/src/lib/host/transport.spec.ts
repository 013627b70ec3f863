import { afterEach, describe, expect, it } from 'vitest';
import { CHUNK_LENGTH } from '../sizes';
import { send, TextSlices, wellFormed, wellFormedByHand } from './transport';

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

describe('the transport to the host', () => {
  const w = window as unknown as { __vostrelHost?: unknown };
  afterEach(() => {
    delete w.__vostrelHost;
  });

  function host(answer: (message: unknown) => unknown) {
    const posted: unknown[] = [];
    w.__vostrelHost = { post: async (m: unknown) => (posted.push(m), answer(m)) };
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

  type Chunk = { chunk: string; index: number; text: string; length?: number };
  const chunksOf = (posted: unknown[]) => posted.filter((m) => 'text' in (m as object)) as Chunk[];

  it('sends long texts in chunks ahead of their call, keeping surrogate pairs whole', async () => {
    const posted = host((m) => ({ ok: true, value: (m as { cmd?: string }).cmd ?? null }));
    const long = 'a'.repeat(CHUNK_LENGTH - 1) + '\ud83d\ude00' + 'b'.repeat(CHUNK_LENGTH);
    expect(await send('write_draft', { id: 'd', content: long, short: 'x', list: [long] })).toBe('write_draft');
    const chunks = chunksOf(posted);
    expect(chunks.map((c) => c.index)).toEqual([0, 1, 2, 0, 1, 2]);
    const call = posted.at(-1) as { cmd: string; args: Record<string, unknown> };
    expect(chunks.map((c) => c.text.length)).toEqual([CHUNK_LENGTH - 1, CHUNK_LENGTH, 2, CHUNK_LENGTH - 1, CHUNK_LENGTH, 2]);
    const ids = [...new Set(chunks.map((c) => c.chunk))];
    expect(ids).toHaveLength(2);
    expect(
      chunks
        .filter((c) => c.chunk === ids[0])
        .map((c) => c.text)
        .join('')
    ).toBe(long);
    expect(call).toEqual({
      cmd: 'write_draft',
      args: { id: 'd', content: { 'vostrel:chunks': ids[0], count: 3 }, short: 'x', list: [{ 'vostrel:chunks': ids[1], count: 3 }] }
    });
  });

  it('sends a sliced text a slice at a time as its chunks go, cleaned and with pairs kept whole', async () => {
    const whole = 'a'.repeat(CHUNK_LENGTH - 1) + '\ud83d\ude00' + 'lone \udc00 ' + 'b'.repeat(CHUNK_LENGTH);
    const cut: number[] = [];
    const slices = new TextSlices(whole.length, (from, to) => (cut.push(from), whole.slice(from, to)));
    const posted = host((m) => {
      // Each slice is cut only when its chunk is about to go.
      if ('text' in (m as object)) expect(cut).toHaveLength(posted.length);
      return { ok: true, value: null };
    });
    await send('write_draft', { id: 'd', content: slices });
    const chunks = chunksOf(posted);
    expect(chunks.map((c) => c.text.length)).toEqual([CHUNK_LENGTH - 1, CHUNK_LENGTH, whole.length - 2 * CHUNK_LENGTH + 1]);
    expect(chunks.map((c) => c.text).join('')).toBe(wellFormed(whole));
    expect(chunks.map((c) => c.length)).toEqual([whole.length, undefined, undefined]);
    expect((posted.at(-1) as { args: { content: unknown } }).args.content).toEqual({ 'vostrel:chunks': expect.any(String), count: 3 });
  });

  it('sends a short sliced text as a plain string', async () => {
    const posted = host(() => ({ ok: true, value: null }));
    await send('write_draft', { id: 'd', content: new TextSlices(6, (from, to) => 'ab\ud800cd'.slice(from, to)) });
    expect(posted).toEqual([{ cmd: 'write_draft', args: { id: 'd', content: 'ab\ufffdcd' } }]);
  });

  it('takes a long answer that comes in chunks, asking for every chunk at once', async () => {
    const pieces = ['caf\u00e9 ', '\ud83d\ude00 ', 'end'];
    // No chunk is answered before all three are asked for.
    let allAsked!: () => void;
    const asked = new Promise<void>((resolve) => (allAsked = resolve));
    const posted = host(async (m) => {
      const message = m as { cmd?: string; chunk?: string; index?: number };
      if (message.cmd) return { ok: true, value: { 'vostrel:chunks': 'a7', count: 3 } };
      if (posted.length === 4) allAsked();
      await asked;
      return { ok: true, value: pieces[message.index!] };
    });
    expect(await send('read_file', { path: '/big.log' })).toBe(pieces.join(''));
    expect(posted.slice(1)).toEqual([0, 1, 2].map((index) => ({ chunk: 'a7', index })));
  });

  it('takes the long text of a record answer in chunks and keeps its other members', async () => {
    const pieces = ['line one\n', 'line two'];
    const journal = { at: 32, replay: 0, lastEnd: 0 };
    const posted = host((m) => {
      const message = m as { cmd?: string; index?: number };
      if (message.cmd) return { ok: true, value: { text: { 'vostrel:chunks': 'a3', count: 2 }, journal } };
      return { ok: true, value: pieces[message.index!] };
    });
    expect(await send('read_draft', { id: 'd', journal: true })).toEqual({ text: pieces.join(''), journal });
    expect(posted.slice(1)).toEqual([0, 1].map((index) => ({ chunk: 'a3', index })));
  });

  it.each([
    [{ ok: true, value: { text: { 'vostrel:chunks': 'a1', count: 0 } } }, null],
    [{ ok: true, value: { 'vostrel:chunks': 'a1', count: 0 } }, null],
    [
      { ok: true, value: { 'vostrel:chunks': 'a1', count: 2 } },
      { ok: false, error: 'malformed message' }
    ],
    [
      { ok: true, value: { 'vostrel:chunks': 'a1', count: 1 } },
      { ok: true, value: { 'vostrel:chunks': 'a1', count: 1 } }
    ],
    [{ ok: true, value: { 'vostrel:chunks': 7 } }, null]
  ])('rejects a long answer %j whose chunks are not whole', async (answer, chunk) => {
    host((m) => ((m as { cmd?: string }).cmd ? answer : chunk));
    await expect(send('read_file', { path: '/big.log' })).rejects.toMatch(/malformed/);
  });

  it('sends no call when the host refuses a chunk', async () => {
    const posted = host(() => ({ ok: false, error: 'message too long' }));
    await expect(send('write_draft', { id: 'd', content: 'x'.repeat(CHUNK_LENGTH + 1) })).rejects.toBe('message too long');
    // Both chunks went out; the call itself never did.
    expect(posted.map((m) => ('cmd' in (m as object) ? 'call' : 'chunk'))).toEqual(['chunk', 'chunk']);
  });

  it('answers null for an answer without a value', async () => {
    host(() => ({ ok: true }));
    expect(await send('delete_draft', { id: 'a' })).toBeNull();
  });
});
