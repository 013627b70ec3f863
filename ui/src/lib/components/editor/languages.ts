// Language support per language id. Ids without support are plain text.
import type { Extension } from '@codemirror/state';
import { loaders } from './language-table';
import { LIGHT_HIGHLIGHT_ABOVE, lightHighlighting } from './light-highlight';

const loaded = new Map<string, () => Extension>();
const loading = new Map<string, Promise<void>>();

function loadOne(id: string): Promise<void> {
  let pending = loading.get(id);
  if (!pending) {
    pending = loaders[id]().then(
      (make) => void loaded.set(id, make),
      (err) => {
        loading.delete(id); // a later call tries again
        throw err;
      }
    );
    loading.set(id, pending);
  }
  return pending;
}

/**
 * Loads the support of one language id for a text of `length`, or of every
 * language without an id; each is loaded once, later calls share the first
 * load. Ids without support, and texts long enough for the light
 * highlighting, load nothing.
 */
export function loadLanguageSupport(id?: string | null, length = 0): Promise<void> {
  if (id === undefined) return Promise.all(highlightedLanguageIds.map(loadOne)).then(() => {});
  return needsLanguageSupport(id) && length <= LIGHT_HIGHLIGHT_ABOVE ? loadOne(id as string) : Promise.resolve();
}

const whenIdle = (): Promise<void> =>
  new Promise((resolve) => (typeof requestIdleCallback === 'function' ? requestIdleCallback(() => resolve()) : setTimeout(resolve, 0)));

/**
 * Loads every language's support: the ids in `first` at once, the others one
 * at a time in idle moments, since loaded together they would hold the page
 * for as long as all their grammars take to build.
 */
export async function loadLanguageSupportsWhenIdle(first: string[] = []): Promise<void> {
  await Promise.all(first.filter(needsLanguageSupport).map((id) => loadOne(id).catch(() => {})));
  for (const id of highlightedLanguageIds) {
    if (loaded.has(id)) continue;
    await whenIdle();
    await loadOne(id).catch(() => {});
  }
}

/** Ids that get highlighting once their support is loaded. */
export const highlightedLanguageIds = Object.keys(loaders);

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
  const make = id != null ? loaded.get(id) : undefined;
  return make ? make() : null;
}
