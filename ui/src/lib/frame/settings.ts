// The page's preferences: read once at start, written whole after every
// change, and the theme and language steps the two side panels call.
import type { Invoke } from '$lib/host';
import { getLocale, isLocaleLoaded, isSupportedLocale, localeSettled, setLocale as switchLocale } from '$lib/i18n/index.svelte';
import { CUSTOM_THEME_ID, DEFAULT_THEME_ID, getBuiltinTheme, type Theme } from '$lib/themes/theme-table';
import type { AppState } from './app-state.svelte';

/** The stored record, keys in the order the host writes them. */
export interface SettingsRecord {
  theme: string;
  fontSize: number;
  fontFamily: string;
  lineNumbers: boolean;
  wordWrap: boolean;
  language: string;
  uiRadius: number;
  windowRadius: number;
  uiOpacity: number;
  lineHeight: number;
  cursorBlink: boolean;
  recentFiles: string[];
  tabSize: number;
  showTabs: boolean;
  showLineEndings: boolean;
}

// Page field, stored key and fallback for the values taken over one to one.
const plainValues = [
  ['fontSize', 'fontSize', 14],
  ['fontFamily', 'fontFamily', 'monospace'],
  ['lineNumbers', 'lineNumbers', true],
  ['wordWrap', 'wordWrap', false],
  ['uiRadius', 'uiRadius', 6],
  ['windowRadius', 'windowRadius', 8],
  ['uiOpacity', 'uiOpacity', 100],
  ['lineHeight', 'lineHeight', 1.6],
  ['cursorBlink', 'cursorBlink', true],
  ['recentFiles', 'recentFiles', [] as string[]],
  ['tabSize', 'tabSize', 4],
  ['showTabs', 'showTabs', false],
  ['showLineEndings', 'showLineEndings', false]
] as const;

type PageField =
  | 'fontFamily'
  | 'fontSize'
  | 'tabSize'
  | 'lineHeight'
  | 'wordWrap'
  | 'lineNumbers'
  | 'showTabs'
  | 'showLineEndings'
  | 'cursorBlink'
  | 'uiRadius'
  | 'windowRadius'
  | 'uiOpacity';

export type Settings = ReturnType<typeof createSettings>;

/** The settings flows over the page's state; `invoke` reaches the host. */
export function createSettings({ state, invoke }: { state: AppState; invoke: Invoke }) {
  /** Reads the stored settings into the page; a failing read leaves the initial values. */
  async function loadSettings(): Promise<void> {
    let record: Partial<Record<keyof SettingsRecord, unknown>> | null;
    try {
      record = await invoke<Partial<Record<keyof SettingsRecord, unknown>> | null>('get_settings');
    } catch {
      return;
    }
    if (!record || typeof record !== 'object') return;

    // Only built-in ids survive a restart: a custom theme's colours are not stored.
    const stored = record.theme ?? DEFAULT_THEME_ID;
    const builtin = getBuiltinTheme(typeof stored === 'string' ? stored : null);
    state.themeId = builtin ? (stored as string) : DEFAULT_THEME_ID;
    state.currentTheme = builtin ?? (getBuiltinTheme(DEFAULT_THEME_ID) as Theme);

    const target = state as unknown as Record<string, unknown>;
    for (const [field, key, fallback] of plainValues) {
      const value = record[key];
      target[field] = value === null || value === undefined ? (Array.isArray(fallback) ? [] : fallback) : value;
    }

    // Waited for: the restore that follows names untitled tabs in this language.
    if (isSupportedLocale(record.language) && switchLocale(record.language)) await localeSettled();
  }

  /** The whole record as it stands in the page. */
  function settingsRecord(): SettingsRecord {
    return {
      theme: state.themeId,
      fontSize: state.fontSize,
      fontFamily: state.fontFamily,
      lineNumbers: state.lineNumbers,
      wordWrap: state.wordWrap,
      language: getLocale(),
      uiRadius: state.uiRadius,
      windowRadius: state.windowRadius,
      uiOpacity: state.uiOpacity,
      lineHeight: state.lineHeight,
      cursorBlink: state.cursorBlink,
      recentFiles: [...state.recentFiles],
      tabSize: state.tabSize,
      showTabs: state.showTabs,
      showLineEndings: state.showLineEndings
    };
  }

  /** Writes the whole record; the outcome is not awaited and a failure is dropped. */
  function saveSettings(): void {
    invoke('save_settings', { settings: settingsRecord() }).catch(() => {});
  }

  function selectTheme(id: string): void {
    state.themeId = id;
    const builtin = getBuiltinTheme(id);
    if (builtin) state.currentTheme = builtin;
    saveSettings();
  }

  /** The theme editor's working theme becomes the page's theme; nothing is saved. */
  function setCustomTheme(theme: Theme): void {
    state.currentTheme = theme;
    state.themeId = CUSTOM_THEME_ID;
  }

  /** Saved once the language is on screen, so the record names the language shown. */
  function setLocale(code: string): void {
    const arriving = isSupportedLocale(code) && !isLocaleLoaded(code);
    switchLocale(code);
    if (arriving) void localeSettled().then(saveSettings);
    else saveSettings();
  }

  function setAndSave<K extends PageField>(field: K) {
    return (value: AppState[K]) => {
      state[field] = value;
      saveSettings();
    };
  }

  /** What the page hands the settings panel besides the values. */
  const settingsPanelCallbacks = {
    onfontfamilychange: setAndSave('fontFamily'),
    onfontsizechange: setAndSave('fontSize'),
    ontabsizechange: setAndSave('tabSize'),
    onlineheightchange: setAndSave('lineHeight'),
    onwordwrapchange: setAndSave('wordWrap'),
    onlinenumberschange: setAndSave('lineNumbers'),
    onshowTabschange: setAndSave('showTabs'),
    onshowlineendingschange: setAndSave('showLineEndings'),
    oncursorblinkchange: setAndSave('cursorBlink'),
    onuiradiuschange: setAndSave('uiRadius'),
    onwindowradiuschange: setAndSave('windowRadius'),
    onuiopacitychange: setAndSave('uiOpacity'),
    onthemechange: (id: string) => selectTheme(id),
    onlocalechange: (code: string) => setLocale(code),
    onOpenThemeEditor: () => {
      state.settingsOpen = false;
      state.themeEditorOpen = true;
    },
    onclose: () => {
      state.settingsOpen = false;
    }
  };

  /** What the page hands the theme editor besides the values. */
  const themeEditorCallbacks = {
    onthemechange: (theme: Theme) => setCustomTheme(theme),
    onfontchange: setAndSave('fontFamily'),
    onlineheightchange: setAndSave('lineHeight'),
    onradiuschange: setAndSave('uiRadius'),
    oncursorblinkchange: setAndSave('cursorBlink'),
    onclose: () => {
      state.themeEditorOpen = false;
    }
  };

  return {
    load: loadSettings,
    save: saveSettings,
    record: settingsRecord,
    selectTheme,
    setCustomTheme,
    setLocale,
    panelCallbacks: settingsPanelCallbacks,
    themeEditorCallbacks
  };
}
