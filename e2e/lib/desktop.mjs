// The X server as the tests reach it from outside the program: xdotool, and
// polling for what the desktop shows.
import { execFileSync } from 'node:child_process';
import { setTimeout as pause } from 'node:timers/promises';

/** Runs xdotool with `args`; its output, trimmed. */
export function xdo(...args) {
  return execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
}

/** Polls `test` until it holds, at most `bound` milliseconds; false when it never did. */
export async function until(test, bound = 10000) {
  for (const end = Date.now() + bound; Date.now() < end; await pause(50)) {
    if (await test()) return true;
  }
  return false;
}

/** The first visible window of process `pid`, or null while it has none. */
export function visibleWindowOf(pid) {
  try {
    return xdo('search', '--onlyvisible', '--pid', pid).split('\n')[0] || null;
  } catch {
    return null;
  }
}
