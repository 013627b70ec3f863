// Texts the benchmarks make to size: the same bytes every run.

/** Lines of `prefix(n)` and seeded words from `words`, joined and cut to `bytes`. */
export function wordLines(bytes, { words, prefix, seed = 7 }) {
  const lines = [];
  let size = 0;
  for (let n = 0; size < bytes; n++) {
    let line = prefix(n);
    const count = 6 + (n % 11);
    for (let i = 0; i < count; i++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      line += ' ' + words[seed % words.length];
    }
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n').slice(0, bytes);
}

/** `piece(n)` for n = 0, 1, … until there are `bytes`, joined by line breaks and cut to `bytes`. */
export function repeatedPieces(bytes, piece) {
  const pieces = [];
  let size = 0;
  for (let n = 0; size < bytes; n++) {
    const text = piece(n);
    pieces.push(text);
    size += text.length;
  }
  return pieces.join('\n').slice(0, bytes);
}
