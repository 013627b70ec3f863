import { describe, expect, it } from 'vitest';
import { builtinThemes, cloneTheme, editorThemeId, getBuiltinTheme, themeColorKeys, type Theme } from './theme-table';

const dark = getBuiltinTheme('dark')!;

describe('built-in themes', () => {
  it('lists the 11 themes in menu order with all 16 colours in lower-case #rrggbb', () => {
    expect(builtinThemes.map((t) => t.id)).toEqual([
      'dark',
      'light',
      'nord',
      'rosePine',
      'solarizedLight',
      'githubDark',
      'dracula',
      'sakuraNight',
      'midnightBlue',
      'warmPaper',
      'terminalGreen'
    ]);
    for (const theme of builtinThemes) {
      expect(Object.keys(theme.colors)).toEqual([...themeColorKeys]);
      for (const value of Object.values(theme.colors)) expect(value).toMatch(/^#[0-9a-f]{6}$/);
    }
  });

  it.each([
    ['dark', 'vostrel Dark (Catppuccin Mocha)', 'editorBg', '#1e1e2e'],
    ['dark', 'vostrel Dark (Catppuccin Mocha)', 'statusbarBg', '#11111b'],
    ['light', 'vostrel Light', 'editorFg', '#1a1a1a'],
    ['rosePine', 'Rosé Pine Moon', 'editorCursorColor', '#eb6f92'],
    ['solarizedLight', 'Solarized Light', 'toolbarButtonHoverBg', '#ddd6c3'],
    ['githubDark', 'GitHub Dark', 'editorSelectionBg', '#264f78'],
    ['sakuraNight', 'Sakura Night', 'statusbarFg', '#c88ab8'],
    ['midnightBlue', 'Midnight Blue', 'editorGutterBg', '#080c18'],
    ['warmPaper', 'Warm Paper', 'scrollbarTrack', '#e8dfd0'],
    ['terminalGreen', 'Terminal Green', 'toolbarButtonHoverBg', '#001a00'],
    ['nord', 'Nord', 'scrollbarThumb', '#4c566a'],
    ['dracula', 'Dracula', 'editorGutterActiveFg', '#bd93f9']
  ] as const)('%s is named %s and has %s = %s', (id, name, key, value) => {
    const theme = getBuiltinTheme(id)!;
    expect(theme.name).toBe(name);
    expect(theme.colors[key]).toBe(value);
  });

  it('looks up ids exactly and keeps the constants unchangeable', () => {
    expect(getBuiltinTheme('Nord')).toBeUndefined();
    expect(getBuiltinTheme('custom')).toBeUndefined();
    expect(getBuiltinTheme('constructor')).toBeUndefined();
    expect(() => {
      (dark.colors as Record<string, string>).editorBg = '#000000';
    }).toThrow();
    const copy = cloneTheme(dark);
    copy.colors.editorBg = '#000000';
    expect(dark.colors.editorBg).toBe('#1e1e2e');
  });
});

describe('editorThemeId', () => {
  const custom = (editorBg?: string): Theme => {
    const theme = cloneTheme(dark);
    theme.id = 'custom';
    if (editorBg === undefined) delete (theme.colors as Partial<Theme['colors']>).editorBg;
    else theme.colors.editorBg = editorBg;
    return theme;
  };

  it.each([
    ['#808080', 'dark'], // the weighted sum lands just below 128 in floating point
    ['#81817f', 'light'],
    ['#f5f0e8', 'light'],
    ['#f5f0e810', 'light'], // alpha ignored
    ['#1e1e2e', 'dark'],
    ['#zzzzzz', 'dark'],
    ['#f', 'dark'],
    [undefined, 'dark']
  ])('custom theme with editorBg %s is %s', (bg, expected) => {
    expect(editorThemeId('custom', custom(bg))).toBe(expected);
  });

  it('passes built-in ids through whatever the colours are', () => {
    expect(editorThemeId('nord', custom('#ffffff'))).toBe('nord');
    expect(editorThemeId('warmPaper', dark)).toBe('warmPaper');
    expect(editorThemeId('custom', null)).toBe('dark');
  });
});
