// The find and replace panel and its keys are a chunk of their own: the first
// frame shows neither, so it is fetched once that frame is on screen, and
// every editor built before it arrives takes it up then.
import { Compartment, type Extension } from '@codemirror/state';
import { keymap, type EditorView } from '@codemirror/view';

type SearchModule = typeof import('@codemirror/search');

let loaded: SearchModule | null = null;
let loading: Promise<SearchModule> | null = null;
const waiting = new Set<() => void>();
const searchSlot = new Compartment();

/** Fetches the search once; later calls share the fetch. A failed fetch may be tried again. */
export function loadSearch(): Promise<SearchModule> {
  loading ??= import('@codemirror/search').then(
    (module) => {
      loaded = module;
      for (const listener of [...waiting]) listener();
      waiting.clear();
      return module;
    },
    (err) => {
      loading = null;
      throw err;
    }
  );
  return loading;
}

/** The search, once it has arrived; null before. */
export function searchModule(): SearchModule | null {
  return loaded;
}

/** Runs `listener` when the search arrives (never, once it has); answers the function that cancels it. */
export function whenSearchArrives(listener: () => void): () => void {
  if (loaded) return () => {};
  waiting.add(listener);
  return () => waiting.delete(listener);
}

function searchParts(module: SearchModule | null): Extension {
  // Mod-f is the window's own shortcut (it opens and closes the panel).
  return module ? [module.search({ top: true }), keymap.of(module.searchKeymap.filter((b) => b.key !== 'Mod-f'))] : [];
}

/** The search's place in a new state: its panel and keys when it has arrived, empty before. */
export function searchExtension(): Extension {
  return searchSlot.of(searchParts(loaded));
}

/** Gives a view whose state was built before the search arrived its panel and keys. */
export function takeUpSearch(view: EditorView): void {
  if (!loaded) return;
  const current = searchSlot.get(view.state);
  if (current === undefined || (Array.isArray(current) && current.length === 0)) {
    view.dispatch({ effects: searchSlot.reconfigure(searchParts(loaded)) });
  }
}
