// The desktop as the tests reach it from outside the program: xdotool, the
// program's windows and a session bus of the test's own.
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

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

/** A private session bus; resolves to its address and the daemon process. */
export async function sessionBus() {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const lines = createInterface({ input: daemon.stdout });
  const address = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    daemon.once('exit', () => reject(new Error('dbus-daemon ended')));
  });
  return { address: address.trim(), daemon };
}
