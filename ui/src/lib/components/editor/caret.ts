// The caret blinks as the desktop's GTK settings say, and rests (drawn,
// not blinking) once no key or click has come for the blink timeout, as in
// GTK's own text views. A blinking caret keeps the web view drawing frames;
// a resting one lets the program idle.
import type { Extension } from '@codemirror/state';
import { EditorView, ViewPlugin, drawSelection } from '@codemirror/view';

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
      constructor(readonly view: EditorView) {
        this.schedule(timeoutMs);
      }
      wake() {
        this.lastActivity = performance.now();
        this.view.dom.removeAttribute(RESTING_ATTRIBUTE);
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
        else this.view.dom.setAttribute(RESTING_ATTRIBUTE, '');
      }
      destroy() {
        if (this.timer !== null) clearTimeout(this.timer);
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

const alwaysResting = ViewPlugin.define((view) => {
  view.dom.setAttribute(RESTING_ATTRIBUTE, '');
  return { destroy: () => view.dom.removeAttribute(RESTING_ATTRIBUTE) };
});

/** The caret's drawing, blink cycle and rest for `blink`. */
export function caretExtensions(blink: CaretBlink): Extension {
  if (!blink.blink) return [drawSelection({ cursorBlinkRate: 0 }), restingTheme, alwaysResting];
  return [drawSelection({ cursorBlinkRate: blink.timeMs }), restingTheme, restingPlugin(blink.timeoutS * 1000)];
}
