// Tab ids, which double as draft ids, and the names of untitled tabs.
import type { DocumentTab } from '$lib/tabs/model';

const DRAFT_ID = /^[A-Za-z0-9-]{1,128}$/;

/** The host's rule for draft ids; tab ids double as draft ids. */
export function isValidDraftId(id: unknown): id is string {
  return typeof id === 'string' && DRAFT_ID.test(id);
}

export function makeTabId(): string {
  const c = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `t${Date.now()}-${Math.random().toString(36).slice(2) || '0'}`;
}

const TRAILING_NUMBER = /-(\d+)$/;

/** "Untitled-N" with N one above the highest number any untitled tab ends with. */
export function nextUntitledName(tabs: ReadonlyArray<Pick<DocumentTab, 'filePath' | 'displayName'>>, untitled: string): string {
  let highest = 0;
  for (const tab of tabs) {
    if (tab.filePath) continue;
    const m = TRAILING_NUMBER.exec(tab.displayName);
    if (m) highest = Math.max(highest, Number(m[1]));
  }
  return `${untitled}-${highest + 1}`;
}

export function makeUntitledTab(tabs: ReadonlyArray<Pick<DocumentTab, 'filePath' | 'displayName'>>, untitled: string): DocumentTab {
  return {
    id: makeTabId(),
    filePath: null,
    displayName: nextUntitledName(tabs, untitled),
    content: '',
    source: { kind: 'ready', dirty: false },
    isDirty: false,
    cursor: { line: 1, col: 1 },
    scrollTop: 0
  };
}
