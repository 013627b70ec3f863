// The page's side of persistence: delayed session writes, the restore at
// start, the draft clean-up and the flush when the window closes.
import type { DocumentContext } from './documents';
import {
  SESSION_VERSION,
  isValidDraftId,
  makeTabId,
  makeUntitledTab,
  nextUntitledName,
  type DocumentTab,
  type Session,
  type TabMeta
} from './documents-model';

export const SESSION_DELAY_MS = 500;

export interface SessionKeeper {
  scheduleSessionSave(): void;
  saveSessionNow(): Promise<void>;
  buildSession(): Session;
  restoreSession(): Promise<void>;
  flushOpenDocuments(): Promise<void>;
}

const needsDraft = (tab: Pick<DocumentTab, 'isDirty' | 'filePath'>) => tab.isDirty || !tab.filePath;

function positive(n: unknown): number {
  return typeof n === 'number' && Number.isFinite(n) && n >= 1 ? Math.trunc(n) : 1;
}

export function createSessionKeeper(ctx: DocumentContext): SessionKeeper {
  const { deps, store } = ctx;
  const { state, frame } = deps;
  let timer: ReturnType<typeof setTimeout> | null = null;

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
          scrollTop: t.scrollTop
        })
      )
    };
  }

  async function saveSessionNow(): Promise<void> {
    const tab = ctx.activeTab();
    const view = frame.editorView;
    if (tab && view) {
      tab.cursor = view.getCursor();
      tab.scrollTop = view.getScrollTop();
    }
    await store.saveSession(buildSession());
  }

  function scheduleSessionSave(): void {
    if (frame.restoring) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void saveSessionNow();
    }, SESSION_DELAY_MS);
  }

  async function readFile(path: string): Promise<string | null> {
    try {
      const text = await deps.invoke<unknown>('read_file', { path });
      return typeof text === 'string' ? text : null;
    } catch {
      return null;
    }
  }

  /**
   * One stored entry back to a tab. A draft that cannot be read falls back to
   * the file, clean, so a plain Save can never write an empty text over it.
   */
  async function restoreTab(entry: TabMeta, unreadableDrafts: Set<string>): Promise<DocumentTab> {
    const filePath = typeof entry.filePath === 'string' ? entry.filePath : null;
    let content = '';
    let isDirty = false;
    let missing = false;
    let draft: string | null = null;
    if (entry.hasDraft) {
      draft = await store.tryReadDraft(entry.id);
      if (draft === null) unreadableDrafts.add(entry.id);
    }
    if (draft !== null) {
      content = draft;
      isDirty = entry.isDirty === true;
    } else if (filePath) {
      const text = await readFile(filePath);
      if (text === null) missing = true;
      else content = text;
    }
    return {
      id: entry.id,
      filePath,
      displayName: typeof entry.displayName === 'string' ? entry.displayName : '',
      content,
      isDirty,
      cursor: { line: positive(entry.cursorLine), col: positive(entry.cursorCol) },
      scrollTop: typeof entry.scrollTop === 'number' && Number.isFinite(entry.scrollTop) ? entry.scrollTop : 0,
      missing
    };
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
      const text = await store.tryReadDraft(id);
      if (text === null) continue;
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
      const tabs: DocumentTab[] = [];
      const seen = new Set<string>();
      const unreadableDrafts = new Set<string>();
      let activeId: string | null = null;
      for (const entry of entries) {
        const tab = await restoreTab(entry, unreadableDrafts);
        // Ids the draft rule refuses, or repeats, would break drafts and the keyed tab list.
        if (!isValidDraftId(tab.id) || seen.has(tab.id)) {
          tab.id = makeTabId();
          changed = true;
          if (needsDraft(tab)) void store.writeDraft(tab.id, tab.content);
        }
        seen.add(tab.id);
        if (activeId === null && entry.id === session?.activeTabId) activeId = tab.id;
        tabs.push(tab);
      }
      const reopened = await cleanupOrphanDrafts(tabs, unreadableDrafts);
      if (reopened.length > 0) changed = true;
      tabs.push(...reopened);
      if (tabs.length === 0) tabs.push(makeUntitledTab([], ctx.untitledName()));
      await deps.prepareLanguage?.((tabs.find((t) => t.id === activeId) ?? tabs[0]).filePath);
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

  async function flushOpenDocuments(): Promise<void> {
    ctx.snapshotActiveTab();
    await Promise.all(state.tabs.filter(needsDraft).map(async (t) => store.writeDraft(t.id, await ctx.textOf(t))));
    await store.saveSession(buildSession());
  }

  return { scheduleSessionSave, saveSessionNow, buildSession, restoreSession, flushOpenDocuments };
}
