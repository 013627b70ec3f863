// The session and draft commands as the document flows use them: every
// failure is a value here, never a throw. Nothing here touches the page.
import type { Invoke } from '$lib/host';
import type { EditorText, LineEnding } from '$lib/tabs/model';
import type { Text } from '@codemirror/state';
import { createDraftWriter, type FileRead, type JournalAt } from './drafts';
import { errorText, readAnswer, type ReadFailure } from './read-failures';

export const SESSION_VERSION = 1;
/** The host keeps at most this many tabs in the session file. */
export const SESSION_TAB_LIMIT = 500;

export interface TabMeta {
  id: string;
  filePath: string | null;
  displayName: string;
  isDirty: boolean;
  hasDraft: boolean;
  cursorLine: number;
  cursorCol: number;
  scrollTop: number;
  /** The file's own line breaks and byte-order mark, written back on save. */
  lineEnding?: LineEnding;
  bom?: boolean;
  /**
   * The file could not be read, and whatever text the tab holds was typed
   * apart from it: Save must not write over the file. Written only when set.
   */
  unreadable?: boolean;
}

export interface Session {
  version: number;
  activeTabId: string;
  tabs: TabMeta[];
  /** Set by the host when the stored session could not be loaded: where its copy is kept. */
  damaged?: { copy: string | null; error: string };
}

/** A text answered as a record ({text, …}): the record, else null. */
function textRecord(answer: unknown): ({ text: string } & Record<string, unknown>) | null {
  const record = answer as { text?: unknown } | null;
  return record && typeof record === 'object' && typeof record.text === 'string' ? (record as { text: string }) : null;
}

/**
 * A file's text, with the stamp that names its content (null when the host
 * gave none), or why it could not be read; a failed command counts as
 * unreadable.
 */
export async function readFileResult(invoke: Invoke, path: string): Promise<{ text: string; stamp: string | null } | ReadFailure> {
  try {
    const answer = await invoke<unknown>('read_file', { path, explain: true, stamp: true });
    const read = textRecord(answer);
    if (read) return { text: read.text, stamp: typeof read.stamp === 'string' ? read.stamp : null };
    const failed = readAnswer(answer);
    return 'text' in failed ? { text: failed.text, stamp: null } : failed;
  } catch (err) {
    return { error: errorText(err), reason: 'unreadable', size: 0, limit: 0 };
  }
}

function journalAt(value: unknown): JournalAt | null {
  const j = value as Partial<Record<keyof JournalAt, unknown>> | null;
  if (!j || typeof j !== 'object') return null;
  const { at, replay, lastEnd } = j;
  return typeof at === 'number' && typeof replay === 'number' && typeof lastEnd === 'number' ? { at, replay, lastEnd } : null;
}

/**
 * A draft read: its text with where its journal goes on, or why it could not
 * be read (`missing`: there is no such draft), or `later`: larger than the
 * read asked for, so not read yet.
 */
export type DraftRead = { text: string; journal: JournalAt | null } | { later: true; size: number } | ({ missing: boolean } & ReadFailure);

export interface DocumentStore {
  loadSession(): Promise<Session | null>;
  /** True once the session is on disk. */
  saveSession(session: Session): Promise<boolean>;
  /** The draft's text, or null when it cannot be read (missing included). */
  tryReadDraft(id: string): Promise<string | null>;
  /** With `most` (bytes), a larger draft is answered `later` without being read. */
  readDraftResult(id: string, most?: number): Promise<DraftRead>;
  /** Null once written (or overtaken by a newer write or delete), else the host's failure text. */
  writeDraft(id: string, text: EditorText): Promise<string | null>;
  /** The draft `id` read back as `text` (as readDraftResult answered): its next write goes on from there. */
  readDraft(id: string, text: string, journal: JournalAt | null): void;
  /** Tab `id` holds `text` as read from `file`, or as written to it: its next first draft may be made from that file. */
  readFile(id: string, text: EditorText, file: FileRead): void;
  /** The editor's document `doc` of tab `id` was made from the text `from`. */
  madeDocument(id: string, from: string, doc: Text): void;
  deleteDraft(id: string): Promise<void>;
  listDraftIds(): Promise<string[]>;
}

const MISSING_FILE = /\(os error 2\)$/;

export function documentStore(invoke: Invoke): DocumentStore {
  const drafts = createDraftWriter(invoke);
  const readDraftResult = async (id: string, most?: number): Promise<DraftRead> => {
    try {
      const answer = await invoke<unknown>(
        'read_draft',
        most === undefined ? { id, explain: true, journal: true } : { id, explain: true, most, journal: true }
      );
      const later = answer as { later?: unknown; size?: unknown } | null;
      if (later && typeof later === 'object' && later.later === true) return { later: true, size: typeof later.size === 'number' ? later.size : 0 };
      const record = textRecord(answer);
      if (record) return { text: record.text, journal: journalAt(record.journal) };
      const read = readAnswer(answer);
      return 'text' in read ? { text: read.text, journal: null } : { ...read, missing: read.reason === 'notFound' };
    } catch (err) {
      // A refused id or an unknown folder: the host answers those as failures.
      const error = errorText(err);
      const missing = MISSING_FILE.test(error);
      return { error, reason: missing ? 'notFound' : 'unreadable', size: 0, limit: 0, missing };
    }
  };
  const tryReadDraft = async (id: string) => {
    const read = await readDraftResult(id);
    return 'text' in read ? read.text : null;
  };
  return {
    async loadSession() {
      try {
        const s = await invoke<Session | null>('load_session');
        return s && Array.isArray(s.tabs) ? s : null;
      } catch {
        return null;
      }
    },
    async saveSession(session) {
      try {
        await invoke('save_session', { session });
        return true;
      } catch {
        return false;
      }
    },
    tryReadDraft,
    readDraftResult,
    async writeDraft(id, text) {
      try {
        await drafts.writeDraft(id, text);
        return null;
      } catch (err) {
        return errorText(err);
      }
    },
    async deleteDraft(id) {
      await drafts.deleteDraft(id).catch(() => {});
    },
    readDraft: drafts.readDraft,
    readFile: drafts.readFile,
    madeDocument: drafts.madeDocument,
    async listDraftIds() {
      try {
        const ids = await invoke<unknown>('list_draft_ids');
        return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [];
      } catch {
        return [];
      }
    }
  };
}
