// The page's side of persistence: delayed session writes, the restore at
// start, the draft clean-up and the flush when the window closes.
import { displayPath, type DocumentTab } from '$lib/tabs/model';
import type { DocumentContext } from './document-context';
import { Debouncer } from './debouncer';
import { readFileResult, SESSION_VERSION, type Session, type TabMeta } from './document-store';
import { fromFileText, isLineEnding } from './file-format';
import { readReasonText, type ReadFailure } from './read-failures';
import { formatSize } from './size-text';
import { isValidDraftId, makeTabId, makeUntitledTab, nextUntitledName } from './tab-ids';

export const SESSION_DELAY_MS = 500;
/** The session is written at the latest this long after the first change not yet stored. */
export const SESSION_MAX_WAIT_MS = 1000;

export interface SessionKeeper {
  scheduleSessionSave(): void;
  /** True once the session is on disk. */
  saveSessionNow(): Promise<boolean>;
  buildSession(): Session;
  restoreSession(): Promise<void>;
  /** Ids of the dirty tabs whose draft could not be written: their text would be lost by closing. */
  flushOpenDocuments(): Promise<string[]>;
}

export const needsDraft = (tab: Pick<DocumentTab, 'isDirty' | 'filePath'>) => tab.isDirty || !tab.filePath;

function positive(n: unknown): number {
  return typeof n === 'number' && Number.isFinite(n) && n >= 1 ? Math.trunc(n) : 1;
}

export function createSessionKeeper(ctx: DocumentContext): SessionKeeper {
  const { deps, store } = ctx;
  const { state, frame } = deps;
  const timer = new Debouncer(SESSION_DELAY_MS, SESSION_MAX_WAIT_MS);

  function buildSession(): Session {
    return {
      version: SESSION_VERSION,
      activeTabId: state.activeTabId,
      tabs: state.tabs.map(
        (t): TabMeta => ({
          id: t.id,
          filePath: t.filePath,
          displayName: t.displayName,
          isDirty: t.isDirty,
          hasDraft: needsDraft(t),
          cursorLine: t.cursor.line,
          cursorCol: t.cursor.col,
          scrollTop: t.scrollTop,
          lineEnding: t.lineEnding ?? 'LF',
          bom: t.bom ?? false,
          ...(t.unreadable && t.filePath ? { unreadable: true } : {})
        })
      )
    };
  }

  async function saveSessionNow(): Promise<boolean> {
    const tab = ctx.activeTab();
    const view = frame.editorView;
    if (tab && view) {
      tab.cursor = view.getCursor();
      tab.scrollTop = view.getScrollTop();
    }
    return store.saveSession(buildSession());
  }

  function scheduleSessionSave(): void {
    if (frame.restoring) return;
    timer.schedule('session', () => void saveSessionNow());
  }

  /** A file restored empty because it is there but could not be read, and why, for the notice. */
  type Unreadable = { path: string; reason: string };

  /**
   * One stored entry back to a tab. A draft that cannot be read falls back to
   * the file, clean, so a plain Save can never write an empty text over it;
   * an untitled tab whose draft is gone comes back as the entry says (dirty
   * when it was). A draft that exists but cannot be read (too large among
   * others) is left on disk as it is and the tab moves to a fresh id, so
   * nothing ever writes over it. A file that is there but cannot be read
   * marks its tab unreadable, which Save never writes over; one that is not
   * there marks it missing.
   */
  async function restoreTab(entry: TabMeta, unreadableDrafts: Set<string>, unreadableFiles: Unreadable[]): Promise<DocumentTab> {
    const filePath = typeof entry.filePath === 'string' ? entry.filePath : null;
    let id = entry.id;
    let content = '';
    let isDirty = false;
    let missing = false;
    let unreadable: string | null = null;
    let lineEnding = isLineEnding(entry.lineEnding) ? entry.lineEnding : 'LF';
    let bom = entry.bom === true;
    let draft: string | null = null;
    if (entry.hasDraft) {
      const read = await store.readDraftResult(entry.id);
      if ('text' in read) {
        draft = read.text;
      } else if (!read.missing) {
        unreadableDrafts.add(entry.id);
        id = makeTabId();
        await tellUnreadableDraft(entry.id, read);
      }
    }
    if (draft !== null) {
      content = draft;
      isDirty = entry.isDirty === true;
      // Typed into a tab whose file could not be read: the file may still be unreadable.
      if (filePath && entry.unreadable === true) {
        const file = await readFileResult(deps.invoke, filePath);
        if (!('text' in file) && file.reason !== 'notFound') {
          unreadable = readReasonText(deps.translate, file);
          missing = true;
        }
      }
    } else if (filePath) {
      const file = await readFileResult(deps.invoke, filePath);
      if ('text' in file) {
        ({ text: content, lineEnding, bom } = fromFileText(file.text));
      } else {
        missing = true;
        if (file.reason !== 'notFound') {
          unreadable = readReasonText(deps.translate, file);
          unreadableFiles.push({ path: filePath, reason: unreadable });
        }
      }
    } else if (entry.hasDraft) {
      isDirty = entry.isDirty === true;
    }
    return {
      id,
      filePath,
      displayName: typeof entry.displayName === 'string' ? entry.displayName : '',
      content,
      isDirty,
      cursor: { line: positive(entry.cursorLine), col: positive(entry.cursorCol) },
      scrollTop: typeof entry.scrollTop === 'number' && Number.isFinite(entry.scrollTop) ? entry.scrollTop : 0,
      missing,
      ...(unreadable !== null ? { unreadable } : {}),
      lineEnding: filePath ? lineEnding : 'LF',
      bom: filePath ? bom : false
    };
  }

  /** Where a draft that is kept on disk unread lies, and why it was not read. */
  async function tellUnreadableDraft(id: string, read: ReadFailure): Promise<void> {
    const path = await ctx.draftPath(id);
    const error =
      read.reason === 'tooLarge'
        ? deps.translate('drafts.tooLarge', { size: formatSize(read.size), limit: formatSize(read.limit) })
        : readReasonText(deps.translate, read);
    ctx.showNotice('drafts.unreadable', { path, error });
  }

  /** Tells once, at restore, what could not be brought back as it was stored. */
  function tellRestoreProblems(session: Session | null, unreadableFiles: Unreadable[]): void {
    const damaged = session?.damaged;
    if (damaged) {
      if (typeof damaged.copy === 'string' && damaged.copy !== '') ctx.showNotice('session.damaged', { path: damaged.copy });
      else ctx.showNotice('session.damagedNoCopy', { error: String(damaged.error ?? '') });
    }
    if (unreadableFiles.length > 0) {
      const files = unreadableFiles.map((f) => `${displayPath(f.path)}: ${f.reason}`).join('\n');
      ctx.showNotice('files.unreadableAtRestore', { files });
    }
  }

  /**
   * Deletes the drafts no restored tab needs. A draft that belongs to no tab
   * at all and holds text (a damaged session, tabs past the session's cut)
   * comes back as an untitled dirty tab instead; unreadable drafts stay.
   */
  async function cleanupOrphanDrafts(tabs: DocumentTab[], unreadableDrafts: Set<string>): Promise<DocumentTab[]> {
    const ids = await store.listDraftIds();
    const keep = new Set(tabs.filter(needsDraft).map((t) => t.id));
    const known = new Set(tabs.map((t) => t.id));
    const reopened: DocumentTab[] = [];
    for (const id of ids) {
      if (keep.has(id)) continue;
      if (known.has(id)) {
        if (!unreadableDrafts.has(id)) void store.deleteDraft(id);
        continue;
      }
      const read = await store.readDraftResult(id);
      if (!('text' in read)) {
        if (!read.missing) await tellUnreadableDraft(id, read);
        continue;
      }
      const text = read.text;
      if (text === '') {
        void store.deleteDraft(id);
        continue;
      }
      reopened.push({
        id,
        filePath: null,
        displayName: nextUntitledName([...tabs, ...reopened], ctx.untitledName()),
        content: text,
        isDirty: true,
        cursor: { line: 1, col: 1 },
        scrollTop: 0,
        missing: false
      });
      known.add(id);
    }
    return reopened;
  }

  async function restoreSession(): Promise<void> {
    let changed = false;
    try {
      const session = await store.loadSession();
      const entries = (session?.tabs ?? []).filter((e): e is TabMeta => !!e && typeof e === 'object');
      const activeEntry = entries.find((e) => e.id === session?.activeTabId) ?? entries[0];
      const tabs: DocumentTab[] = [];
      const seen = new Set<string>();
      const unreadableDrafts = new Set<string>();
      const unreadableFiles: Unreadable[] = [];
      let activeId: string | null = null;
      for (const entry of entries) {
        const tab = await restoreTab(entry, unreadableDrafts, unreadableFiles);
        if (tab.id !== entry.id) changed = true;
        // Ids the draft rule refuses, or repeats, would break drafts and the keyed tab list.
        if (!isValidDraftId(tab.id) || seen.has(tab.id)) {
          tab.id = makeTabId();
          changed = true;
          if (needsDraft(tab)) void store.writeDraft(tab.id, tab.content);
        }
        seen.add(tab.id);
        if (activeId === null && entry.id === session?.activeTabId) activeId = tab.id;
        // Once its length is known (a long text needs no parser), the shown
        // tab's language loads while the other tabs are read.
        if (entry === activeEntry) void deps.prepareLanguage?.(tab.filePath, tab.content.length);
        tabs.push(tab);
      }
      tellRestoreProblems(session, unreadableFiles);
      const reopened = await cleanupOrphanDrafts(tabs, unreadableDrafts);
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
      }
      frame.restoring = false;
    }
    if (changed) scheduleSessionSave();
  }

  async function flushOpenDocuments(): Promise<string[]> {
    ctx.snapshotActiveTab();
    const tabs = state.tabs.filter(needsDraft);
    const stored = await Promise.all(tabs.map((t) => ctx.storeDraft(t.id)));
    await store.saveSession(buildSession());
    // A draft that failed may have moved its tab to a fresh id; look the tabs up as they are now.
    return tabs.filter((t, i) => !stored[i] && t.isDirty).map((t) => t.id);
  }

  return { scheduleSessionSave, saveSessionNow, buildSession, restoreSession, flushOpenDocuments };
}
