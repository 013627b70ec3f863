// A node:test reporter that writes one line per failed test: its file, the
// names of the suites around it and its own, and the first line of the error.
// Suites that failed only because a test inside failed are left out.
import { relative } from 'node:path';

export default async function* failures(source) {
  const open = []; // names of the suites and tests started, by nesting
  for await (const { type, data } of source) {
    if (type === 'test:start') {
      open[data.nesting] = data.name;
      open.length = data.nesting + 1;
    } else if (type === 'test:fail') {
      const error = data.details?.error;
      if (data.details?.type === 'suite' && error?.failureType === 'subtestsFailed') continue;
      const path = [...open.slice(0, data.nesting), data.name].join(' > ');
      const file = data.file ? relative(process.cwd(), data.file) : '?';
      const cause = error?.cause ?? error;
      let message = String(cause?.message ?? cause ?? 'failed').split('\n')[0];
      if (cause?.code === 'ERR_ASSERTION' && 'expected' in cause) {
        const shown = (v) => JSON.stringify(v)?.slice(0, 200);
        message += ` actual ${shown(cause.actual)}, expected ${shown(cause.expected)}`;
      }
      yield `FAIL ${file}: ${path}: ${message}\n`;
    }
  }
}
