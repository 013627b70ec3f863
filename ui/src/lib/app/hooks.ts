// The page's extension points. The frame calls each hook at its place in the
// mount, close and toolbar flows; a hook that is not installed is skipped, so
// the frame runs on its own and each feature module installs its hooks when
// it is imported (installAppHooks).
import type { Text } from '@codemirror/state';

export type CloseAnswer = 'save' | 'discard' | 'cancel';

/** The text the editor reports after a change; its `toString()` flattens it. */
export type EditorText = string | Text;

export interface AppHooks {
  // settings: mount step 1, and every saved change (font-size shortcuts …)
  loadSettings?(): Promise<void>;
  saveSettings?(): void;
  // session: mount step 2 and the close sequence
  restoreSession?(): Promise<void>;
  /** Resolves to the ids of dirty tabs whose text could not be stored as a draft. */
  flushOpenDocuments?(): Promise<unknown>;
  /** Asks about each of those tabs as closing a tab does; false keeps the window open. */
  confirmUnstoredClose?(ids: string[]): Promise<boolean>;
  // documents: toolbar, shortcuts, tab bar, dropped files
  newTab?(): void;
  openFilesDialog?(): Promise<void>;
  openPath?(path: string): Promise<void>;
  saveActive?(): Promise<unknown>;
  saveAs?(): Promise<unknown>;
  closeTab?(id: string): Promise<unknown>;
  switchTab?(id: string): void;
  reorderTabs?(draggedId: string, targetId: string): void;
  answerCloseTab?(answer: CloseAnswer): void;
  // editor callbacks; the frame keeps the status bar current either way
  onEditorChange?(text: EditorText): void;
  onCursorChange?(line: number, col: number, docLength: number): void;
  // language of the active tab for the editor and the status bar
  languageForPath?(path: string | null): string;
  languageDisplayName?(id: string): string;
  // MCP bridge: every `mcp://bridge-request`, not awaited
  executeBridgeRequest?(id: number, op: string, args: Record<string, unknown>): Promise<void> | void;
}

export const appHooks: AppHooks = {};

export function installAppHooks(hooks: AppHooks): void {
  Object.assign(appHooks, hooks);
}

/** For tests: forget every installed hook. */
export function resetAppHooks(): void {
  for (const key of Object.keys(appHooks)) delete (appHooks as Record<string, unknown>)[key];
}
