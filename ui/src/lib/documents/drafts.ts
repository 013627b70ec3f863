// The draft writer. One rule: the latest text of a draft id wins, and the
// writes and deletes of one id reach the host in order, one at a time. A long
// text goes to the host in chunks; a shorter text asked for later must not
// land first and then be overwritten by the older one.
//
// A long document is written whole once, with a journal beside it on the
// host; each later write sends only the changes since the text on disk (found
// through the structure the editor's texts share), which the host appends to
// the journal. A journal that has grown, or that the host no longer has where
// this writer left it, is folded into a whole write again.
import { TextSlices, type Invoke } from '$lib/host';
import type { EditorText } from '$lib/tabs/model';
import { MIN_JOURNALED_DRAFT, DRAFT_JOURNAL_SHARE, MAX_DRAFT_REPLAY, FLAT_AT_ONCE } from '$lib/sizes';
import type { Text } from '@codemirror/state';
import { changesBetween, type TextChange } from './text-changes';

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

/** The text on disk for an id, as far as this writer knows. */
interface OnDisk {
  text: EditorText;
  /** Where the host appends the next changes; null without a journal. */
  journalAt: number | null;
  /** What replaying the journal costs the host, in characters passed over. */
  replay: number;
  /** Where the last changes ended, in the coordinates of `text`. */
  lastEnd: number;
}

interface Edit {
  changes: TextChange[];
  replay: number;
  lastEnd: number;
}

/** A text as a draft write sends it. */
function draftContent(text: EditorText): string | TextSlices {
  if (typeof text === 'string' || text.length <= FLAT_AT_ONCE) return text.toString();
  return new TextSlices(text.length, (from, to) => text.sliceString(from, to));
}

const keepsJournal = (text: EditorText): text is Text => typeof text !== 'string' && text.length >= MIN_JOURNALED_DRAFT;

/**
 * The changes from the text on disk to `text`, when sending them beats
 * writing the text whole: both are editor texts, the journal is there and
 * small, and the changes are a small part of the text.
 */
function editSince(disk: OnDisk, text: EditorText): Edit | null {
  if (disk.journalAt === null || typeof disk.text === 'string' || !keepsJournal(text)) return null;
  if (disk.journalAt > text.length * DRAFT_JOURNAL_SHARE || disk.replay > text.length * MAX_DRAFT_REPLAY) return null;
  const changes = changesBetween(disk.text, text);
  if (changes.length === 0) return { changes, replay: disk.replay, lastEnd: disk.lastEnd };
  let size = 0;
  for (const c of changes) size += c.insert.length + 16;
  if (size > text.length * DRAFT_JOURNAL_SHARE) return null;
  const first = changes[0];
  const last = changes[changes.length - 1];
  // The host moves from where the last changes ended to the first of these, then over them.
  const replay = disk.replay + Math.abs(first.from - disk.lastEnd) + (last.to - first.from) + size;
  return { changes, replay, lastEnd: last.to + (text.length - disk.text.length) };
}

export function createDraftWriter(invoke: Invoke): DraftWriter {
  // Per id, the calls not yet answered; an id leaves when its last is answered.
  const queues = new Map<string, DraftQueue>();
  // Per id, the text on disk, kept while nothing else is on its way for the
  // id: the editor's documents are immutable, so the same one means the same
  // text, and a large draft already stored (the close after a pause) is not
  // sent again.
  const onDisk = new Map<string, OnDisk>();

  async function sendWrite(id: string, text: EditorText): Promise<void> {
    const disk = onDisk.get(id);
    // Unknown until the host answers.
    onDisk.delete(id);
    const edit = disk ? editSince(disk, text) : null;
    if (disk && edit && edit.changes.length === 0) {
      onDisk.set(id, { ...disk, text });
      return;
    }
    if (disk && edit) {
      try {
        const at = await invoke<unknown>('append_draft', {
          id,
          at: disk.journalAt,
          before: disk.text.length,
          after: text.length,
          changes: edit.changes.map((c) => [c.from, c.to, c.insert])
        });
        if (typeof at === 'number') {
          onDisk.set(id, { text, journalAt: at, replay: edit.replay, lastEnd: edit.lastEnd });
          return;
        }
      } catch {
        // The journal moved on or could not take the changes: the text goes whole.
      }
    }
    const journal = keepsJournal(text);
    const at = await invoke<unknown>('write_draft', journal ? { id, content: draftContent(text), journal } : { id, content: draftContent(text) });
    onDisk.set(id, { text, journalAt: typeof at === 'number' ? at : null, replay: 0, lastEnd: 0 });
  }

  async function sendDelete(id: string): Promise<void> {
    onDisk.delete(id);
    await invoke('delete_draft', { id });
  }

  function enqueue(id: string, text: EditorText | undefined, send: () => Promise<unknown>): Promise<void> {
    const before = queues.get(id);
    const entry: Queued = { text, done: Promise.resolve() };
    const isWrite = text !== undefined;
    const run = () => (isWrite && queues.get(id)?.last !== entry ? undefined : send());
    // The first call of an id goes out in this task, before any later command.
    entry.done = (before ? before.tail.then(run) : Promise.resolve(send())).then(() => {});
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
      const queued = queues.get(id);
      if (!queued && onDisk.get(id)?.text === text) return Promise.resolve();
      // The same text on its way already: that write answers for this one.
      if (queued && queued.last.text === text) return queued.last.done;
      return enqueue(id, text, () => sendWrite(id, text));
    },
    deleteDraft(id) {
      return enqueue(id, undefined, () => sendDelete(id));
    }
  };
}
