// Every size the page decides something by, in one place, each named for
// what it decides. Lengths count UTF-16 code units. The host keeps its own in
// src/common/sizes.h.

/**
 * A text longer than this goes to the host in chunks of this length ahead of
 * its call, with a task of the page's own between two chunks. The page is
 * held while a message is copied out (about 3 ms per MiB here) and the host's
 * main thread while it takes the message in; a key that comes meanwhile waits
 * for one chunk, never for a whole document, so an assistant reading the
 * document does not slow the typing.
 */
export const CHUNK_LENGTH = 128 * 1024;

/** Documents longer than this get the light highlighting instead of a parse. */
export const LIGHT_HIGHLIGHT_ABOVE = 1024 * 1024;

/**
 * Editor texts up to this length are made one string at once; a longer
 * document is sent as slices cut while its chunks go, never flattened whole.
 */
export const FLAT_AT_ONCE = 256 * 1024;

/**
 * The shown tab's draft, and one no tab names, is read after the first frame
 * when it is larger than this many bytes (on disk, UTF-8); the other tabs'
 * drafts always are. Carrying a text into the page takes about a second per
 * hundred MiB, and the start must not wait on it.
 */
export const MAX_DRAFT_AT_START = 4 * 1024 * 1024;

/**
 * Drafts of editor documents at least this long keep a journal beside them
 * on the host: after one whole write, each draft write sends only what
 * changed, so typing in a long document reaches the disk as soon as in a
 * short one.
 */
export const MIN_JOURNALED_DRAFT = 256 * 1024;

/**
 * A draft is written whole again once its journal holds more bytes than this
 * share of the text's length, or when the changes of one write come to more.
 */
export const DRAFT_JOURNAL_SHARE = 1 / 8;

/**
 * Reading a draft back replays its journal, passing over the text between
 * one change and the next; once that comes to this many times the text's
 * length, the draft is written whole again.
 */
export const MAX_DRAFT_REPLAY = 8;
