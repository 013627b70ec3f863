import { afterEach, describe, expect, it } from 'vitest';
import { makeEditor, type Harness } from './testing';

let h: Harness | null = null;
afterEach(() => {
  h?.dispose();
  h = null;
});

const gutter = () => h!.editor.view!.dom.querySelector('.cm-lineNumbers')!;
const shown = () => [...gutter().querySelectorAll('.cm-lineNumber')].map((e) => (e as HTMLElement).dataset.line);

describe('line-number gutter', () => {
  it('holds no text a screen reader could read: numbers and the width spacer are drawn by the stylesheet', () => {
    h = makeEditor('a\nb\nc', { appearance: { showLineNumbers: true } });
    expect(gutter().closest('[aria-hidden="true"]')).not.toBeNull();
    expect(h.editor.view!.dom.querySelector('.cm-gutters')!.textContent).toBe('');
    // the spacer first (the widest number for the document), then one per line
    expect(shown()).toEqual(['9', '1', '2', '3']);
  });

  it('widens the spacer as the document grows past 9 and 99 lines, and narrows it again', () => {
    h = makeEditor('x', { appearance: { showLineNumbers: true } });
    const spacer = () => shown()[0];
    expect(spacer()).toBe('9');
    h.editor.setContent('x\n'.repeat(9));
    expect(spacer()).toBe('99');
    h.editor.setContent('x\n'.repeat(100));
    expect(spacer()).toBe('999');
    h.editor.setContent('x');
    expect(spacer()).toBe('9');
  });

  it('goes with the setting', () => {
    h = makeEditor('a', { appearance: { showLineNumbers: false } });
    expect(h.editor.view!.dom.querySelector('.cm-lineNumbers')).toBeNull();
    h.editor.reconfigure({ ...h.editor.appearance, showLineNumbers: true });
    expect(shown()).toEqual(['9', '1']);
  });
});
