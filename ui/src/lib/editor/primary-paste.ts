// A middle click pastes the primary selection, as a plain text field of the
// web view does. WebKitGTK inserts the primary selection by itself, but the
// paste event it gives the page for that click carries the clipboard, and the
// editor's own paste handling would insert that instead. So for a middle click
// on the text the editor stays out of the paste event and takes the text from
// the web view's own insertion (its beforeinput), placing it where the click
// landed; a middle click anywhere else pastes nothing into the document.
import type { EditorView } from '@codemirror/view';
import { insertTextAt } from './controller';

export type InsertAt = (text: string, x: number, y: number) => void;

/** Inserts pasted text at the point of the text under (x, y), or at the cursor when nothing is there. */
export function pasteAt(view: EditorView, text: string, x: number, y: number): void {
  const pos = view.posAtCoords({ x, y }) ?? view.state.selection.main.head;
  insertTextAt(view, pos, text, 'input.paste');
  view.focus();
}

export function installPrimaryPaste(root: HTMLElement, insertAt: InsertAt): () => void {
  const doc = root.ownerDocument;
  let armed = false;
  let onText = false;
  let pasting = false;
  let at = { x: 0, y: 0 };
  let disarm: ReturnType<typeof setTimeout> | undefined;

  // The paste and its insertion follow the release within the same input
  // event, before any timer can run: the marks live until then.
  function onMouseUp(event: MouseEvent) {
    if (event.button !== 1) return;
    armed = true;
    pasting = false;
    onText = event.target instanceof Element && root.contains(event.target) && event.target.closest('.cm-content') !== null;
    at = { x: event.clientX, y: event.clientY };
    clearTimeout(disarm);
    disarm = setTimeout(() => (armed = pasting = false));
  }

  function onPaste(event: ClipboardEvent) {
    if (!armed) return;
    armed = false;
    event.stopPropagation();
    if (onText) pasting = true;
    else event.preventDefault();
  }

  function onBeforeInput(event: InputEvent) {
    if (!pasting || event.inputType !== 'insertFromPaste') return;
    pasting = false;
    const text = event.dataTransfer?.getData('text/plain') ?? '';
    event.preventDefault();
    event.stopPropagation();
    if (text) insertAt(text, at.x, at.y);
  }

  doc.addEventListener('mouseup', onMouseUp, true);
  root.addEventListener('paste', onPaste, true);
  root.addEventListener('beforeinput', onBeforeInput, true);
  return () => {
    clearTimeout(disarm);
    doc.removeEventListener('mouseup', onMouseUp, true);
    root.removeEventListener('paste', onPaste, true);
    root.removeEventListener('beforeinput', onBeforeInput, true);
  };
}
