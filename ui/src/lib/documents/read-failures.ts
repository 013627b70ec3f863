// Why the host could not read a file or a draft, and how the page words it.
import { formatSize } from './size-text';

/** Why the host could not read a file or a draft, as it names it. */
export type ReadReason = 'notFound' | 'denied' | 'notFile' | 'tooLarge' | 'notUtf8' | 'unreadable';

/** A failed read: the host's text and its kind; `size` and `limit` in bytes. */
export interface ReadFailure {
  error: string;
  reason: ReadReason;
  size: number;
  limit: number;
}

const REASONS: ReadonlySet<string> = new Set(['notFound', 'denied', 'notFile', 'tooLarge', 'notUtf8', 'unreadable']);

/** The host's answer to a read asked with `explain`: the text, or why there is none. */
export function readAnswer(answer: unknown): { text: string } | ReadFailure {
  if (typeof answer === 'string') return { text: answer };
  const a = (answer ?? {}) as Record<string, unknown>;
  return {
    error: typeof a.error === 'string' ? a.error : 'not a text',
    reason: typeof a.reason === 'string' && REASONS.has(a.reason) ? (a.reason as ReadReason) : 'unreadable',
    size: typeof a.size === 'number' ? a.size : 0,
    limit: typeof a.limit === 'number' ? a.limit : 0
  };
}

/** A failed command's reason as text. */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Why a read failed, in the interface's language. */
export function readReasonText(translate: (key: string, params?: Record<string, string | number>) => string, failure: ReadFailure): string {
  switch (failure.reason) {
    case 'tooLarge':
      return translate('files.tooLarge', { size: formatSize(failure.size), limit: formatSize(failure.limit) });
    case 'notUtf8':
    case 'denied':
    case 'notFile':
    case 'notFound':
      return translate(`files.${failure.reason}`);
    default:
      return failure.error;
  }
}
