// The X server as the tests reach it from outside the program: xdotool and
// the program's windows.
import { execFileSync } from 'node:child_process';

/** Runs xdotool with `args`; its output, trimmed. */
export function xdo(...args) {
  return execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
}

/** The first visible window of process `pid`, or null while it has none. */
export function visibleWindowOf(pid) {
  try {
    return xdo('search', '--onlyvisible', '--pid', pid).split('\n')[0] || null;
  } catch {
    return null;
  }
}
