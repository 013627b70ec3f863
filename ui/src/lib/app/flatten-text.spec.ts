import { Text } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { flattenText } from './flatten-text';

const lines = (n: number, width: number, last = 'end') =>
  Array.from({ length: n }, (_, i) => (i === n - 1 ? last : `${i}:`.padEnd(width, 'x')));

describe('flattenText', () => {
  it.each([
    ['a short text, at once', lines(3, 5)],
    ['a whole number of steps', lines(4096, 80)],
    ['one line past a step', lines(4097, 80)],
    ['an empty last line', lines(6000, 80, '')],
    ['one long line', [''.padEnd(600 * 1024, 'y')]],
    ['empty lines only', lines(5000, 0, '').map(() => '')]
  ])('%s gives the same text as toString', async (_name, text) => {
    const doc = Text.of(text);
    let yields = 0;
    const flat = await flattenText(doc, { sliceMs: 0, yieldNow: async () => void yields++ });
    expect(flat === doc.toString()).toBe(true);
    if (doc.length > 256 * 1024 && doc.lines > 4096) expect(yields).toBeGreaterThan(0);
  });

  it('flattens the document as it was asked for while the page yields', async () => {
    const doc = Text.of(lines(10000, 60));
    const before = doc.toString();
    let edited = doc;
    const flat = await flattenText(doc, {
      sliceMs: 0,
      yieldNow: async () => void (edited = edited.replace(0, 10, Text.of(['typed meanwhile'])))
    });
    expect(edited.toString()).not.toBe(before);
    expect(flat === before).toBe(true);
  });

  it('hands a string back as it is', async () => {
    expect(await flattenText('plain')).toBe('plain');
  });
});
