// The line-number gutter, its digits drawn by the stylesheet. The web view's
// accessibility tree takes the text of an aria-hidden gutter into the text of
// the element around it, so a screen reader read the gutter's width spacer
// ("9") and the line numbers before the document. Digits that are generated
// content never reach it.
import { EditorView, GutterMarker, gutter, gutters, type ViewUpdate } from '@codemirror/view';

class LineNumber extends GutterMarker {
  constructor(readonly number: string) {
    super();
  }
  eq(other: GutterMarker): boolean {
    return other instanceof LineNumber && other.number === this.number;
  }
  toDOM(): Node {
    const digits = document.createElement('span');
    digits.className = 'cm-lineNumber';
    digits.dataset.line = this.number;
    return digits;
  }
}

/** The widest number the gutter must hold: 9, 99, 999... from the line count. */
function widest(lines: number): string {
  let last = 9;
  while (last < lines) last = last * 10 + 9;
  return String(last);
}

const lineNumberGutter = gutter({
  class: 'cm-lineNumbers',
  renderEmptyElements: false,
  lineMarker: (view, line) => new LineNumber(String(view.state.doc.lineAt(line.from).number)),
  initialSpacer: (view) => new LineNumber(widest(view.state.doc.lines)),
  updateSpacer: (spacer: GutterMarker, update: ViewUpdate) => {
    const max = widest(update.state.doc.lines);
    return spacer instanceof LineNumber && spacer.number === max ? spacer : new LineNumber(max);
  }
});

const digitsTheme = EditorView.baseTheme({
  '.cm-lineNumber::before': { content: 'attr(data-line)' }
});

export function lineNumbers() {
  return [gutters(), lineNumberGutter, digitsTheme];
}
