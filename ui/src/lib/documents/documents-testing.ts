// Fakes for the document flows' specs: a host with files, drafts and a session
// in memory, scripted dialogs and an editor view that only holds text.
import { Text } from '@codemirror/state';
import type { EditorApi, TabRecord } from '$lib/editor/controller';
import { createDocuments, type DocumentState } from './documents';
import type { DocumentTab, EditorText } from '$lib/tabs/model';
import type { Session } from './document-store';
import { fromFileText } from './file-format';
import { isValidDraftId } from './tab-ids';

export interface FakeStore {
  files: Map<string, string>;
  drafts: Map<string, string>;
  /** Draft ids whose read fails although the file is listed. */
  brokenDrafts: Set<string>;
  /** Paths and draft ids that are there but cannot be read, with the host's reason and size. */
  unreadable: Map<string, { reason: string; error: string; size?: number; limit?: number }>;
  /** Draft ids whose path is taken by a folder: their writes fail. */
  folderDrafts: Set<string>;
  /** Every draft write fails, as in a read-only configuration folder. */
  draftsReadOnly: boolean;
  session: unknown;
  calls: Array<[string, Record<string, unknown>]>;
  /** Holds back one command: its answer waits until the returned release is called. */
  hold(cmd: string): () => void;
  names(): string[];
  invoke: <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
}

const notFound = 'No such file or directory (os error 2)';

/** The fake host's content stamp: a hash of the text. */
function stampOf(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  return `${(h >>> 0).toString(16)}:${text.length}`;
}
/** The fake host's largest readable text, as the real one answers it with a failed read. */
export const FAKE_TEXT_LIMIT = 512 * 1024 * 1024;

export function fakeStore(): FakeStore {
  const holds = new Map<string, Promise<void>>();
  const store: FakeStore = {
    files: new Map(),
    drafts: new Map(),
    brokenDrafts: new Set(),
    unreadable: new Map(),
    folderDrafts: new Set(),
    draftsReadOnly: false,
    session: null,
    calls: [],
    hold(cmd) {
      let release!: () => void;
      holds.set(cmd, new Promise<void>((r) => (release = r)));
      return () => {
        holds.delete(cmd);
        release();
      };
    },
    names: () => store.calls.map(([cmd, args]) => ((args.id ?? args.path) ? `${cmd} ${args.id ?? args.path}` : cmd)),
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      store.calls.push([cmd, args]);
      const held = holds.get(cmd);
      if (held) await held;
      return answer(cmd, args) as T;
    }
  };
  const draftId = (args: Record<string, unknown>) => {
    if (!isValidDraftId(args.id)) throw 'invalid draft id';
    return args.id;
  };
  /** A failed read as the host answers it: as data when asked to explain, else thrown. */
  const readFailed = (args: Record<string, unknown>, error: string, reason: string, size = 0, limit = FAKE_TEXT_LIMIT) => {
    if (args.explain === true) return { error, reason, size, limit };
    throw error;
  };
  function answer(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case 'read_file': {
        const bad = store.unreadable.get(String(args.path));
        if (bad) return readFailed(args, bad.error, bad.reason, bad.size);
        const text = store.files.get(String(args.path));
        if (text === undefined) return readFailed(args, notFound, 'notFound');
        return args.stamp === true ? { text, stamp: stampOf(text) } : text;
      }
      case 'write_draft_from_file': {
        const id = draftId(args);
        const text = store.files.get(String(args.path));
        if (text === undefined || stampOf(text) !== args.stamp) throw 'the file is not the text it was read as';
        const decoded = fromFileText(text).text;
        if (decoded.length !== args.length) throw 'the file is not the text it was read as';
        store.drafts.set(id, decoded);
        return 32;
      }
      case 'write_file':
        if (String(args.path).startsWith('/readonly/')) throw 'Permission denied (os error 13)';
        if (args.createOnly === true && (store.files.has(String(args.path)) || store.unreadable.has(String(args.path))))
          throw 'File exists (os error 17)';
        store.files.set(String(args.path), String(args.content));
        return args.stamp === true ? stampOf(String(args.content)) : null;
      case 'read_draft': {
        const id = draftId(args);
        const text = store.drafts.get(id);
        if (text === undefined) return readFailed(args, notFound, 'notFound');
        if (store.brokenDrafts.has(id)) return readFailed(args, 'stream did not contain valid UTF-8', 'notUtf8');
        const bad = store.unreadable.get(id);
        if (bad) return readFailed(args, bad.error, bad.reason, bad.size, bad.limit);
        if (typeof args.most === 'number' && new TextEncoder().encode(text).length > args.most) return { later: true, size: text.length };
        return args.journal === true ? { text, journal: null } : text;
      }
      case 'write_draft': {
        const id = draftId(args);
        if (store.draftsReadOnly) throw 'Read-only file system (os error 30)';
        if (store.folderDrafts.has(id)) throw 'Is a directory (os error 21)';
        store.drafts.set(id, String(args.content));
        return null;
      }
      case 'get_config_dir':
        return '/cfg';
      case 'delete_draft':
        store.drafts.delete(draftId(args));
        return null;
      case 'list_draft_ids':
        return [...store.drafts.keys()];
      case 'load_session':
        return store.session ?? { version: 1, activeTabId: '', tabs: [] };
      case 'save_session':
        store.session = JSON.parse(JSON.stringify(args.session));
        return null;
      default:
        throw `unknown command ${cmd}`;
    }
  }
  return store;
}

/** An editor view that holds text and reports typing and the caret like the real one. */
export class FakeEditor implements Partial<EditorApi> {
  text = '';
  cursor = { line: 1, col: 1 };
  scroll = 0;
  /** What the view says while it waits for a tab's text (it takes no typing then), or null. */
  loading: string | null = null;
  loads: TabRecord[] = [];
  focused = 0;
  onchange: (text: EditorText) => void = () => {};
  oncursorchange: (line: number, col: number, length: number) => void = () => {};

  getContent = () => this.text;
  getState = () => null;
  getCursor = () => ({ ...this.cursor });
  getScrollTop = () => this.scroll;
  focus = () => void this.focused++;
  loadTab = (record: TabRecord) => {
    this.loads.push(record);
    this.text = record.content ?? '';
    this.loading = record.loading ?? null;
    // The caret goes no further than the text's last line, and is reported.
    const lines = this.text.split('\n').length;
    const wanted = record.cursor ?? { line: 1, col: 1 };
    this.cursor = wanted.line > lines ? { line: lines, col: 1 } : { ...wanted };
    this.scroll = this.text === '' ? 0 : (record.scrollTop ?? 0);
    this.oncursorchange(this.cursor.line, this.cursor.col, this.text.length);
  };
  /** Reports the change as the real view does: the document, not yet flattened. */
  type(text: string) {
    if (this.loading !== null) return;
    this.text = text;
    this.onchange(Text.of(text.split('\n')));
  }
}

export interface Dialogs {
  openAnswers: Array<string | string[] | null>;
  saveAnswers: Array<string | null>;
  log: string[];
}

export function makeFlows(
  options: {
    state?: Partial<DocumentState>;
    prepareLanguage?: (path: string | null, length: number) => Promise<void>;
  } = {}
) {
  const host = fakeStore();
  const editor = new FakeEditor();
  const dialogs: Dialogs = { openAnswers: [], saveAnswers: [], log: [] };
  const alerts: string[] = [];
  let settingsSaves = 0;
  const state: DocumentState = {
    tabs: [],
    notice: null,
    activeTabId: '',
    recentFiles: [],
    recentOpen: false,
    closePrompt: null,
    statusLine: 1,
    statusCol: 1,
    statusCharCount: 0,
    ...options.state
  };
  const frame = { editorView: editor as unknown as EditorApi, editorStateCache: new Map(), restoring: true };
  const docs = createDocuments({
    state,
    frame,
    invoke: host.invoke,
    dialogs: {
      open: async (o) => (dialogs.log.push(`open ${o.filters?.map((f) => f.name).join(',')}`), dialogs.openAnswers.shift() ?? null),
      save: async (o) => (dialogs.log.push(`save ${o.filters?.map((f) => f.name).join(',')}`), dialogs.saveAnswers.shift() ?? null)
    },
    alert: (m) => void alerts.push(m),
    translate: (key, params) => (params ? `${key} ${JSON.stringify(params)}` : key === 'editor.untitled' ? 'Untitled' : key),
    saveSettings: () => void settingsSaves++,
    nextFrame: (step) => step(),
    prepareLanguage: options.prepareLanguage
  });
  editor.onchange = docs.onEditorChange;
  editor.oncursorchange = docs.onCursorChange;
  return {
    host,
    editor,
    dialogs,
    alerts,
    state,
    frame,
    docs,
    settingsSaves: () => settingsSaves,
    labels: () => state.tabs.map((t) => t.filePath ?? t.displayName),
    active: () => state.tabs.find((t) => t.id === state.activeTabId) as DocumentTab
  };
}

export function tabMeta(id: string, rest: Partial<Session['tabs'][number]> = {}): Session['tabs'][number] {
  return {
    id,
    filePath: null,
    displayName: '',
    isDirty: false,
    hasDraft: false,
    cursorLine: 1,
    cursorCol: 1,
    scrollTop: 0,
    ...rest
  };
}
