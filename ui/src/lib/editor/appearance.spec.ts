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

  // Light themes paint the editor with the page's theme colours; the others
  // with the dark editor theme's own background.
  it.each([
    ['light', 'var(--editor-bg)'],
    ['solarizedLight', 'var(--editor-bg)'],
    ['warmPaper', 'var(--editor-bg)'],
    ['dark', 'rgb(40, 44, 52)'],
    ['nord', 'rgb(40, 44, 52)'],
    ['custom', 'rgb(40, 44, 52)']
  ])('theme %s paints the editor background %s', (themeId, background) => {
    h = makeEditor('', { appearance: { themeId } });
    expect(getComputedStyle(h.editor.view!.dom).backgroundColor).toBe(background);
  });
});
