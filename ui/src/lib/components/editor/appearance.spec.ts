import { afterEach, describe, expect, it } from 'vitest';
import { clampTabSize } from './appearance';
import { makeEditor, type Harness } from './testing';

let h: Harness | null = null;
afterEach(() => {
  h?.dispose();
  h = null;
});

describe('appearance', () => {
  it.each([
    [4, 4],
    [0, 1],
    [-2, 1],
    [9, 8],
    [2.6, 3],
    [NaN, 4],
    ['8', 4]
  ])('tab size %s is used as %s', (given, want) => {
    expect(clampTabSize(given)).toBe(want);
  });

  it('picks the light styling only for the light theme ids', () => {
    h = makeEditor('', { appearance: { themeId: 'light' } });
    const light = h.editor.view!.dom.className;
    h.dispose();
    h = makeEditor('', { appearance: { themeId: 'custom' } });
    expect(h.editor.view!.dom.className).not.toBe(light);
  });
});
