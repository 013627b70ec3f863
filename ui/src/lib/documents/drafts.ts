// The draft writer. One rule: the latest text of a draft id wins, and the
// writes and deletes of one id reach the host in order, one at a time. A long
// text goes to the host in chunks; a shorter text asked for later must not
// land first and then be overwritten by the older one.
//
// A long document is written whole once, with a journal beside it on the
// host; each later write sends only the changes since the text on disk (found
// through the structure the editor's texts share), which the host appends to
// the journal. A journal that has grown, or that the host does not have where
// this writer left it, is folded into a whole write again.
//
// What was read counts as written: a draft read at start is the text on disk,
// and its journal goes on where the host says it ends; a tab's text read from
// a file lets the host make the first draft from that file. Either holds for
// the editor's document once it is made from that very text.
import { TextSlices, type Invoke } from '$lib/host';
import type { EditorText } from '$lib/tabs/model';
import { MIN_JOURNALED_DRAFT, DRAFT_JOURNAL_SHARE, MAX_DRAFT_REPLAY, FLAT_AT_ONCE } from '$lib/sizes';
import type { Text } from '@codemirror/state';
import { changesBetween, type TextChange } from './text-changes';

/** Where a draft's journal goes on, as the host answers a read of the draft. */
export interface JournalAt {
  /** The journal's size: where the next changes are appended. */
  at: number;
  /** What replaying the journal costs the host, in characters passed over. */
  replay: number;
  /** Where its last changes ended, in the coordinates of the text read. */
  lastEnd: number;
}

/** A file as the host read it: its path and the stamp that names its content. */
export interface FileRead {
  path: string;
  stamp: string;
}

export interface DraftWriter {
  /**
   * Resolves once the text is on disk, or once a newer write or delete of the
   * id took its place before it was sent; rejects with the host's failure.
   */
  writeDraft(id: string, text: EditorText): Promise<void>;
  /** Rejects with the host's failure; a draft that does not exist is no failure. */
  deleteDraft(id: string): Promise<void>;
  /**
   * The draft of `id` on disk reads back as `text`, and its journal goes on
   * at `journal` (null: none to go on with). Not taken while a call of the id
   * is on its way.
   */
  readDraft(id: string, text: string, journal: JournalAt | null): void;
  /**
   * The tab `id` holds `text` as read from `file` (or as just written to it):
   * its next draft, when none is on disk, may be made from that file.
   */
  readFile(id: string, text: EditorText, file: FileRead): void;
  /** The editor's document `doc` of tab `id` was made from `from`: what holds for `from` holds for it. */
  madeDocument(id: string, from: string, doc: Text): void;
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

/** A tab's text as it came from a file, which the host can make the id's draft from. */
interface InFile {
  text: EditorText;
  file: FileRead;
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
  // Per id, the text its tab read from a file or wrote to it; taken by the
  // id's next write, and used when no draft of the id is known on disk.
  const inFile = new Map<string, InFile>();

  /**
   * Has the host make the id's draft from the file its text came from, when
   * the changes since are worth appending; answers that text on disk then.
   */
  async function draftFromFile(id: string, base: InFile, text: EditorText): Promise<OnDisk | null> {
    const disk: OnDisk = { text: base.text, journalAt: 0, replay: 0, lastEnd: 0 };
    if (!editSince(disk, text)) return null;
    try {
      const { path, stamp } = base.file;
      const at = await invoke<unknown>('write_draft_from_file', { id, path, stamp, length: base.text.length });
      return { ...disk, journalAt: typeof at === 'number' ? at : null };
    } catch {
      // The file is not what the tab read any more: the text goes whole.
      return null;
    }
  }

  async function sendWrite(id: string, text: EditorText): Promise<void> {
    let disk = onDisk.get(id);
    // Unknown until the host answers.
    onDisk.delete(id);
    const base = inFile.get(id);
    inFile.delete(id);
    if (!disk && base) disk = (await draftFromFile(id, base, text)) ?? undefined;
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
    inFile.delete(id);
    await invoke('delete_draft', { id });
  }

  /** Puts `doc` in place of `from` as the known text of `id` in `known`: exactly the same text, or nothing is known. */
  function swapText<T extends { text: EditorText }>(known: Map<string, T>, id: string, from: string, doc: Text): void {
    const entry = known.get(id);
    if (!entry || entry.text !== from) return;
    // The editor makes every CR and CR LF a line feed; without any, its document is the text it was made from.
    if (doc.length === from.length && !from.includes('\r')) known.set(id, { ...entry, text: doc });
    else known.delete(id);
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
    },
    readDraft(id, text, journal) {
      if (queues.has(id)) return;
      onDisk.set(
        id,
        journal ? { text, journalAt: journal.at, replay: journal.replay, lastEnd: journal.lastEnd } : { text, journalAt: null, replay: 0, lastEnd: 0 }
      );
    },
    readFile(id, text, file) {
      inFile.set(id, { text, file });
    },
    madeDocument(id, from, doc) {
      swapText(onDisk, id, from, doc);
      swapText(inFile, id, from, doc);
    }
  };
}
