import { EditorState } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { describe, expect, it } from 'vitest';
import { buildExtensions, defaultAppearance } from './extensions';
import { LIGHT_HIGHLIGHT_ABOVE, lineTokens } from './light-highlight';
import { language } from '@codemirror/language';
import { loadLanguageSupport } from './languages';

const js = { lineComment: '//', blockComment: true, keywords: new Set(['const', 'return']) };

describe('light highlighting', () => {
  it.each([
    [
      'const a = 1; // note',
      [
        [0, 5, 'keyword'],
        [10, 11, 'number'],
        [13, 20, 'comment']
      ]
    ],
    [
      "return 'it\\'s' + \"x\"",
      [
        [0, 6, 'keyword'],
        [7, 14, 'string'],
        [17, 20, 'string']
      ]
    ],
    [
      'a /* b */ 0x1f',
      [
        [2, 9, 'comment'],
        [10, 14, 'number']
      ]
    ],
    ['x = `open', [[4, 9, 'string']]],
    ['constant returned', []]
  ])('tokenises %s', (line, tokens) => {
    expect(lineTokens(line, js)).toEqual(tokens);
  });

  it('replaces the parse only above the size, and colours what is on screen', async () => {
    await loadLanguageSupport();
    const small = EditorState.create({ doc: 'const a = 1;', extensions: buildExtensions('javascript', defaultAppearance, () => ({}), 12) });
    expect(small.facet(language)).not.toBeNull();
    const text = 'const a = "x"; // c\n'.repeat(Math.ceil((LIGHT_HIGHLIGHT_ABOVE + 1) / 20));
    const big = EditorState.create({ doc: text, extensions: buildExtensions('javascript', defaultAppearance, () => ({}), text.length) });
    expect(big.facet(language)).toBeNull();
    const parent = document.createElement('div');
    document.body.append(parent);
    const view = new EditorView({ state: big, parent });
    try {
      const first = view.contentDOM.querySelector('.cm-line');
      expect(first?.querySelectorAll('span').length).toBeGreaterThanOrEqual(3);
    } finally {
      view.destroy();
      parent.remove();
    }
  });

  it('is chosen again when a change takes the document across the size, both ways', async () => {
    await loadLanguageSupport();
    const parent = document.createElement('div');
    document.body.append(parent);
    const small = 'const a = 1;';
    const view = new EditorView({
      state: EditorState.create({ doc: small, extensions: buildExtensions('javascript', defaultAppearance, () => ({}), small.length) }),
      parent
    });
    const large = 'const a = "x"; // c\n'.repeat(Math.ceil((LIGHT_HIGHLIGHT_ABOVE + 1) / 20));
    const cases: Array<[string, () => void, boolean]> = [
      ['the whole text replaced by a large one', () => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: large } }), false],
      ['cut back below the size', () => view.dispatch({ changes: { from: 20, to: view.state.doc.length } }), true],
      ['a large paste', () => view.dispatch({ changes: { from: 0, insert: large } }), false],
      ['a change that stays above the size', () => view.dispatch({ changes: { from: 0, insert: 'let b;' } }), false],
      ['undone to the small text', () => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: small } }), true]
    ];
    try {
      expect(view.state.facet(language)).not.toBeNull();
      for (const [name, change, parsed] of cases) {
        change();
        expect(view.state.facet(language) !== null, name).toBe(parsed);
        if (!parsed) expect(view.contentDOM.querySelector('.cm-line')?.querySelectorAll('span').length, name).toBeGreaterThanOrEqual(3);
      }
    } finally {
      view.destroy();
      parent.remove();
    }
  });
});
