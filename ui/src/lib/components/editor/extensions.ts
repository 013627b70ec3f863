// The editor's configuration: extensions in a fixed order, our own Tab and
// Enter handling, tab and line-end marks and the two colour themes.
import { EditorSelection, EditorState, type ChangeSpec, type Extension, type Text } from '@codemirror/state';
import {
  Decoration,
  EditorView,
  ViewPlugin,
  WidgetType,
  drawSelection,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
  type DecorationSet,
  type KeyBinding,
  type ViewUpdate
} from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { bracketMatching, defaultHighlightStyle, indentUnit, syntaxHighlighting } from '@codemirror/language';
import { search, searchKeymap } from '@codemirror/search';
import { oneDark } from '@codemirror/theme-one-dark';
import { languageSupportFor } from './languages';

export interface EditorAppearance {
  themeId: string;
  fontSize: number;
  fontFamily: string;
  showLineNumbers: boolean;
  wordWrap: boolean;
  lineHeight: number;
  cursorBlink: boolean;
  tabSize: number;
  showTabs: boolean;
  showLineEndings: boolean;
}

export const defaultAppearance: EditorAppearance = {
  themeId: 'dark',
  fontSize: 14,
  fontFamily: 'monospace',
  showLineNumbers: true,
  wordWrap: false,
  lineHeight: 1.6,
  cursorBlink: true,
  tabSize: 4,
  showTabs: false,
  showLineEndings: false
};

export interface EditorCallbacks {
  /**
   * The whole document after a change, as the state's immutable text: its
   * `toString()` is the text. Flattening a large document on every key
   * would cost more than the key itself, so that is left to the reader.
   */
  onchange?: (text: Text) => void;
  oncursorchange?: (line: number, col: number, docLength: number) => void;
}

export const lightEditorThemeIds = ['light', 'solarizedLight', 'warmPaper'];

/**
 * A hand-edited settings file can carry any tab width; an empty indent unit
 * would keep the view from being built, so clamp to the range the settings
 * panel and the host allow.
 */
export function clampTabSize(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : 4;
  return Math.min(8, Math.max(1, n));
}

/** Tab inserts a tab (or indents every line of a multi-line selection); Shift+Tab outdents. */
export function tabKeyHandler(tabSize: number): Extension {
  return EditorView.domEventHandlers({
    keydown(event, view) {
      if (event.key !== 'Tab' || event.ctrlKey || event.metaKey || event.altKey) return false;
      event.preventDefault();
      if (event.shiftKey) outdentSelection(view, tabSize);
      else indentOrInsertTab(view);
      return true;
    }
  });
}

function selectedLines(state: EditorState): { first: number; last: number } {
  const sel = state.selection.main;
  return { first: state.doc.lineAt(sel.from).number, last: state.doc.lineAt(sel.to).number };
}

export function outdentSelection(view: EditorView, tabSize: number): boolean {
  const { state } = view;
  const { first, last } = selectedLines(state);
  const changes: ChangeSpec[] = [];
  for (let n = first; n <= last; n++) {
    const line = state.doc.line(n);
    if (line.text.startsWith('\t')) {
      changes.push({ from: line.from, to: line.from + 1 });
      continue;
    }
    let spaces = 0;
    while (spaces < line.text.length && line.text[spaces] === ' ') spaces++;
    const remove = Math.min(spaces, tabSize);
    if (remove > 0) changes.push({ from: line.from, to: line.from + remove });
  }
  if (changes.length === 0) return false;
  view.dispatch({ changes, scrollIntoView: true, userEvent: 'input' });
  return true;
}

export function indentOrInsertTab(view: EditorView): void {
  const { state } = view;
  const sel = state.selection.main;
  const { first, last } = selectedLines(state);
  if (!sel.empty && first !== last) {
    const changes: ChangeSpec[] = [];
    for (let n = first; n <= last; n++) changes.push({ from: state.doc.line(n).from, insert: '\t' });
    view.dispatch({ changes, scrollIntoView: true, userEvent: 'input' });
    return;
  }
  view.dispatch({
    changes: { from: sel.from, to: sel.to, insert: '\t' },
    selection: EditorSelection.cursor(sel.from + 1),
    scrollIntoView: true,
    userEvent: 'input'
  });
}

/** Enter carries the whole leading white-space run of the line over, wherever the cursor is. */
export function insertNewlineKeepIndent(view: EditorView): boolean {
  const { state } = view;
  const sel = state.selection.main;
  const line = state.doc.lineAt(sel.from);
  const indent = /^\s*/.exec(line.text)![0];
  const insert = '\n' + indent;
  view.dispatch({
    changes: { from: sel.from, to: sel.to, insert },
    selection: EditorSelection.cursor(sel.from + insert.length),
    scrollIntoView: true,
    userEvent: 'input'
  });
  return true;
}

export const enterKeyBinding: KeyBinding = { key: 'Enter', run: insertNewlineKeepIndent };

function tabMarks(view: EditorView): DecorationSet {
  const mark = Decoration.mark({ class: 'cm-tab-highlight' });
  const ranges = [];
  for (const { from, to } of view.visibleRanges) {
    const text = view.state.sliceDoc(from, to);
    for (let i = text.indexOf('\t'); i >= 0; i = text.indexOf('\t', i + 1)) {
      ranges.push(mark.range(from + i, from + i + 1));
    }
  }
  return Decoration.set(ranges);
}

export const tabHighlighter = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = tabMarks(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged) this.decorations = tabMarks(u.view);
    }
  },
  { decorations: (p) => p.decorations }
);

class LineEndWidget extends WidgetType {
  toDOM() {
    const span = document.createElement('span');
    span.className = 'cm-line-end-marker';
    span.textContent = '↵';
    return span;
  }
  eq() {
    return true;
  }
  ignoreEvent() {
    return true;
  }
}

function lineEndMarks(view: EditorView): DecorationSet {
  const widget = Decoration.widget({ widget: new LineEndWidget(), side: 1 });
  const ranges = [];
  const { doc } = view.state;
  for (const { from, to } of view.visibleRanges) {
    let pos = from;
    while (pos <= to) {
      const line = doc.lineAt(pos);
      if (line.to < doc.length) ranges.push(widget.range(line.to));
      if (line.to >= to) break;
      pos = line.to + 1;
    }
  }
  return Decoration.set(ranges);
}

export const lineEndMarkers = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = lineEndMarks(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged) this.decorations = lineEndMarks(u.view);
    }
  },
  { decorations: (p) => p.decorations }
);

export function editorBaseTheme(fontSize: number, fontFamily: string, lineHeight: number): Extension {
  return EditorView.theme({
    '&': { fontSize: `${fontSize}px`, fontFamily, height: '100%' },
    '.cm-scroller': { fontFamily: 'inherit', lineHeight: String(lineHeight) },
    '.cm-panels': { background: 'var(--toolbar-bg)', color: 'var(--toolbar-fg)' },
    '.cm-button': {
      backgroundImage: 'none',
      background: 'var(--toolbar-button-hover-bg)',
      color: 'var(--toolbar-fg)',
      border: '1px solid var(--toolbar-border)',
      borderRadius: '4px'
    },
    '.cm-textfield': {
      background: 'var(--editor-bg)',
      color: 'var(--editor-fg)',
      border: '1px solid var(--toolbar-border)',
      borderRadius: '4px'
    },
    '.cm-selectionBackground': { background: 'var(--editor-selection-bg) !important', opacity: '1' },
    '.cm-tab-highlight': { position: 'relative' },
    '.cm-tab-highlight::before': {
      content: '"→"',
      color: 'var(--editor-gutter-fg)',
      opacity: '0.4',
      position: 'absolute',
      left: '0',
      pointerEvents: 'none',
      userSelect: 'none'
    }
  });
}

export const lightEditorTheme = EditorView.theme(
  {
    '&': { backgroundColor: 'var(--editor-bg)', color: 'var(--editor-fg)' },
    '.cm-content': { caretColor: 'var(--editor-cursor-color)' },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--editor-cursor-color)' },
    '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection':
      { background: 'var(--editor-selection-bg) !important' },
    '.cm-activeLine': { backgroundColor: 'var(--editor-active-line-bg)' },
    '.cm-gutters': { backgroundColor: 'var(--editor-gutter-bg)', color: 'var(--editor-gutter-fg)', border: 'none' },
    '.cm-activeLineGutter': { backgroundColor: 'var(--editor-active-line-bg)', color: 'var(--editor-gutter-active-fg)' },
    '.cm-searchMatch': { backgroundColor: '#ffd70044', outline: '1px solid #ffd700' },
    '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: '#ff8c0044' }
  },
  { dark: false }
);

function updateListenerFor(callbacks: () => EditorCallbacks): Extension {
  return EditorView.updateListener.of((u) => {
    const cb = callbacks();
    if (u.docChanged) cb.onchange?.(u.state.doc);
    if (u.docChanged || u.selectionSet) {
      const head = u.state.selection.main.head;
      const line = u.state.doc.lineAt(head);
      cb.oncursorchange?.(line.number, head - line.from + 1, u.state.doc.length);
    }
  });
}

/** The extensions of a fresh editor state; `callbacks` is read on every update so it may change. */
/** `docLength`: the length of the text the state is built for (large texts are highlighted lightly). */
export function buildExtensions(
  languageId: string,
  appearance: EditorAppearance,
  callbacks: () => EditorCallbacks,
  docLength = 0
): Extension[] {
  const tabSize = clampTabSize(appearance.tabSize);
  const exts: Extension[] = [
    history(),
    drawSelection(),
    bracketMatching(),
    highlightActiveLine(),
    highlightActiveLineGutter(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    search({ top: true }),
    EditorState.tabSize.of(tabSize),
    indentUnit.of(' '.repeat(tabSize)),
    tabKeyHandler(tabSize),
    keymap.of([enterKeyBinding, ...defaultKeymap, ...historyKeymap, ...searchKeymap.filter((b) => b.key !== 'Mod-f')]),
    updateListenerFor(callbacks),
    editorBaseTheme(appearance.fontSize, appearance.fontFamily, appearance.lineHeight)
  ];
  const lang = languageSupportFor(languageId, docLength);
  if (lang) exts.push(lang);
  if (appearance.showLineNumbers) exts.push(lineNumbers());
  if (appearance.wordWrap) exts.push(EditorView.lineWrapping);
  if (appearance.showTabs) exts.push(tabHighlighter);
  if (appearance.showLineEndings) exts.push(lineEndMarkers);
  exts.push(lightEditorThemeIds.includes(appearance.themeId) ? lightEditorTheme : oneDark);
  return exts;
}
