// The draft writer. One rule: the latest text of a draft id wins, and the
// writes and deletes of one id reach the host in order, one at a time. A long
// text goes to the host in chunks; a shorter text asked for later must not
// land first and then be overwritten by the older one.
import { TextSlices, type Invoke } from '$lib/host';
import type { EditorText } from '$lib/tabs/model';
import { FLAT_AT_ONCE } from '$lib/sizes';

export interface DraftWriter {
  /**
   * Resolves once the text is on disk, or once a newer write or delete of the
   * id took its place before it was sent; rejects with the host's failure.
   */
  writeDraft(id: string, text: EditorText): Promise<void>;
  /** Rejects with the host's failure; a draft that does not exist is no failure. */
  deleteDraft(id: string): Promise<void>;
}

interface Queued {
  /** The text of a write; undefined for a delete. */
  text: EditorText | undefined;
  done: Promise<void>;
}

interface DraftQueue {
  /** The last write or delete asked for; only it may still be sent. */
  last: Queued;
  /** Settles when the last one has, whatever its outcome. */
  tail: Promise<void>;
}

/** A text as a draft write sends it. */
function draftContent(text: EditorText): string | TextSlices {
  if (typeof text === 'string' || text.length <= FLAT_AT_ONCE) return text.toString();
  return new TextSlices(text.length, (from, to) => text.sliceString(from, to));
}

export function createDraftWriter(invoke: Invoke): DraftWriter {
  // Per id, the calls not yet answered; an id leaves when its last is answered.
  const queues = new Map<string, DraftQueue>();
  // Per id, the text on disk, kept while nothing else was asked for that id:
  // the editor's documents are immutable, so the same one means the same text,
  // and a large draft already stored (the close after a pause) is not sent again.
  const stored = new Map<string, EditorText>();

  function enqueue(id: string, text: EditorText | undefined, send: () => Promise<unknown>): Promise<void> {
    stored.delete(id);
    const before = queues.get(id);
    const entry: Queued = { text, done: Promise.resolve() };
    const isWrite = text !== undefined;
    const run = () => (isWrite && queues.get(id)?.last !== entry ? undefined : send());
    // The first call of an id goes out in this task, before any later command.
    entry.done = (before ? before.tail.then(run) : Promise.resolve(send())).then(() => {
      if (isWrite && queues.get(id)?.last === entry) stored.set(id, text);
    });
    const tail = entry.done.then(
      () => {},
      () => {}
    );
    queues.set(id, { last: entry, tail });
    void tail.then(() => {
      if (queues.get(id)?.last === entry) queues.delete(id);
    });
    return entry.done;
  }

  return {
    writeDraft(id, text) {
      if (stored.get(id) === text) return Promise.resolve();
      // The same text on its way already: that write answers for this one.
      const last = queues.get(id)?.last;
      if (last && last.text === text) return last.done;
      return enqueue(id, text, () => invoke('write_draft', { id, content: draftContent(text) }));
    },
    deleteDraft(id) {
      return enqueue(id, undefined, () => invoke('delete_draft', { id }));
    }
  };
}
