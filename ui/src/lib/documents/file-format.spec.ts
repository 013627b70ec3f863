import { describe, expect, it } from 'vitest';
import { fromFileText, toFileText } from './file-format';

describe('a file as the editor holds it', () => {
  // The host makes a draft from a file with the same rule (editor_text, files_test.cpp, the same cases): the
  // draft it makes is exactly the text the tab holds.
  it.each([
    ['', ''],
    ['plain', 'plain'],
    ['\uFEFFa\r\nb', 'a\nb'],
    ['a\rb', 'a\nb'],
    ['a\r\r\nb', 'a\n\nb'],
    ['a\n\rb', 'a\n\nb'],
    ['end\r', 'end\n'],
    ['\r\n', '\n'],
    ['\uFEFF\uFEFFx', '\uFEFFx'],
    ['mid\uFEFFdle', 'mid\uFEFFdle'],
    ['é\r\n😀', 'é\n😀']
  ])('%j is %j', (file, editor) => {
    expect(fromFileText(file).text).toBe(editor);
  });

  it.each([
    ['one\ntwo\n', 'LF', false],
    ['\uFEFFone\r\ntwo\r\n', 'CRLF', true],
    ['one\rtwo', 'CR', false]
  ] as const)('writes %j back as it was read', (file, lineEnding, bom) => {
    const read = fromFileText(file);
    expect(read).toMatchObject({ lineEnding, bom });
    expect(toFileText(read.text, read)).toBe(file);
  });
});
