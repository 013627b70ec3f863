// Language support per language id. Ids without support are plain text.
import { Compartment, EditorState, Facet, type Extension } from '@codemirror/state';
import { ViewPlugin, type EditorView, type ViewUpdate } from '@codemirror/view';
import { language } from '@codemirror/language';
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

/**
 * Loads the supports of the given language ids at once, and no other: a
 * language no open tab uses is loaded when a text of it is first shown, so
 * the page does not hold every grammar from its start on.
 */
export async function loadLanguageSupports(ids: string[]): Promise<void> {
  const wanted = [...new Set(ids.filter(needsLanguageSupport))];
  await Promise.all(wanted.map((id) => loadOne(id).catch(() => {})));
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

// The highlighting sits in a compartment of its own, with the state's language
// id beside it, so a change that takes the document across the size swaps
// the parse for the light highlighting, or back, in the same transaction: a
// whole text set by an MCP client or a large paste never goes to the parser.
const languageSlot = new Compartment();
const languageIdOf = Facet.define<string | null, string | null>({ combine: (ids) => ids[0] ?? null });
const isLight = (length: number) => length > LIGHT_HIGHLIGHT_ABOVE;

const highlightingFollowsSize = EditorState.transactionExtender.of((tr) => {
  if (!tr.docChanged || isLight(tr.newDoc.length) === isLight(tr.startState.doc.length)) return null;
  const id = tr.startState.facet(languageIdOf);
  if (!needsLanguageSupport(id)) return null;
  return { effects: languageSlot.reconfigure(languageSupportFor(id, tr.newDoc.length) ?? []) };
});

// A text shown before its language's parser was loaded (a tab switched to
// right after start, a large text cut below the size) stays plain until the
// parser arrives, then the parser comes in.
const parserCatchesUp = ViewPlugin.fromClass(
  class {
    gone = false;
    constructor(readonly view: EditorView) {
      this.check(view.state);
    }
    destroy() {
      this.gone = true;
    }
    update(u: ViewUpdate) {
      if (u.docChanged) this.check(u.state);
    }
    check(state: EditorState) {
      const id = state.facet(languageIdOf);
      if (!needsLanguageSupport(id) || isLight(state.doc.length) || loaded.has(id as string)) return;
      loadOne(id as string).then(
        () => {
          if (this.gone) return;
          const now = this.view.state;
          if (now.facet(languageIdOf) !== id || isLight(now.doc.length) || now.facet(language) !== null) return;
          this.view.dispatch({ effects: languageSlot.reconfigure(languageSupportFor(id, now.doc.length) ?? []) });
        },
        () => {}
      );
    }
  }
);

/**
 * The highlighting of a fresh state for a text of `length`: the language's
 * support, or the light highlighting above the size, following the
 * document's length as it changes.
 */
export function languageExtension(id: string | null | undefined, length = 0): Extension {
  return [languageIdOf.of(id ?? null), languageSlot.of(languageSupportFor(id, length) ?? []), highlightingFollowsSize, parserCatchesUp];
}
