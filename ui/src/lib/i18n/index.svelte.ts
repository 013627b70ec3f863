// Interface texts: 17 dictionaries, the first-locale choice and the reactive lookup.
import en from './locales/en.json';
import ja from './locales/ja.json';
import zhCN from './locales/zh-CN.json';
import zhTW from './locales/zh-TW.json';
import ko from './locales/ko.json';
import de from './locales/de.json';
import fr from './locales/fr.json';
import es from './locales/es.json';
import ptBR from './locales/pt-BR.json';
import ru from './locales/ru.json';
import pl from './locales/pl.json';
import tr from './locales/tr.json';
import vi from './locales/vi.json';
import id from './locales/id.json';
import it from './locales/it.json';
import nl from './locales/nl.json';
import uk from './locales/uk.json';

export type LocaleCode =
  | 'en'
  | 'ja'
  | 'zh-CN'
  | 'zh-TW'
  | 'ko'
  | 'de'
  | 'fr'
  | 'es'
  | 'pt-BR'
  | 'ru'
  | 'pl'
  | 'tr'
  | 'vi'
  | 'id'
  | 'it'
  | 'nl'
  | 'uk';

export interface LocaleInfo {
  readonly code: LocaleCode;
  /** The language's own name, as the language menu shows it. */
  readonly label: string;
}

export interface Dictionary {
  readonly [name: string]: string | Dictionary;
}

export type TranslateParams = Record<string, string | number | boolean | null | undefined>;

/** Menu order. */
export const supportedLocales: readonly LocaleInfo[] = Object.freeze(
  (
    [
      ['en', 'English'],
      ['ja', '日本語'],
      ['zh-CN', '简体中文'],
      ['zh-TW', '繁體中文'],
      ['ko', '한국어'],
      ['de', 'Deutsch'],
      ['fr', 'Français'],
      ['es', 'Español'],
      ['pt-BR', 'Português (BR)'],
      ['ru', 'Русский'],
      ['pl', 'Polski'],
      ['tr', 'Türkçe'],
      ['vi', 'Tiếng Việt'],
      ['id', 'Indonesia'],
      ['it', 'Italiano'],
      ['nl', 'Nederlands'],
      ['uk', 'Українська']
    ] as const
  ).map(([code, label]) => Object.freeze({ code, label }))
);

export const DEFAULT_LOCALE: LocaleCode = 'en';

export const dictionaries: Readonly<Record<LocaleCode, Dictionary>> = Object.freeze({
  en,
  ja,
  'zh-CN': zhCN,
  'zh-TW': zhTW,
  ko,
  de,
  fr,
  es,
  'pt-BR': ptBR,
  ru,
  pl,
  tr,
  vi,
  id,
  it,
  nl,
  uk
});

/**
 * Keys that only English and Japanese carry; every other language shows the
 * English text for them.
 */
export const englishOnlyKeys: readonly string[] = Object.freeze([
  'dialog.closeTabPrompt',
  'dialog.closeSave',
  'dialog.closeDiscard',
  'dialog.closeCancel',
  'tab.newTab',
  'tab.closeTab'
]);

const localeCodes: ReadonlySet<string> = new Set(supportedLocales.map((l) => l.code));

/** Exact, case-sensitive membership test (a stored "DE" is not "de"). */
export function isSupportedLocale(code: unknown): code is LocaleCode {
  return typeof code === 'string' && localeCodes.has(code);
}

// Tested in this order; the first prefix the tag starts with decides.
const localePrefixes: ReadonlyArray<readonly [string, LocaleCode]> = [
  ['ja', 'ja'],
  ['zh-tw', 'zh-TW'],
  ['zh-hant', 'zh-TW'],
  ['zh', 'zh-CN'],
  ['ko', 'ko'],
  ['de', 'de'],
  ['fr', 'fr'],
  ['es', 'es'],
  ['pt', 'pt-BR'],
  ['ru', 'ru'],
  ['pl', 'pl'],
  ['tr', 'tr'],
  ['vi', 'vi'],
  ['id', 'id'],
  ['it', 'it'],
  ['nl', 'nl'],
  ['uk', 'uk']
];

function browserNavigator(): Navigator | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator;
}

/**
 * Maps one browser language tag to a supported locale. Called without an
 * argument it reads the web view's preferred language; null, an empty tag or
 * an unknown language gives English.
 */
export function detectLocale(language: string | null | undefined = browserNavigator()?.language): LocaleCode {
  if (typeof language !== 'string') return DEFAULT_LOCALE;
  const tag = language.toLowerCase();
  for (const [prefix, code] of localePrefixes) {
    if (tag.startsWith(prefix)) return code;
  }
  return DEFAULT_LOCALE;
}

/**
 * The locale the interface starts in: decided by the most preferred language
 * of the web view (the host hands it the system's locale), as `detectLocale`.
 */
export function detectInitialLocale(
  languages: readonly string[] | null | undefined = browserNavigator()?.languages
): LocaleCode {
  if (languages && languages.length > 0) return detectLocale(languages[0] ?? null);
  // A web view without a language list may still report a single language.
  return detectLocale(languages === undefined ? undefined : null);
}

function hasOwn(value: object, name: string): boolean {
  return Object.prototype.hasOwnProperty.call(value, name);
}

/**
 * Walks a dotted key through the dictionary. Only a text counts as found: a
 * section, an absent member or an inherited property gives undefined.
 */
export function lookupKey(dictionary: Dictionary | null | undefined, key: string): string | undefined {
  let node: unknown = dictionary;
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null || !hasOwn(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string' ? node : undefined;
}

const placeholderPattern = /\{([A-Za-z0-9_]+)\}/g;

/**
 * Fills {name} placeholders in one pass, so a value that itself contains a
 * placeholder is not expanded again. Absent or null values leave the
 * placeholder as it stands.
 */
export function fillPlaceholders(text: string, params?: TranslateParams | null): string {
  if (!params) return text;
  return text.replace(placeholderPattern, (whole, name: string) => {
    if (!hasOwn(params, name)) return whole;
    const value = params[name];
    return value === null || value === undefined ? whole : String(value);
  });
}

/** The lookup for an explicit locale: that language, then English, then the key. */
export function translateIn(locale: string, key: string, params?: TranslateParams | null): string {
  const own = isSupportedLocale(locale) ? lookupKey(dictionaries[locale], key) : undefined;
  const text = own ?? (locale === DEFAULT_LOCALE ? undefined : lookupKey(dictionaries.en, key)) ?? key;
  return fillPlaceholders(text, params);
}

const localeState = $state<{ code: LocaleCode }>({ code: detectInitialLocale() });

/** The current interface locale; reading it inside a component or effect subscribes to changes. */
export function getLocale(): LocaleCode {
  return localeState.code;
}

/**
 * Switches the interface language; every text produced by `translate` follows
 * at once. An unsupported code is refused (false) and the language stays.
 */
export function setLocale(code: string): boolean {
  if (!isSupportedLocale(code)) return false;
  localeState.code = code;
  return true;
}

/** Observable view of the current locale for components that prefer a value over functions. */
export const currentLocale = {
  get current(): LocaleCode {
    return localeState.code;
  },
  set current(code: LocaleCode) {
    setLocale(code);
  }
};

/**
 * Looks up an interface text in the current language. Because it reads the
 * locale state, markup that calls it re-renders when the language changes.
 */
export function translate(key: string, params?: TranslateParams | null): string {
  return translateIn(localeState.code, key, params);
}
