import { describe, expect, it } from 'vitest';
import {
  isDirty,
  keepsDraft,
  readsFileLater,
  restoredSource,
  sessionMarks,
  struckThrough,
  transition,
  writesDraft,
  type DraftOutcome,
  type FileOutcome,
  type StoredMarks,
  type TextEffect,
  type TextEvent,
  type TextSource
} from './text-source';

const clean: TextSource = { kind: 'ready', dirty: false };
const dirty: TextSource = { kind: 'ready', dirty: true };
const missing: TextSource = { kind: 'missing' };
const unreadable: TextSource = { kind: 'unreadable', reason: 'not UTF-8' };
const apartThere: TextSource = { kind: 'typedApart', reason: 'not UTF-8' };
const apartGone: TextSource = { kind: 'typedApart', reason: null };
const loading: TextSource = { kind: 'loading', draft: 'd', size: 30, then: dirty };
const loadingApart: TextSource = { kind: 'loading', draft: 'd', size: 30, then: apartGone };
const unread: TextSource = { kind: 'unread' };

const write = (createOnly: boolean): TextEffect => ({ do: 'write', createOnly });

describe('transition', () => {
  const cases: Array<[string, TextSource, TextEvent, TextSource, TextEffect[]]> = [
    // Typing: the text is the tab's own, or typed apart from a file that could not be read.
    ['typing in a clean tab', clean, { type: 'edit' }, dirty, [{ do: 'storeDraft' }]],
    ['typing in a dirty tab', dirty, { type: 'edit' }, dirty, [{ do: 'storeDraft' }]],
    ['typing into a missing file', missing, { type: 'edit' }, apartGone, [{ do: 'storeDraft' }]],
    ['typing into an unreadable file', unreadable, { type: 'edit' }, apartThere, [{ do: 'storeDraft' }]],
    ['typing on apart', apartThere, { type: 'edit' }, apartThere, [{ do: 'storeDraft' }]],
    ['a change while loading is none of the tab', loading, { type: 'edit' }, loading, []],
    ['a change before the file is read is none of the tab', unread, { type: 'edit' }, unread, []],
    // Save to its own file.
    ['Save of a ready tab', dirty, { type: 'save' }, dirty, [write(false)]],
    ['Save of text typed apart', apartThere, { type: 'save' }, apartThere, [write(true)]],
    ['Save of an untouched missing file', missing, { type: 'save' }, missing, [{ do: 'refuse', message: 'dialog.saveMissing' }]],
    [
      'Save of an untouched unreadable file',
      unreadable,
      { type: 'save' },
      unreadable,
      [{ do: 'refuse', message: 'dialog.saveUnreadable', reason: 'not UTF-8' }]
    ],
    ['Save while loading', loading, { type: 'save' }, loading, [{ do: 'awaitText' }]],
    ['Save before the file is read', unread, { type: 'save' }, unread, [{ do: 'awaitText' }]],
    // Save As: the dialog has asked before replacing anything.
    ['Save As of text typed apart', apartThere, { type: 'saveAs' }, apartThere, [write(false)]],
    ['Save As of an untouched missing file', missing, { type: 'saveAs' }, missing, [write(false)]],
    ['Save As while loading', loading, { type: 'saveAs' }, loading, [{ do: 'awaitText' }]],
    ['Save As before the file is read', unread, { type: 'saveAs' }, unread, [{ do: 'awaitText' }]],
    // A write that only creates found a file there.
    [
      'apart from a file that is there',
      apartThere,
      { type: 'fileThere' },
      apartThere,
      [{ do: 'refuse', message: 'dialog.saveUnreadable', reason: 'not UTF-8' }]
    ],
    ['apart from a file that came back', apartGone, { type: 'fileThere' }, apartGone, [{ do: 'refuse', message: 'dialog.saveNotRead' }]],
    // Written: the file holds the text, unless a change came meanwhile.
    ['written as it stands', apartGone, { type: 'written', same: true }, clean, [{ do: 'releaseDraft' }]],
    ['written, changed meanwhile', dirty, { type: 'written', same: false }, dirty, [{ do: 'storeDraft' }]],
    ['written from a missing tab by Save As', missing, { type: 'written', same: true }, clean, [{ do: 'releaseDraft' }]],
    // Close.
    ['closing a clean tab', clean, { type: 'close' }, clean, [{ do: 'remove' }]],
    ['closing a missing tab', missing, { type: 'close' }, missing, [{ do: 'remove' }]],
    ['closing an unreadable tab', unreadable, { type: 'close' }, unreadable, [{ do: 'remove' }]],
    ['closing a dirty tab', dirty, { type: 'close' }, dirty, [{ do: 'ask' }]],
    ['closing typed text', apartGone, { type: 'close' }, apartGone, [{ do: 'ask' }]],
    ['closing while loading', loading, { type: 'close' }, loading, [{ do: 'awaitText' }]],
    ['closing before the file is read: nothing to ask about', unread, { type: 'close' }, unread, [{ do: 'remove' }]],
    // A large draft arrives, or does not.
    ['the draft is in', loadingApart, { type: 'draftRead' }, apartGone, [{ do: 'show' }]],
    ['an untitled draft gone', loading, { type: 'draftLost', kept: false, hasFile: false }, dirty, [{ do: 'show' }]],
    ['an untitled draft unreadable', loading, { type: 'draftLost', kept: true, hasFile: false }, dirty, [{ do: 'setDraftAside' }, { do: 'show' }]],
    [
      "a file tab's draft unreadable",
      loading,
      { type: 'draftLost', kept: true, hasFile: true },
      loading,
      [{ do: 'setDraftAside' }, { do: 'readFile' }]
    ],
    ['then its file reads', loading, { type: 'fileRead', outcome: { found: 'text' } }, clean, [{ do: 'show' }]],
    ['then its file is gone', loading, { type: 'fileRead', outcome: { found: 'nothing' } }, missing, [{ do: 'show' }]],
    [
      'then its file is unreadable',
      loading,
      { type: 'fileRead', outcome: { found: 'unreadable', reason: 'not UTF-8' } },
      unreadable,
      [{ do: 'show' }]
    ],
    // A file left for after the first frame is read.
    ['the file left for later reads', unread, { type: 'fileRead', outcome: { found: 'text' } }, clean, [{ do: 'show' }]],
    [
      'the file left for later is unreadable',
      unread,
      { type: 'fileRead', outcome: { found: 'unreadable', reason: 'not UTF-8' } },
      unreadable,
      [{ do: 'show' }]
    ],
    // Events that do not belong to a state change nothing.
    ['a draft arriving for a ready tab', dirty, { type: 'draftRead' }, dirty, []],
    ['a file read for a ready tab', dirty, { type: 'fileRead', outcome: { found: 'nothing' } }, dirty, []],
    ['a write of a tab still loading', loading, { type: 'written', same: true }, loading, []],
    ['a draft arriving for a file not read yet', unread, { type: 'draftRead' }, unread, []],
    ['a file there for a ready tab', dirty, { type: 'fileThere' }, dirty, []]
  ];
  it.each(cases)('%s', (_, from, event, to, effects) => {
    expect(transition(from, event)).toEqual({ source: to, effects });
  });
});

describe('what each state means to the flows', () => {
  // source, has a file: dirty, writes its draft, keeps its draft, struck through
  const cases: Array<[TextSource, boolean, [boolean, boolean, boolean, boolean]]> = [
    [clean, true, [false, false, false, false]],
    [clean, false, [false, true, true, false]],
    [dirty, true, [true, true, true, false]],
    [missing, true, [false, false, false, true]],
    [unreadable, true, [false, false, false, true]],
    [apartThere, true, [true, true, true, true]],
    [apartGone, true, [true, true, true, false]],
    [loading, false, [true, false, true, false]],
    [unread, true, [false, false, false, false]],
    [{ kind: 'loading', draft: 'd', size: 1, then: apartThere }, true, [true, false, true, true]]
  ];
  it.each(cases)('%j with a file: %s', (source, hasFile, want) => {
    expect([isDirty(source), writesDraft(source, hasFile), keepsDraft(source, hasFile), struckThrough(source)]).toEqual(want);
  });
});

describe('the session', () => {
  const marks = (rest: Partial<StoredMarks>): StoredMarks => ({ hasFile: true, hasDraft: false, isDirty: false, unreadable: false, ...rest });
  const text: DraftOutcome = { found: 'text' };
  const later: DraftOutcome = { found: 'later', size: 30 };
  const none: DraftOutcome = { found: 'nothing' };
  const read: FileOutcome = { found: 'text' };
  const gone: FileOutcome = { found: 'nothing' };
  const latin1: FileOutcome = { found: 'unreadable', reason: 'not UTF-8' };

  // Entries as this program and the one before it wrote them, and what the files and drafts hold at start.
  const cases: Array<[string, StoredMarks, DraftOutcome | null, FileOutcome | null, ReturnType<typeof restoredSource>]> = [
    ['a clean file', marks({}), null, read, { source: clean }],
    ['a clean file gone', marks({}), null, gone, { source: missing }],
    ['a clean file unreadable', marks({}), null, latin1, { source: unreadable }],
    ['an unreadable file, as the earlier program marked it', marks({ unreadable: true }), null, latin1, { source: unreadable }],
    ['an edit of a file', marks({ hasDraft: true, isDirty: true }), text, null, { source: dirty }],
    ['an edit whose draft is gone', marks({ hasDraft: true, isDirty: true }), none, read, { source: clean }],
    ['a large edit', marks({ hasDraft: true, isDirty: true }), later, null, { source: { kind: 'loading', draft: 'id', size: 30, then: dirty } }],
    ['an untitled text', marks({ hasFile: false, hasDraft: true, isDirty: true }), text, null, { source: dirty }],
    ['an untitled text whose draft is gone', marks({ hasFile: false, hasDraft: true, isDirty: true }), none, null, { source: dirty }],
    ['typed apart, the file still unreadable', marks({ hasDraft: true, isDirty: true, unreadable: true }), text, latin1, { source: apartThere }],
    ['typed apart, the file gone', marks({ hasDraft: true, isDirty: true, unreadable: true }), text, gone, { source: apartGone }],
    [
      'typed apart, the file readable again',
      marks({ hasDraft: true, isDirty: true, unreadable: true }),
      text,
      read,
      { source: clean, beside: dirty }
    ],
    [
      'typed apart and large, the file readable again',
      marks({ hasDraft: true, isDirty: true, unreadable: true }),
      later,
      read,
      { source: clean, beside: { kind: 'loading', draft: 'id', size: 30, then: dirty } }
    ],
    ['typed apart, the draft gone', marks({ hasDraft: true, isDirty: true, unreadable: true }), none, latin1, { source: unreadable }]
  ];
  it.each(cases)('brings back %s', (_, stored, draft, file, want) => {
    expect(restoredSource('id', stored, draft, file)).toEqual(want);
  });

  // Only a clean file tab that is not shown is left for after the first frame.
  it.each([
    ['a clean file tab not shown', marks({}), false, true],
    ['the shown one', marks({}), true, false],
    ['an edit of a file', marks({ hasDraft: true, isDirty: true }), false, false],
    ['an unreadable file, as marked', marks({ unreadable: true }), false, false],
    ['an untitled tab', marks({ hasFile: false, hasDraft: true }), false, false]
  ] as Array<[string, StoredMarks, boolean, boolean]>)('reads later: %s', (_, stored, shown, want) => {
    expect(readsFileLater(stored, shown)).toBe(want);
  });

  // Every state a tab can be quit in comes back as it was, as long as the file does as it did.
  const kept: Array<[TextSource, FileOutcome]> = [
    [clean, read],
    [dirty, read],
    [missing, gone],
    [unreadable, latin1],
    [apartThere, latin1],
    [apartGone, gone],
    [{ kind: 'loading', draft: 'id', size: 30, then: apartGone }, gone]
  ];
  it('stores a file tab quit before its file was read as a clean file tab', () => {
    expect(sessionMarks(unread, true)).toEqual(sessionMarks(clean, true));
  });

  it.each(kept)('stores %j and gets it back', (source, file) => {
    const { isDirty, hasDraft, unreadable = false } = sessionMarks(source, true);
    const draft: DraftOutcome | null = hasDraft ? (source.kind === 'loading' ? later : text) : null;
    expect(restoredSource('id', { hasFile: true, hasDraft, isDirty, unreadable }, draft, file)).toEqual({ source });
  });
});
