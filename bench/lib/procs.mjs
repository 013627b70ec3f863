// Process trees read from /proc, and clean-up of what a benchmark started.
import { readdirSync, readFileSync } from 'node:fs';

function childrenMap() {
  const kids = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(entry));
    } catch {
      /* gone meanwhile */
    }
  }
  return kids;
}

/** The pid and all its descendants, parents first. */
export function processTree(pid) {
  const kids = childrenMap();
  const out = [];
  const walk = (p) => {
    out.push(p);
    for (const c of kids.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** Ends the given process and everything it started, children first. */
export function killTree(pid, signal = 'SIGTERM') {
  for (const p of processTree(pid).reverse()) {
    try {
      process.kill(p, signal);
    } catch {
      /* already gone */
    }
  }
}

/** On SIGINT/SIGTERM: run `cleanup` (synchronous) and exit. */
export function cleanUpOnSignal(cleanup) {
  for (const sig of ['SIGINT', 'SIGTERM']) {
    process.once(sig, () => {
      try {
        cleanup();
      } finally {
        process.exit(130);
      }
    });
  }
}
