import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { RESTING_ATTRIBUTE, caretExtensions, desktopCaretBlink, gtkCaretBlinkDefaults, type CaretBlink } from './caret';
import { makeEditor, polyfillLayout, type Harness } from './testing';

describe('the desktop caret settings', () => {
  it.each([
    ['nothing handed over', undefined, gtkCaretBlinkDefaults],
    ['all three', { blink: false, timeMs: 500, timeoutS: 3 }, { blink: false, timeMs: 500, timeoutS: 3 }],
    ['wrong types', { blink: 'no', timeMs: '500', timeoutS: null }, gtkCaretBlinkDefaults],
    ['out of range', { blink: true, timeMs: 0, timeoutS: 0 }, gtkCaretBlinkDefaults],
    ['not finite', { timeMs: NaN, timeoutS: Infinity }, gtkCaretBlinkDefaults],
    ['no object', 7, gtkCaretBlinkDefaults]
  ])('%s', (_name, given, want) => {
    expect(desktopCaretBlink(given)).toEqual(want);
  });
});

describe('the caret rests after the blink timeout', () => {
  let view: EditorView | null = null;
  let h: Harness | null = null;
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    view?.destroy();
    view = null;
    h?.dispose();
    h = null;
    vi.useRealTimers();
  });

  function open(blink: CaretBlink): EditorView {
    polyfillLayout();
    const parent = document.body.appendChild(document.createElement('div'));
    view = new EditorView({ parent, state: EditorState.create({ doc: 'abc', extensions: caretExtensions(blink) }) });
    return view;
  }
  const resting = () => view!.dom.hasAttribute(RESTING_ATTRIBUTE);
  const key = () => view!.contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift', bubbles: true }));
  const click = () => view!.contentDOM.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));

  it('blinks until the timeout, then rests with no timer left running', () => {
    open({ blink: true, timeMs: 1000, timeoutS: 2 });
    vi.advanceTimersByTime(1999);
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(resting()).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('counts the timeout from the last key, and a key or a click wakes a resting caret', () => {
    open({ blink: true, timeMs: 1000, timeoutS: 2 });
    view!.focus();
    vi.advanceTimersByTime(1500);
    key();
    vi.advanceTimersByTime(1999);
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(resting()).toBe(true);
    key();
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(2000);
    expect(resting()).toBe(true);
    click();
    expect(resting()).toBe(false);
  });

  it('keeps one timer however many keys come', () => {
    open({ blink: true, timeMs: 1000, timeoutS: 2 });
    const timers = vi.getTimerCount();
    for (let i = 0; i < 50; i++) key();
    expect(vi.getTimerCount()).toBe(timers);
  });

  it('blinks at the desktop rate', () => {
    open({ blink: true, timeMs: 700, timeoutS: 10 });
    expect(view!.dom.querySelector<HTMLElement>('.cm-cursorLayer')!.style.animationDuration).toBe('700ms');
  });

  it('lifts the document selection while resting and puts it back for the next key', () => {
    open({ blink: true, timeMs: 1000, timeoutS: 2 });
    view!.focus();
    view!.dispatch({ selection: { anchor: 2 } });
    const selection = document.getSelection()!;
    expect(selection.rangeCount).toBe(1);
    vi.advanceTimersByTime(2000);
    expect(resting()).toBe(true);
    expect(selection.rangeCount).toBe(0);
    key();
    expect(selection.rangeCount).toBe(1);
    expect(view!.state.selection.main.head).toBe(2);
  });

  it('wakes on a change made elsewhere', () => {
    open({ blink: true, timeMs: 1000, timeoutS: 2 });
    view!.focus();
    vi.advanceTimersByTime(2100);
    expect(resting()).toBe(true);
    view!.dispatch({ changes: { from: 0, insert: 'z' } });
    expect(resting()).toBe(false);
  });

  it('stays at rest while blurred, whatever changes, until the focus comes back', () => {
    open({ blink: true, timeMs: 1000, timeoutS: 2 });
    view!.focus();
    vi.advanceTimersByTime(2100);
    expect(resting()).toBe(true);
    view!.contentDOM.blur();
    expect(view!.hasFocus).toBe(false);
    view!.dispatch({ changes: { from: 0, insert: 'z' }, selection: { anchor: 1 } });
    vi.advanceTimersByTime(100);
    expect(resting()).toBe(true);
    click();
    expect(view!.hasFocus).toBe(true);
    expect(resting()).toBe(false);
  });

  it('draws a steady caret when the desktop turns blinking off, and still rests', () => {
    open({ blink: false, timeMs: 1200, timeoutS: 10 });
    expect(view!.dom.querySelector<HTMLElement>('.cm-cursorLayer')!.style.animationDuration).toBe('0ms');
    vi.advanceTimersByTime(10000);
    expect(resting()).toBe(true);
  });

  it('is part of every editor, with GTK defaults when the host hands nothing over', () => {
    h = makeEditor('abc');
    const dom = h.editor.view!.dom;
    vi.advanceTimersByTime(9999);
    expect(dom.hasAttribute(RESTING_ATTRIBUTE)).toBe(false);
    vi.advanceTimersByTime(1);
    expect(dom.hasAttribute(RESTING_ATTRIBUTE)).toBe(true);
  });
});
