// What the document flows and the session keeper are built from and share:
// the state they act on, the host and its dialogs, and the shared context.
import type { EditorState } from '@codemirror/state';
import type { EditorApi } from '$lib/editor/controller';
import type { Invoke, OpenDialogOptions, SaveDialogOptions } from '$lib/host';
import type { CloseAnswer, DocumentTab } from '$lib/tabs/model';
import type { Debouncer } from './debouncer';
import type { DocumentStore } from './document-store';

/** The unsaved-changes question on screen: the tab's name and where the answer goes. */
export interface ClosePrompt {
  name: string;
  resolve: (answer: CloseAnswer) => void;
}

export interface DocumentState {
  tabs: DocumentTab[];
  /** A failure shown without stopping the user (drafts that cannot be stored), or null. */
  notice: string | null;
  activeTabId: string;
  recentFiles: string[];
  recentOpen: boolean;
  closePrompt: ClosePrompt | null;
  statusLine: number;
  statusCol: number;
  statusCharCount: number;
}

export interface DocumentFrame {
  editorView: EditorApi | null;
  editorStateCache: Map<string, EditorState>;
  restoring: boolean;
}

export interface DocumentDialogs {
  open(options: OpenDialogOptions): Promise<string | string[] | null>;
  save(options: SaveDialogOptions): Promise<string | null>;
}

export interface DocumentDeps {
  state: DocumentState;
  frame: DocumentFrame;
  invoke: Invoke;
  dialogs: DocumentDialogs;
  /** Shows a message without waiting for it to be dismissed. */
  alert(message: string): void;
  translate(key: string, params?: Record<string, string | number>): string;
  /** Stores the settings after the recent list changed; not awaited. */
  saveSettings(): void;
  /** Runs a step on the next display frame (focus after a load). */
  nextFrame?(step: () => void): void;
  /** Makes the highlighting of the file's language ready before a text of that length is shown. */
  prepareLanguage?(path: string | null, length: number): Promise<void>;
}

/** Shared by the flows and the session keeper. */
export interface DocumentContext {
  deps: DocumentDeps;
  store: DocumentStore;
  drafts: Debouncer;
  find(id: string): DocumentTab | undefined;
  activeTab(): DocumentTab | undefined;
  untitledName(): string;
  snapshotActiveTab(): void;
  loadTabIntoEditor(tab: DocumentTab): void;
  /** The tab's text, with the editor's last report copied in. */
  contentOf(tab: DocumentTab): string;
  scheduleSessionSave(): void;
  /** Moves a tab to another id (its draft path cannot be used). */
  renameTab(from: string, to: string): void;
  /**
   * Shows a failure without stopping the user, once for each kind; with
   * `text`, that text stands for the kind and replaces what it said before.
   */
  showNotice(key: string, params: Record<string, string>, text?: string): void;
  /** Gives the tab a text of its own, dropping the editor's copy of the old one. */
  replaceText(tab: DocumentTab, text: string): void;
  /** Where the drafts are kept, for messages. */
  draftPath(id: string): Promise<string>;
  /** Writes the tab's draft; false when it could not be stored (the user has been told). */
  storeDraft(id: string): Promise<boolean>;
}
