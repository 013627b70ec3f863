// Where a tab's text comes from, and so what Save, close, typing, the draft
// and the session may do with it. Each tab holds one `TextSource`; it changes
// only through `transition`, which answers the next value and the effects the
// document flows carry out. Nothing here reaches the host or the editor.

/** The text is in the page. A file tab's is the file's own (clean) or an edit of it (dirty). */
export interface Ready {
  kind: 'ready';
  dirty: boolean;
}

/**
 * Text typed into the tab of a file that could not be read: never an edit of
 * that file. `reason` says why the file could not be read while it is there;
 * null when it was not found. Save writes it only where no file is.
 */
export interface TypedApart {
  kind: 'typedApart';
  reason: string | null;
}

/**
 * The tab's text is the draft `draft` on disk, of `size` bytes, not read yet.
 * The tab takes no typing meanwhile; once the text is in it is `then`.
 */
export interface Loading {
  kind: 'loading';
  draft: string;
  size: number;
  then: Ready | TypedApart;
}

/**
 * A file tab that was not shown at start: its file is read once the first
 * frame is drawn, or at once when the tab is shown. Nothing of it is in the
 * page yet and nothing was typed; the tab takes no typing meanwhile.
 */
export interface Unread {
  kind: 'unread';
}

/** The file was not found; the tab holds nothing of it and nothing was typed. */
export interface Missing {
  kind: 'missing';
}

/** The file is there but could not be read (`reason`, as the user reads it); nothing was typed. */
export interface Unreadable {
  kind: 'unreadable';
  reason: string;
}

export type TextSource = Ready | Loading | Unread | Missing | Unreadable | TypedApart;

/** What a read of the tab's file found. */
export type FileOutcome = { found: 'text' } | { found: 'nothing' } | { found: 'unreadable'; reason: string };

export type TextEvent =
  /** The text changed (typing, a paste, an assistant's edit). */
  | { type: 'edit' }
  /** Save to the tab's own file. */
  | { type: 'save' }
  /** Save to a path the user chose in the save dialog, which asks before replacing a file. */
  | { type: 'saveAs' }
  /** The text was written to a file; `same`: no change came while it was written. */
  | { type: 'written'; same: boolean }
  /** A write that may only create a file found one at the path, and wrote nothing. */
  | { type: 'fileThere' }
  /** The user asked to close the tab. */
  | { type: 'close' }
  /** The draft's text is in the tab. */
  | { type: 'draftRead' }
  /**
   * The draft could not be read: `kept`, it is there but unreadable (left on
   * disk as it is); `hasFile`, the tab has a file to fall back on.
   */
  | { type: 'draftLost'; kept: boolean; hasFile: boolean }
  /** The tab's file was read (in place of its draft, or left for after the first frame), and the text it gave (if any) is in the tab. */
  | { type: 'fileRead'; outcome: FileOutcome };

/** Messages of a refused Save: the interface text and why the file could not be read, when known. */
export type Refusal = { message: 'dialog.saveMissing' } | { message: 'dialog.saveUnreadable'; reason: string } | { message: 'dialog.saveNotRead' };

export type TextEffect =
  /** Write the tab's text; with `createOnly` only where no file (nor folder, nor link) is yet. */
  | { do: 'write'; createOnly: boolean }
  /** Tell the user why nothing was written. */
  | ({ do: 'refuse' } & Refusal)
  /** The text is not in yet: wait for it, then ask again. */
  | { do: 'awaitText' }
  /** Ask the unsaved-changes question. */
  | { do: 'ask' }
  /** Close the tab without asking. */
  | { do: 'remove' }
  /** The draft is to be written (after the pause the drafts keep). */
  | { do: 'storeDraft' }
  /** The text is in its file: the session is stored without the draft, then the draft goes. */
  | { do: 'releaseDraft' }
  /** The tab's text is in: show it where the tab is shown. */
  | { do: 'show' }
  /** Read the tab's file (in place of its draft, or as the tab's text was left for later). */
  | { do: 'readFile' }
  /** The draft stays on disk unread under its name; the tab moves to an id of its own. */
  | { do: 'setDraftAside' };

export interface Step {
  source: TextSource;
  effects: TextEffect[];
}

const READY_CLEAN: Ready = { kind: 'ready', dirty: false };
const stay = (source: TextSource, ...effects: TextEffect[]): Step => ({ source, effects });

/** The source a read of the file gives a tab. */
export function fileSource(outcome: FileOutcome): Ready | Missing | Unreadable {
  switch (outcome.found) {
    case 'text':
      return READY_CLEAN;
    case 'nothing':
      return { kind: 'missing' };
    case 'unreadable':
      return { kind: 'unreadable', reason: outcome.reason };
  }
}

/** The one transition function: the next source of a tab and what the flows must do. */
export function transition(source: TextSource, event: TextEvent): Step {
  switch (event.type) {
    case 'edit':
      switch (source.kind) {
        case 'ready':
          return stay({ kind: 'ready', dirty: true }, { do: 'storeDraft' });
        case 'missing':
          return stay({ kind: 'typedApart', reason: null }, { do: 'storeDraft' });
        case 'unreadable':
          return stay({ kind: 'typedApart', reason: source.reason }, { do: 'storeDraft' });
        case 'typedApart':
          return stay(source, { do: 'storeDraft' });
        case 'loading':
        case 'unread':
          // The editor holds no text of the tab and takes no typing.
          return stay(source);
      }
      break;
    case 'save':
      switch (source.kind) {
        case 'ready':
          return stay(source, { do: 'write', createOnly: false });
        case 'typedApart':
          return stay(source, { do: 'write', createOnly: true });
        case 'missing':
          return stay(source, { do: 'refuse', message: 'dialog.saveMissing' });
        case 'unreadable':
          return stay(source, { do: 'refuse', message: 'dialog.saveUnreadable', reason: source.reason });
        case 'loading':
        case 'unread':
          return stay(source, { do: 'awaitText' });
      }
      break;
    case 'saveAs':
      return textIn(source) ? stay(source, { do: 'write', createOnly: false }) : stay(source, { do: 'awaitText' });
    case 'written':
      if (!textIn(source)) return stay(source);
      return event.same ? stay(READY_CLEAN, { do: 'releaseDraft' }) : stay({ kind: 'ready', dirty: true }, { do: 'storeDraft' });
    case 'fileThere':
      if (source.kind !== 'typedApart') return stay(source);
      return stay(
        source,
        source.reason === null
          ? { do: 'refuse', message: 'dialog.saveNotRead' }
          : { do: 'refuse', message: 'dialog.saveUnreadable', reason: source.reason }
      );
    case 'close':
      if (source.kind === 'loading') return stay(source, { do: 'awaitText' });
      // Nothing of an unread file is in the page, and nothing was typed: there is nothing to ask about.
      if (source.kind === 'unread') return stay(source, { do: 'remove' });
      return stay(source, isDirty(source) ? { do: 'ask' } : { do: 'remove' });
    case 'draftRead':
      return source.kind === 'loading' ? stay(source.then, { do: 'show' }) : stay(source);
    case 'draftLost': {
      if (source.kind !== 'loading') return stay(source);
      const aside: TextEffect[] = event.kept ? [{ do: 'setDraftAside' }] : [];
      // A file tab comes back as its file is: a plain Save can never write an empty text over it.
      if (event.hasFile) return stay(source, ...aside, { do: 'readFile' });
      return stay(source.then, ...aside, { do: 'show' });
    }
    case 'fileRead':
      return textIn(source) ? stay(source) : stay(fileSource(event.outcome), { do: 'show' });
  }
  return stay(source);
}

/** The tab's text is in the page: neither a draft nor a file is still to be read for it. */
export function textIn(source: TextSource): boolean {
  return source.kind !== 'loading' && source.kind !== 'unread';
}

/**
 * Whether a restored entry's text is left for after the first frame: a file
 * tab that is not shown, with no draft and no text typed apart from it. Its
 * file is read once the frame is drawn (or when the tab is shown first).
 */
export function readsFileLater(marks: StoredMarks, shown: boolean): boolean {
  return !shown && marks.hasFile && !marks.hasDraft && !marks.unreadable;
}

/** Unsaved changes: what the dirty mark shows and the close question asks about. */
export function isDirty(source: TextSource): boolean {
  switch (source.kind) {
    case 'ready':
      return source.dirty;
    case 'typedApart':
      return true;
    case 'loading':
      return isDirty(source.then);
    default:
      return false;
  }
}

/** The page writes the tab's draft: its text lives nowhere else. */
export function writesDraft(source: TextSource, hasFile: boolean): boolean {
  switch (source.kind) {
    case 'ready':
      return source.dirty || !hasFile;
    case 'typedApart':
      return true;
    default:
      return false;
  }
}

/** The draft on disk is the tab's text (written by the page, or not read yet): nothing may delete it. */
export function keepsDraft(source: TextSource, hasFile: boolean): boolean {
  return source.kind === 'loading' || writesDraft(source, hasFile);
}

/** The tab's label is struck through: the file is not there or cannot be read, and the tab does not hold its text. */
export function struckThrough(source: TextSource): boolean {
  switch (source.kind) {
    case 'missing':
    case 'unreadable':
      return true;
    case 'typedApart':
      return source.reason !== null;
    case 'loading':
      return struckThrough(source.then);
    default:
      return false;
  }
}

/** The session's marks of a tab (`TabMeta`), from which `restoredSource` gives the same source back. */
export function sessionMarks(source: TextSource, hasFile: boolean): { isDirty: boolean; hasDraft: boolean; unreadable?: true } {
  const marks = { isDirty: isDirty(source), hasDraft: keepsDraft(source, hasFile) };
  const apart = source.kind === 'loading' ? source.then : source;
  if (hasFile && (apart.kind === 'typedApart' || apart.kind === 'unreadable')) return { ...marks, unreadable: true };
  return marks;
}

/** What a stored session entry says of its text. */
export interface StoredMarks {
  hasFile: boolean;
  hasDraft: boolean;
  isDirty: boolean;
  /** The entry's `unreadable`: its text, if any, was typed apart from its file. */
  unreadable: boolean;
}

/** What reading an entry's draft at start found: its text, its size when it is left for later, or nothing. */
export type DraftOutcome = { found: 'text' } | { found: 'later'; size: number } | { found: 'nothing' };

/** Whether the restore reads the entry's file, once its draft (if it has one) was tried. */
export function readsFile(marks: StoredMarks, draft: DraftOutcome | null): boolean {
  if (!marks.hasFile) return false;
  if (!marks.hasDraft || draft === null || draft.found === 'nothing') return true;
  return marks.unreadable;
}

/**
 * A stored entry back to a tab's source. An entry whose text was typed apart
 * from its file stays apart while the file cannot be read, whatever happens
 * to it between starts; once the file reads, the tab is the file's again
 * (`source`) and the typed text comes back beside it (`beside`), in a tab of
 * its own that has no file.
 */
export function restoredSource(
  id: string,
  marks: StoredMarks,
  draft: DraftOutcome | null,
  file: FileOutcome | null
): { source: TextSource; beside?: TextSource } {
  const fromDraft = (then: Ready | TypedApart): TextSource =>
    draft?.found === 'later' ? { kind: 'loading', draft: id, size: draft.size, then } : then;
  if (marks.hasDraft && draft !== null && draft.found !== 'nothing') {
    if (!marks.hasFile || !marks.unreadable || file === null) return { source: fromDraft({ kind: 'ready', dirty: marks.isDirty }) };
    switch (file.found) {
      case 'text':
        return { source: READY_CLEAN, beside: fromDraft({ kind: 'ready', dirty: true }) };
      case 'nothing':
        return { source: fromDraft({ kind: 'typedApart', reason: null }) };
      case 'unreadable':
        return { source: fromDraft({ kind: 'typedApart', reason: file.reason }) };
    }
  }
  if (marks.hasFile && file !== null) return { source: fileSource(file) };
  // An untitled tab whose draft is gone comes back as the entry says: dirty when it was.
  return { source: { kind: 'ready', dirty: marks.hasDraft && marks.isDirty } };
}

/** The tab's source after `event`, and what to do; the tab's dirty mark follows its source. */
export function step(tab: { source: TextSource; isDirty: boolean }, event: TextEvent): TextEffect[] {
  const next = transition(tab.source, event);
  setSource(tab, next.source);
  return next.effects;
}

/** Gives a tab its source (a new tab, a restored one); the one place besides `step` that sets it. */
export function setSource(tab: { source: TextSource; isDirty: boolean }, source: TextSource): void {
  tab.source = source;
  tab.isDirty = isDirty(source);
}
