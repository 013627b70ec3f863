// Font family names as they are written into CSS.

// The generic family the program offers itself; every other name is a family name.
const GENERIC_FAMILIES = new Set(['monospace', 'serif', 'sans-serif', 'system-ui', 'ui-monospace']);

/**
 * A font family name as a CSS value: a generic family as its keyword, any
 * other name as one quoted string, so that a hand-edited name such as
 * `x} .cm-content{color:red}` stays a (missing) font instead of new rules.
 * An empty name counts as the default, monospace.
 */
export function cssFontFamily(name: string | null | undefined): string {
  if (typeof name !== 'string' || name === '') return 'monospace';
  if (GENERIC_FAMILIES.has(name)) return name;
  let quoted = '"';
  for (const ch of name) {
    const code = ch.codePointAt(0) as number;
    if (ch === '"' || ch === '\\') quoted += '\\' + ch;
    else if (code < 0x20 || code === 0x7f) quoted += '\\' + code.toString(16) + ' ';
    else quoted += ch;
  }
  return quoted + '"';
}
