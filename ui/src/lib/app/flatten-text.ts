// A document to one string without holding the page: the lines are joined a
// slice at a time, between which the page handles input and draws frames.
// The document is an immutable value, so what is flattened is the text as it
// was when asked for, whatever is typed meanwhile.
import type { EditorText } from './hooks';
import { nextTask } from '../host/next-task';
import { FLAT_AT_ONCE } from '../sizes';

/** Lines joined per step; the clock is read once per step. */
const LINES_PER_STEP = 2048;
export { FLAT_AT_ONCE } from '../sizes';

export async function flattenText(
  text: EditorText,
  { sliceMs = 6, yieldNow = nextTask }: { sliceMs?: number; yieldNow?: () => Promise<void> } = {}
): Promise<string> {
  if (typeof text === 'string') return text;
  if (text.length <= FLAT_AT_ONCE) return text.toString();
  const groups: string[] = [];
  let lines: string[] = [];
  let deadline = performance.now() + sliceMs;
  const iter = text.iterLines();
  for (let r = iter.next(); !r.done; r = iter.next()) {
    lines.push(r.value);
    if (lines.length < LINES_PER_STEP) continue;
    groups.push(lines.join('\n'));
    lines = [];
    if (performance.now() >= deadline) {
      await yieldNow();
      deadline = performance.now() + sliceMs;
    }
  }
  if (lines.length > 0) groups.push(lines.join('\n'));
  return groups.join('\n');
}
