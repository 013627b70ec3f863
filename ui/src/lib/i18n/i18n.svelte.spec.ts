import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import {
  currentLocale,
  detectInitialLocale,
  detectLocale,
  loadLocale,
  loadedDictionary,
  englishOnlyKeys,
  getLocale,
  isSupportedLocale,
  lookupKey,
  setLocale,
  supportedLocales,
  translate,
  translateIn,
  type Dictionary
} from './index.svelte';

function leaves(dict: Dictionary, prefix = ''): Map<string, string> {
  const out = new Map<string, string>();
  for (const [name, value] of Object.entries(dict)) {
    const key = prefix + name;
    if (typeof value === 'string') out.set(key, value);
    else for (const [k, v] of leaves(value, key + '.')) out.set(k, v);
  }
  return out;
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
}

const en = loadedDictionary('en')!;
const english = leaves(en);

afterEach(() => {
  setLocale('en');
});

describe('dictionaries', () => {
  it('has one dictionary per supported locale, in menu order', async () => {
    expect(supportedLocales.map((l) => l.code)).toEqual([
      'en',
      'ja',
      'zh-CN',
      'zh-TW',
      'ko',
      'de',
      'fr',
      'es',
      'pt-BR',
      'ru',
      'pl',
      'tr',
      'vi',
      'id',
      'it',
      'nl',
      'uk'
    ]);
    expect(supportedLocales.find((l) => l.code === 'pt-BR')?.label).toBe('Português (BR)');
    const all = await Promise.all(supportedLocales.map((l) => loadLocale(l.code)));
    for (const dictionary of all) expect(typeof dictionary.toolbar).toBe('object');
    expect(english.size).toBe(141);
  });

  it.each(supportedLocales.map((l) => [l.code] as const))('%s has exactly the required keys, non-empty, with the English placeholders', (code) => {
    const own = leaves(loadedDictionary(code)!);
    const expected = [...english.keys()].filter((key) => code === 'en' || code === 'ja' || !englishOnlyKeys.includes(key));
    expect([...own.keys()].sort()).toEqual(expected.sort());
    for (const [key, text] of own) {
      expect(text.trim(), `${code} ${key}`).not.toBe('');
      expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(english.get(key)!));
      // The two-line dialog texts keep their line break.
      expect(text.includes('\n'), `${code} ${key}`).toBe(english.get(key)!.includes('\n'));
    }
  });

  it('keeps the product name untranslated', () => {
    for (const { code } of supportedLocales) {
      expect(translateIn(code, 'update.available')).toContain('vostrel {version}');
      expect(translateIn(code, 'theme.fileTypeLabel')).toContain('vostrel');
    }
  });
});

describe('translateIn', () => {
  it.each([
    // locale, key, params, expected
    ['de', 'dialog.closeSave', undefined, 'Save'],
    ['de', 'tab.closeTab', undefined, 'Close tab'],
    ['de', 'dialog.saveError', { error: 'x' }, 'Datei konnte nicht gespeichert werden:\nx'],
    ['ja', 'dialog.closeSave', undefined, '保存'],
    ['en', 'theme.colors', undefined, 'theme.colors'],
    ['ja', 'no.such.key', undefined, 'no.such.key'],
    ['en', 'toolbar.new.deeper', undefined, 'toolbar.new.deeper'],
    ['en', 'toolbar.constructor', undefined, 'toolbar.constructor'],
    ['en', '', undefined, ''],
    ['xx', 'toolbar.new', undefined, 'New'],
    ['en', 'dialog.openError', { error: 'disk gone' }, 'Failed to open file:\ndisk gone'],
    ['en', 'dialog.openError', undefined, 'Failed to open file:\n{error}'],
    ['en', 'dialog.openError', { error: null }, 'Failed to open file:\n{error}'],
    ['en', 'dialog.openError', { other: 'x' }, 'Failed to open file:\n{error}'],
    ['en', 'statusbar.chars', { count: 0 }, '0 chars'],
    ['en', 'statusbar.chars', { count: '1,234' }, '1,234 chars'],
    ['en', 'theme.saveSuccess', { name: 'Ocean' }, 'Saved "Ocean"'],
    ['en', 'theme.confirmDelete', { name: 'Ocean.vostrel-theme.json' }, 'Delete "Ocean.vostrel-theme.json"?'],
    ['en', 'dialog.closeTabPrompt', { name: 'a.txt' }, '“a.txt” has unsaved changes.'],
    // A value that looks like a placeholder is not expanded again.
    ['en', 'theme.saveError', { error: '{error}' }, 'Save failed: {error}'],
    ['en', 'update.available', { version: '0.6.0' }, 'vostrel 0.6.0 is available.\nDownload and install now?']
  ] as const)('%s %s %j', (locale, key, params, expected) => {
    expect(translateIn(locale, key, params)).toBe(expected);
  });

  it('looks up only texts, never sections or inherited members', () => {
    expect(lookupKey(en, 'help.sections')).toBeUndefined();
    expect(lookupKey(en, 'help.sections.keyboard')).toBe('Keyboard Shortcuts');
    expect(lookupKey(en, '__proto__')).toBeUndefined();
    expect(lookupKey(en, 'toolbar.toString')).toBeUndefined();
    expect(lookupKey(null, 'toolbar.new')).toBeUndefined();
  });
});

describe('locale choice', () => {
  it.each([
    ['ja-JP', 'ja'],
    ['zh-Hant-HK', 'zh-TW'],
    ['zh-TW', 'zh-TW'],
    ['ZH-tw', 'zh-TW'],
    ['zh-HK', 'zh-CN'],
    ['zh', 'zh-CN'],
    ['ko-KR', 'ko'],
    ['de-AT', 'de'],
    ['fr-CA', 'fr'],
    ['es-419', 'es'],
    ['pt-PT', 'pt-BR'],
    ['ru', 'ru'],
    ['pl-PL', 'pl'],
    ['tr-TR', 'tr'],
    ['vi-VN', 'vi'],
    ['id-ID', 'id'],
    ['it-IT', 'it'],
    ['nl-BE', 'nl'],
    ['uk-UA', 'uk'],
    ['en-GB', 'en'],
    ['sv', 'en'],
    ['', 'en'],
    [null, 'en']
  ])('%s gives %s', (tag, code) => {
    expect(detectLocale(tag)).toBe(code);
  });

  it('takes the most preferred language of the web view', () => {
    expect(detectInitialLocale(['de-DE', 'ja-JP'])).toBe('de');
    expect(detectInitialLocale(['sv-SE', 'de-DE'])).toBe('en');
    expect(detectInitialLocale([])).toBe('en');
    expect(detectInitialLocale(null)).toBe('en');
    // jsdom reports en-US
    expect(detectInitialLocale()).toBe('en');
  });

  it('accepts only the exact supported codes', () => {
    expect(isSupportedLocale('pt-BR')).toBe(true);
    expect(isSupportedLocale('pt-br')).toBe(false);
    expect(isSupportedLocale('DE')).toBe(false);
    expect(isSupportedLocale('')).toBe(false);
    expect(setLocale('xx')).toBe(false);
    expect(getLocale()).toBe('en');
  });
});

describe('translate', () => {
  it('follows the current locale with fallbacks', () => {
    expect(setLocale('de')).toBe(true);
    expect(getLocale()).toBe('de');
    expect(currentLocale.current).toBe('de');
    expect(translate('settings.title')).toBe('Einstellungen');
    expect(translate('dialog.closeDiscard')).toBe("Don't save");
    expect(translate('statusbar.chars', { count: 3 })).toBe('3 Zeichen');
    expect(translate('missing.key')).toBe('missing.key');
    currentLocale.current = 'ja';
    expect(translate('tab.newTab')).toBe('新しいタブ');
  });

  it('recomputes derived texts when the locale changes', () => {
    const seen: string[] = [];
    const stop = $effect.root(() => {
      $effect(() => {
        seen.push(translate('settings.title'));
      });
    });
    flushSync();
    setLocale('fr');
    flushSync();
    setLocale('ja');
    flushSync();
    stop();
    expect(seen).toEqual(['Settings', 'Paramètres', '設定']);
  });
});

describe('loading languages', () => {
  // A fresh copy of the module: only English is in place, as on a real start.
  async function freshI18n() {
    vi.resetModules();
    return import('./index.svelte');
  }

  it('starts with English alone and fetches a language when it is chosen', async () => {
    const i18n = await freshI18n();
    expect(i18n.supportedLocales.filter((l) => i18n.isLocaleLoaded(l.code)).map((l) => l.code)).toEqual(['en']);
    expect(i18n.translateIn('de', 'settings.title')).toBe('Settings');

    expect(i18n.setLocale('de')).toBe(true);
    // English stays on screen until the German texts are there, never the keys.
    expect(i18n.getLocale()).toBe('en');
    expect(i18n.translate('settings.title')).toBe('Settings');
    await i18n.localeSettled();
    expect(i18n.getLocale()).toBe('de');
    expect(i18n.translate('settings.title')).toBe('Einstellungen');
    expect(i18n.translate('dialog.closeSave')).toBe('Save');
    expect(i18n.supportedLocales.filter((l) => i18n.isLocaleLoaded(l.code)).map((l) => l.code)).toEqual(['en', 'de']);
  });

  it('the last language asked for wins, even over one still on its way', async () => {
    const i18n = await freshI18n();
    i18n.setLocale('it');
    i18n.setLocale('en');
    expect(i18n.getLocale()).toBe('en');
    await i18n.localeSettled();
    expect(i18n.getLocale()).toBe('en');

    i18n.setLocale('ja');
    i18n.setLocale('fr');
    await i18n.localeSettled();
    expect(i18n.getLocale()).toBe('fr');
    expect(i18n.translate('settings.title')).toBe('Paramètres');
  });

  it('fetches each language once', async () => {
    const i18n = await freshI18n();
    const [a, b] = await Promise.all([i18n.loadLocale('uk'), i18n.loadLocale('uk')]);
    expect(a).toBe(b);
    expect(await i18n.loadLocale('uk')).toBe(a);
  });
});
