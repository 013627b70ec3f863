// The record of one open document and how a tab and a path are shown. Below
// the page and its components alike: nothing here reaches the host.
import type { Text } from '@codemirror/state';
import type { TextSource } from './text-source';

export type LineEnding = 'LF' | 'CRLF' | 'CR';

export interface DocumentTab {
  id: string;
  filePath: string | null;
  displayName: string;
  content: string;
  /** Where the text comes from; Save, close, drafts and the session go by it (./text-source). */
  source: TextSource;
  /** Unsaved changes, as the tab's source says: set only with it, read for display. */
  isDirty: boolean;
  cursor: { line: number; col: number };
  scrollTop: number;
  /** How the file breaks its lines (LF when absent); new and untitled tabs use LF. */
  lineEnding?: LineEnding;
  /** The file starts with a UTF-8 byte-order mark, which the editor's text never holds. */
  bom?: boolean;
}

/** The text the editor reports after a change; its `toString()` flattens it. */
export type EditorText = string | Text;

/** The answers to the unsaved-changes question. */
export type CloseAnswer = 'save' | 'discard' | 'cancel';

/**
 * A path as shown. The host hands over a file name that is not UTF-8 with
 * each stray byte as NUL and two hex digits, and takes that spelling back
 * unchanged; shown, each such byte is a replacement character.
 */
export function displayPath(path: string): string {
  return path.includes('\0') ? path.replace(/\0[0-9A-F]{2}/g, '\uFFFD') : path;
}

export function lastPathSegment(path: string): string {
  const parts = displayPath(path).split(/[/\\]/);
  return parts[parts.length - 1];
}

export function tabLabel(tab: Pick<DocumentTab, 'filePath' | 'displayName'>): string {
  return tab.filePath ? lastPathSegment(tab.filePath) : tab.displayName;
}

/** The folder of a recent entry: the segments before the name, joined with "/", at most its last 40 characters. */
export function recentFolder(path: string): string {
  return displayPath(path).split(/[/\\]/).slice(0, -1).join('/').slice(-40);
}
