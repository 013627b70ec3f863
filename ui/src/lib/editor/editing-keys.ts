// Our own Tab and Enter handling, and the guard that keeps the web view's
// editing bindings off chords no binding of ours takes.
import { EditorSelection, Prec, type ChangeSpec, type EditorState, type Extension } from '@codemirror/state';
import { EditorView, type KeyBinding } from '@codemirror/view';
import { keyOf } from './keys';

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
      const name =
        (event.ctrlKey || event.metaKey ? 'ctrl-' : '') + (event.shiftKey ? 'shift-' : '') + (event.altKey ? 'alt-' : '') + key.toLowerCase();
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
