// A native GTK editor as an anchor beside the web view's floor: mousepad or
// geany where one is installed (BENCH_NATIVE=none leaves them out, or names
// the one to use). Benchmarks only: nothing depends on either.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const PEERS = {
  // No session bus service: each start is a process of its own.
  mousepad: (file) => ['--disable-server', ...(file ? [`--line=${file.line}`, '--column=-1', file.path] : [])],
  geany: (file) => ['--new-instance', '--no-session', '--no-plugins', '--no-msgwin', ...(file ? [`--line=${file.line}`, file.path] : [])]
};

function which(name) {
  try {
    return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim() || null;
  } catch {
    return null;
  }
}

/** The native peers to measure: [{ name, binary, args(file) }]; file is { path, line } or null. */
export function nativePeers() {
  const wanted = process.env.BENCH_NATIVE;
  if (wanted === 'none' || wanted === '0') return [];
  const names = wanted ? wanted.split(',') : Object.keys(PEERS);
  const out = [];
  for (const name of names) {
    const binary = PEERS[name] && which(name);
    if (binary) out.push({ name, binary, args: PEERS[name] });
    if (!wanted && out.length) break; // one is enough as an anchor
  }
  return out;
}

/**
 * A fresh configuration folder in `parent` whose GTK settings stop the caret's
 * blinking, so a window's pixels change only when something happens.
 */
export function quietConfigHome(parent, tag) {
  const home = mkdtempSync(join(parent, `${tag}-`));
  mkdirSync(join(home, 'gtk-3.0'));
  writeFileSync(join(home, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-cursor-blink=false\n');
  return home;
}
