import { afterEach, describe, expect, it } from 'vitest';
import { languageSupportFor } from './languages';
import { makeEditor, type Harness } from './testing';

let h: Harness | null = null;
afterEach(() => {
  h?.dispose();
  h = null;
});

describe('configuration', () => {
  it.each(['javascript', 'typescript', 'jsx', 'tsx', 'html', 'css', 'python', 'rust', 'json', 'markdown', 'yaml'])('%s has language support', (id) =>
    expect(languageSupportFor(id)).not.toBeNull()
  );

  it.each(['text', 'xml', 'toml', 'shell', 'unknown', 'constructor', ''])('%s is plain text', (id) => {
    expect(languageSupportFor(id)).toBeNull();
  });

  it('Mod-f is not an editor binding', () => {
    h = makeEditor('abc');
    const ev = new KeyboardEvent('keydown', { key: 'f', keyCode: 70, ctrlKey: true, bubbles: true, cancelable: true });
    h.editor.view!.contentDOM.dispatchEvent(ev);
    expect(h.editor.view!.dom.querySelector('.cm-search')).toBeNull();
  });
});
