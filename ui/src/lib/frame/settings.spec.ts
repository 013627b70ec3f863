import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { getLocale, setLocale as switchLocale } from '$lib/i18n/index.svelte';
import { getBuiltinTheme, type Theme } from '$lib/themes/theme-table';
import { polyfillLayout } from '$lib/editor/testing';
import { fakeHost, type FakeHost } from '$lib/host/testing';
import { composeTestApp } from './compose-testing';
import AppPage from './AppPage.svelte';
import type { App } from './compose';
import type { AppState } from './app-state.svelte';
import type { Settings } from './settings';

let host: FakeHost;
let app: App;
let appState: AppState;
let settings: Settings;

const stored = (record: Record<string, unknown>) => ({ get_settings: () => record });

function saves(): Array<Record<string, unknown>> {
  return host.calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.settings as Record<string, unknown>);
}

const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  switchLocale('en');
  host = fakeHost();
  app = composeTestApp();
  ({ state: appState, settings } = app);
});

const loadSettings = () => settings.load();
const saveSettings = () => settings.save();
const settingsRecord = () => settings.record();
const selectTheme = (id: string) => settings.selectTheme(id);
const setCustomTheme = (theme: Theme) => settings.setCustomTheme(theme);
const setLocale = (code: string) => settings.setLocale(code);

afterEach(() => {
  cleanup();
  host.restore();
  switchLocale('en');
});

describe('loadSettings', () => {
  it.each([
    ['nord', 'nord'],
    ['custom', 'dark'],
    ['Nord', 'dark'],
    [null, 'dark'],
    [undefined, 'dark']
  ])('a stored theme %s starts as %s', async (theme, expected) => {
    host.answers = stored(theme === undefined ? {} : { theme });
    await loadSettings();
    expect(appState.themeId).toBe(expected);
    expect(appState.currentTheme).toEqual(getBuiltinTheme(expected));
    saveSettings();
    expect(saves()[0].theme).toBe(expected);
  });

  it('takes values as they are and falls back on null or absent ones', async () => {
    host.answers = stored({
      theme: 'dracula',
      fontSize: 60,
      fontFamily: null,
      lineNumbers: false,
      wordWrap: true,
      uiOpacity: 40,
      lineHeight: null,
      tabSize: 3,
      recentFiles: ['/a', '/b'],
      showTabs: true
    });
    await loadSettings();
    expect({ ...settingsRecord(), language: 'x' }).toEqual({
      theme: 'dracula',
      fontSize: 60,
      fontFamily: 'monospace',
      lineNumbers: false,
      wordWrap: true,
      language: 'x',
      uiRadius: 6,
      windowRadius: 8,
      uiOpacity: 40,
      lineHeight: 1.6,
      cursorBlink: true,
      recentFiles: ['/a', '/b'],
      tabSize: 3,
      showTabs: true,
      showLineEndings: false
    });
  });

  it.each([
    ['de', 'de'],
    ['pt-BR', 'pt-BR'],
    ['DE', 'ja'],
    ['', 'ja'],
    ['xx', 'ja'],
    [null, 'ja']
  ])('a stored language %s leaves the interface in %s', async (language, expected) => {
    switchLocale('ja'); // stands for the detected locale
    host.answers = stored({ theme: 'dark', language });
    await loadSettings();
    expect(getLocale()).toBe(expected);
  });

  it('keeps every initial value when the host fails', async () => {
    host.answers = {
      get_settings: () => {
        throw 'failed to get config dir: unknown path';
      }
    };
    const before = settingsRecord();
    await loadSettings();
    expect(settingsRecord()).toEqual(before);
  });
});

describe('saving', () => {
  it('sends all 15 keys in stored order with the current language', () => {
    switchLocale('fr');
    appState.recentFiles = ['/x'];
    saveSettings();
    const record = saves()[0];
    expect(Object.keys(record)).toEqual([
      'theme',
      'fontSize',
      'fontFamily',
      'lineNumbers',
      'wordWrap',
      'language',
      'uiRadius',
      'windowRadius',
      'uiOpacity',
      'lineHeight',
      'cursorBlink',
      'recentFiles',
      'tabSize',
      'showTabs',
      'showLineEndings'
    ]);
    expect(record.language).toBe('fr');
    expect(record.recentFiles).toEqual(['/x']);
  });

  it('swallows a failing save and keeps its own values', async () => {
    host.answers = {
      save_settings: () => {
        throw 'Permission denied (os error 13)';
      }
    };
    settings.panelCallbacks.onfontsizechange(5);
    await settle();
    expect(appState.fontSize).toBe(5);
    expect(saves()).toHaveLength(1);
  });

  it('each panel callback sets its value and saves the whole record', () => {
    const cases: Array<[(v: never) => void, unknown, string, string]> = [
      [settings.panelCallbacks.onfontfamilychange, 'Fira Code', 'fontFamily', 'fontFamily'],
      [settings.panelCallbacks.onfontsizechange, 20, 'fontSize', 'fontSize'],
      [settings.panelCallbacks.ontabsizechange, 8, 'tabSize', 'tabSize'],
      [settings.panelCallbacks.onlineheightchange, 2.1, 'lineHeight', 'lineHeight'],
      [settings.panelCallbacks.onwordwrapchange, true, 'wordWrap', 'wordWrap'],
      [settings.panelCallbacks.onlinenumberschange, false, 'lineNumbers', 'lineNumbers'],
      [settings.panelCallbacks.onshowTabschange, true, 'showTabs', 'showTabs'],
      [settings.panelCallbacks.onshowlineendingschange, true, 'showLineEndings', 'showLineEndings'],
      [settings.panelCallbacks.oncursorblinkchange, false, 'cursorBlink', 'cursorBlink'],
      [settings.panelCallbacks.onuiradiuschange, 12, 'uiRadius', 'uiRadius'],
      [settings.panelCallbacks.onwindowradiuschange, 0, 'windowRadius', 'windowRadius'],
      [settings.panelCallbacks.onuiopacitychange, 85, 'uiOpacity', 'uiOpacity'],
      [settings.themeEditorCallbacks.onfontchange, 'DejaVu Sans Mono', 'fontFamily', 'fontFamily'],
      [settings.themeEditorCallbacks.onlineheightchange, 1.2, 'lineHeight', 'lineHeight'],
      [settings.themeEditorCallbacks.onradiuschange, 3, 'uiRadius', 'uiRadius'],
      [settings.themeEditorCallbacks.oncursorblinkchange, true, 'cursorBlink', 'cursorBlink']
    ];
    cases.forEach(([callback, value, field, key], i) => {
      callback(value as never);
      expect((appState as Record<string, unknown>)[field], field).toEqual(value);
      expect(saves()[i][key], key).toEqual(value);
    });
    expect(saves()).toHaveLength(cases.length);
  });
});

describe('theme and language steps', () => {
  const edited: Theme = { ...structuredClone(getBuiltinTheme('nord')!), id: 'custom', name: 'Mine' };

  it('a custom theme is shown but not saved; the next save stores "custom"', () => {
    settings.themeEditorCallbacks.onthemechange(edited);
    expect(appState.currentTheme).toEqual(edited);
    expect(appState.themeId).toBe('custom');
    expect(saves()).toHaveLength(0);
    settings.panelCallbacks.onfontsizechange(15);
    expect(saves()[0].theme).toBe('custom');
  });

  it('selectTheme saves; "custom" keeps the current colours', () => {
    setCustomTheme(edited);
    selectTheme('custom');
    expect(appState.currentTheme).toEqual(edited);
    selectTheme('githubDark');
    expect(appState.currentTheme).toEqual(getBuiltinTheme('githubDark'));
    expect(saves().map((s) => s.theme)).toEqual(['custom', 'githubDark']);
  });

  it('setLocale switches the language and saves the new code', () => {
    setLocale('ja');
    expect(getLocale()).toBe('ja');
    expect(saves()[0].language).toBe('ja');
  });

  it('the panels open and close each other', () => {
    appState.settingsOpen = true;
    settings.panelCallbacks.onOpenThemeEditor();
    expect([appState.settingsOpen, appState.themeEditorOpen]).toEqual([false, true]);
    settings.themeEditorCallbacks.onclose();
    expect(appState.themeEditorOpen).toBe(false);
    appState.settingsOpen = true;
    settings.panelCallbacks.onclose();
    expect(appState.settingsOpen).toBe(false);
    expect(saves()).toHaveLength(0);
  });
});

describe('in the App page', () => {
  async function mountPage() {
    polyfillLayout();
    const r = render(AppPage, { props: { app } });
    await waitFor(() => expect(r.container.querySelector('[data-app-ready="true"]')).not.toBeNull());
    return r;
  }

  it('applies the stored settings at start', async () => {
    host.answers = {
      ...host.answers,
      ...stored({ theme: 'light', fontSize: 5, uiOpacity: 40, windowRadius: 0, cursorBlink: false })
    };
    await mountPage();
    const root = document.documentElement.style;
    expect(root.getPropertyValue('--editor-bg')).toBe('#fafafa66');
    expect(root.getPropertyValue('--backdrop-filter')).not.toBe('');
    expect(root.getPropertyValue('--window-radius')).toBe('0px');
    expect(document.body.classList.contains('cursor-blink-off')).toBe(true);
    expect(appState.fontSize).toBe(5);
  });

  // The first opening of each panel compiles it here, which can take seconds on a busy machine.
  it('the toolbar button and the panels take turns in the side panel; changes save', { timeout: 30000 }, async () => {
    const r = await mountPage();
    const gear = r.getByRole('button', { name: 'Settings' });
    await fireEvent.click(gear);
    // Each panel is fetched the first time it opens; later it shows at once.
    await waitFor(() => expect(r.container.querySelector('.panel-wrapper .settings-panel')).not.toBeNull(), { timeout: 10000 });
    expect(gear.classList.contains('active')).toBe(true);

    await fireEvent.click(r.getByRole('button', { name: 'increase' }));
    expect(r.container.querySelector('.step-value')!.textContent).toBe('15px');
    expect(saves().at(-1)!.fontSize).toBe(15);

    await fireEvent.click(r.container.querySelector('.customize-theme')!);
    expect(r.container.querySelector('.settings-panel')).toBeNull();
    await waitFor(() => expect(r.container.querySelector('.panel-wrapper .theme-editor')).not.toBeNull(), { timeout: 10000 });
    await fireEvent.click(r.getByTitle('Dracula'));
    flushSync();
    expect(appState.themeId).toBe('custom');
    expect(document.documentElement.style.getPropertyValue('--editor-bg')).toBe('#282a36');

    await fireEvent.click(gear);
    expect(r.container.querySelector('.theme-editor')).toBeNull();
    expect(r.container.querySelector('.settings-panel')).not.toBeNull();
    expect(r.container.querySelector<HTMLSelectElement>('.theme-menu')!.value).toBe('custom');
    await fireEvent.click(gear);
    expect(r.container.querySelector('.panel-wrapper')).toBeNull();
    expect(app.frame.editorStateCache.size).toBe(0);
  });
});
