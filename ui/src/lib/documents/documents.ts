// The document flows: new, switch, open, save, save as, close with the
// unsaved-changes question, reorder, the bookkeeping on every edit and the
// recent list. Host, dialogs and editor view come in as parameters, so the
// flows run against fakes in specs exactly as they run in the page.
import type { EditorState } from '@codemirror/state';
import type { DialogFilter } from '$lib/host';
import { fromFileText, toFileText } from './file-format';
import { languageForPath } from './file-languages';
import { Debouncer } from './debouncer';
import { documentStore, readFileResult } from './document-store';
import { errorText, readReasonText } from './read-failures';
import { makeTabId, makeUntitledTab } from './tab-ids';
import { tabLabel, type CloseAnswer, type DocumentTab, type EditorText } from '$lib/tabs/model';
import { isDirty, step, textIn, writesDraft, type Refusal, type TextEffect } from '$lib/tabs/text-source';
import type { DocumentContext, DocumentDeps } from './document-context';
import { createSessionKeeper, type SessionKeeper } from './session';
import { formatSize } from './size-text';

export type { ClosePrompt, DocumentContext, DocumentDeps, DocumentDialogs, DocumentFrame, DocumentState } from './document-context';

export const DRAFT_DELAY_MS = 800;
/** However long typing goes on, a dirty tab's draft is written this long after its first unsaved change. */
export const DRAFT_MAX_WAIT_MS = 1000;
export const RECENT_LIMIT = 10;
const WRITE_FAILED = 'drafts.writeFailed';
/** How the host words a write that found a file where only a new one may be made. */
const FILE_THERE = /\(os error 17\)$/;

export function openFilters(translate: DocumentDeps['translate']): DialogFilter[] {
  return [
    {
      name: translate('dialog.filterText'),
      extensions: ['txt', 'md', 'js', 'ts', 'jsx', 'tsx', 'html', 'css', 'py', 'rs', 'json', 'yaml', 'yml']
    },
    { name: translate('dialog.filterAll'), extensions: ['*'] }
  ];
}

export function saveFilters(translate: DocumentDeps['translate']): DialogFilter[] {
  return [
    { name: translate('dialog.filterText'), extensions: ['txt', 'md', 'js', 'ts', 'html', 'css', 'py', 'rs', 'json'] },
    { name: translate('dialog.filterAll'), extensions: ['*'] }
  ];
}

export type Documents = ReturnType<typeof createDocuments>;

export function createDocuments(deps: DocumentDeps) {
  const { state, frame, invoke } = deps;
  // Writes and deletes of drafts go through the store's draft writer: the
  // latest text of an id wins, and one id's calls reach the host in order.
  const store = documentStore(invoke);
  const drafts = new Debouncer(DRAFT_DELAY_MS, DRAFT_MAX_WAIT_MS);
  const nextFrame = deps.nextFrame ?? ((step: () => void) => requestAnimationFrame(() => step()));

  // Records inside reactive state are proxies of what was pushed, and a tab
  // may be closed while a flow waits: always look tabs up again by id.
  const find = (id: string) => state.tabs.find((t) => t.id === id);
  const activeTab = () => find(state.activeTabId);
  const untitledName = () => deps.translate('editor.untitled');

  // The last text the editor reported for a tab, not yet copied into its
  // `content`: flattening a large text costs more than the key that changed
  // it, so it is copied only when something reads the tab's text.
  const reported = new Map<string, EditorText>();

  /** The tab's `content`, brought up to the last reported text first. */
  function contentOf(tab: DocumentTab): string {
    const text = reported.get(tab.id);
    if (text !== undefined) {
      reported.delete(tab.id);
      tab.content = text.toString();
    }
    return tab.content;
  }

  function setContent(tab: DocumentTab, text: string): void {
    reported.delete(tab.id);
    tab.content = text;
  }

  /**
   * The tab keeps the editor's document rather than a flat copy of its text:
   * a second copy of a large text beside the editor's costs as much memory
   * again, and flattening it costs time.
   */
  function keepEditorText(tab: DocumentTab, state: EditorState | null): boolean {
    if (!state) return false;
    reported.set(tab.id, state.doc);
    tab.content = '';
    return true;
  }

  function snapshotActiveTab(): void {
    const tab = activeTab();
    const view = frame.editorView;
    if (!tab || !view) return;
    // The editor shows nothing of a tab whose text is not in: its caret and scroll stay as stored.
    if (!textIn(tab.source)) return;
    const saved = view.getState();
    if (saved) frame.editorStateCache.set(tab.id, saved);
    if (!keepEditorText(tab, saved)) setContent(tab, view.getContent());
    tab.cursor = view.getCursor();
    tab.scrollTop = view.getScrollTop();
  }

  function loadTabIntoEditor(tab: DocumentTab): void {
    const view = frame.editorView;
    if (!view) return;
    if (!textIn(tab.source)) {
      // An empty editor that takes no typing and says what it waits for.
      const loading =
        tab.source.kind === 'loading'
          ? deps.translate('editor.loading', { size: formatSize(tab.source.size) })
          : deps.translate('editor.reading', { name: tabLabel(tab) });
      view.loadTab({ state: null, content: '', language: languageForPath(tab.filePath), loading });
      return;
    }
    const cached = frame.editorStateCache.get(tab.id) ?? null;
    const content = cached ? undefined : contentOf(tab);
    view.loadTab({
      state: cached,
      content,
      language: languageForPath(tab.filePath),
      cursor: tab.cursor,
      scrollTop: tab.scrollTop
    });
    const made = view.getState();
    // The draft writer knows what the text it came from is on disk, or in which file.
    if (keepEditorText(tab, made) && content !== undefined) store.madeDocument(tab.id, content, made!.doc);
    nextFrame(() => frame.editorView?.focus());
  }

  function renameTab(from: string, to: string): void {
    const tab = find(from);
    if (!tab) return;
    tab.id = to;
    if (state.activeTabId === from) state.activeTabId = to;
    const cached = frame.editorStateCache.get(from);
    if (cached) {
      frame.editorStateCache.delete(from);
      frame.editorStateCache.set(to, cached);
    }
    const text = reported.get(from);
    if (text !== undefined) {
      reported.delete(from);
      reported.set(to, text);
    }
    if (drafts.pending(from)) {
      drafts.cancel(from);
      scheduleDraft(to);
    }
    draftFailures.delete(from);
  }

  // Each kind of notice is told once; for failed draft writes, once per spell
  // of failures, which ends when every failing draft is written again.
  const noticesGiven = new Set<string>();
  const noticeTexts = new Map<string, string>();
  let noticeKey: string | null = null;
  function showNotice(key: string, params: Record<string, string>, given?: string): void {
    const text = given ?? deps.translate(key, params);
    const before = noticeTexts.get(key);
    if (noticesGiven.has(key)) {
      // A list that grew: its new text takes the old one's place.
      if (given === undefined || before === undefined || !state.notice?.includes(before)) return;
      state.notice = state.notice.replace(before, () => text);
      noticeTexts.set(key, text);
      return;
    }
    noticesGiven.add(key);
    noticeTexts.set(key, text);
    noticeKey = key;
    // Told together at restore: a second kind joins the one still shown.
    state.notice = state.notice ? `${state.notice}\n\n${text}` : text;
  }

  function replaceText(tab: DocumentTab, text: string): void {
    frame.editorStateCache.delete(tab.id);
    setContent(tab, text);
  }

  let draftsFolder: string | null = null;
  async function draftPath(id: string): Promise<string> {
    if (draftsFolder === null) {
      try {
        const dir = await invoke<unknown>('get_config_dir');
        if (typeof dir === 'string' && dir !== '') draftsFolder = `${dir.replace(/\/+$/, '')}/drafts`;
      } catch {
        // the message names the draft file alone
      }
    }
    return draftsFolder === null ? `drafts/${id}.txt` : `${draftsFolder}/${id}.txt`;
  }

  const ctx: DocumentContext = {
    deps,
    store,
    drafts,
    find,
    activeTab,
    untitledName,
    snapshotActiveTab,
    loadTabIntoEditor,
    contentOf,
    scheduleSessionSave: () => session.scheduleSessionSave(),
    renameTab,
    showNotice,
    replaceText,
    draftPath,
    storeDraft
  };
  const session: SessionKeeper = createSessionKeeper(ctx);
  const { scheduleSessionSave } = session;

  /** The live text of a tab: the editor's while it is active. */
  function currentText(id: string): string {
    if (id === state.activeTabId && frame.editorView) return frame.editorView.getContent();
    const tab = find(id);
    return tab ? contentOf(tab) : '';
  }

  function scheduleDraft(id: string): void {
    drafts.schedule(id, () => void storeDraft(id));
  }

  /** Ids of tabs whose last draft write failed: their text lives only in this window. */
  const draftFailures = new Set<string>();

  /**
   * Writes a tab's draft; true once it is on disk. A failure keeps the text
   * here, tells the user once and is tried again at the next change; when a
   * fresh id can be written, the old id's path was what failed (a folder in
   * its place) and the tab moves to the fresh id.
   */
  async function storeDraft(id: string): Promise<boolean> {
    const tab = find(id);
    if (!tab || !writesDraft(tab.source, tab.filePath !== null)) return true;
    // This write takes the latest text: one still waiting would send it again.
    drafts.cancel(id);
    // A restore deletes the draft of a tab its session lists without one: the session naming it goes first.
    if (!frame.restoring && session.dropsDraftOf(id)) await session.saveSessionNow();
    const error = await store.writeDraft(id, reported.get(id) ?? tab.content);
    if (error === null) {
      draftWritten(id);
      return true;
    }
    const current = find(id);
    if (!current) return true;
    const fresh = makeTabId();
    if ((await store.writeDraft(fresh, reported.get(id) ?? current.content)) === null) {
      if (find(id)) {
        renameTab(id, fresh);
        draftWritten(fresh);
        // The older draft goes once the session names the newer one.
        if (await session.saveSessionNow()) void store.deleteDraft(id);
        return true;
      }
      void store.deleteDraft(fresh);
    }
    if (!find(id)) return true;
    draftFailures.add(id);
    showNotice(WRITE_FAILED, { path: await draftPath(id), error });
    return false;
  }

  function draftWritten(id: string): void {
    draftFailures.delete(id);
    if (draftFailures.size === 0 && noticesGiven.delete(WRITE_FAILED) && noticeKey === WRITE_FAILED) {
      noticeKey = null;
      state.notice = null;
    }
  }

  /**
   * After a save or a close: the session that no longer needs the tab's draft
   * reaches the disk first, then the draft goes, so the files on disk always
   * describe a state the user had.
   */
  async function releaseDraft(id: string): Promise<void> {
    draftFailures.delete(id);
    if (!(await session.saveSessionNow())) return;
    const tab = find(id);
    if (tab && writesDraft(tab.source, tab.filePath !== null)) return;
    await store.deleteDraft(id);
  }

  function activate(id: string): void {
    state.activeTabId = id;
    const tab = find(id);
    if (tab) loadTabIntoEditor(tab);
    // A tab shown before its large draft or its file was read: that is read next.
    if (tab && !textIn(tab.source)) void session.whenTextIn(id);
  }

  /** Settles once the shown tab's text is in, whichever tab is shown by then. */
  async function whenShownTextIn(): Promise<void> {
    for (let tab = activeTab(); tab && !textIn(tab.source); tab = activeTab()) await session.whenTextIn(tab.id);
  }

  function switchTab(id: string): void {
    if (id === state.activeTabId) {
      frame.editorView?.focus();
      return;
    }
    if (!find(id)) return;
    snapshotActiveTab();
    activate(id);
    scheduleSessionSave();
  }

  function newTab(): void {
    snapshotActiveTab();
    const tab = makeUntitledTab(state.tabs, untitledName());
    state.tabs.push(tab);
    activate(tab.id);
    void storeDraft(tab.id);
    scheduleSessionSave();
  }

  function addRecentFile(path: string): void {
    state.recentFiles = [path, ...state.recentFiles.filter((p) => p !== path)].slice(0, RECENT_LIMIT);
    deps.saveSettings();
  }

  function isPristineLoneTab(): boolean {
    if (state.tabs.length !== 1) return false;
    const only = state.tabs[0];
    return only.filePath === null && only.source.kind === 'ready' && !only.source.dirty && currentText(only.id) === '';
  }

  /**
   * Shows the file in a tab; true once it is shown, false when it could not be
   * read. `given` is the file's text when the caller has read it already.
   */
  async function openPath(path: string, given?: string): Promise<boolean> {
    const open = state.tabs.find((t) => t.filePath === path);
    if (open) {
      switchTab(open.id);
      return true;
    }
    const read = given !== undefined ? { text: given, stamp: null } : await readFileResult(invoke, path);
    if (!('text' in read)) {
      const error = read.reason === 'tooLarge' ? readReasonText(deps.translate, read) : read.error;
      deps.alert(deps.translate('dialog.openError', { error }));
      return false;
    }
    const decoded = fromFileText(read.text);
    await deps.prepareLanguage?.(path, decoded.text.length);
    // Another open of the same path may have finished while this one read.
    const opened = state.tabs.find((t) => t.filePath === path);
    if (opened) {
      switchTab(opened.id);
      return true;
    }
    snapshotActiveTab();
    const tab: DocumentTab = {
      id: makeTabId(),
      filePath: path,
      displayName: '',
      content: decoded.text,
      source: { kind: 'ready', dirty: false },
      isDirty: false,
      cursor: { line: 1, col: 1 },
      scrollTop: 0,
      lineEnding: decoded.lineEnding,
      bom: decoded.bom
    };
    let replaced: string | null = null;
    if (isPristineLoneTab()) {
      replaced = state.tabs[0].id;
      frame.editorStateCache.delete(replaced);
      reported.delete(replaced);
      drafts.cancel(replaced);
      state.tabs = [tab];
    } else {
      state.tabs.push(tab);
    }
    if (read.stamp !== null) store.readFile(tab.id, decoded.text, { path, stamp: read.stamp });
    activate(tab.id);
    addRecentFile(path);
    if (replaced !== null) void releaseDraft(replaced);
    else scheduleSessionSave();
    return true;
  }

  async function openFilesDialog(): Promise<void> {
    let chosen: string | string[] | null;
    try {
      chosen = await deps.dialogs.open({ multiple: true, filters: openFilters(deps.translate) });
    } catch {
      return;
    }
    if (!chosen) return;
    const paths = Array.isArray(chosen) ? chosen : [chosen];
    for (const path of paths) {
      if (typeof path === 'string') await openPath(path);
    }
  }

  async function openRecentFile(path: string): Promise<boolean> {
    state.recentOpen = false;
    return openPath(path);
  }

  async function askSavePath(): Promise<string | null> {
    try {
      const path = await deps.dialogs.save({ filters: saveFilters(deps.translate) });
      return typeof path === 'string' && path !== '' ? path : null;
    } catch {
      return null;
    }
  }

  /** Tells the user why Save wrote nothing. */
  function refuse(tab: DocumentTab, refusal: Refusal): false {
    const name = tabLabel(tab);
    const params: Record<string, string> = refusal.message === 'dialog.saveUnreadable' ? { name, reason: refusal.reason } : { name };
    deps.alert(deps.translate(refusal.message, params));
    return false;
  }

  /** A write that may only create found something at the path: the tab's source says what to tell. */
  function refuseFileThere(tab: DocumentTab): false {
    const [refusal] = step(tab, { type: 'fileThere' });
    return refusal?.do === 'refuse' ? refuse(tab, refusal) : false;
  }

  /** What the tab's source lets a write to `path` do, once its text is in; null when the tab went meanwhile. */
  async function writeEffect(tab: DocumentTab, path: string, adoptPath: boolean): Promise<TextEffect | null> {
    const saveEvent = () => ({ type: adoptPath || tab.filePath !== path ? 'saveAs' : 'save' }) as const;
    let [effect] = step(tab, saveEvent());
    while (effect?.do === 'awaitText') {
      await session.whenTextIn(tab.id);
      if (!find(tab.id)) return null;
      [effect] = step(tab, saveEvent());
    }
    return effect ?? null;
  }

  /**
   * Writes a tab's text to a path, in the file's own line breaks and with its
   * byte-order mark; true when written. With `adoptPath` the tab becomes the
   * file at that path (Save As, whose dialog asks before replacing a file);
   * with `beneathWorkspace` the host writes it only inside the MCP workspace.
   * The tab's source says what may be written: a text not in yet is waited
   * for, a tab that holds nothing of its file writes nothing over it, and text
   * typed apart from its file is written only where no file is. Edits that
   * arrive while the write runs keep the tab dirty with its draft.
   */
  async function writeTab(tab: DocumentTab, path: string, adoptPath = false, beneathWorkspace = false): Promise<boolean> {
    // The record in the tab list: its id follows a draft set aside while the text was read.
    const record = find(tab.id) ?? tab;
    const effect = await writeEffect(record, path, adoptPath);
    if (effect?.do === 'refuse') return refuse(record, effect);
    if (effect?.do !== 'write') return false;
    // The workspace's write always replaces what is there: text typed apart from its file is not written through it.
    if (effect.createOnly && beneathWorkspace) return refuseFileThere(record);
    const id = record.id;
    // The editor's document whose text is written, when it is shown: a draft after the save starts from the file.
    const doc = id === state.activeTabId ? (frame.editorView?.getState()?.doc ?? null) : null;
    const text = currentText(id);
    let stamp: unknown = null;
    try {
      const content = toFileText(text, record);
      const args = beneathWorkspace
        ? { path, content, beneathWorkspace: true }
        : effect.createOnly
          ? { path, content, createOnly: true, stamp: true }
          : { path, content, stamp: true };
      stamp = await invoke('write_file', args);
    } catch (err) {
      const error = errorText(err);
      if (effect.createOnly && FILE_THERE.test(error)) return refuseFileThere(record);
      deps.alert(deps.translate('dialog.saveError', { error }));
      return false;
    }
    const after = find(id);
    if (!after) return true;
    if (adoptPath) {
      after.filePath = path;
      after.displayName = '';
    }
    const now = currentText(id);
    setContent(after, now);
    for (const next of step(after, { type: 'written', same: now === text })) {
      if (next.do === 'releaseDraft') {
        drafts.cancel(id);
        await releaseDraft(id);
        if (doc && typeof stamp === 'string') store.readFile(id, doc, { path, stamp });
      } else if (next.do === 'storeDraft') {
        if (!drafts.pending(id)) scheduleDraft(id);
        scheduleSessionSave();
      }
    }
    return true;
  }

  async function saveAs(): Promise<boolean> {
    const tab = activeTab();
    if (!tab) return false;
    const id = tab.id;
    const path = await askSavePath();
    if (!path) return false;
    const current = find(id);
    if (!current || !(await writeTab(current, path, true))) return false;
    addRecentFile(path);
    scheduleSessionSave();
    return true;
  }

  async function saveActive(): Promise<boolean> {
    const tab = activeTab();
    if (!tab) return false;
    if (!tab.filePath) return saveAs();
    return writeTab(tab, tab.filePath);
  }

  /** Shows the unsaved-changes question; a question still open is answered "cancel". */
  function askCloseTab(name: string): Promise<CloseAnswer> {
    state.closePrompt?.resolve('cancel');
    return new Promise((resolve) => {
      state.closePrompt = { name, resolve };
    });
  }

  function answerCloseTab(answer: CloseAnswer): void {
    const prompt = state.closePrompt;
    if (!prompt) return;
    state.closePrompt = null;
    prompt.resolve(answer);
  }

  function removeTab(id: string): void {
    const at = state.tabs.findIndex((t) => t.id === id);
    if (at < 0) return;
    frame.editorStateCache.delete(id);
    reported.delete(id);
    drafts.cancel(id);
    if (state.tabs.length === 1) {
      // Named while the closed tab still counts: closing Untitled-1 leaves Untitled-2.
      const fresh = makeUntitledTab(state.tabs, untitledName());
      state.tabs = [fresh];
      activate(fresh.id);
      void storeDraft(fresh.id);
    } else {
      const wasActive = id === state.activeTabId;
      state.tabs.splice(at, 1);
      if (wasActive) activate(state.tabs[Math.min(at, state.tabs.length - 1)].id);
    }
    void releaseDraft(id);
  }

  async function closeTab(id: string): Promise<void> {
    let tab = find(id);
    if (!tab) return;
    let [effect] = step(tab, { type: 'close' });
    // A tab whose text is not in yet is asked about once its text is there (shown, when it is the active tab).
    while (effect?.do === 'awaitText') {
      await session.whenTextIn(tab.id);
      tab = find(tab.id);
      if (!tab) return;
      [effect] = step(tab, { type: 'close' });
    }
    id = tab.id;
    if (effect?.do !== 'ask') {
      removeTab(id);
      return;
    }
    if (id === state.activeTabId) snapshotActiveTab();
    const answer = await askCloseTab(tabLabel(tab));
    if (answer === 'cancel') return;
    if (answer === 'save') {
      const current = find(id);
      if (!current) return;
      if (current.filePath) {
        if (!(await writeTab(current, current.filePath))) return;
      } else {
        if (id !== state.activeTabId) switchTab(id);
        const path = await askSavePath();
        if (!path) return;
        const again = find(id);
        if (!again || !(await writeTab(again, path, true))) return;
        addRecentFile(path);
      }
      // Typed while the write ran: keep the tab rather than drop that text.
      const kept = find(id);
      if (kept && isDirty(kept.source)) return;
    }
    removeTab(id);
  }

  /**
   * Closing the window while some dirty tabs could not be stored as drafts:
   * each is asked about as closing it would be. False when the user kept one
   * (cancel, or its save failed): the window stays open.
   */
  async function confirmUnstoredClose(ids: string[]): Promise<boolean> {
    for (const id of ids) {
      const tab = find(id);
      if (!tab || !isDirty(tab.source)) continue;
      if (id !== state.activeTabId) switchTab(id);
      await closeTab(id);
      if (find(id)) return false;
    }
    await session.saveSessionNow();
    return true;
  }

  function reorderTabs(draggedId: string, targetId: string): void {
    const from = state.tabs.findIndex((t) => t.id === draggedId);
    const to = state.tabs.findIndex((t) => t.id === targetId);
    if (from < 0 || to < 0 || from === to) return;
    const [moved] = state.tabs.splice(from, 1);
    state.tabs.splice(to, 0, moved);
    scheduleSessionSave();
  }

  /** Keeps the reported text as it came; `content` follows when it is read. */
  function onEditorChange(text: EditorText): void {
    const tab = activeTab();
    if (!tab) return;
    // Only a change to the tab's own text asks for its draft (a tab still
    // loading shows none and takes none).
    for (const effect of step(tab, { type: 'edit' })) {
      if (effect.do !== 'storeDraft') continue;
      reported.set(tab.id, text);
      scheduleDraft(tab.id);
      scheduleSessionSave();
    }
  }

  function onCursorChange(line: number, col: number, docLength: number): void {
    state.statusLine = line;
    state.statusCol = col;
    state.statusCharCount = docLength;
    const tab = activeTab();
    // The caret of a tab whose text is not in stays where it was stored.
    if (tab && textIn(tab.source)) tab.cursor = { line, col };
  }

  return {
    ...session,
    snapshotActiveTab,
    loadTabIntoEditor,
    contentOf,
    switchTab,
    newTab,
    openPath,
    openFilesDialog,
    openRecentFile,
    writeTab,
    saveActive,
    saveAs,
    askCloseTab,
    answerCloseTab,
    closeTab,
    confirmUnstoredClose,
    removeTab,
    reorderTabs,
    onEditorChange,
    onCursorChange,
    addRecentFile,
    storeDraft,
    whenShownTextIn
  };
}
