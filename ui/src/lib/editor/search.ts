// Find and replace over the LF-only text. Offsets are UTF-16 code units.

export interface Match {
  from: number;
  to: number;
  line: number;
}

export const MATCH_LIMIT = 1000;

/** A regex query compiled with the global flag only, or null when it does not compile. */
export function compileQuery(query: string): RegExp | null {
  try {
    return new RegExp(query, 'g');
  } catch {
    return null;
  }
}

/** Visits matches in document order until `visit` returns false. */
function forEachMatch(text: string, query: string, regex: boolean, visit: (from: number, to: number) => boolean): void {
  if (query === '') return;
  if (!regex) {
    for (let p = text.indexOf(query); p >= 0; p = text.indexOf(query, p + query.length)) {
      if (!visit(p, p + query.length)) return;
    }
    return;
  }
  const re = compileQuery(query);
  if (!re) return;
  let m: RegExpExecArray | null;
  while ((m = re.exec(text)) !== null) {
    if (!visit(m.index, m.index + m[0].length)) return;
    if (m[0].length === 0) re.lastIndex = m.index + 1;
  }
}

/** Line numbers from 1, counted incrementally since matches come in order. */
function lineCounter(text: string): (offset: number) => number {
  let line = 1;
  let scanned = 0;
  return (offset) => {
    for (let i = text.indexOf('\n', scanned); i >= 0 && i < offset; i = text.indexOf('\n', i + 1)) {
      line++;
      scanned = i + 1;
    }
    if (scanned < offset) scanned = offset;
    return line;
  };
}

export function findMatches(text: string, query: string, regex: boolean, limit = MATCH_LIMIT): Match[] {
  const matches: Match[] = [];
  const lineOf = lineCounter(text);
  forEachMatch(text, query, regex, (from, to) => {
    matches.push({ from, to, line: lineOf(from) });
    return matches.length < limit;
  });
  return matches;
}

/** Every literal occurrence, no limit. */
export function literalRanges(text: string, query: string): Array<{ from: number; to: number }> {
  const out: Array<{ from: number; to: number }> = [];
  forEachMatch(text, query, false, (from, to) => (out.push({ from, to }), true));
  return out;
}

/** Number of regex matches (empty ones included), no limit; 0 for a query that does not compile. */
export function countRegexMatches(text: string, query: string): number {
  let n = 0;
  forEachMatch(text, query, true, () => (n++, true));
  return n;
}
