// The page's side of persistence: delayed session writes, the restore at
// start, the draft clean-up and the flush when the window closes.
import { displayPath, type DocumentTab } from '$lib/tabs/model';
import type { DocumentContext } from './document-context';
import { Debouncer } from './debouncer';
import { readFileResult, SESSION_VERSION, type DraftRead, type Session, type TabMeta } from './document-store';
import { fromFileText, isLineEnding } from './file-format';
import { readReasonText, type ReadFailure } from './read-failures';
import { formatSize } from './size-text';
import { isValidDraftId, makeTabId, makeUntitledTab, nextUntitledName } from './tab-ids';
import { DRAFT_AT_START_MOST } from '$lib/sizes';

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
  /** True while the tab's draft, too large to read before the first frame, has not been read. */
  draftLoading(id: string): boolean;
  /** Settles once the tab's draft is read (at once when none waits); reads it now when it was not yet. */
  whenDraftLoaded(id: string): Promise<void>;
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

  /** What the restore tells once it is done. */
  interface RestoreProblems {
    /** Ids of drafts that are there but could not be read: left on disk as they are. */
    unreadableDrafts: Set<string>;
    files: Unreadable[];
    /** Text typed into the empty tab of an unreadable file that is readable again, now beside it. */
    typedBeside: Array<{ path: string; tab: DocumentTab }>;
  }

  /**
   * Tabs whose draft is larger than the start reads before the first frame,
   * by tab id: the draft they take their text from. Such a tab shows empty
   * until its draft is read; nothing writes its draft meanwhile.
   */
  const later = new Map<string, { source: string; done: Promise<void> | null }>();

  /** A file tab's text as the file holds it now, or why there is none. */
  async function fileText(filePath: string, problems: RestoreProblems | null) {
    const file = await readFileResult(deps.invoke, filePath);
    if ('text' in file) return { ...fromFileText(file.text), missing: false, unreadable: null };
    const unreadable = file.reason === 'notFound' ? null : readReasonText(deps.translate, file);
    if (unreadable !== null) problems?.files.push({ path: filePath, reason: unreadable });
    return { text: '', lineEnding: null, bom: null, missing: true, unreadable };
  }

  /**
   * One stored entry back to its tabs (two when typed text is set apart from
   * its file). A draft that cannot be read falls back to the file, clean, so
   * a plain Save can never write an empty text over it; an untitled tab whose
   * draft is gone comes back as the entry says (dirty when it was). A draft
   * that exists but cannot be read (larger than the editor holds among
   * others) is left on disk as it is and the tab moves to a fresh id, so
   * nothing ever writes over it. A file that is there but cannot be read
   * marks its tab unreadable, which Save never writes over; one that is not
   * there marks it missing. Text typed into the empty tab of such a file was
   * never an edit of it: once the file can be read again, the file comes
   * back in its tab and the typed text beside it as an untitled tab.
   */
  async function restoreTab(entry: TabMeta, problems: RestoreProblems): Promise<DocumentTab[]> {
    const filePath = typeof entry.filePath === 'string' ? entry.filePath : null;
    let id = entry.id;
    let content = '';
    let isDirty = false;
    let missing = false;
    let unreadable: string | null = null;
    let lineEnding = isLineEnding(entry.lineEnding) ? entry.lineEnding : 'LF';
    let bom = entry.bom === true;
    let draft: string | null = null;
    let deferred = false;
    const cursor = { line: positive(entry.cursorLine), col: positive(entry.cursorCol) };
    const scrollTop = typeof entry.scrollTop === 'number' && Number.isFinite(entry.scrollTop) ? entry.scrollTop : 0;
    if (entry.hasDraft) {
      const read = await store.readDraftResult(entry.id, DRAFT_AT_START_MOST);
      if ('text' in read) {
        draft = read.text;
      } else if ('later' in read) {
        deferred = true;
      } else if (!read.missing) {
        problems.unreadableDrafts.add(entry.id);
        id = makeTabId();
        await tellUnreadableDraft(entry.id, read);
      }
    }
    if (draft !== null || deferred) {
      content = draft ?? '';
      isDirty = entry.isDirty === true;
      if (filePath && entry.unreadable === true) {
        const file = await fileText(filePath, problems);
        if (!file.missing) {
          const typed: DocumentTab = { id, filePath: null, displayName: '', content, isDirty: true, cursor, scrollTop, missing: false };
          if (deferred) later.set(id, { source: entry.id, done: null });
          problems.typedBeside.push({ path: filePath, tab: typed });
          const fileTab: DocumentTab = {
            id: makeTabId(),
            filePath,
            displayName: '',
            content: file.text,
            isDirty: false,
            cursor: { line: 1, col: 1 },
            scrollTop: 0,
            missing: false,
            lineEnding: file.lineEnding ?? 'LF',
            bom: file.bom ?? false
          };
          return [fileTab, typed];
        }
        if (file.unreadable !== null) {
          unreadable = file.unreadable;
          missing = true;
        }
      }
    } else if (filePath) {
      const file = await fileText(filePath, problems);
      content = file.text;
      missing = file.missing;
      unreadable = file.unreadable;
      if (file.lineEnding !== null) lineEnding = file.lineEnding;
      if (file.bom !== null) bom = file.bom;
    } else if (entry.hasDraft) {
      isDirty = entry.isDirty === true;
    }
    if (deferred) later.set(id, { source: entry.id, done: null });
    return [
      {
        id,
        filePath,
        displayName: typeof entry.displayName === 'string' ? entry.displayName : '',
        content,
        isDirty,
        cursor,
        scrollTop,
        missing,
        ...(unreadable !== null ? { unreadable } : {}),
        lineEnding: filePath ? lineEnding : 'LF',
        bom: filePath ? bom : false
      }
    ];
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

  /** Tells once, at restore, what could not be brought back as it was stored. */
  function tellRestoreProblems(session: Session | null, problems: RestoreProblems): void {
    const damaged = session?.damaged;
    if (damaged) {
      if (typeof damaged.copy === 'string' && damaged.copy !== '') ctx.showNotice('session.damaged', { path: damaged.copy });
      else ctx.showNotice('session.damagedNoCopy', { error: String(damaged.error ?? '') });
    }
    if (problems.files.length > 0) {
      const files = problems.files.map((f) => `${displayPath(f.path)}: ${f.reason}`).join('\n');
      ctx.showNotice('files.unreadableAtRestore', { files });
    }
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
    const keep = new Set(tabs.filter(needsDraft).map((t) => t.id));
    const known = new Set(tabs.map((t) => t.id));
    const reopened: DocumentTab[] = [];
    for (const id of ids) {
      if (keep.has(id)) continue;
      if (known.has(id)) {
        if (!unreadableDrafts.has(id)) void store.deleteDraft(id);
        continue;
      }
      if (unreadableDrafts.has(id)) continue;
      const read = await store.readDraftResult(id, DRAFT_AT_START_MOST);
      const deferred = 'later' in read;
      if (!deferred && !('text' in read)) {
        if (!read.missing) await tellUnreadableDraft(id, read);
        continue;
      }
      const text = 'text' in read ? read.text : '';
      if (!deferred && text === '') {
        void store.deleteDraft(id);
        continue;
      }
      if (deferred) later.set(id, { source: id, done: null });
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

  function draftLoading(id: string): boolean {
    return later.has(id);
  }

  function whenDraftLoaded(id: string): Promise<void> {
    const waiting = later.get(id);
    if (!waiting) return Promise.resolve();
    waiting.done ??= loadLaterDraft(id, waiting.source);
    return waiting.done;
  }

  /**
   * Reads a large draft into its tab. Text typed into the tab while it showed
   * empty was never an edit of the draft: it goes beside it as an untitled
   * tab. A draft that cannot be read is handled as at restore.
   */
  async function loadLaterDraft(id: string, source: string): Promise<void> {
    let read: DraftRead;
    try {
      read = await store.readDraftResult(source);
    } catch (err) {
      read = { error: String(err), reason: 'unreadable', size: 0, limit: 0, missing: false };
    }
    const tab = ctx.find(id);
    if (!tab) {
      later.delete(id);
      return;
    }
    let text = '';
    let moved = false;
    if ('text' in read) {
      text = read.text;
    } else if (!('later' in read)) {
      if (!read.missing) {
        moved = true;
        await tellUnreadableDraft(source, read);
      }
      if (tab.filePath) {
        const file = await fileText(tab.filePath, null);
        text = file.text;
        tab.isDirty = false;
        tab.missing = file.missing;
        if (file.unreadable !== null) tab.unreadable = file.unreadable;
        if (file.lineEnding !== null) tab.lineEnding = file.lineEnding;
        if (file.bom !== null) tab.bom = file.bom;
      }
    }
    await deps.prepareLanguage?.(tab.filePath, text.length);
    later.delete(id);
    const now = ctx.find(id);
    if (!now) return;
    const typed = ctx.contentOf(now);
    ctx.replaceText(now, text);
    if (moved) ctx.renameTab(id, makeTabId());
    if (typed !== '') {
      const beside: DocumentTab = {
        ...makeUntitledTab(state.tabs, ctx.untitledName()),
        content: typed,
        isDirty: true
      };
      state.tabs.splice(state.tabs.findIndex((t) => t.id === now.id) + 1, 0, beside);
      void ctx.storeDraft(beside.id);
    }
    // A tab that took its text from another id's draft has none of its own yet.
    if (now.id !== source && needsDraft(now)) void ctx.storeDraft(now.id);
    if (state.activeTabId === now.id) ctx.loadTabIntoEditor(now);
    scheduleSessionSave();
  }

  /** The shown tab's draft first, then the others in tab order, one at a time. */
  async function loadLaterDrafts(): Promise<void> {
    const first = state.activeTabId;
    const ids = [...later.keys()].sort((a, b) => Number(b === first) - Number(a === first));
    for (const id of ids) await whenDraftLoaded(id);
  }

  async function restoreSession(): Promise<void> {
    let changed = false;
    try {
      const session = await store.loadSession();
      const entries = (session?.tabs ?? []).filter((e): e is TabMeta => !!e && typeof e === 'object');
      const activeEntry = entries.find((e) => e.id === session?.activeTabId) ?? entries[0];
      const tabs: DocumentTab[] = [];
      const seen = new Set<string>();
      const problems: RestoreProblems = { unreadableDrafts: new Set(), files: [], typedBeside: [] };
      let activeId: string | null = null;
      for (const entry of entries) {
        const restored = await restoreTab(entry, problems);
        for (const tab of restored) {
          if (tab.id !== entry.id) changed = true;
          // Ids the draft rule refuses, or repeats, would break drafts and the keyed tab list.
          if (!isValidDraftId(tab.id) || seen.has(tab.id)) {
            const fresh = makeTabId();
            const waiting = later.get(tab.id);
            if (waiting) later.set(fresh, { source: waiting.source, done: null });
            else if (needsDraft(tab)) void store.writeDraft(fresh, tab.content);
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
      }
      frame.restoring = false;
    }
    if (changed) scheduleSessionSave();
    // Large drafts are read once the window has shown its first frame.
    if (later.size > 0) (deps.nextFrame ?? requestAnimationFrame)(() => setTimeout(() => void loadLaterDrafts(), 0));
  }

  async function flushOpenDocuments(): Promise<string[]> {
    ctx.snapshotActiveTab();
    const tabs = state.tabs.filter(needsDraft);
    const stored = await Promise.all(tabs.map((t) => ctx.storeDraft(t.id)));
    await store.saveSession(buildSession());
    // A draft that failed may have moved its tab to a fresh id; look the tabs up as they are now.
    return tabs.filter((t, i) => !stored[i] && t.isDirty).map((t) => t.id);
  }

  return { scheduleSessionSave, saveSessionNow, buildSession, restoreSession, flushOpenDocuments, draftLoading, whenDraftLoaded };
}
