// Interface texts: 17 dictionaries, the first-locale choice and the reactive lookup.
// English is part of the page (it is every other language's fallback); each
// other language is a chunk of its own, fetched when it is first chosen.
import en from './locales/en.json';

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

const localeModules = import.meta.glob<Dictionary>(['./locales/*.json', '!./locales/en.json'], { import: 'default' });

let loaded = $state.raw<Partial<Record<LocaleCode, Dictionary>>>({ en });
const loading = new Map<LocaleCode, Promise<Dictionary>>();

/** The dictionary of a locale when it has been loaded; English always is. */
export function loadedDictionary(code: LocaleCode): Dictionary | undefined {
  return loaded[code];
}

export function isLocaleLoaded(code: LocaleCode): boolean {
  return loaded[code] !== undefined;
}

/** Fetches a locale's dictionary once; later calls share the first fetch. */
export function loadLocale(code: LocaleCode): Promise<Dictionary> {
  const have = loaded[code];
  if (have) return Promise.resolve(have);
  let pending = loading.get(code);
  if (!pending) {
    const load = localeModules[`./locales/${code}.json`];
    pending = (load ? load() : Promise.reject(new Error(`no dictionary for ${code}`))).then(
      (dictionary) => {
        loaded = { ...loaded, [code]: dictionary };
        loading.delete(code);
        return dictionary;
      },
      (err: unknown) => {
        loading.delete(code);
        throw err;
      }
    );
    loading.set(code, pending);
  }
  return pending;
}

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
export function detectInitialLocale(languages: readonly string[] | null | undefined = browserNavigator()?.languages): LocaleCode {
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
  const own = isSupportedLocale(locale) ? lookupKey(loaded[locale], key) : undefined;
  const text = own ?? (locale === DEFAULT_LOCALE ? undefined : lookupKey(en, key)) ?? key;
  return fillPlaceholders(text, params);
}

// The locale on screen. A language whose dictionary is still on its way takes
// over once it has arrived, so the texts never fall back to English meanwhile.
const localeState = $state<{ code: LocaleCode }>({ code: DEFAULT_LOCALE });
let requested: LocaleCode = DEFAULT_LOCALE;
let switching: Promise<void> = Promise.resolve();

/** The current interface locale; reading it inside a component or effect subscribes to changes. */
export function getLocale(): LocaleCode {
  return localeState.code;
}

/**
 * Switches the interface language; every text produced by `translate` follows
 * at once, or as soon as the language's dictionary has arrived. When several
 * switches overlap, the last one asked for wins. An unsupported code is
 * refused (false) and the language stays.
 */
export function setLocale(code: string): boolean {
  if (!isSupportedLocale(code)) return false;
  requested = code;
  if (isLocaleLoaded(code)) {
    localeState.code = code;
    switching = Promise.resolve();
    return true;
  }
  switching = loadLocale(code).then(
    () => {
      if (requested === code) localeState.code = code;
    },
    () => {
      // unreachable chunk: the language stays as it is
    }
  );
  return true;
}

/** Resolves once the last switch asked for has taken effect (or failed). */
export function localeSettled(): Promise<void> {
  const current = switching;
  return current.then(() => (current === switching ? undefined : localeSettled()));
}

setLocale(detectInitialLocale());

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
