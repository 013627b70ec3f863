// The caret blinks as the desktop's GTK settings say, and rests (drawn,
// not blinking) once no key or click has come for the blink timeout, as in
// GTK's own text views. A blinking caret keeps the web view drawing frames;
// a resting one lets the program idle. The web view's own caret (hidden
// under the drawn one) blinks too, and repaints the window each time, so a
// resting editor also lifts the document's selection, which carries that
// caret, and puts it back on the next key.
import type { Extension } from '@codemirror/state';
import { EditorView, ViewPlugin, drawSelection, type ViewUpdate } from '@codemirror/view';

export interface CaretBlink {
  /** gtk-cursor-blink */
  blink: boolean;
  /** gtk-cursor-blink-time: one full cycle, in ms */
  timeMs: number;
  /** gtk-cursor-blink-timeout: seconds after the last key or click */
  timeoutS: number;
}

export const gtkCaretBlinkDefaults: CaretBlink = { blink: true, timeMs: 1200, timeoutS: 10 };

/**
 * The attribute on the editor's root while its caret rests: the view owns
 * the root's class and rewrites it on focus changes.
 */
export const RESTING_ATTRIBUTE = 'data-caret-resting';

// setTimeout takes at most 2^31 - 1 ms; a longer timeout waits in steps.
const MAX_DELAY = 2 ** 31 - 1;

/** The host's settings from `window.__vostrelCaretBlink`, each checked, GTK's defaults where missing. */
export function desktopCaretBlink(source: unknown = (globalThis as { __vostrelCaretBlink?: unknown }).__vostrelCaretBlink): CaretBlink {
  const given = (source && typeof source === 'object' ? source : {}) as Record<string, unknown>;
  const number = (v: unknown, min: number, fallback: number) => (typeof v === 'number' && Number.isFinite(v) && v >= min ? v : fallback);
  return {
    blink: typeof given.blink === 'boolean' ? given.blink : gtkCaretBlinkDefaults.blink,
    timeMs: number(given.timeMs, 100, gtkCaretBlinkDefaults.timeMs),
    timeoutS: number(given.timeoutS, 1, gtkCaretBlinkDefaults.timeoutS)
  };
}

function restingPlugin(timeoutMs: number) {
  return ViewPlugin.fromClass(
    class {
      lastActivity = performance.now();
      timer: ReturnType<typeof setTimeout> | null = null;
      lifted: Range | null = null;
      constructor(readonly view: EditorView) {
        this.schedule(timeoutMs);
      }
      update(u: ViewUpdate) {
        // a change from elsewhere (a command, another tab's state) draws a fresh caret;
        // the focus coming back wakes it too
        if (u.docChanged || u.selectionSet || u.focusChanged) this.wake();
      }
      wake() {
        this.lastActivity = performance.now();
        // A blurred editor draws no caret, so it stays at rest until the focus
        // comes back: lifting the rest there would run the layer's blink
        // animation once more, a second of frames for nothing.
        if (this.view.hasFocus) this.view.dom.removeAttribute(RESTING_ATTRIBUTE);
        this.putSelectionBack();
        // one timer at a time: a key only moves the time it is measured from
        if (this.timer === null) this.schedule(timeoutMs);
      }
      schedule(delay: number) {
        this.timer = setTimeout(() => this.check(), Math.min(delay, MAX_DELAY));
      }
      check() {
        this.timer = null;
        const left = timeoutMs - (performance.now() - this.lastActivity);
        if (left > 0) this.schedule(left);
        else this.rest();
      }
      rest() {
        this.view.dom.setAttribute(RESTING_ATTRIBUTE, '');
        const selection = this.view.dom.ownerDocument.getSelection();
        if (!this.view.hasFocus || !selection || selection.rangeCount === 0 || !selection.isCollapsed) return;
        this.lifted = selection.getRangeAt(0).cloneRange();
        selection.removeAllRanges();
      }
      putSelectionBack() {
        const range = this.lifted;
        this.lifted = null;
        // Not into an editor that has lost the focus: a selection set in it
        // would take the focus back. It draws its own on the next focus.
        if (!this.view.hasFocus) return;
        const selection = this.view.dom.ownerDocument.getSelection();
        if (range && selection && selection.rangeCount === 0 && this.view.contentDOM.contains(range.startContainer)) selection.addRange(range);
      }
      destroy() {
        if (this.timer !== null) clearTimeout(this.timer);
        this.putSelectionBack();
        this.view.dom.removeAttribute(RESTING_ATTRIBUTE);
      }
    },
    {
      eventHandlers: {
        keydown() {
          this.wake();
        },
        mousedown() {
          this.wake();
        },
        focus() {
          this.wake();
        },
        compositionstart() {
          this.wake();
        }
      }
    }
  );
}

const restingTheme = EditorView.baseTheme({
  [`&[${RESTING_ATTRIBUTE}] > .cm-scroller > .cm-cursorLayer`]: { animation: 'none !important' }
});

// the desktop's blink turned off: a steady caret from the start
const steadyTheme = EditorView.baseTheme({
  '& > .cm-scroller > .cm-cursorLayer': { animation: 'none !important' }
});

/** The caret's drawing, blink cycle and rest for `blink`. */
export function caretExtensions(blink: CaretBlink): Extension {
  const rest = [restingTheme, restingPlugin(blink.timeoutS * 1000)];
  if (!blink.blink) return [drawSelection({ cursorBlinkRate: 0 }), steadyTheme, rest];
  return [drawSelection({ cursorBlinkRate: blink.timeMs }), rest];
}
