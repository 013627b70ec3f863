// The App page's state: one reactive record that the frame, the shortcuts and
// the document, settings and bridge flows all act on, the editor's plain
// fields beside it, and the values read from both.
import type { EditorState } from '@codemirror/state';
import { editorThemeId, getBuiltinTheme, type Theme } from '$lib/themes/theme-table';
import { translate } from '$lib/i18n/index.svelte';
import type { EditorApi } from '$lib/editor/controller';
import { lastPathSegment, type DocumentTab, type LineEnding } from '$lib/tabs/model';
import type { ClosePrompt } from '$lib/documents/document-context';
import { languageDisplayName, languageForPath } from '$lib/documents/file-languages';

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

export type AppState = ReturnType<typeof initialState>;

/** A fresh reactive record with the values a page starts with. */
export function createAppState(): AppState {
  const state = $state(initialState());
  return state;
}

/** The page's plain (not reactive) fields: the editor view and what it keeps per tab. */
export interface EditorFrame {
  editorView: EditorApi | null;
  /** Tab id to its saved editor state, undo history included. */
  editorStateCache: Map<string, EditorState>;
  /** True until the session is back. */
  restoring: boolean;
}

export function createEditorFrame(): EditorFrame {
  return { editorView: null, editorStateCache: new Map(), restoring: true };
}

/** What the frame shows of the active tab; reading it in markup or effects tracks its inputs. */
export interface ActiveTabView {
  readonly tab: DocumentTab | null;
  readonly filePath: string | null;
  readonly isDirty: boolean;
  readonly displayName: string;
  readonly lineEnding: LineEnding;
  readonly language: string;
  readonly languageName: string;
  readonly editorThemeId: string;
  /** The window caption and the title bar's text, without the dirty mark. */
  readonly title: string;
}

export function activeTabView(state: AppState): ActiveTabView {
  return {
    get tab() {
      return state.tabs.find((t) => t.id === state.activeTabId) ?? null;
    },
    get filePath() {
      return this.tab?.filePath ?? null;
    },
    get isDirty() {
      return this.tab?.isDirty ?? false;
    },
    get displayName() {
      const tab = this.tab;
      if (!tab) return translate('editor.untitled');
      return tab.filePath ? lastPathSegment(tab.filePath) : tab.displayName;
    },
    get lineEnding() {
      return this.tab?.lineEnding ?? 'LF';
    },
    get language() {
      return languageForPath(this.filePath);
    },
    get languageName() {
      return languageDisplayName(this.language);
    },
    get editorThemeId() {
      return editorThemeId(state.themeId, state.currentTheme);
    },
    get title() {
      return `${this.displayName} — ${PRODUCT_NAME}`;
    }
  };
}
