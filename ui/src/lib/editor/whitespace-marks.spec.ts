import { afterEach, describe, expect, it } from 'vitest';
import { makeEditor, type Harness } from './testing';

let h: Harness | null = null;
afterEach(() => {
  h?.dispose();
  h = null;
});

describe('marks', () => {
  it('marks every tab with showTabs', () => {
    h = makeEditor('\ta\t\n\tb', { appearance: { showTabs: true } });
    expect(h.editor.view!.dom.querySelectorAll('.cm-tab-highlight')).toHaveLength(3);
  });

  it('puts a line-end mark after every line but the last', () => {
    h = makeEditor('a\nb', { appearance: { showLineEndings: true } });
    const marks = h.editor.view!.dom.querySelectorAll('.cm-line-end-marker');
    expect(marks).toHaveLength(1);
    expect(marks[0].textContent).toBe('↵');
  });

  it('shows neither by default', () => {
    h = makeEditor('\ta\nb');
    expect(h.editor.view!.dom.querySelector('.cm-tab-highlight, .cm-line-end-marker')).toBeNull();
  });
});
