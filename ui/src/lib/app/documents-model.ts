// The document record's helpers, the language maps, the session and draft
// command wrappers and the draft debouncer. Nothing here touches the page.
import { displayPath, lastPathSegment, recentFolder, tabLabel, type DocumentTab, type LineEnding } from '$lib/tabs/model';
import type { EditorText } from './hooks';
import { createDraftWriter } from './drafts';

export { displayPath, lastPathSegment, recentFolder, tabLabel, type DocumentTab, type LineEnding };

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
  /** The file was there but could not be read: Save must not write over it. */
  unreadable?: boolean;
}

export interface Session {
  version: number;
  activeTabId: string;
  tabs: TabMeta[];
  /** Set by the host when the stored session could not be loaded: where its copy is kept. */
  damaged?: { copy: string | null; error: string };
}

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

// ---- ids and labels -------------------------------------------------------------

const DRAFT_ID = /^[A-Za-z0-9-]{1,128}$/;

/** The host's rule for draft ids; tab ids double as draft ids. */
export function isValidDraftId(id: unknown): id is string {
  return typeof id === 'string' && DRAFT_ID.test(id);
}

export function makeTabId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `t${Date.now()}-${Math.random().toString(36).slice(2) || '0'}`;
}

const TRAILING_NUMBER = /-(\d+)$/;

/** "Untitled-N" with N one above the highest number any untitled tab ends with. */
export function nextUntitledName(tabs: ReadonlyArray<Pick<DocumentTab, 'filePath' | 'displayName'>>, untitled: string): string {
  let highest = 0;
  for (const tab of tabs) {
    if (tab.filePath) continue;
    const m = TRAILING_NUMBER.exec(tab.displayName);
    if (m) highest = Math.max(highest, Number(m[1]));
  }
  return `${untitled}-${highest + 1}`;
}

export function makeUntitledTab(tabs: ReadonlyArray<Pick<DocumentTab, 'filePath' | 'displayName'>>, untitled: string): DocumentTab {
  return {
    id: makeTabId(),
    filePath: null,
    displayName: nextUntitledName(tabs, untitled),
    content: '',
    isDirty: false,
    cursor: { line: 1, col: 1 },
    scrollTop: 0,
    missing: false
  };
}

// ---- the file's own format ---------------------------------------------------------

/** A file's text as the editor holds it (LF only, no byte-order mark) and the format to write it back in. */
export interface FileFormat {
  text: string;
  lineEnding: LineEnding;
  bom: boolean;
}

/** Takes the byte-order mark off and makes every line break LF; the first line break names the format. */
export function fromFileText(raw: string): FileFormat {
  const bom = raw.charCodeAt(0) === 0xfeff;
  const text = bom ? raw.slice(1) : raw;
  const cr = text.indexOf('\r');
  if (cr < 0) return { text, lineEnding: 'LF', bom };
  const lf = text.indexOf('\n');
  const lineEnding: LineEnding = lf >= 0 && lf < cr ? 'LF' : text.charCodeAt(cr + 1) === 10 ? 'CRLF' : 'CR';
  return { text: text.replace(/\r\n?/g, '\n'), lineEnding, bom };
}

/** The editor's text in the file's own format. */
export function toFileText(text: string, format: { lineEnding?: LineEnding; bom?: boolean }): string {
  const breaks = format.lineEnding === 'CRLF' ? '\r\n' : format.lineEnding === 'CR' ? '\r' : null;
  const body = breaks ? text.replace(/\n/g, breaks) : text;
  return format.bom ? '\uFEFF' + body : body;
}

export function isLineEnding(v: unknown): v is LineEnding {
  return v === 'LF' || v === 'CRLF' || v === 'CR';
}

// ---- languages --------------------------------------------------------------------

const LANGUAGE_BY_EXTENSION: Record<string, string> = {
  js: 'javascript',
  mjs: 'javascript',
  cjs: 'javascript',
  jsx: 'jsx',
  ts: 'typescript',
  mts: 'typescript',
  cts: 'typescript',
  tsx: 'tsx',
  html: 'html',
  htm: 'html',
  xml: 'xml',
  svg: 'xml',
  css: 'css',
  scss: 'css',
  less: 'css',
  py: 'python',
  rs: 'rust',
  json: 'json',
  jsonc: 'json',
  toml: 'toml',
  md: 'markdown',
  markdown: 'markdown',
  yaml: 'yaml',
  yml: 'yaml',
  sh: 'shell',
  bash: 'shell',
  zsh: 'shell',
  ini: 'ini',
  sql: 'sql',
  diff: 'diff',
  patch: 'diff'
};

const LANGUAGE_NAMES: Record<string, string> = {
  javascript: 'JavaScript',
  typescript: 'TypeScript',
  jsx: 'JSX',
  tsx: 'TSX',
  html: 'HTML',
  xml: 'XML',
  css: 'CSS',
  python: 'Python',
  rust: 'Rust',
  json: 'JSON',
  toml: 'TOML',
  markdown: 'Markdown',
  yaml: 'YAML',
  shell: 'Shell',
  ini: 'INI',
  sql: 'SQL',
  diff: 'Diff',
  text: 'Plain Text'
};

/** The text after the last "." of the whole path decides (a dotted folder counts). */
export function languageForPath(path: string | null | undefined): string {
  if (!path) return 'text';
  const ext = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  return Object.prototype.hasOwnProperty.call(LANGUAGE_BY_EXTENSION, ext) ? LANGUAGE_BY_EXTENSION[ext] : 'text';
}

export function languageDisplayName(id: string): string {
  return Object.prototype.hasOwnProperty.call(LANGUAGE_NAMES, id) ? LANGUAGE_NAMES[id] : id;
}

// ---- command wrappers -------------------------------------------------------------

/** Why the host could not read a file or a draft, as it names it. */
export type ReadReason = 'notFound' | 'denied' | 'notFile' | 'tooLarge' | 'notUtf8' | 'unreadable';

/** A failed read: the host's text and its kind; `size` and `limit` in bytes. */
export interface ReadFailure {
  error: string;
  reason: ReadReason;
  size: number;
  limit: number;
}

const REASONS: ReadonlySet<string> = new Set(['notFound', 'denied', 'notFile', 'tooLarge', 'notUtf8', 'unreadable']);

/** The host's answer to a read asked with `explain`: the text, or why there is none. */
export function readAnswer(answer: unknown): { text: string } | ReadFailure {
  if (typeof answer === 'string') return { text: answer };
  const a = (answer ?? {}) as Record<string, unknown>;
  return {
    error: typeof a.error === 'string' ? a.error : 'not a text',
    reason: typeof a.reason === 'string' && REASONS.has(a.reason) ? (a.reason as ReadReason) : 'unreadable',
    size: typeof a.size === 'number' ? a.size : 0,
    limit: typeof a.limit === 'number' ? a.limit : 0
  };
}

/** A file's text, or why it could not be read; a failed command counts as unreadable. */
export async function readFileResult(invoke: Invoke, path: string): Promise<{ text: string } | ReadFailure> {
  try {
    return readAnswer(await invoke<unknown>('read_file', { path, explain: true }));
  } catch (err) {
    return { error: errorText(err), reason: 'unreadable', size: 0, limit: 0 };
  }
}

/** "2.0 GiB", "512 MiB": a size for messages. */
export function formatSize(bytes: number): string {
  if (!(bytes >= 1024)) return `${Math.max(0, Math.trunc(bytes || 0))} B`;
  const units = ['KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes;
  let unit = -1;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const tenths = Math.round(value * 10) / 10;
  return `${Number.isInteger(tenths) ? tenths.toFixed(0) : tenths.toFixed(1)} ${units[unit]}`;
}

/** Why a read failed, in the interface's language. */
export function readReasonText(translate: (key: string, params?: Record<string, string | number>) => string, failure: ReadFailure): string {
  switch (failure.reason) {
    case 'tooLarge':
      return translate('files.tooLarge', { size: formatSize(failure.size), limit: formatSize(failure.limit) });
    case 'notUtf8':
    case 'denied':
    case 'notFile':
    case 'notFound':
      return translate(`files.${failure.reason}`);
    default:
      return failure.error;
  }
}

/**
 * A draft read: its text, or why it could not be read (`missing`: there is no
 * such draft), or `later`: larger than the read asked for, so not read yet.
 */
export type DraftRead = { text: string } | { later: true; size: number } | ({ missing: boolean } & ReadFailure);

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
  deleteDraft(id: string): Promise<void>;
  listDraftIds(): Promise<string[]>;
}

const MISSING_FILE = /\(os error 2\)$/;

/** A failed command's reason as text. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

export function documentStore(invoke: Invoke): DocumentStore {
  const drafts = createDraftWriter(invoke);
  const readDraftResult = async (id: string, most?: number): Promise<DraftRead> => {
    try {
      const answer = await invoke<unknown>('read_draft', most === undefined ? { id, explain: true } : { id, explain: true, most });
      const later = answer as { later?: unknown; size?: unknown } | null;
      if (later && typeof later === 'object' && later.later === true) return { later: true, size: typeof later.size === 'number' ? later.size : 0 };
      const read = readAnswer(answer);
      return 'text' in read ? read : { ...read, missing: read.reason === 'notFound' };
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

// ---- debouncer ----------------------------------------------------------------------

/**
 * At most one pending action per key, run a fixed delay after its last
 * schedule, but never later than `maxWaitMs` after the first schedule that has
 * not run yet: steady changes still reach the disk.
 */
export class Debouncer {
  private timers = new Map<string, { timer: ReturnType<typeof setTimeout>; due: number }>();

  constructor(
    private readonly delayMs: number,
    private readonly maxWaitMs = Infinity
  ) {}

  schedule(key: string, action: () => void): void {
    const now = Date.now();
    const pending = this.timers.get(key);
    const due = pending ? pending.due : now + this.maxWaitMs;
    if (pending) clearTimeout(pending.timer);
    const wait = Math.max(0, Math.min(this.delayMs, due - now));
    this.timers.set(key, {
      due,
      timer: setTimeout(() => {
        this.timers.delete(key);
        action();
      }, wait)
    });
  }

  cancel(key: string): void {
    const pending = this.timers.get(key);
    if (pending === undefined) return;
    clearTimeout(pending.timer);
    this.timers.delete(key);
  }

  pending(key: string): boolean {
    return this.timers.has(key);
  }
}
