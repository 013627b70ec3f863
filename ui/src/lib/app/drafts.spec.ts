import { Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { TextSlices } from '$lib/host';
import { createDraftWriter } from './drafts';
import { FLAT_AT_ONCE } from '$lib/sizes';

/** A host whose answers wait until the spec gives them, in any order. */
function heldHost() {
  const calls: Array<{ cmd: string; id: string; content: unknown; answer(error?: string): void }> = [];
  const invoke = <T>(cmd: string, args: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => {
      calls.push({
        cmd,
        id: String(args.id),
        content: args.content,
        answer: (error) => (error === undefined ? resolve(null as T) : reject(error))
      });
    });
  const flush = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
  const sent = () => calls.map((c) => (c.cmd === 'write_draft' ? `${c.id}=${String(c.content)}` : `-${c.id}`));
  return { calls, invoke, flush, sent };
}

describe('draft writer', () => {
  it('sends the calls of one id one at a time in order, and drops a write that a newer call overtook', async () => {
    const host = heldHost();
    const w = createDraftWriter(host.invoke);
    const outcomes: string[] = [];
    const track = (label: string, p: Promise<void>) => p.then(() => void outcomes.push(label));
    const all = [
      track('a1', w.writeDraft('a', 'one')),
      track('a2', w.writeDraft('a', 'two')),
      track('a3', w.writeDraft('a', 'three')),
      track('b1', w.writeDraft('b', 'other')),
      track('a-', w.deleteDraft('a')),
      track('a4', w.writeDraft('a', 'four'))
    ];
    // The first call of each id goes out at once; nothing else of a waits.
    expect(host.sent()).toEqual(['a=one', 'b=other']);
    host.calls[1].answer();
    await host.flush();
    expect(outcomes).toEqual(['b1']);
    host.calls[0].answer();
    await host.flush();
    // two and three were overtaken while they waited; the delete is sent, then the latest text.
    expect(host.sent()).toEqual(['a=one', 'b=other', '-a']);
    expect(outcomes).toEqual(['b1', 'a1', 'a2', 'a3']);
    host.calls[2].answer();
    await host.flush();
    expect(host.sent()).toEqual(['a=one', 'b=other', '-a', 'a=four']);
    host.calls[3].answer();
    await Promise.all(all);
    expect(outcomes).toEqual(['b1', 'a1', 'a2', 'a3', 'a-', 'a4']);
  });

  it('passes the host failure on, and the next call of the id still goes out', async () => {
    const host = heldHost();
    const w = createDraftWriter(host.invoke);
    const first = w.writeDraft('a', 'one');
    const second = w.writeDraft('a', 'two');
    host.calls[0].answer('Read-only file system (os error 30)');
    await expect(first).rejects.toBe('Read-only file system (os error 30)');
    await host.flush();
    expect(host.sent()).toEqual(['a=one', 'a=two']);
    host.calls[1].answer();
    await expect(second).resolves.toBeUndefined();
  });

  it('sends a document once: joins the write under way and skips the text on disk, until another call comes', async () => {
    const host = heldHost();
    const w = createDraftWriter(host.invoke);
    const doc = Text.of(['kept']);
    const first = w.writeDraft('a', doc);
    const joined = w.writeDraft('a', doc);
    expect(host.sent()).toEqual(['a=kept']);
    host.calls[0].answer();
    await Promise.all([first, joined]);
    await w.writeDraft('a', doc);
    expect(host.calls).toHaveLength(1);

    // A failed write is sent again.
    const failing = w.writeDraft('a', Text.of(['new']));
    host.calls[1].answer('No space left on device (os error 28)');
    await expect(failing).rejects.toBeDefined();
    await host.flush();
    void w.writeDraft('a', doc);
    expect(host.calls).toHaveLength(3);
    host.calls[2].answer();
    await host.flush();

    // A delete in between: the same text is written again.
    void w.deleteDraft('a');
    host.calls[3].answer();
    await host.flush();
    void w.writeDraft('a', doc);
    expect(host.sent().slice(-2)).toEqual(['-a', 'a=kept']);
  });

  it('sends a long document as slices and a short one flat', () => {
    const host = heldHost();
    const w = createDraftWriter(host.invoke);
    const long = Text.of(Array.from({ length: FLAT_AT_ONCE / 8 + 1 }, () => 'line of'));
    void w.writeDraft('long', long);
    void w.writeDraft('short', Text.of(['a', 'b']));
    const [l, s] = host.calls;
    expect(l.content).toBeInstanceOf(TextSlices);
    expect((l.content as TextSlices).length).toBe(long.length);
    expect((l.content as TextSlices).slice(0, long.length) === long.toString()).toBe(true);
    expect(s.content).toBe('a\nb');
  });
});
