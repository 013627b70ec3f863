import { afterEach, describe, expect, it } from 'vitest';
import { undo } from '@codemirror/commands';
import { EditorSelection } from '@codemirror/state';
import { makeEditor, type Harness } from './testing';

let h: Harness | null = null;
afterEach(() => {
  h?.dispose();
  h = null;
});

type Mods = { shiftKey?: boolean; ctrlKey?: boolean; altKey?: boolean; code?: string; keyCode?: number };
function press(key: string, mods: Mods = {}): KeyboardEvent {
  const keyCode = { Tab: 9, Enter: 13 }[key] ?? 0;
  const ev = new KeyboardEvent('keydown', { key, keyCode, bubbles: true, cancelable: true, ...mods });
  h!.editor.view!.contentDOM.dispatchEvent(ev);
  return ev;
}

function open(doc: string, anchor: number, head = anchor, tabSize = 4): Harness {
  h = makeEditor(doc, { appearance: { tabSize } });
  h.editor.view!.dispatch({ selection: EditorSelection.single(anchor, head) });
  return h;
}

const text = () => h!.editor.getContent();
const head = () => h!.editor.view!.state.selection.main.head;

describe('Tab and Shift+Tab', () => {
  it.each([
    { name: 'inserts a tab at the cursor', doc: 'ab', a: 1, b: 1, shift: false, want: 'a\tb', cursor: 2 },
    { name: 'replaces a one-line selection', doc: 'abcd', a: 1, b: 3, shift: false, want: 'a\td', cursor: 2 },
    {
      name: 'indents every line, the one the selection ends at the start of too',
      doc: 'l1\nl2\nl3\nl4\nl5',
      a: 4,
      b: 12,
      shift: false,
      want: 'l1\n\tl2\n\tl3\n\tl4\n\tl5'
    },
    { name: 'outdents two spaces before a tab', doc: '  \tx', a: 4, b: 4, shift: true, want: '\tx' },
    { name: 'outdents only the leading tab', doc: '\t\tx', a: 3, b: 3, shift: true, want: '\tx' },
    { name: 'outdents at most tabSize spaces', doc: '      x', a: 7, b: 7, shift: true, want: '  x' },
    { name: 'outdents each selected line', doc: '  a\n\tb\nc', a: 0, b: 7, shift: true, want: 'a\nb\nc' }
  ])('$name', ({ doc, a, b, shift, want, cursor }) => {
    open(doc, a, b);
    const ev = press('Tab', { shiftKey: shift });
    expect(ev.defaultPrevented).toBe(true);
    expect(text()).toBe(want);
    if (cursor !== undefined) expect(head()).toBe(cursor);
  });

  it('Shift+Tab with nothing to remove changes nothing but takes the key', () => {
    const { changes } = open('x', 1);
    const ev = press('Tab', { shiftKey: true });
    expect(ev.defaultPrevented).toBe(true);
    expect(changes).toEqual([]);
  });

  it('outdents on Shift+Tab as WebKitGTK reports it: no key value, the Tab code', () => {
    open('    x', 5);
    const ev = press('Unidentified', { shiftKey: true, code: 'Tab', keyCode: 9 });
    expect(ev.defaultPrevented).toBe(true);
    expect(text()).toBe('x');
  });

  it('leaves Ctrl+Tab and Alt+Tab alone', () => {
    open('x', 0);
    expect(press('Tab', { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(press('Tab', { altKey: true }).defaultPrevented).toBe(false);
    expect(text()).toBe('x');
  });

  it('outdents by the clamped tab size when the setting is out of range', () => {
    open('            x', 12, 12, 40);
    press('Tab', { shiftKey: true });
    expect(text()).toBe('    x');
  });
});

describe('chords no binding takes', () => {
  it.each([
    // [chord, key, modifiers, keyCode, default prevented]
    ['Ctrl+/ on plain text', '/', { ctrlKey: true }, 191, true],
    ['Ctrl+Shift+A', 'A', { ctrlKey: true, shiftKey: true }, 65, true],
    ['Alt+B', 'b', { altKey: true }, 66, true],
    ["Ctrl+C stays the web view's copy", 'c', { ctrlKey: true }, 67, false],
    ["Ctrl+V stays the web view's paste", 'v', { ctrlKey: true }, 86, false],
    ['Ctrl+Shift+V too', 'V', { ctrlKey: true, shiftKey: true }, 86, false],
    ['plain letters are typed', 'q', {}, 81, false]
  ] as const)('%s', (_name, key, mods, keyCode, prevented) => {
    open('abc def', 2);
    const ev = press(key, { ...mods, keyCode });
    expect(ev.defaultPrevented).toBe(prevented);
    expect(text()).toBe('abc def');
  });
});

describe('Enter', () => {
  it.each([
    { name: 'copies spaces', doc: '    ab', at: 6, want: '    ab\n    ', cursor: 11 },
    { name: 'cursor inside the indentation', doc: '        x', at: 2, want: '  \n        ' + '      x', cursor: 11 },
    {
      name: 'NBSP, U+3000 and U+FEFF count as white space',
      doc: '\u00a0\u3000\ufeff\tz',
      at: 5,
      want: '\u00a0\u3000\ufeff\tz\n\u00a0\u3000\ufeff\t',
      cursor: 10
    },
    { name: 'trailing white space stays', doc: 'a  ', at: 3, want: 'a  \n', cursor: 4 }
  ])('$name', ({ doc, at, want, cursor }) => {
    open(doc, at);
    press('Enter');
    expect(text()).toBe(want);
    expect(head()).toBe(cursor);
  });

  it('is one undo step', () => {
    open('  a', 3);
    press('Enter');
    undo(h!.editor.view!);
    expect(text()).toBe('  a');
  });
});
