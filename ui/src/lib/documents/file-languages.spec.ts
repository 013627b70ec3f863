import { describe, expect, it } from 'vitest';
import { languageDisplayName, languageForPath } from './file-languages';

describe('languages', () => {
  it.each([
    [null, 'text'],
    ['', 'text'],
    ['C:\\old.files\\README', 'text'],
    ['/src/B.TSX', 'tsx'],
    ['/a/b.mjs', 'javascript'],
    ['/a/b.cts', 'typescript'],
    ['/a/b.SVG', 'xml'],
    ['/a/b.scss', 'css'],
    ['/a/b.jsonc', 'json'],
    ['/a/b.markdown', 'markdown'],
    ['/a/b.zsh', 'shell'],
    ['/a/b.patch', 'diff'],
    ['/a/b.', 'text'],
    ['/a/constructor', 'text'],
    ['/a/b.toString', 'text']
  ])('%s is %s', (path, id) => expect(languageForPath(path)).toBe(id));

  it('names each language for the status bar, unknown ids as they are', () => {
    expect(['text', 'typescript', 'jsx', 'ini', 'toml', 'diff', 'cobol', 'constructor'].map(languageDisplayName)).toEqual([
      'Plain Text',
      'TypeScript',
      'JSX',
      'INI',
      'TOML',
      'Diff',
      'cobol',
      'constructor'
    ]);
  });
});
