import { describe, expect, it } from 'vitest';
import {
  applyTheme,
  applyWindowEffect,
  backgroundAlpha,
  builtinThemes,
  cloneTheme,
  cssFontFamily,
  editorThemeId,
  FROST_BLUR,
  getBuiltinTheme,
  isAcceptedThemeFile,
  isCompleteTheme,
  setUiOpacity,
  themeColorKeys,
  themeColorProperties,
  themeFileText,
  UI_OPACITY_BLUR,
  type Theme
} from './index';
import { lightEditorThemeIds } from '$lib/components/editor/themes';

const dark = getBuiltinTheme('dark')!;

function freshRoot(): HTMLElement {
  return document.createElement('div');
}

function prop(root: HTMLElement, name: string): string {
  return root.style.getPropertyValue(name);
}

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

describe('backgroundAlpha', () => {
  it('matches the slider steps, with floating-point rounding at 50 and 90', () => {
    const steps = [20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100];
    const alphas = ['33', '40', '4d', '59', '66', '73', '7f', '8c', '99', 'a6', 'b3', 'bf', 'cc', 'd9', 'e5', 'f2', 'ff'];
    expect(steps.map(backgroundAlpha)).toEqual(alphas);
  });

  it.each([
    [0, '00'],
    [-10, '00'],
    [150, 'ff'],
    [Number.NaN, 'ff']
  ])('holds %s to a valid alpha %s', (opacity, alpha) => {
    expect(backgroundAlpha(opacity)).toBe(alpha);
  });
});

describe('applyTheme', () => {
  it.each([
    // opacity, editor-bg, toolbar-bg, statusbar-bg, blur
    [100, '#1e1e2e', '#181825', '#11111b', ''],
    [120, '#1e1e2e', '#181825', '#11111b', ''],
    [80, '#1e1e2ecc', '#181825cc', '#11111bcc', UI_OPACITY_BLUR],
    [50, '#1e1e2e7f', '#1818257f', '#11111b7f', UI_OPACITY_BLUR],
    [0, '#1e1e2e00', '#18182500', '#11111b00', UI_OPACITY_BLUR]
  ])('dark at opacity %s', (opacity, editorBg, toolbarBg, statusbarBg, blur) => {
    const root = freshRoot();
    applyTheme(dark, opacity, root);
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(prop(root, '--editor-bg')).toBe(editorBg);
    expect(prop(root, '--toolbar-bg')).toBe(toolbarBg);
    expect(prop(root, '--statusbar-bg')).toBe(statusbarBg);
    expect(prop(root, '--backdrop-filter')).toBe(blur);
    // Text, borders and the rest keep their stored values.
    expect(prop(root, '--editor-fg')).toBe('#cdd6f4');
    expect(prop(root, '--editor-gutter-bg')).toBe('#1e1e2e');
  });

  it('writes every colour to its own property', () => {
    const root = freshRoot();
    const nord = getBuiltinTheme('nord')!;
    applyTheme(nord, 100, root);
    for (const key of themeColorKeys) expect(prop(root, themeColorProperties[key])).toBe(nord.colors[key]);
    expect(prop(root, '--toolbar-button-hover-bg')).toBe('#3b4252');
  });

  it.each([
    [100, '#1e1e2e80'],
    [50, '#1e1e2e7f']
  ])('a stored alpha is kept at 100 and replaced below (opacity %s)', (opacity, expected) => {
    const root = freshRoot();
    const theme = cloneTheme(dark);
    theme.id = 'custom';
    theme.colors.editorBg = '#1e1e2e80';
    applyTheme(theme, opacity, root);
    expect(prop(root, '--editor-bg')).toBe(expected);
    expect(root.getAttribute('data-theme')).toBe('custom');
  });

  it('going back to 100 removes the blur and restores the backgrounds', () => {
    const root = freshRoot();
    applyTheme(dark, 95, root);
    expect(prop(root, '--editor-bg')).toBe('#1e1e2ef2');
    applyTheme(dark, 100, root);
    expect(prop(root, '--editor-bg')).toBe('#1e1e2e');
    expect(prop(root, '--statusbar-bg')).toBe('#11111b');
    expect(root.style.getPropertyValue('--backdrop-filter')).toBe('');
  });

  it('setUiOpacity and a later theme change without opacity compose', () => {
    const root = freshRoot();
    applyTheme(dark, root);
    setUiOpacity(40, root);
    expect(prop(root, '--editor-bg')).toBe('#1e1e2e66');
    applyTheme(getBuiltinTheme('light')!, root);
    expect(prop(root, '--editor-bg')).toBe('#fafafa66');
    expect(prop(root, '--backdrop-filter')).toBe(UI_OPACITY_BLUR);
    setUiOpacity(100, root);
    expect(prop(root, '--editor-bg')).toBe('#fafafa');
    expect(prop(root, '--backdrop-filter')).toBe('');
  });

  it('keeps the window effect blur through opacity changes until the effect is turned off', () => {
    const root = freshRoot();
    applyTheme(dark, 100, root);
    applyWindowEffect('acrylic', root);
    expect(prop(root, '--backdrop-filter')).toBe(FROST_BLUR);
    expect(prop(root, '--bg-is-transparent')).toBe('1');
    // Re-applying at full opacity must not drop Frost's blur.
    applyTheme(dark, 100, root);
    expect(prop(root, '--backdrop-filter')).toBe(FROST_BLUR);
    applyTheme(dark, 70, root);
    expect(prop(root, '--backdrop-filter')).toBe(FROST_BLUR);
    // None leaves the opacity's own blur in place.
    applyWindowEffect('none', root);
    expect(prop(root, '--backdrop-filter')).toBe(UI_OPACITY_BLUR);
    expect(prop(root, '--bg-is-transparent')).toBe('');
    applyTheme(dark, 100, root);
    expect(prop(root, '--backdrop-filter')).toBe('');
  });

  it('defaults to the document root and drops a colour that a theme lacks', () => {
    const partial = { id: 'custom', name: 'x', colors: { editorBg: '#ffffff' } } as unknown as Theme;
    applyTheme(dark, 100);
    applyTheme(partial, 60);
    const root = document.documentElement;
    expect(prop(root, '--editor-bg')).toBe('#ffffff99');
    expect(prop(root, '--toolbar-bg')).toBe('');
    expect(prop(root, '--editor-fg')).toBe('');
    applyTheme(dark, 100);
  });
});

describe('light or dark for the web view and the window', () => {
  it.each(builtinThemes.map((t) => [t.id, t] as const))('%s says what its editor says', (id, theme) => {
    const root = freshRoot();
    // translucent backgrounds keep the scheme
    applyTheme(theme, 60, root);
    expect(root.style.getPropertyValue('color-scheme')).toBe(lightEditorThemeIds.includes(id) ? 'light' : 'dark');
  });

  it('follows a custom theme and gives up both for a background that is no colour', () => {
    const root = freshRoot();
    const custom = cloneTheme(dark);
    (custom.colors as Record<string, string>).editorBg = '#fdf6e3';
    applyTheme(custom, 100, root);
    expect(root.style.getPropertyValue('color-scheme')).toBe('light');
    (custom.colors as Record<string, string>).editorBg = 'url(x)';
    applyTheme(custom, 100, root);
    expect(root.style.getPropertyValue('color-scheme')).toBe('');
    applyTheme(dark, 100, root);
    expect(root.style.getPropertyValue('color-scheme')).toBe('dark');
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

describe('what reaches CSS from outside', () => {
  it('applyTheme writes only #rrggbb and #rrggbbaa colours', () => {
    const root = freshRoot();
    const hostile = cloneTheme(dark) as Theme;
    hostile.colors.editorBg = 'url(http://host/x.png)';
    hostile.colors.toolbarBg = '#181825;background:url(//host/y)';
    hostile.colors.statusbarBg = 'red';
    applyTheme(hostile, 80, root);
    for (const name of ['--editor-bg', '--toolbar-bg', '--statusbar-bg']) expect(prop(root, name), name).toBe('');
    expect(prop(root, '--editor-fg')).toBe('#cdd6f4');
  });

  it.each([
    ['monospace', 'monospace'],
    ['', 'monospace'],
    ['Fira Code', '"Fira Code"'],
    ['Monospace', '"Monospace"'],
    ['inherit', '"inherit"'],
    ['x} .cm-content{color:red} .x{', '"x} .cm-content{color:red} .x{"'],
    ['a"; color: red; x:"', '"a\\"; color: red; x:\\""'],
    ['back\\slash', '"back\\\\slash"'],
    ['line\nbreak', '"line\\a break"']
  ])('font family %j is written as %s and stays one declaration', (name, css) => {
    expect(cssFontFamily(name)).toBe(css);
    const style = document.createElement('style');
    style.textContent = `.probe { font-family: ${cssFontFamily(name)}; } .after { color: blue; }`;
    document.head.append(style);
    const rules = [...style.sheet!.cssRules] as CSSStyleRule[];
    style.remove();
    expect(rules.map((r) => r.selectorText)).toEqual(['.probe', '.after']);
    expect(rules[0].style.length).toBe(1);
  });
});

describe('focus ring', () => {
  // WCAG's relative luminance and contrast ratio of two #rrggbb colours.
  const luminance = (hex: string) => {
    const [r, g, b] = [1, 3, 5]
      .map((i) => parseInt(hex.slice(i, i + 2), 16) / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a: string, b: string) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };

  // The ring is drawn in the caret colour on the panels, dialogs and the editor.
  it.each(builtinThemes.map((t) => [t.id, t] as const))('stands out at 3:1 or more in %s', (_id, theme) => {
    expect(contrast(theme.colors.editorCursorColor, theme.colors.toolbarBg)).toBeGreaterThanOrEqual(3);
    expect(contrast(theme.colors.editorCursorColor, theme.colors.editorBg)).toBeGreaterThanOrEqual(3);
  });
});
