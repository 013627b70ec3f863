import { afterEach, describe, expect, it, vi, type Mock } from 'vitest';
import { cleanup, fireEvent, render, within } from '@testing-library/svelte';
import { createRawSnippet, flushSync } from 'svelte';
import { setLocale } from '$lib/i18n/index.svelte';
import SettingsPanel from './SettingsPanel.svelte';
import en from '$lib/i18n/locales/en.json';
import ja from '$lib/i18n/locales/ja.json';

afterEach(() => {
  cleanup();
  setLocale('en');
});

const values = {
  fontSize: 14,
  fontFamily: 'monospace',
  tabSize: 4,
  lineHeight: 1.6,
  wordWrap: false,
  showLineNumbers: true,
  showTabs: false,
  showLineEndings: false,
  cursorBlink: true,
  themeId: 'dark',
  uiRadius: 6,
  windowRadius: 8,
  uiOpacity: 100
};

const callbackNames = [
  'onclose',
  'onOpenThemeEditor',
  'onfontfamilychange',
  'onfontsizechange',
  'ontabsizechange',
  'onlineheightchange',
  'onwordwrapchange',
  'onlinenumberschange',
  'onshowTabschange',
  'onshowlineendingschange',
  'oncursorblinkchange',
  'onthemechange',
  'onuiradiuschange',
  'onwindowradiuschange',
  'onuiopacitychange',
  'onlocalechange'
] as const;

function renderPanel(props: Partial<typeof values> & Record<string, unknown> = {}) {
  const cb = Object.fromEntries(callbackNames.map((n) => [n, vi.fn()])) as Record<(typeof callbackNames)[number], Mock<(...args: unknown[]) => void>>;
  const r = render(SettingsPanel, { ...values, ...cb, ...props });
  const $ = <T extends Element = HTMLElement>(css: string) => r.container.querySelector<T>(css)!;
  return { r, cb, $ };
}

async function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  await fireEvent.change(select);
}

async function slide(input: HTMLInputElement, value: string) {
  input.value = value;
  await fireEvent.input(input);
}

describe('SettingsPanel', () => {
  it.each([
    [14, 'decrease', 13],
    [14, 'increase', 15],
    [8, 'decrease', 8],
    [32, 'increase', 32],
    [40, 'decrease', 39],
    [60, 'increase', 32]
  ])('font size %i: %s sends %i', async (fontSize, button, sent) => {
    const { r, cb, $ } = renderPanel({ fontSize });
    expect($('.step-value').textContent).toBe(`${fontSize}px`);
    await fireEvent.click(r.getByRole('button', { name: button }));
    expect(cb.onfontsizechange).toHaveBeenCalledWith(sent);
  });

  it('shows no tab width, font or theme that is not on offer', async () => {
    const { r, cb, $ } = renderPanel({ tabSize: 3, fontFamily: 'Meiryo' });
    expect(r.container.querySelectorAll('.tab-sizes .active')).toHaveLength(0);
    await fireEvent.click(r.getByRole('button', { name: '4' }));
    expect(cb.ontabsizechange).toHaveBeenCalledWith(4);
    const fonts = $<HTMLSelectElement>('.font-menu');
    expect(fonts.selectedIndex).toBe(-1);
    expect([...fonts.options].map((o) => o.value)).toEqual([
      'monospace',
      'Consolas',
      'Courier New',
      'JetBrains Mono',
      'Fira Code',
      'Source Code Pro',
      'Cascadia Code'
    ]);
    expect(fonts.options[0].textContent).toBe('monospace (default)');
    await choose(fonts, 'Consolas');
    expect(cb.onfontfamilychange).toHaveBeenCalledWith('Consolas');
  });

  it('offers "Custom" only while the theme is custom', async () => {
    const { r, cb, $ } = renderPanel({ themeId: 'custom' });
    const menu = $<HTMLSelectElement>('.theme-menu');
    expect(menu.options).toHaveLength(12);
    expect(menu.options[11].textContent).toBe('Custom');
    expect(menu.value).toBe('custom');
    await choose(menu, 'nord');
    expect(cb.onthemechange).toHaveBeenCalledWith('nord');
    await r.rerender({ themeId: 'nord' });
    flushSync();
    expect(menu.options).toHaveLength(11);
    expect(menu.value).toBe('nord');
  });

  it('switches show their state and send its negation', async () => {
    const { r, cb } = renderPanel({ wordWrap: true, showTabs: true });
    const cases = [
      ['Word wrap', 'true', cb.onwordwrapchange, false],
      ['Line numbers', 'true', cb.onlinenumberschange, false],
      ['Show tabs (→)', 'true', cb.onshowTabschange, false],
      ['Show line endings', 'false', cb.onshowlineendingschange, true]
    ] as const;
    for (const [name, checked, callback, sent] of cases) {
      const sw = r.getByRole('switch', { name });
      expect(sw.getAttribute('aria-checked'), name).toBe(checked);
      await fireEvent.click(sw);
      expect(callback).toHaveBeenCalledWith(sent);
    }
  });

  it('sliders report every input as a number; out-of-range values are shown as they are', async () => {
    const { cb, $, r } = renderPanel({ lineHeight: 3, windowRadius: 30, uiOpacity: 100 });
    const valueTexts = [...r.container.querySelectorAll('.slider-value')].map((e) => e.textContent);
    expect(valueTexts).toEqual(['3.0', '30px', '6px', '100%']);
    await slide($('.line-height'), '1.3');
    expect(cb.onlineheightchange).toHaveBeenCalledWith(1.3);
    for (const v of ['95', '90', '85']) await slide($('.ui-opacity'), v);
    expect(cb.onuiopacitychange.mock.calls).toEqual([[95], [90], [85]]);
    await slide($('.ui-radius'), '12');
    expect(cb.onuiradiuschange).toHaveBeenCalledWith(12);
    await slide($('.window-radius'), '0');
    expect(cb.onwindowradiuschange).toHaveBeenCalledWith(0);
  });

  it('cursor buttons, theme editor and close', async () => {
    const { r, cb } = renderPanel({ cursorBlink: false });
    expect(r.getByRole('button', { name: 'Solid' }).classList.contains('active')).toBe(true);
    await fireEvent.click(r.getByRole('button', { name: 'Blink' }));
    expect(cb.oncursorblinkchange).toHaveBeenCalledWith(true);
    await fireEvent.click(r.getByTitle('Customize theme'));
    expect(cb.onOpenThemeEditor).toHaveBeenCalledTimes(1);
    await fireEvent.click(r.getByRole('button', { name: 'Close' }));
    expect(cb.onclose).toHaveBeenCalledTimes(1);
  });

  it('the language menu follows the interface language', async () => {
    setLocale('de');
    const { cb, $, r } = renderPanel();
    const menu = $<HTMLSelectElement>('.locale-menu');
    expect(menu.options).toHaveLength(17);
    expect(menu.value).toBe('de');
    await choose(menu, 'ja');
    expect(cb.onlocalechange).toHaveBeenCalledWith('ja');
    setLocale('ja');
    flushSync();
    expect(menu.value).toBe('ja');
    expect($('.panel-title').textContent).toBe('設定');
    expect(r.getByRole('switch', { name: '折り返し' })).toBeTruthy();
  });

  it.each([
    ['en', en.settings],
    ['ja', ja.settings]
  ] as const)('%s: menus, sliders and rows of buttons are named by their labels; the chosen segments read as pressed', (code, words) => {
    setLocale(code);
    const { r } = renderPanel({ tabSize: 8, cursorBlink: false });
    flushSync();
    for (const name of [words.fontFamily, words.theme, words.language]) expect(r.getByRole('combobox', { name })).toBeTruthy();
    const sliders = [words.lineHeight, words.windowRadius, words.uiRadius, words.uiOpacity].map((name) => r.getByRole('slider', { name }));
    expect(sliders).toEqual(r.getAllByRole('slider'));
    expect(r.getByRole('group', { name: words.fontSize })).toBeTruthy();
    expect(within(r.getByRole('group', { name: words.tabWidth })).getByRole('button', { pressed: true }).textContent).toBe('8');
    expect(within(r.getByRole('group', { name: words.cursor })).getByRole('button', { pressed: true }).textContent).toBe(words.cursorSolid);
    // the pencil is no part of the name
    expect(r.getByRole('button', { name: words.customizeTheme })).toBeTruthy();
  });

  it('carries the MCP section at its foot', () => {
    const mcpSection = createRawSnippet(() => ({ render: () => '<div class="mcp-probe">mcp</div>' }));
    const { $ } = renderPanel({ mcpSection });
    expect($('.panel-body').lastElementChild!.className).toBe('mcp-probe');
  });
});
