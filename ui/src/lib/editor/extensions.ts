// The editor's configuration: extensions in a fixed order, with every
// appearance setting in its slot.
import type { Extension, Text } from '@codemirror/state';
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { bracketMatching, defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { languageExtension } from './languages';
import { slottedAppearance, type EditorAppearance } from './appearance';
import { enterKeyBinding, tabKeyHandler, unboundChordGuard } from './editing-keys';
import { searchPanelTheme } from './themes';
import { caretExtensions, desktopCaretBlink } from './caret';
import { searchExtension } from './search-support';

export { defaultAppearance, type EditorAppearance } from './appearance';

export interface EditorCallbacks {
  /**
   * The whole document after a change, as the state's immutable text: its
   * `toString()` is the text. Flattening a large document on every key
   * would cost more than the key itself, so that is left to the reader.
   */
  onchange?: (text: Text) => void;
  oncursorchange?: (line: number, col: number, docLength: number) => void;
}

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

// The desktop's caret settings are read once, when the first state is built.
let caret: Extension | null = null;

/** The extensions of a fresh editor state; `callbacks` is read on every update so it may change. */
/** `docLength`: the length of the text the state is built for (large texts are highlighted lightly). */
export function buildExtensions(languageId: string, appearance: EditorAppearance, callbacks: () => EditorCallbacks, docLength = 0): Extension[] {
  const slots = slottedAppearance(appearance);
  const exts: Extension[] = [
    history(),
    (caret ??= caretExtensions(desktopCaretBlink())),
    bracketMatching(),
    highlightActiveLine(),
    highlightActiveLineGutter(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    slots.indentation,
    tabKeyHandler,
    keymap.of([enterKeyBinding, ...defaultKeymap, ...historyKeymap]),
    // After the bindings above: a key both bind (Escape) runs theirs first.
    searchExtension(),
    unboundChordGuard,
    updateListenerFor(callbacks),
    slots.baseTheme,
    searchPanelTheme
  ];
  exts.push(
    languageExtension(languageId, docLength),
    slots.lineNumbers,
    slots.wrapping,
    slots.tabMarks,
    slots.lineEnds,
    slots.colourTheme,
    slots.stamp
  );
  return exts;
}
