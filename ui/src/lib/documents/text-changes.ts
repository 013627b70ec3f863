// The changes between two versions of an editor document. A CodeMirror
// `Text` is an immutable tree, and a new version shares every subtree that a
// change did not touch with the version before it, by reference; so the
// parts that differ are found by walking the trees and comparing only what
// is not shared, whatever the length of the document.
import type { Text } from '@codemirror/state';

/** [from, to) of the older text replaced by `insert`; a list is ascending and apart. */
export interface TextChange {
  from: number;
  to: number;
  insert: string;
}

const BLOCK = 4096;

const isHighSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;
const isLowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;

function commonPrefix(x: string, y: string): number {
  const most = Math.min(x.length, y.length);
  let i = 0;
  // Whole blocks first: a long line that differs at one place is compared at the engine's speed.
  while (i + BLOCK <= most && x.slice(i, i + BLOCK) === y.slice(i, i + BLOCK)) i += BLOCK;
  while (i < most && x.charCodeAt(i) === y.charCodeAt(i)) i++;
  return i;
}

function commonSuffix(x: string, y: string, most: number): number {
  let i = 0;
  while (i + BLOCK <= most && x.slice(x.length - i - BLOCK, x.length - i) === y.slice(y.length - i - BLOCK, y.length - i)) i += BLOCK;
  while (i < most && x.charCodeAt(x.length - 1 - i) === y.charCodeAt(y.length - 1 - i)) i++;
  return i;
}

/**
 * The range [from, to) of `a` replaced by `insert`, cut down to what
 * differs; a surrogate pair is never split between the kept and the changed
 * part. Null when nothing differs.
 */
function narrowed(a: Text, from: number, to: number, insert: string): TextChange | null {
  const removed = a.sliceString(from, to);
  let start = commonPrefix(removed, insert);
  if (start > 0 && isHighSurrogate(removed.charCodeAt(start - 1))) start--;
  let end = commonSuffix(removed, insert, Math.min(removed.length, insert.length) - start);
  if (end > 0 && isLowSurrogate(removed.charCodeAt(removed.length - end))) end--;
  if (start + end === removed.length && start + end === insert.length) return null;
  return { from: from + start, to: to - end, insert: insert.slice(start, insert.length - end) };
}

/**
 * How many characters at the start of `a` and `b` (at their end with
 * `fromEnd`) lie in subtrees the two share, with the line breaks between
 * them: only nodes on the way to the first leaf that differs are opened.
 */
function sharedEdge(a: Text, b: Text, fromEnd: boolean): number {
  // The subtrees still to pass, the next one last.
  const restA: Text[] = [a];
  const restB: Text[] = [b];
  const open = (node: Text, rest: Text[]) => {
    const children = node.children!;
    if (fromEnd) rest.push(...children);
    else for (let i = children.length - 1; i >= 0; i--) rest.push(children[i]);
  };
  let shared = 0;
  while (restA.length > 0 && restB.length > 0) {
    const x = restA.pop()!;
    const y = restB.pop()!;
    if (x === y) {
      shared += x.length + 1;
    } else if (x.children && (!y.children || x.length >= y.length)) {
      open(x, restA);
      restB.push(y);
    } else if (y.children) {
      open(y, restB);
      restA.push(x);
    } else {
      break;
    }
  }
  return Math.min(shared, a.length, b.length);
}

/** The changes that turn `a` into `b`, in the coordinates of `a`. */
export function changesBetween(a: Text, b: Text): TextChange[] {
  if (a === b) return [];
  // The shared start and end are passed over; only what lies between them is walked.
  const head = sharedEdge(a, b, false);
  const tail = Math.min(sharedEdge(a, b, true), a.length - head, b.length - head);
  const aLimit = a.length - tail;
  const bLimit = b.length - tail;
  const overlaps = (at: number, length: number, limit: number) => at + length > head && at < limit;

  // Where each subtree of the older text in that part starts. Children of a
  // node have an implied line break between them.
  const starts = new Map<Text, number>();
  const index = (node: Text, at: number): void => {
    if (!overlaps(at, node.length, aLimit)) return;
    starts.set(node, at);
    const children = node.children;
    if (!children) return;
    for (const child of children) {
      index(child, at);
      at += child.length + 1;
    }
  };
  index(a, 0);

  const changes: TextChange[] = [];
  // The ends, in a and in b, of the last subtree the two share.
  let aEnd = head;
  let bEnd = head;
  const differ = (aTo: number, bTo: number): void => {
    if (aTo === aEnd && bTo === bEnd) return;
    const change = narrowed(a, aEnd, aTo, b.sliceString(bEnd, bTo));
    if (change) changes.push(change);
  };
  const walk = (node: Text, at: number): void => {
    if (!overlaps(at, node.length, bLimit)) return;
    const start = starts.get(node);
    // A shared subtree after the last one, inside the part that differs,
    // anchors the texts; one that moved before it counts as new text.
    if (start !== undefined && start >= aEnd && at >= bEnd && start + node.length <= aLimit && at + node.length <= bLimit) {
      differ(start, at);
      aEnd = start + node.length;
      bEnd = at + node.length;
      return;
    }
    const children = node.children;
    if (!children) return;
    for (const child of children) {
      walk(child, at);
      at += child.length + 1;
    }
  };
  walk(b, 0);
  differ(aLimit, bLimit);
  return changes;
}
