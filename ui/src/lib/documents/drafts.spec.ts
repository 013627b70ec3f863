import { EditorState, Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { TextSlices } from '$lib/host';
import { createDraftWriter } from './drafts';
import { MIN_JOURNALED_DRAFT, MAX_DRAFT_REPLAY, FLAT_AT_ONCE } from '$lib/sizes';

/** A host whose answers wait until the spec gives them, in any order. */
function heldHost() {
  const calls: Array<{ cmd: string; id: string; content: unknown; args: Record<string, unknown>; answer(error?: string, value?: unknown): void }> =
    [];
  const invoke = <T>(cmd: string, args: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => {
      calls.push({
        cmd,
        id: String(args.id),
        content: args.content,
        args,
        answer: (error, value = null) => (error === undefined ? resolve(value as T) : reject(error))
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

  describe('a long document', () => {
    /** A document just past the journal's threshold, as the editor holds it. */
    const start = () => EditorState.create({ doc: Array.from({ length: MIN_JOURNALED_DRAFT / 20 }, (_, i) => `line ${i} of the text`).join('\n') });
    const typed = (s: EditorState, at: number, text: string) => s.update({ changes: { from: at, insert: text } }).state;
    const last = (host: ReturnType<typeof heldHost>) => host.calls[host.calls.length - 1];
    /** The editor's document made from `text` for tab `id`, as the page shows a text it read. */
    const shown = (w: ReturnType<typeof createDraftWriter>, id: string, text: string) => {
      const state = EditorState.create({ doc: text });
      w.madeDocument(id, text, state.doc);
      return state;
    };
    /** Answers the last call and lets the writer take the answer in. */
    async function answer(host: ReturnType<typeof heldHost>, error?: string, value?: unknown) {
      last(host).answer(error, value);
      await host.flush();
    }

    it('is written whole once with a journal, then as the changes since, each where the host left the journal', async () => {
      const host = heldHost();
      const w = createDraftWriter(host.invoke);
      const v0 = start();
      void w.writeDraft('a', v0.doc);
      expect(last(host).cmd).toBe('write_draft');
      expect(last(host).args.journal).toBe(true);
      await answer(host, undefined, 32);

      const v1 = typed(v0, 1000, 'hello');
      const written = w.writeDraft('a', v1.doc);
      expect(last(host).cmd).toBe('append_draft');
      expect(last(host).args).toEqual({ id: 'a', at: 32, before: v0.doc.length, after: v1.doc.length, changes: [[1000, 1000, 'hello']] });
      await answer(host, undefined, 70);
      await written;

      const v2 = typed(v1, 5, '!');
      void w.writeDraft('a', v2.doc);
      expect(last(host).args).toMatchObject({ at: 70, before: v1.doc.length, changes: [[5, 5, '!']] });
      await answer(host, undefined, 100);
      // The text on disk is not sent again.
      await w.writeDraft('a', v2.doc);
      expect(host.calls).toHaveLength(3);
    });

    it('is written whole again when the journal moved on, after a failure, after a delete, and once the journal has grown', async () => {
      const host = heldHost();
      const w = createDraftWriter(host.invoke);
      let v = start();
      const write = async (text: string) => {
        v = typed(v, 0, text);
        void w.writeDraft('a', v.doc);
        await host.flush();
      };
      await write('0');
      await answer(host, undefined, 32);
      await write('1');
      await answer(host, 'draft journal has moved on');
      // The same call goes on with the text whole.
      expect(last(host).cmd).toBe('write_draft');
      const content = last(host).content;
      expect(content instanceof TextSlices ? content.length : -1).toBe(v.doc.length);
      await answer(host, undefined, 32);

      await write('2');
      expect(last(host).cmd).toBe('append_draft');
      await answer(host, 'No space left on device (os error 28)');
      await answer(host, 'No space left on device (os error 28)');
      await write('3');
      expect(last(host).cmd).toBe('write_draft');
      await answer(host, undefined, 32);

      void w.deleteDraft('a');
      await answer(host);
      await write('4');
      expect(last(host).cmd).toBe('write_draft');
      await answer(host, undefined, 32);

      // The host answers a journal past its share of the text: the next write folds it in.
      await write('5');
      expect(last(host).cmd).toBe('append_draft');
      await answer(host, undefined, v.doc.length);
      await write('6');
      expect(last(host).cmd).toBe('write_draft');
      expect(last(host).args.journal).toBe(true);
    });

    it('goes on with the journal of a draft read at start: the first write after it is appended where the host said', async () => {
      const host = heldHost();
      const w = createDraftWriter(host.invoke);
      const read = start().doc.toString();
      w.readDraft('a', read, { at: 500, replay: 40, lastEnd: 7 });
      // The editor's document made from that text, then typed in.
      const v0 = shown(w, 'a', read);
      // Nothing typed: the draft on disk is the text already (the close writes nothing).
      await w.writeDraft('a', v0.doc);
      expect(host.calls).toHaveLength(0);
      const v1 = typed(v0, 1000, 'x');
      void w.writeDraft('a', v1.doc);
      expect(last(host).cmd).toBe('append_draft');
      expect(last(host).args).toEqual({ id: 'a', at: 500, before: read.length, after: read.length + 1, changes: [[1000, 1000, 'x']] });
      await answer(host, undefined, 540);

      // The host's replay count goes on: a read that would replay too much is folded into a whole write.
      const long = start().doc.toString();
      w.readDraft('b', long, { at: 500, replay: long.length * (MAX_DRAFT_REPLAY + 1), lastEnd: 0 });
      const b0 = shown(w, 'b', long);
      void w.writeDraft('b', typed(b0, 10, 'y').doc);
      expect(last(host).cmd).toBe('write_draft');
    });

    it('writes whole after a start when the draft has no journal to go on with, or the editor changed the text it was made from', async () => {
      const host = heldHost();
      const w = createDraftWriter(host.invoke);
      const read = start().doc.toString();
      w.readDraft('a', read, null);
      // A string on disk is known as it is: the same text is not sent again.
      await w.writeDraft('a', read);
      expect(host.calls).toHaveLength(0);
      const v0 = shown(w, 'a', read);
      void w.writeDraft('a', typed(v0, 0, 'x').doc);
      expect(last(host).cmd).toBe('write_draft');
      expect(last(host).args.journal).toBe(true);

      // A CR makes the editor's document another text than the draft, of the same length.
      const withCr = read.replace('\n', '\r');
      w.readDraft('c', withCr, { at: 500, replay: 0, lastEnd: 0 });
      const c0 = shown(w, 'c', withCr);
      expect(c0.doc.length).toBe(withCr.length);
      void w.writeDraft('c', typed(c0, 0, 'x').doc);
      expect(last(host).cmd).toBe('write_draft');

      // A document made from another text than the one read.
      w.readDraft('d', read, { at: 500, replay: 0, lastEnd: 0 });
      const other = shown(w, 'd', 'other ' + read);
      void w.writeDraft('d', typed(other, 0, 'x').doc);
      expect(last(host).cmd).toBe('write_draft');
    });

    it('takes no read for an id while a call of it is on its way', async () => {
      const host = heldHost();
      const w = createDraftWriter(host.invoke);
      const v0 = start();
      void w.writeDraft('a', v0.doc);
      w.readDraft('a', v0.doc.toString(), { at: 500, replay: 0, lastEnd: 0 });
      await answer(host, 'No space left on device (os error 28)');
      void w.writeDraft('a', typed(v0, 0, 'x').doc);
      expect(last(host).cmd).toBe('write_draft');
    });

    it("has the host make a file tab's first draft from the file it read, then appends the changes", async () => {
      const host = heldHost();
      const w = createDraftWriter(host.invoke);
      const text = start().doc.toString();
      const file = { path: '/home/u/big.log', stamp: '00112233aabbccdd' };
      w.readFile('a', text, file);
      const v0 = shown(w, 'a', text);
      const v1 = typed(v0, 2000, 'typed');
      const written = w.writeDraft('a', v1.doc);
      expect(last(host).cmd).toBe('write_draft_from_file');
      expect(last(host).args).toEqual({ id: 'a', path: file.path, stamp: file.stamp, length: text.length });
      await answer(host, undefined, 32);
      expect(last(host).cmd).toBe('append_draft');
      expect(last(host).args).toEqual({ id: 'a', at: 32, before: text.length, after: v1.doc.length, changes: [[2000, 2000, 'typed']] });
      await answer(host, undefined, 80);
      await written;
      void w.writeDraft('a', typed(v1, 0, '!').doc);
      expect(last(host).args).toMatchObject({ at: 80 });

      // The file changed since it was read: the text goes whole.
      w.readFile('b', text, file);
      const b0 = shown(w, 'b', text);
      void w.writeDraft('b', typed(b0, 0, 'x').doc);
      await answer(host, 'the file is not the text it was read as');
      expect(last(host).cmd).toBe('write_draft');
      expect(last(host).args.journal).toBe(true);

      // Changes too large to append, or a document never made from the file's text: no draft from the file.
      w.readFile('c', text, file);
      const c0 = shown(w, 'c', text);
      void w.writeDraft('c', typed(c0, 0, 'z'.repeat(text.length)).doc);
      expect(last(host).cmd).toBe('write_draft');
      w.readFile('d', text, file);
      void w.writeDraft('d', typed(EditorState.create({ doc: text }), 0, 'x').doc);
      expect(last(host).cmd).toBe('write_draft');
    });

    it('is written whole when the host keeps no journal, and so is a short text or a flat string', async () => {
      const host = heldHost();
      const w = createDraftWriter(host.invoke);
      const v0 = start();
      void w.writeDraft('a', v0.doc);
      await answer(host);
      void w.writeDraft('a', typed(v0, 0, 'x').doc);
      expect(last(host).cmd).toBe('write_draft');

      void w.writeDraft('short', Text.of(['a', 'b']));
      expect(last(host).args).toEqual({ id: 'short', content: 'a\nb' });
      void w.writeDraft('flat', 'x'.repeat(MIN_JOURNALED_DRAFT));
      expect(last(host).args.journal).toBeUndefined();
    });
  });
});
