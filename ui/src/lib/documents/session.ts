// The page's side of persistence: delayed session writes, the restore at
// start, the reading of large drafts and of the other tabs' files after the
// first frame, the draft clean-up and the flush when the window closes. What
// each tab's entry holds and what its text is once restored go by its source
// (tabs/text-source).
import { displayPath, type DocumentTab } from '$lib/tabs/model';
import {
  isDirty,
  keepsDraft,
  readsFile,
  readsFileLater,
  restoredSource,
  sessionMarks,
  setSource,
  step,
  textIn,
  writesDraft,
  type DraftOutcome,
  type FileOutcome,
  type TextEffect,
  type TextSource
} from '$lib/tabs/text-source';
import type { DocumentContext } from './document-context';
import { Debouncer } from './debouncer';
import { readFileResult, SESSION_VERSION, type DraftRead, type Session, type TabMeta } from './document-store';
import { fromFileText, isLineEnding, type FileFormat } from './file-format';
import { readReasonText, type ReadFailure } from './read-failures';
import { formatSize } from './size-text';
import { isValidDraftId, makeTabId, makeUntitledTab, nextUntitledName } from './tab-ids';
import { MAX_DRAFT_AT_START } from '$lib/sizes';

export const SESSION_DELAY_MS = 500;
/** The session is written at the latest this long after the first change not yet stored. */
export const SESSION_MAX_WAIT_MS = 1000;

export interface SessionKeeper {
  scheduleSessionSave(): void;
  /** True once the session is on disk. */
  saveSessionNow(): Promise<boolean>;
  /** Whether the session last stored lists the tab without its draft: a restore from it deletes that draft. */
  dropsDraftOf(id: string): boolean;
  buildSession(): Session;
  restoreSession(): Promise<void>;
  /** Ids of the dirty tabs whose draft could not be written: their text would be lost by closing. */
  flushOpenDocuments(): Promise<string[]>;
  /** Settles once the tab's text is in (at once when it is); reads its draft or file now when that has not begun. */
  whenTextIn(id: string): Promise<void>;
}

function positive(n: unknown): number {
  return typeof n === 'number' && Number.isFinite(n) && n >= 1 ? Math.trunc(n) : 1;
}

/** A tab with its source, and the dirty mark that follows it. */
function withSource(fields: Omit<DocumentTab, 'source' | 'isDirty'>, source: TextSource): DocumentTab {
  const tab: DocumentTab = { ...fields, source, isDirty: false };
  setSource(tab, source);
  return tab;
}

export function createSessionKeeper(ctx: DocumentContext): SessionKeeper {
  const { deps, store } = ctx;
  const { state, frame } = deps;
  const timer = new Debouncer(SESSION_DELAY_MS, SESSION_MAX_WAIT_MS);
  /** The tabs the session on disk lists without their draft. */
  let undrafted = new Set<string>();
  const listUndrafted = (tabs: TabMeta[]) => new Set(tabs.filter((t) => t.hasDraft !== true).map((t) => t.id));

  /** Stores `session`; true once it is on disk. */
  async function storeSession(session: Session): Promise<boolean> {
    const stored = await store.saveSession(session);
    if (stored) undrafted = listUndrafted(session.tabs);
    return stored;
  }

  function buildSession(): Session {
    return {
      version: SESSION_VERSION,
      activeTabId: state.activeTabId,
      tabs: state.tabs.map((t): TabMeta => {
        const { isDirty, hasDraft, unreadable } = sessionMarks(t.source, t.filePath !== null);
        return {
          id: t.id,
          filePath: t.filePath,
          displayName: t.displayName,
          isDirty,
          hasDraft,
          cursorLine: t.cursor.line,
          cursorCol: t.cursor.col,
          scrollTop: t.scrollTop,
          lineEnding: t.lineEnding ?? 'LF',
          bom: t.bom ?? false,
          ...(unreadable ? { unreadable } : {})
        };
      })
    };
  }

  async function saveSessionNow(): Promise<boolean> {
    const tab = ctx.activeTab();
    const view = frame.editorView;
    // A tab whose text is not in keeps the caret and scroll it was stored with.
    if (tab && view && textIn(tab.source)) {
      tab.cursor = view.getCursor();
      tab.scrollTop = view.getScrollTop();
    }
    return storeSession(buildSession());
  }

  function scheduleSessionSave(): void {
    if (frame.restoring) return;
    timer.schedule('session', () => void saveSessionNow());
  }

  /** A file restored empty because it is there but could not be read, and why, for the notice. */
  type Unreadable = { path: string; reason: string };

  /** What the restore tells once it is done. */
  interface RestoreProblems {
    /** Ids of drafts that are there but could not be read: left on disk as they are. */
    unreadableDrafts: Set<string>;
    files: Unreadable[];
    /** Text typed apart from a file that reads again, now in an untitled tab beside it. */
    typedBeside: Array<{ path: string; tab: DocumentTab }>;
  }

  /** A file tab's text as the file holds it now with the file's own format, or why there is none. */
  async function fileText(
    filePath: string,
    problems: RestoreProblems | null
  ): Promise<{ text: string; format: Omit<FileFormat, 'text'> | null; outcome: FileOutcome; stamp?: string }> {
    const file = await readFileResult(deps.invoke, filePath);
    if ('text' in file) {
      const { text, lineEnding, bom } = fromFileText(file.text);
      return { text, format: { lineEnding, bom }, outcome: { found: 'text' }, ...(file.stamp === null ? {} : { stamp: file.stamp }) };
    }
    if (file.reason === 'notFound') return { text: '', format: null, outcome: { found: 'nothing' } };
    const reason = readReasonText(deps.translate, file);
    problems?.files.push({ path: filePath, reason });
    return { text: '', format: null, outcome: { found: 'unreadable', reason } };
  }

  /**
   * One stored entry back to its tabs (two when typed text comes back beside
   * its file). A draft that cannot be read is left on disk as it is (larger
   * than the editor holds, among others) and the tab moves to a fresh id, so
   * nothing ever writes over it; a file tab then comes back as its file is.
   * A tab that is not `shown` reads its text after the first frame: its
   * draft, or a clean file tab its file.
   */
  async function restoreTab(entry: TabMeta, shown: boolean, problems: RestoreProblems): Promise<DocumentTab[]> {
    const filePath = typeof entry.filePath === 'string' ? entry.filePath : null;
    const marks = {
      hasFile: filePath !== null,
      hasDraft: entry.hasDraft === true,
      isDirty: entry.isDirty === true,
      unreadable: entry.unreadable === true
    };
    const cursor = { line: positive(entry.cursorLine), col: positive(entry.cursorCol) };
    const scrollTop = typeof entry.scrollTop === 'number' && Number.isFinite(entry.scrollTop) ? entry.scrollTop : 0;
    const storedFormat = { lineEnding: isLineEnding(entry.lineEnding) ? entry.lineEnding : 'LF', bom: entry.bom === true } as const;
    if (filePath !== null && readsFileLater(marks, shown)) {
      const displayName = typeof entry.displayName === 'string' ? entry.displayName : '';
      return [withSource({ id: entry.id, filePath, displayName, content: '', cursor, scrollTop, ...storedFormat }, { kind: 'unread' })];
    }
    let id = entry.id;
    let draftText = '';
    let draft: DraftOutcome | null = null;
    if (marks.hasDraft) {
      // The shown tab's draft is read now unless it is large; another tab's only once the first frame is drawn.
      const read = await store.readDraftResult(entry.id, shown ? MAX_DRAFT_AT_START : 0);
      if ('text' in read) {
        draft = { found: 'text' };
        draftText = read.text;
        store.readDraft(entry.id, read.text, read.journal);
      } else if ('later' in read) {
        draft = { found: 'later', size: read.size };
      } else {
        draft = { found: 'nothing' };
        if (!read.missing) {
          problems.unreadableDrafts.add(entry.id);
          id = makeTabId();
          await tellUnreadableDraft(entry.id, read);
        }
      }
    }
    const file = filePath !== null && readsFile(marks, draft) ? await fileText(filePath, problems) : null;
    const { source, beside } = restoredSource(entry.id, marks, draft, file?.outcome ?? null);
    const fromDraft = draft !== null && draft.found !== 'nothing' && beside === undefined;
    const format = file?.format ?? storedFormat;
    const tab = withSource(
      {
        id: beside ? makeTabId() : id,
        filePath,
        displayName: typeof entry.displayName === 'string' ? entry.displayName : '',
        content: fromDraft ? draftText : (file?.text ?? ''),
        // The file's own tab starts at its top when the typed text went beside it.
        cursor: beside ? { line: 1, col: 1 } : cursor,
        scrollTop: beside ? 0 : scrollTop,
        lineEnding: filePath === null ? 'LF' : format.lineEnding,
        bom: filePath === null ? false : format.bom
      },
      source
    );
    if (file?.stamp !== undefined && filePath !== null && tab.content === file.text)
      store.readFile(tab.id, file.text, { path: filePath, stamp: file.stamp });
    if (!beside || filePath === null) return [tab];
    const typed = withSource({ id, filePath: null, displayName: '', content: draftText, cursor, scrollTop, lineEnding: 'LF', bom: false }, beside);
    problems.typedBeside.push({ path: filePath, tab: typed });
    return [tab, typed];
  }

  // Every draft left on disk unread is named, each once, in one notice.
  const unreadDrafts = new Map<string, string>();

  /** Where a draft that is kept on disk unread lies, and why it was not read. */
  async function tellUnreadableDraft(id: string, read: ReadFailure): Promise<void> {
    const path = await ctx.draftPath(id);
    if (unreadDrafts.has(path)) return;
    const error =
      read.reason === 'tooLarge'
        ? deps.translate('drafts.tooLarge', { size: formatSize(read.size), limit: formatSize(read.limit) })
        : readReasonText(deps.translate, read);
    unreadDrafts.set(path, deps.translate('drafts.unreadable', { path, error }));
    ctx.showNotice('drafts.unreadable', { path, error }, [...unreadDrafts.values()].join('\n'));
  }

  // Every file of a restored tab that could not be read is named, each once, in
  // one notice: those read at restore and those read after the first frame.
  const unreadFiles = new Map<string, string>();

  function tellUnreadableFiles(files: Unreadable[]): void {
    for (const f of files) unreadFiles.set(f.path, `${displayPath(f.path)}: ${f.reason}`);
    if (files.length === 0) return;
    const params = { files: [...unreadFiles.values()].join('\n') };
    // A list that grows after the first frame takes the place of the one told before.
    ctx.showNotice('files.unreadableAtRestore', params, deps.translate('files.unreadableAtRestore', params));
  }

  /** Tells once, at restore, what could not be brought back as it was stored. */
  function tellRestoreProblems(session: Session | null, problems: RestoreProblems): void {
    const damaged = session?.damaged;
    if (damaged) {
      if (typeof damaged.copy === 'string' && damaged.copy !== '') ctx.showNotice('session.damaged', { path: damaged.copy });
      else ctx.showNotice('session.damagedNoCopy', { error: String(damaged.error ?? '') });
    }
    tellUnreadableFiles(problems.files);
    if (problems.typedBeside.length > 0) {
      const files = problems.typedBeside.map((t) => `${displayPath(t.path)} → ${t.tab.displayName}`).join('\n');
      ctx.showNotice('files.typedBeside', { files });
    }
  }

  /**
   * Deletes the drafts no restored tab needs. A draft that belongs to no tab
   * at all and holds text (a damaged session, tabs past the session's cut)
   * comes back as an untitled dirty tab instead; unreadable drafts stay.
   */
  async function cleanupOrphanDrafts(tabs: DocumentTab[], unreadableDrafts: Set<string>): Promise<DocumentTab[]> {
    const ids = await store.listDraftIds();
    const keep = new Set<string>();
    const known = new Set<string>();
    for (const t of tabs) {
      known.add(t.id);
      if (keepsDraft(t.source, t.filePath !== null)) keep.add(t.id);
      // A tab still to read its text from a draft under another id.
      if (t.source.kind === 'loading') {
        keep.add(t.source.draft);
        known.add(t.source.draft);
      }
    }
    const reopened: DocumentTab[] = [];
    for (const id of ids) {
      if (keep.has(id)) continue;
      if (known.has(id)) {
        if (!unreadableDrafts.has(id)) void store.deleteDraft(id);
        continue;
      }
      if (unreadableDrafts.has(id)) continue;
      const read = await store.readDraftResult(id, MAX_DRAFT_AT_START);
      if (!('text' in read) && !('later' in read)) {
        if (!read.missing) await tellUnreadableDraft(id, read);
        continue;
      }
      if ('text' in read && read.text === '') {
        void store.deleteDraft(id);
        continue;
      }
      if ('text' in read) store.readDraft(id, read.text, read.journal);
      const dirty: TextSource = { kind: 'ready', dirty: true };
      reopened.push(
        withSource(
          {
            id,
            filePath: null,
            displayName: nextUntitledName([...tabs, ...reopened], ctx.untitledName()),
            content: 'text' in read ? read.text : '',
            cursor: { line: 1, col: 1 },
            scrollTop: 0
          },
          'later' in read ? { kind: 'loading', draft: id, size: read.size, then: dirty } : dirty
        )
      );
      known.add(id);
    }
    return reopened;
  }

  /** Reads of drafts and files under way, by the id of the tab they fill. */
  const loads = new Map<string, Promise<void>>();

  function whenTextIn(id: string): Promise<void> {
    const tab = ctx.find(id);
    if (!tab || textIn(tab.source)) return Promise.resolve();
    let load = loads.get(id);
    if (!load) {
      load = loadText(id).finally(() => loads.delete(id));
      loads.set(id, load);
    }
    return load;
  }

  /**
   * Reads a large draft, or a file left for after the first frame, into its
   * tab, then shows it with the caret and scroll the tab was stored with. A
   * draft that cannot be read is handled as at restore: left on disk, and a
   * file tab comes back as its file is.
   */
  async function loadText(id: string): Promise<void> {
    const tab = ctx.find(id);
    if (!tab || textIn(tab.source)) return;
    const unread = tab.source.kind === 'unread';
    const source = tab.source.kind === 'loading' ? tab.source.draft : null;
    let effects: TextEffect[];
    if (source === null) {
      effects = [{ do: 'readFile' }];
    } else {
      let read: DraftRead;
      try {
        read = await store.readDraftResult(source);
      } catch (err) {
        read = { error: String(err), reason: 'unreadable', size: 0, limit: 0, missing: false };
      }
      if ('text' in read) await deps.prepareLanguage?.(tab.filePath, read.text.length);
      if (!ctx.find(tab.id)) return;
      if ('text' in read) {
        store.readDraft(source, read.text, read.journal);
        ctx.replaceText(tab, read.text);
        effects = step(tab, { type: 'draftRead' });
      } else {
        const kept = !('later' in read) && !read.missing;
        if (kept) await tellUnreadableDraft(source, read as ReadFailure);
        effects = step(tab, { type: 'draftLost', kept, hasFile: tab.filePath !== null });
      }
    }
    for (const effect of effects) {
      if (effect.do === 'setDraftAside') {
        ctx.renameTab(tab.id, makeTabId());
      } else if (effect.do === 'readFile' && tab.filePath !== null) {
        const problems: Unreadable[] = [];
        const file = await fileText(tab.filePath, unread ? { unreadableDrafts: new Set(), files: problems, typedBeside: [] } : null);
        await deps.prepareLanguage?.(tab.filePath, file.text.length);
        if (!ctx.find(tab.id)) return;
        ctx.replaceText(tab, file.text);
        if (file.stamp !== undefined) store.readFile(tab.id, file.text, { path: tab.filePath, stamp: file.stamp });
        if (file.format) {
          tab.lineEnding = file.format.lineEnding;
          tab.bom = file.format.bom;
        }
        tellUnreadableFiles(problems);
        effects.push(...step(tab, { type: 'fileRead', outcome: file.outcome }));
      } else if (effect.do === 'show' && state.activeTabId === tab.id) {
        ctx.loadTabIntoEditor(tab);
        // A key typed from now on is meant for the text now shown: the editor
        // takes the focus in this task, not a frame later, so none falls between.
        frame.editorView?.focus();
      }
    }
    // A tab that took its text from another id's draft has none of its own yet.
    if (source !== null && tab.id !== source && writesDraft(tab.source, tab.filePath !== null)) void ctx.storeDraft(tab.id);
    scheduleSessionSave();
  }

  /** The shown tab's text first, then the others in tab order, one at a time. */
  async function loadLaterTexts(): Promise<void> {
    const first = state.activeTabId;
    const ids = state.tabs
      .filter((t) => !textIn(t.source))
      .map((t) => t.id)
      .sort((a, b) => Number(b === first) - Number(a === first));
    for (const id of ids) await whenTextIn(id);
  }

  async function restoreSession(): Promise<void> {
    let changed = false;
    try {
      const session = await store.loadSession();
      const entries = (session?.tabs ?? []).filter((e): e is TabMeta => !!e && typeof e === 'object');
      undrafted = listUndrafted(entries);
      const activeEntry = entries.find((e) => e.id === session?.activeTabId) ?? entries[0];
      const tabs: DocumentTab[] = [];
      const seen = new Set<string>();
      const problems: RestoreProblems = { unreadableDrafts: new Set(), files: [], typedBeside: [] };
      let activeId: string | null = null;
      for (const entry of entries) {
        const restored = await restoreTab(entry, entry === activeEntry, problems);
        for (const tab of restored) {
          if (tab.id !== entry.id) changed = true;
          // Ids the draft rule refuses, or repeats, would break drafts and the keyed tab list.
          if (!isValidDraftId(tab.id) || seen.has(tab.id)) {
            const fresh = makeTabId();
            // A tab still to read its draft keeps reading it under the old id.
            if (writesDraft(tab.source, tab.filePath !== null)) void store.writeDraft(fresh, tab.content);
            tab.id = fresh;
            changed = true;
          }
          seen.add(tab.id);
          tabs.push(tab);
        }
        if (activeId === null && entry.id === session?.activeTabId) activeId = restored[0].id;
        // Once its length is known (a long text needs no parser), the shown
        // tab's language loads while the other tabs are read.
        if (entry === activeEntry) void deps.prepareLanguage?.(restored[0].filePath, restored[0].content.length);
      }
      for (const { tab } of problems.typedBeside) tab.displayName = nextUntitledName(tabs, ctx.untitledName());
      tellRestoreProblems(session, problems);
      const reopened = await cleanupOrphanDrafts(tabs, problems.unreadableDrafts);
      if (reopened.length > 0) changed = true;
      tabs.push(...reopened);
      if (tabs.length === 0) tabs.push(makeUntitledTab([], ctx.untitledName()));
      const shown = tabs.find((t) => t.id === activeId) ?? tabs[0];
      await deps.prepareLanguage?.(shown.filePath, shown.content.length);
      state.tabs = tabs;
      state.activeTabId = activeId ?? tabs[0].id;
      const active = ctx.activeTab();
      if (active) ctx.loadTabIntoEditor(active);
    } finally {
      if (state.tabs.length === 0) {
        const fresh = makeUntitledTab([], ctx.untitledName());
        state.tabs = [fresh];
        state.activeTabId = fresh.id;
        // The editor takes typing once it shows a tab.
        try {
          ctx.loadTabIntoEditor(fresh);
        } catch {
          // the failure that ended the restore is the one passed on
        }
      }
      frame.restoring = false;
    }
    if (changed) scheduleSessionSave();
    // Large drafts and the other tabs' files are read once the window has shown its first frame.
    if (state.tabs.some((t) => !textIn(t.source))) {
      (deps.nextFrame ?? requestAnimationFrame)(() => setTimeout(() => void loadLaterTexts(), 0));
    }
  }

  async function flushOpenDocuments(): Promise<string[]> {
    ctx.snapshotActiveTab();
    const tabs = state.tabs.filter((t) => writesDraft(t.source, t.filePath !== null));
    const stored = await Promise.all(tabs.map((t) => ctx.storeDraft(t.id)));
    await storeSession(buildSession());
    // A draft that failed may have moved its tab to a fresh id; look the tabs up as they are now.
    return tabs.filter((t, i) => !stored[i] && isDirty(t.source)).map((t) => t.id);
  }

  const dropsDraftOf = (id: string) => undrafted.has(id);
  return { scheduleSessionSave, saveSessionNow, dropsDraftOf, buildSession, restoreSession, flushOpenDocuments, whenTextIn };
}
