// Parts of the page that most sessions never open (the side panels, the help
// dialog) are chunks of their own, fetched the first time they are shown.

export interface LazyPart<T> {
  /** The loaded part, or null until it has arrived. */
  readonly current: T | null;
  /** Starts the fetch once; later calls share it. A failed fetch may be retried. */
  load(): Promise<void>;
}

export function lazyPart<T>(fetch: () => Promise<T>): LazyPart<T> {
  let current = $state.raw<T | null>(null);
  let pending: Promise<void> | null = null;
  return {
    get current() {
      return current;
    },
    load() {
      pending ??= fetch().then(
        (part) => void (current = part),
        () => void (pending = null)
      );
      return pending;
    }
  };
}
