// A file's own format: its byte-order mark and line ends, taken off for the
// editor and put back on save.
import type { LineEnding } from '$lib/tabs/model';

/** A file's text as the editor holds it (LF only, no byte-order mark) and the format to write it back in. */
export interface FileFormat {
  text: string;
  lineEnding: LineEnding;
  bom: boolean;
}

/** Takes the byte-order mark off and makes every line break LF; the first line break names the format. */
export function fromFileText(raw: string): FileFormat {
  const bom = raw.charCodeAt(0) === 0xfeff;
  const text = bom ? raw.slice(1) : raw;
  const cr = text.indexOf('\r');
  if (cr < 0) return { text, lineEnding: 'LF', bom };
  const lf = text.indexOf('\n');
  const lineEnding: LineEnding = lf >= 0 && lf < cr ? 'LF' : text.charCodeAt(cr + 1) === 10 ? 'CRLF' : 'CR';
  return { text: text.replace(/\r\n?/g, '\n'), lineEnding, bom };
}

/** The editor's text in the file's own format. */
export function toFileText(text: string, format: { lineEnding?: LineEnding; bom?: boolean }): string {
  const breaks = format.lineEnding === 'CRLF' ? '\r\n' : format.lineEnding === 'CR' ? '\r' : null;
  const body = breaks ? text.replace(/\n/g, breaks) : text;
  return format.bom ? '\uFEFF' + body : body;
}

export function isLineEnding(v: unknown): v is LineEnding {
  return v === 'LF' || v === 'CRLF' || v === 'CR';
}
