import { describe, expect, it } from 'vitest';
import { isAcceptedThemeFile, isCompleteTheme, themeFileText } from './theme-file';
import { cloneTheme, getBuiltinTheme } from './theme-table';

const dark = getBuiltinTheme('dark')!;

describe('theme files', () => {
  it.each([
    [{ version: 1, theme: dark }, true],
    [{ version: 1, theme: { id: 'custom', extra: true } }, true],
    [{ version: '1', theme: dark }, false],
    [{ version: 2, theme: dark }, false],
    [{ version: 1, theme: null }, false],
    [{ version: 1, theme: '' }, false],
    [{ version: 1, theme: 0 }, false],
    [{ version: 1 }, false],
    [null, false],
    ['{"version":1}', false]
  ])('acceptance of %j is %s', (value, accepted) => {
    expect(isAcceptedThemeFile(value)).toBe(accepted);
  });

  it('writes 2-space JSON with version first, non-ASCII kept, extra keys carried, no final newline', () => {
    const theme = { ...cloneTheme(getBuiltinTheme('rosePine')!), id: 'custom', note: 'kept' };
    const text = themeFileText(theme);
    expect(text.startsWith('{\n  "version": 1,\n  "theme": {\n    "id": "custom",\n    "name": "Rosé Pine Moon"')).toBe(true);
    expect(text.endsWith('}')).toBe(true);
    expect(JSON.parse(text).theme.note).toBe('kept');
  });

  it('tells complete themes from files that lack colours or a name', () => {
    expect(isCompleteTheme(dark)).toBe(true);
    const upper = cloneTheme(dark);
    upper.colors.editorBg = '#ABCDEF12';
    expect(isCompleteTheme(upper)).toBe(true);
    const short = cloneTheme(dark);
    short.colors.editorFg = '#fff';
    expect(isCompleteTheme(short)).toBe(false);
    expect(isCompleteTheme({ id: 'custom', colors: dark.colors })).toBe(false);
    expect(isCompleteTheme({ id: 'custom', name: 'x', colors: { editorBg: '#000000' } })).toBe(false);
  });
});
