// The editor's configuration: extensions in a fixed order, our own Tab and
// Enter handling, tab and line-end marks, the two colour themes, and the
// compartments through which appearance changes reach a state in place.
import { Compartment, EditorSelection, EditorState, Facet, Prec, type ChangeSpec, type Extension, type StateEffect, type Text } from '@codemirror/state';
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
import { cssFontFamily } from '$lib/themes/fonts';
import { oneDark } from '@codemirror/theme-one-dark';
import { languageExtension } from './languages';
import { keyOf } from './keys';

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

/**
 * Tab inserts a tab (or indents every line of a multi-line selection); Shift+Tab
 * outdents by at most the state's tab size.
 */
export const tabKeyHandler: Extension = EditorView.domEventHandlers({
  keydown(event, view) {
    if (keyOf(event) !== 'Tab' || event.ctrlKey || event.metaKey || event.altKey) return false;
    event.preventDefault();
    if (event.shiftKey) outdentSelection(view, view.state.tabSize);
    else indentOrInsertTab(view);
    return true;
  }
});

/** Chords whose default the web view keeps: the clipboard, whose events the editor handles itself. */
const NATIVE_CHORDS = new Set(['ctrl-c', 'ctrl-x', 'ctrl-v', 'ctrl-shift-v', 'ctrl-insert']);
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS', 'Super', 'Hyper', 'CapsLock']);

/**
 * The web view has editing bindings of its own (Ctrl+/ selects all, and a
 * desktop key theme can add more) that act on the text wherever no binding of
 * ours took a chord. Runs after every key binding; Tab chords are left to the
 * window's shortcuts and the window manager.
 */
export const unboundChordGuard: Extension = Prec.lowest(
  EditorView.domEventHandlers({
    keydown(event) {
      // composition keys (229) belong to the input method, Unicode entry included
      if (event.defaultPrevented || event.isComposing || event.keyCode === 229) return false;
      if (!(event.ctrlKey || event.metaKey || event.altKey) || event.getModifierState?.('AltGraph')) return false;
      const key = keyOf(event);
      if (MODIFIER_KEYS.has(key) || key === 'Tab') return false;
      const name = (event.ctrlKey || event.metaKey ? 'ctrl-' : '') + (event.shiftKey ? 'shift-' : '') + (event.altKey ? 'alt-' : '') + key.toLowerCase();
      if (NATIVE_CHORDS.has(name)) return false;
      event.preventDefault();
      return true;
    }
  })
);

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
    '&': { fontSize: `${fontSize}px`, fontFamily: cssFontFamily(fontFamily), height: '100%' },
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

/**
 * The search panel in the window's own look, from the active theme's
 * properties: one font for labels, fields and buttons, check boxes drawn by
 * the page (the web view's native ones ignore the theme) and a close button
 * in the panel's text colour.
 */
export const searchPanelTheme: Extension = EditorView.theme({
  '.cm-panel.cm-search': {
    fontFamily: 'system-ui, -apple-system, sans-serif',
    fontSize: '12px',
    lineHeight: '1.4',
    padding: '4px 32px 4px 8px',
    color: 'var(--toolbar-fg)'
  },
  '.cm-panel.cm-search input, .cm-panel.cm-search button, .cm-panel.cm-search label': {
    fontFamily: 'inherit',
    fontSize: '12px',
    verticalAlign: 'middle',
    margin: '2px 6px 2px 0'
  },
  '.cm-panel.cm-search .cm-textfield': {
    background: 'var(--editor-bg)',
    color: 'var(--editor-fg)',
    border: '1px solid var(--toolbar-border)',
    borderRadius: 'var(--ui-radius, 4px)',
    padding: '3px 6px',
    outline: 'none'
  },
  '.cm-panel.cm-search .cm-textfield:focus': { borderColor: 'var(--editor-cursor-color)' },
  '.cm-panel.cm-search .cm-button, .cm-panel.cm-search .cm-button:active': {
    backgroundImage: 'none',
    background: 'var(--toolbar-button-hover-bg)',
    color: 'var(--toolbar-fg)',
    border: '1px solid var(--toolbar-border)',
    borderRadius: 'var(--ui-radius, 4px)',
    padding: '3px 9px',
    cursor: 'pointer'
  },
  '.cm-panel.cm-search .cm-button:hover, .cm-panel.cm-search .cm-button:focus-visible': {
    borderColor: 'var(--editor-cursor-color)',
    outline: 'none'
  },
  '.cm-panel.cm-search label': {
    display: 'inline-flex',
    alignItems: 'center',
    color: 'var(--toolbar-fg)',
    whiteSpace: 'pre',
    cursor: 'pointer',
    userSelect: 'none'
  },
  '.cm-panel.cm-search input[type=checkbox]': {
    appearance: 'none',
    WebkitAppearance: 'none',
    position: 'relative',
    flexShrink: '0',
    width: '14px',
    height: '14px',
    margin: '0 5px 0 0',
    background: 'var(--editor-bg)',
    border: '1px solid color-mix(in srgb, var(--toolbar-fg) 70%, transparent)',
    borderRadius: '3px',
    cursor: 'pointer'
  },
  '.cm-panel.cm-search input[type=checkbox]:checked': {
    background: 'var(--editor-cursor-color)',
    borderColor: 'var(--editor-cursor-color)'
  },
  '.cm-panel.cm-search input[type=checkbox]:checked::after': {
    content: '""',
    position: 'absolute',
    left: '4px',
    top: '1px',
    width: '3px',
    height: '7px',
    border: 'solid var(--editor-bg)',
    borderWidth: '0 2px 2px 0',
    transform: 'rotate(45deg)'
  },
  '.cm-panel.cm-search input[type=checkbox]:focus-visible': {
    outline: '1px solid var(--editor-cursor-color)',
    outlineOffset: '1px'
  },
  '.cm-panel.cm-search [name=close]': {
    top: '3px',
    right: '6px',
    width: '22px',
    height: '22px',
    margin: '0',
    padding: '0',
    fontSize: '16px',
    lineHeight: '20px',
    color: 'var(--toolbar-fg)',
    background: 'transparent',
    border: '1px solid transparent',
    borderRadius: 'var(--ui-radius, 4px)',
    cursor: 'pointer'
  },
  '.cm-panel.cm-search [name=close]:hover, .cm-panel.cm-search [name=close]:focus-visible': {
    background: 'var(--toolbar-button-hover-bg)',
    borderColor: 'var(--toolbar-border)',
    outline: 'none'
  }
});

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

/**
 * Every appearance setting sits in a compartment, so a change reconfigures a
 * state in place: text, selection, undo history and an open search panel stay.
 * The compartments are shared by all states, cached ones included.
 */
interface AppearanceSlot {
  compartment: Compartment;
  inputs: ReadonlyArray<keyof EditorAppearance>;
  build(appearance: EditorAppearance): Extension;
}

const baseThemes = new Map<string, Extension>();
function memoBaseTheme({ fontSize, fontFamily, lineHeight }: EditorAppearance): Extension {
  const key = JSON.stringify([fontSize, fontFamily, lineHeight]);
  let theme = baseThemes.get(key);
  if (!theme) baseThemes.set(key, (theme = editorBaseTheme(fontSize, fontFamily, lineHeight)));
  return theme;
}

const slot = (inputs: AppearanceSlot['inputs'], build: AppearanceSlot['build']): AppearanceSlot => ({
  compartment: new Compartment(),
  inputs,
  build
});

const indentationSlot = slot(['tabSize'], (a) => {
  const tabSize = clampTabSize(a.tabSize);
  return [EditorState.tabSize.of(tabSize), indentUnit.of(' '.repeat(tabSize))];
});
const baseThemeSlot = slot(['fontSize', 'fontFamily', 'lineHeight'], memoBaseTheme);
const lineNumbersSlot = slot(['showLineNumbers'], (a) => (a.showLineNumbers ? lineNumbers() : []));
const wrappingSlot = slot(['wordWrap'], (a) => (a.wordWrap ? EditorView.lineWrapping : []));
const tabMarksSlot = slot(['showTabs'], (a) => (a.showTabs ? tabHighlighter : []));
const lineEndsSlot = slot(['showLineEndings'], (a) => (a.showLineEndings ? lineEndMarkers : []));
const colourThemeSlot = slot(['themeId'], (a) => (lightEditorThemeIds.includes(a.themeId) ? lightEditorTheme : oneDark));

/** The appearance a state was last configured with. */
const appearanceFacet = Facet.define<EditorAppearance, EditorAppearance | null>({ combine: (values) => values[0] ?? null });
const stampSlot = slot(Object.keys(defaultAppearance) as Array<keyof EditorAppearance>, (a) => appearanceFacet.of(a));

const appearanceSlots = [indentationSlot, baseThemeSlot, lineNumbersSlot, wrappingSlot, tabMarksSlot, lineEndsSlot, colourThemeSlot, stampSlot];

const inSlot = (s: AppearanceSlot, appearance: EditorAppearance) => s.compartment.of(s.build(appearance));

export function appearanceOf(state: EditorState): EditorAppearance | null {
  return state.facet(appearanceFacet);
}

/** The effects that bring a state configured with `from` to `to`; none when nothing differs. */
export function appearanceEffects(from: EditorAppearance | null, to: EditorAppearance): StateEffect<unknown>[] {
  return appearanceSlots
    .filter((s) => !from || s.inputs.some((k) => !Object.is(from[k], to[k])))
    .map((s) => s.compartment.reconfigure(s.build(to)));
}

/** The state with `appearance` applied, its history and selection untouched. */
export function withAppearance(state: EditorState, appearance: EditorAppearance): EditorState {
  const effects = appearanceEffects(appearanceOf(state), appearance);
  return effects.length ? state.update({ effects }).state : state;
}

/** The extensions of a fresh editor state; `callbacks` is read on every update so it may change. */
/** `docLength`: the length of the text the state is built for (large texts are highlighted lightly). */
export function buildExtensions(
  languageId: string,
  appearance: EditorAppearance,
  callbacks: () => EditorCallbacks,
  docLength = 0
): Extension[] {
  const exts: Extension[] = [
    history(),
    drawSelection(),
    bracketMatching(),
    highlightActiveLine(),
    highlightActiveLineGutter(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    search({ top: true }),
    inSlot(indentationSlot, appearance),
    tabKeyHandler,
    keymap.of([enterKeyBinding, ...defaultKeymap, ...historyKeymap, ...searchKeymap.filter((b) => b.key !== 'Mod-f')]),
    unboundChordGuard,
    updateListenerFor(callbacks),
    inSlot(baseThemeSlot, appearance),
    searchPanelTheme
  ];
  exts.push(
    languageExtension(languageId, docLength),
    inSlot(lineNumbersSlot, appearance),
    inSlot(wrappingSlot, appearance),
    inSlot(tabMarksSlot, appearance),
    inSlot(lineEndsSlot, appearance),
    inSlot(colourThemeSlot, appearance),
    inSlot(stampSlot, appearance)
  );
  return exts;
}
