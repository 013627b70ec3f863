// Language support per language id. Ids without support are plain text.
import type { Extension } from '@codemirror/state';
import { LIGHT_HIGHLIGHT_ABOVE, lightHighlighting } from './light-highlight';

type Table = typeof import('./language-table').supports;

let table: Table | null = null;
let loading: Promise<void> | null = null;

/** Loads the language supports once; later calls share the first load. */
export function loadLanguageSupport(): Promise<void> {
  loading ??= import('./language-table').then(
    (m) => void (table = m.supports),
    () => void (loading = null)
  );
  return loading;
}

/** Ids that get highlighting once the supports are loaded. */
export const highlightedLanguageIds = [
  'javascript',
  'typescript',
  'jsx',
  'tsx',
  'html',
  'css',
  'python',
  'rust',
  'json',
  'markdown',
  'yaml'
];

export function needsLanguageSupport(id: string | null | undefined): boolean {
  return id != null && highlightedLanguageIds.includes(id);
}

/**
 * The language support for an id, or null for plain text ("text", "xml",
 * unknown ids …). The flows load the supports before they show a text that
 * needs one; until then every id is plain text. A document longer than
 * LIGHT_HIGHLIGHT_ABOVE gets the light highlighting instead of a parse.
 */
export function languageSupportFor(id: string | null | undefined, length = 0): Extension | null {
  if (length > LIGHT_HIGHLIGHT_ABOVE && needsLanguageSupport(id)) return lightHighlighting(id as string);
  const make = table && id != null && Object.prototype.hasOwnProperty.call(table, id) ? table[id] : undefined;
  return make ? make() : null;
}
