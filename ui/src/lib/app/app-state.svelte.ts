// The App page's state: one reactive record that the frame, the shortcuts and
// the document, settings and bridge flows all act on.
import type { EditorState } from '@codemirror/state';
import { editorThemeId as themeIdForEditor, getBuiltinTheme, type Theme } from '$lib/themes';
import { translate } from '$lib/i18n/index.svelte';
import type { EditorApi } from '$lib/components/editor/controller';
import { lastPathSegment, type CloseAnswer, type DocumentTab, type LineEnding } from '$lib/tabs/model';
import { languageDisplayName, languageForPath } from './documents-model';

export type { DocumentTab, LineEnding };

export interface ClosePrompt {
  name: string;
  resolve: (answer: CloseAnswer) => void;
}

export const PRODUCT_NAME = 'vostrel';
export const SIDE_PANEL_MIN = 200;
export const SIDE_PANEL_MAX = 600;

function initialState() {
  return {
    tabs: [] as DocumentTab[],
    activeTabId: '',
    themeId: 'dark',
    currentTheme: getBuiltinTheme('dark') as Theme,
    fontSize: 14,
    fontFamily: 'monospace',
    lineNumbers: true,
    wordWrap: false,
    lineHeight: 1.6,
    uiRadius: 6,
    windowRadius: 8,
    uiOpacity: 100,
    cursorBlink: true,
    tabSize: 4,
    showTabs: false,
    showLineEndings: false,
    recentFiles: [] as string[],
    recentOpen: false,
    helpOpen: false,
    settingsOpen: false,
    themeEditorOpen: false,
    dragOver: false,
    sidePanelWidth: 280,
    resizingPanel: false,
    statusLine: 1,
    statusCol: 1,
    statusCharCount: 0,
    closePrompt: null as ClosePrompt | null,
    /** A failure the user must know about without being stopped: drafts that cannot be stored. */
    notice: null as string | null
  };
}

export type PageState = ReturnType<typeof initialState>;

export const page: PageState = $state(initialState());

/** Plain (not reactive) fields of the page. */
export const frame = {
  editorView: null as EditorApi | null,
  /** Tab id to its saved editor state, undo history included. */
  editorStateCache: new Map<string, EditorState>(),
  restoring: true
};

/** Values derived from the page state; reading them in markup or effects tracks their inputs. */
export const derived = {
  get activeTab(): DocumentTab | null {
    return page.tabs.find((t) => t.id === page.activeTabId) ?? null;
  },
  get activeFilePath(): string | null {
    return this.activeTab?.filePath ?? null;
  },
  get activeIsDirty(): boolean {
    return this.activeTab?.isDirty ?? false;
  },
  get activeDisplayName(): string {
    const tab = this.activeTab;
    if (!tab) return translate('editor.untitled');
    return tab.filePath ? lastPathSegment(tab.filePath) : tab.displayName;
  },
  get activeLineEnding(): LineEnding {
    return this.activeTab?.lineEnding ?? 'LF';
  },
  get activeLanguage(): string {
    return languageForPath(this.activeFilePath);
  },
  get activeLanguageName(): string {
    const id = this.activeLanguage;
    return languageDisplayName(id);
  },
  get editorThemeId(): string {
    return themeIdForEditor(page.themeId, page.currentTheme);
  },
  /** The window caption and the title bar's text, without the dirty mark. */
  get title(): string {
    return `${this.activeDisplayName} — ${PRODUCT_NAME}`;
  }
};

/** For tests: back to the state of a freshly created page. */
export function resetPage(): void {
  Object.assign(page, initialState());
  frame.editorView = null;
  frame.editorStateCache.clear();
  frame.restoring = true;
}
