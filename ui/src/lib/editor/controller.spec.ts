import { afterEach, describe, expect, it, vi } from 'vitest';
import { undo } from '@codemirror/commands';
import { EditorState } from '@codemirror/state';
import { documentText, EditorController } from './controller';
import { loadSearch } from './search-support';
import { makeEditor, type Harness } from './testing';

let h: Harness | null = null;
function open(content = '', options: Parameters<typeof makeEditor>[1] = {}): Harness {
  h = makeEditor(content, options);
  return h;
}
afterEach(() => {
  h?.dispose();
  h = null;
});

const sel = (e: EditorController) => e.view!.state.selection.main;

describe('text model', () => {
  it('turns CR LF and lone CR into LF when text enters, and counts the short format', () => {
    const { editor, cursors } = open('a\r\nb\rc');
    expect(editor.getContent()).toBe('a\nb\nc');
    editor.setContent('x\r\ny');
    expect(editor.getContent()).toBe('x\ny');
    expect(cursors.at(-1)).toEqual([1, 1, 3]);
  });

  it.each(['', '\n', 'a\n', '\n\nb', 'a\r\nb', 'a\rb\n\r\nc\r', '\r', 'x\u2028y\n😀'])('cuts %j into the lines the editor itself would', (text) => {
    expect(documentText(text).toJSON()).toEqual(EditorState.create({ doc: text }).doc.toJSON());
  });

  it('counts UTF-16 code units: an emoji is two', () => {
    const { editor, cursors } = open('😀a');
    editor.setCursor(1, 3);
    expect(editor.getCursor()).toEqual({ line: 1, col: 3 });
    expect(cursors.at(-1)).toEqual([1, 3, 3]);
    expect(editor.searchMatches('a', false).matches).toEqual([{ from: 2, to: 3, line: 1 }]);
  });
});

describe('setContent', () => {
  it('replaces everything, puts the cursor at 0, reports, and is undoable', () => {
    const { editor, changes } = open('old text');
    editor.setCursor(1, 5);
    editor.setContent('new');
    expect(editor.getContent()).toBe('new');
    expect(sel(editor).head).toBe(0);
    expect(changes.at(-1)).toBe('new');
    undo(editor.view!);
    expect(editor.getContent()).toBe('old text');
  });
});

describe('setCursor and getCursor', () => {
  it.each([
    { line: 0, col: 0, want: 0 },
    { line: 2, col: 2, want: 5 },
    { line: 2, col: 99, want: 7 },
    { line: 99, col: 99, want: 11 },
    { line: -5, col: 3, want: 2 },
    { line: 1.7, col: 2, want: 1 }
  ])('line $line col $col goes to offset $want', ({ line, col, want }) => {
    const { editor } = open('abc\ndef\nghi');
    editor.setCursor(line, col);
    expect(sel(editor).head).toBe(want);
  });
});

describe('setSelection and getSelection', () => {
  it.each([
    { from: 1, to: 4, want: { text: 'bcd', from: 1, to: 4 } },
    { from: 4, to: 1, want: { text: 'bcd', from: 1, to: 4 } },
    { from: -3, to: 99, want: { text: 'abcdef', from: 0, to: 6 } }
  ])('$from..$to', ({ from, to, want }) => {
    const { editor } = open('abcdef');
    editor.setSelection(from, to);
    expect(editor.getSelection()).toEqual(want);
  });

  it('keeps a backward selection backward', () => {
    const { editor } = open('abcdef');
    editor.setSelection(5, 2);
    expect(sel(editor).anchor).toBe(5);
    expect(sel(editor).head).toBe(2);
  });
});

describe('insertText', () => {
  it.each([
    { name: 'at the selection head', doc: 'abc', at: undefined, text: 'X', want: 'abXc', cursor: 3 },
    { name: 'CR LF at the end leaves the cursor at the new end', doc: 'abc', at: 3, text: 'x\r\ny', want: 'abcx\ny', cursor: 6 },
    { name: 'clamped below', doc: 'abc', at: -4, text: 'X', want: 'Xabc', cursor: 1 },
    { name: 'clamped above', doc: 'abc', at: 40, text: 'X', want: 'abcX', cursor: 4 },
    { name: 'after an emoji', doc: '😀b', at: 2, text: '\r', want: '😀\nb', cursor: 3 }
  ])('$name', ({ doc, at, text, want, cursor }) => {
    const { editor } = open(doc);
    editor.setCursor(1, 3);
    editor.insertText(text, at);
    expect(editor.getContent()).toBe(want);
    expect(sel(editor).empty).toBe(true);
    expect(sel(editor).head).toBe(cursor);
  });

  it('gives up a selection elsewhere rather than replacing it', () => {
    const { editor } = open('hello world');
    editor.setSelection(0, 5);
    editor.insertText('!', 11);
    expect(editor.getContent()).toBe('hello world!');
    expect(sel(editor).head).toBe(12);
  });
});

describe('replaceSelectionText', () => {
  it.each([
    { from: 1, to: 3, want: 'aZd', cursor: 2 },
    { from: 2, to: 2, want: 'abZcd', cursor: 3 }
  ])('replaces $from..$to', ({ from, to, want, cursor }) => {
    const { editor } = open('abcd');
    editor.setSelection(from, to);
    editor.replaceSelectionText('Z');
    expect(editor.getContent()).toBe(want);
    expect(sel(editor).head).toBe(cursor);
  });
});

describe('replaceRange', () => {
  it.each([
    { from: 1, to: 3, want: 'aXd' },
    { from: 3, to: 1, want: 'abcXd' },
    { from: -2, to: 1, want: 'Xbcd' },
    { from: 2, to: 100, want: 'abX' },
    { from: 100, to: 200, want: 'abcdX' }
  ])('$from..$to', ({ from, to, want }) => {
    const { editor } = open('abcd');
    editor.replaceRange(from, to, 'X');
    expect(editor.getContent()).toBe(want);
  });

  it('carries the selection along', () => {
    const { editor } = open('abcd');
    editor.setCursor(1, 4);
    editor.replaceRange(0, 1, 'XYZ');
    expect(sel(editor).head).toBe(5);
  });
});

describe('searchMatches', () => {
  it.each([
    { name: 'empty query', doc: 'aaa', q: '', re: false, want: [] },
    {
      name: 'literal, no overlap',
      doc: 'aaaa',
      q: 'aa',
      re: false,
      want: [
        [0, 2, 1],
        [2, 4, 1]
      ]
    },
    { name: 'literal is case-sensitive', doc: 'Ab ab', q: 'ab', re: false, want: [[3, 5, 1]] },
    { name: 'literal takes regex characters as they stand', doc: 'a.b axb', q: 'a.b', re: false, want: [[0, 3, 1]] },
    {
      name: 'regex',
      doc: 'a.b axb',
      q: 'a.b',
      re: true,
      want: [
        [0, 3, 1],
        [4, 7, 1]
      ]
    },
    {
      name: 'empty regex matches advance one unit',
      doc: 'ba',
      q: 'a*',
      re: true,
      want: [
        [0, 0, 1],
        [1, 2, 1],
        [2, 2, 1]
      ]
    },
    {
      name: 'lines counted from 1',
      doc: 'x\ny\nx',
      q: 'x',
      re: false,
      want: [
        [0, 1, 1],
        [4, 5, 3]
      ]
    },
    { name: 'no multi-line flag', doc: 'a\nb', q: '^b', re: true, want: [] },
    { name: 'dot does not match a line break', doc: 'a\nb', q: 'a.b', re: true, want: [] },
    {
      name: 'no unicode mode: . is one code unit',
      doc: '😀',
      q: '.',
      re: true,
      want: [
        [0, 1, 1],
        [1, 2, 1]
      ]
    },
    { name: 'a bad regex finds nothing', doc: 'a(b', q: 'a(', re: true, want: [] }
  ])('$name', ({ doc, q, re, want }) => {
    const { editor } = open(doc);
    expect(editor.searchMatches(q, re).matches).toEqual(want.map(([from, to, line]) => ({ from, to, line })));
  });

  it('stops at 1000 matches', () => {
    const { editor } = open('x\n'.repeat(1500));
    const { matches } = editor.searchMatches('x', false);
    expect(matches).toHaveLength(1000);
    expect(matches[999]).toEqual({ from: 1998, to: 1999, line: 1000 });
  });
});

describe('replaceAll', () => {
  it.each([
    { name: 'empty query', doc: 'aaa', q: '', r: 'b', re: false, count: 0, want: 'aaa' },
    { name: 'literal', doc: 'aaaa', q: 'aa', r: 'b', re: false, count: 2, want: 'bb' },
    { name: 'literal $1 stays as it is', doc: 'ab', q: 'a', r: '$1', re: false, count: 1, want: '$1b' },
    { name: 'regex $1 is the group', doc: 'k=v', q: '(\\w)=(\\w)', r: '$2=$1', re: true, count: 1, want: 'v=k' },
    { name: 'regex $& and $$', doc: 'ab', q: 'a', r: '[$&$$]', re: true, count: 1, want: '[a$]b' },
    { name: 'empty regex matches count', doc: 'ba', q: 'a*', r: '-', re: true, count: 3, want: '-b--' },
    { name: 'bad regex', doc: 'a(b', q: 'a(', r: 'x', re: true, count: 0, want: 'a(b' },
    { name: 'no match', doc: 'abc', q: 'z', r: 'x', re: false, count: 0, want: 'abc' },
    { name: 'CR LF input is matched in its LF format', doc: 'a\r\nb', q: '\n', r: ' ', re: false, count: 1, want: 'a b' }
  ])('$name', ({ doc, q, r, re, count, want }) => {
    const { editor, changes } = open(doc);
    expect(editor.replaceAll(q, r, re)).toEqual({ count });
    expect(editor.getContent()).toBe(want);
    expect(changes.length).toBe(count > 0 ? 1 : 0);
  });

  it('replaces beyond 1000 matches in one undo step', () => {
    const { editor } = open('x'.repeat(2500));
    expect(editor.replaceAll('x', 'yy', false)).toEqual({ count: 2500 });
    expect(editor.getContent()).toBe('yy'.repeat(2500));
    undo(editor.view!);
    expect(editor.getContent()).toBe('x'.repeat(2500));
  });

  it('a replacement equal to the match still counts as a change', () => {
    const { editor, changes } = open('aa');
    expect(editor.replaceAll('a', 'a', true)).toEqual({ count: 2 });
    expect(changes).toHaveLength(1);
  });
});

describe('loadTab', () => {
  it('builds a state from content with cursor, reports the cursor and never the change', () => {
    const { editor, changes, cursors } = open('first');
    editor.loadTab({ content: 'one\r\ntwo', language: 'python', cursor: { line: 2, col: 99 } });
    expect(editor.getContent()).toBe('one\ntwo');
    expect(editor.currentLanguageId).toBe('python');
    expect(changes).toEqual([]);
    expect(cursors.at(-1)).toEqual([2, 4, 7]);
  });

  it('ignores a cursor that cannot be placed', () => {
    const { editor } = open('');
    editor.loadTab({ content: 'abc', cursor: { line: 'x' as unknown as number, col: 2 } });
    expect(sel(editor).head).toBe(0);
  });

  it('takes a saved state whole, undo history included', () => {
    const { editor } = open('a');
    editor.insertText('b', 1);
    const saved = editor.getState()!;
    editor.loadTab({ content: 'other' });
    editor.loadTab({ state: saved });
    expect(editor.getContent()).toBe('ab');
    undo(editor.view!);
    expect(editor.getContent()).toBe('a');
  });

  it('while a tab waits for its text, says so and lets no change in, from the keyboard or from anyone', () => {
    const { editor, changes } = open('');
    editor.loadTab({ content: '', loading: 'Loading 30 MiB of unsaved text…' });
    const view = editor.view!;
    expect(view.contentDOM.getAttribute('contenteditable')).toBe('false');
    expect(view.dom.querySelector('.cm-placeholder')?.textContent).toBe('Loading 30 MiB of unsaved text…');
    editor.insertText('typed');
    editor.replaceSelectionText('pasted');
    editor.setContent('set');
    expect(editor.getContent()).toBe('');
    expect(changes).toEqual([]);
    // The tab's text, once in, is an ordinary editable text.
    editor.loadTab({ content: 'the draft', cursor: { line: 1, col: 5 } });
    expect(view.contentDOM.getAttribute('contenteditable')).toBe('true');
    expect(view.dom.querySelector('.cm-placeholder')).toBeNull();
    editor.insertText('!');
    expect(editor.getContent()).toBe('the !draft');
  });

  it('puts the scroll position back on the next frame, once the view has laid the text out', () => {
    const { editor } = open('');
    // jsdom lays nothing out, so its scroll offset is kept here.
    let top = 0;
    Object.defineProperty(editor.view!.scrollDOM, 'scrollTop', { get: () => top, set: (v: number) => void (top = v) });
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((step) => frames.push(step));
    try {
      editor.loadTab({ content: 'x\n'.repeat(200), scrollTop: 40 });
      expect(top).toBe(0);
      for (const step of frames.splice(0)) step(0);
      expect(top).toBe(40);
      expect(editor.getScrollTop()).toBe(40);
      // A tab loaded before the frame came takes that frame's scroll for itself.
      editor.loadTab({ content: 'a', scrollTop: 99 });
      editor.loadTab({ content: 'b', scrollTop: 7 });
      for (const step of frames.splice(0)) step(0);
      expect(top).toBe(7);
    } finally {
      raf.mockRestore();
    }
  });

  it('brings a text too tall to lay out in full back around its caret, whatever offset was stored', () => {
    const { editor } = open('');
    const view = editor.view!;
    // jsdom lays nothing out: the view's height is said, and the scroll it is asked for is seen.
    Object.defineProperty(view, 'contentHeight', { get: () => 7_000_008 });
    const scrolls: number[] = [];
    const dispatch = view.dispatch.bind(view);
    vi.spyOn(view, 'dispatch').mockImplementation((...specs: unknown[]) => {
      for (const spec of specs as Array<{ effects?: unknown }>) if (spec.effects) scrolls.push(view.state.selection.main.head);
      return (dispatch as (...a: unknown[]) => void)(...specs);
    });
    const frames: FrameRequestCallback[] = [];
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((step) => frames.push(step));
    try {
      editor.loadTab({ content: 'x\n'.repeat(10), cursor: { line: 8, col: 1 }, scrollTop: 6_999_332 });
      for (const step of frames.splice(0)) step(0);
      expect(scrolls).toEqual([14]);
      expect(editor.getScrollTop()).toBe(0);
    } finally {
      raf.mockRestore();
    }
  });
});

describe('triggerSearch', () => {
  it('opens and closes the panel and leaves the focus in the editor', async () => {
    await loadSearch();
    const { editor } = open('abc');
    editor.triggerSearch();
    expect(editor.view!.dom.querySelector('.cm-search')).not.toBeNull();
    expect(editor.view!.hasFocus).toBe(true);
    editor.triggerSearch();
    expect(editor.view!.dom.querySelector('.cm-search')).toBeNull();
    expect(editor.view!.hasFocus).toBe(true);
  });
});

describe('appearance changes', () => {
  it('apply in place: text, cursor, history, search panel and focus stay, nothing is reported', async () => {
    await loadSearch();
    const { editor, changes, cursors } = open('abc');
    editor.insertText('d', 3);
    editor.triggerSearch();
    const dom = editor.view!.dom;
    const reported = [changes.length, cursors.length];
    editor.reconfigure({ ...editor.appearance, fontSize: 20, themeId: 'light', showLineNumbers: false, wordWrap: true });
    expect(editor.view!.dom).toBe(dom);
    expect(editor.getContent()).toBe('abcd');
    expect(sel(editor).head).toBe(4);
    expect(editor.view!.dom.querySelector('.cm-search')).not.toBeNull();
    expect(editor.view!.hasFocus).toBe(true);
    expect(editor.view!.dom.querySelector('.cm-gutters')).toBeNull();
    expect([changes.length, cursors.length]).toEqual(reported);
    expect(undo(editor.view!)).toBe(true);
    expect(editor.getContent()).toBe('abc');
  });

  it('reach a cached state when it is shown again, with its history', () => {
    const { editor } = open('one');
    editor.insertText('!', 3);
    const cached = editor.getState()!;
    editor.loadTab({ content: 'other' });
    editor.reconfigure({ ...editor.appearance, tabSize: 2, showLineNumbers: false });
    editor.loadTab({ state: cached });
    expect(editor.view!.state.tabSize).toBe(2);
    expect(editor.view!.dom.querySelector('.cm-gutters')).toBeNull();
    expect(sel(editor).head).toBe(4);
    expect(undo(editor.view!)).toBe(true);
    expect(editor.getContent()).toBe('one');
  });

  it.each([0, -3, 99, NaN])('take an out-of-range tab size %s', (tabSize) => {
    const { editor } = open('\tx');
    expect(() => editor.reconfigure({ ...editor.appearance, tabSize })).not.toThrow();
    expect(editor.getContent()).toBe('\tx');
  });
});

describe('without a view', () => {
  it('every operation returns its default and does nothing', () => {
    const e = new EditorController('text');
    const calls = () => {
      e.setContent('x');
      e.loadTab({ content: 'x' });
      e.focus();
      e.triggerSearch();
      e.setSelection(0, 1);
      e.setCursor(1, 1);
      e.insertText('x');
      e.replaceSelectionText('x');
      e.replaceRange(0, 1, 'x');
    };
    expect(calls).not.toThrow();
    expect(e.getContent()).toBe('');
    expect(e.getState()).toBeNull();
    expect(e.getScrollTop()).toBe(0);
    expect(e.getSelection()).toEqual({ text: '', from: 0, to: 0 });
    expect(e.getCursor()).toEqual({ line: 1, col: 1 });
    expect(e.searchMatches('x', false)).toEqual({ matches: [] });
    expect(e.replaceAll('x', 'y', false)).toEqual({ count: 0 });
  });

  it('after destroy too', () => {
    const { editor } = open('abc');
    editor.destroy();
    expect(editor.getContent()).toBe('');
    expect(editor.getCursor()).toEqual({ line: 1, col: 1 });
  });
});
