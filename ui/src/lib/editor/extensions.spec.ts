import { afterEach, describe, expect, it } from 'vitest';
import { makeEditor, type Harness } from './testing';

let h: Harness | null = null;
afterEach(() => {
  h?.dispose();
  h = null;
});

describe('key bindings', () => {
  it("Ctrl+F in the editor leaves the find panel to the window's shortcut", () => {
    h = makeEditor('abc');
    const ev = new KeyboardEvent('keydown', { key: 'f', keyCode: 70, ctrlKey: true, bubbles: true, cancelable: true });
    h.editor.view!.contentDOM.dispatchEvent(ev);
    expect(h.editor.view!.dom.querySelector('.cm-search')).toBeNull();
  });
});
