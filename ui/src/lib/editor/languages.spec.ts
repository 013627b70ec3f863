import { afterEach, describe, expect, it, vi } from 'vitest';
import { language } from '@codemirror/language';
import { LIGHT_HIGHLIGHT_ABOVE } from './light-highlight';
import { makeEditor, type Harness } from './testing';

// A module of its own each time: the shared set-up has loaded every language.
async function freshLanguages() {
  vi.resetModules();
  return import('./languages');
}

describe('language supports', () => {
  it('loads the support a language asks for and no other', async () => {
    const languages = await freshLanguages();
    await languages.loadLanguageSupport('json');
    expect(languages.languageSupportFor('json')).not.toBeNull();
    expect(languages.languageSupportFor('rust')).toBeNull();
    await languages.loadLanguageSupport('css', LIGHT_HIGHLIGHT_ABOVE + 1); // light highlighting: no parser
    expect(languages.languageSupportFor('css')).toBeNull();
    await languages.loadLanguageSupport('text');
    await languages.loadLanguageSupport(null);
    expect(languages.languageSupportFor('text')).toBeNull();
    await languages.loadLanguageSupport();
    expect(languages.languageSupportFor('rust')).not.toBeNull();
  });

  it('tries a failed load again on the next call', async () => {
    const languages = await freshLanguages();
    const table = await import('./language-table');
    const real = table.loaders.yaml;
    table.loaders.yaml = () => Promise.reject(new Error('offline'));
    try {
      await expect(languages.loadLanguageSupport('yaml')).rejects.toThrow('offline');
    } finally {
      table.loaders.yaml = real;
    }
    await languages.loadLanguageSupport('yaml');
    expect(languages.languageSupportFor('yaml')).not.toBeNull();
  });

  it('loads the languages of the open tabs together and no other', async () => {
    const languages = await freshLanguages();
    const table = await import('./language-table');
    const started: string[] = [];
    const real = { ...table.loaders };
    for (const id of Object.keys(real)) {
      table.loaders[id] = async () => {
        started.push(id);
        return real[id]();
      };
    }
    table.loaders.python = () => Promise.reject(new Error('offline'));
    try {
      await languages.loadLanguageSupports(['text', 'rust', 'json', 'rust', 'python', 'markdown']);
    } finally {
      Object.assign(table.loaders, real);
    }
    expect(started.sort()).toEqual(['json', 'markdown', 'rust']);
    expect(languages.languageSupportFor('rust')).not.toBeNull();
    expect(languages.languageSupportFor('python')).toBeNull(); // a failed one does not stop the others
    expect(languages.languageSupportFor('yaml')).toBeNull();
  });

  it.each([
    ['shown before its parser was loaded', '{"a": 1}', () => {}],
    [
      'cut below the size from a large text',
      '{"a": 1}\n'.repeat(Math.ceil((LIGHT_HIGHLIGHT_ABOVE + 1) / 9)),
      (view: import('@codemirror/view').EditorView) => view.dispatch({ changes: { from: 8, to: view.state.doc.length } })
    ]
  ])('brings the parser in once loaded for a text %s', async (_name, doc, change) => {
    const languages = await freshLanguages();
    const { EditorState } = await import('@codemirror/state');
    const { EditorView } = await import('@codemirror/view');
    const { language } = await import('@codemirror/language');
    const parent = document.createElement('div');
    document.body.append(parent);
    const view = new EditorView({
      state: EditorState.create({ doc, extensions: languages.languageExtension('json', doc.length) }),
      parent
    });
    try {
      expect(view.state.facet(language)).toBeNull();
      change(view);
      await vi.waitFor(() => expect(view.state.facet(language)).not.toBeNull(), { timeout: 5000 });
      expect(view.state.doc.toString()).toBe('{"a": 1}');
    } finally {
      view.destroy();
      parent.remove();
    }
  });
});

describe('an editor set to a language', () => {
  let h: Harness | null = null;
  afterEach(() => {
    h?.dispose();
    h = null;
  });

  // The shared set-up has loaded every language's support.
  it.each(['javascript', 'typescript', 'jsx', 'tsx', 'html', 'css', 'python', 'rust', 'json', 'markdown', 'yaml'])('parses %s text', (id) => {
    h = makeEditor('a = 1', { language: id });
    expect(h.editor.view!.state.facet(language)).not.toBeNull();
  });

  // Ids without support, and names an object carries on its prototype, are plain text.
  it.each(['text', 'xml', 'toml', 'shell', 'unknown', 'constructor', 'toString', ''])('shows %s as plain text', (id) => {
    h = makeEditor('a = 1', { language: id });
    expect(h.editor.view!.state.facet(language)).toBeNull();
  });
});
