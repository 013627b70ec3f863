// The native MCP client (bench_mcp of the build under test) driven from the
// benchmarks: its own share of a call stays far below a script client's.
import { execFile } from 'node:child_process';
import { dirname, join } from 'node:path';

import { binary } from '../../e2e/lib/app.mjs';
import { TOKEN } from './rpc.mjs';

export const benchDir = join(dirname(binary), 'bench');
export const benchMcp = join(benchDir, 'bench_mcp');

// Runs bench_mcp with `args`; resolves to the numbers on its output line that
// starts with `prefix`.
function figures(args, prefix, timeout) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, BENCH_MCP_TOKEN: TOKEN };
    execFile(benchMcp, args, { env, timeout }, (err, stdout, stderr) => {
      const line = stdout.split('\n').find((l) => l.startsWith(prefix));
      if (!line) return reject(new Error(`bench_mcp ${args[0]}: ${stderr || err?.message || 'no figures'}`));
      resolve(line.slice(prefix.length).split(' ').map(Number));
    });
  });
}

/** `n` calls of a tool without arguments, one after another on one keep-alive connection: each call's ms. */
export function nativeCalls(port, name, n) {
  return figures(['--call', String(port), name, String(n)], `calls ${name} `, 120000);
}

/**
 * `n` clients at once, each on a connection of its own made first, one call
 * each: the ms until the last and the middle answer, and what the calls got.
 */
export async function nativeCrowd(port, name, n) {
  const [last, half, answered, busy, failed, lost] = await figures(['--crowd', String(port), name, String(n)], `crowd ${name} `, 300000);
  return { last, half, answered, busy, failed, lost };
}
