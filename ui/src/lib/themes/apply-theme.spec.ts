import { describe, expect, it } from 'vitest';
import { applyTheme, applyWindowEffect, backgroundAlpha, FROST_BLUR, setUiOpacity, themeColorProperties, UI_OPACITY_BLUR } from './apply-theme';
import { builtinThemes, cloneTheme, getBuiltinTheme, themeColorKeys, type Theme } from './theme-table';
import { lightEditorThemeIds } from '$lib/editor/themes';

const dark = getBuiltinTheme('dark')!;

function freshRoot(): HTMLElement {
  return document.createElement('div');
}

function prop(root: HTMLElement, name: string): string {
  return root.style.getPropertyValue(name);
}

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
});

describe('light or dark for the web view and the window', () => {
  it.each(builtinThemes.map((t) => [t.id, t] as const))('%s says what its editor says', (id, theme) => {
    const root = freshRoot();
    // translucent backgrounds keep the scheme
    applyTheme(theme, 60, root);
    expect(root.style.getPropertyValue('color-scheme')).toBe(lightEditorThemeIds.includes(id) ? 'light' : 'dark');
  });

  it('follows a custom theme and gives up for a background that is no colour', () => {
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
