// Marks for tabs and line ends, drawn over the visible ranges only.
import { Decoration, ViewPlugin, WidgetType, type DecorationSet, type EditorView, type ViewUpdate } from '@codemirror/view';

function tabMarks(view: EditorView): DecorationSet {
  const mark = Decoration.mark({ class: 'cm-tab-highlight' });
  const ranges = [];
  for (const { from, to } of view.visibleRanges) {
    const text = view.state.sliceDoc(from, to);
    for (let i = text.indexOf('\t'); i >= 0; i = text.indexOf('\t', i + 1)) {
      ranges.push(mark.range(from + i, from + i + 1));
    }
  }
  return Decoration.set(ranges);
}

class LineEndWidget extends WidgetType {
  toDOM() {
    const span = document.createElement('span');
    span.className = 'cm-line-end-marker';
    span.textContent = '↵';
    return span;
  }
  eq() {
    return true;
  }
  ignoreEvent() {
    return true;
  }
}

function lineEndMarks(view: EditorView): DecorationSet {
  const widget = Decoration.widget({ widget: new LineEndWidget(), side: 1 });
  const ranges = [];
  const { doc } = view.state;
  for (const { from, to } of view.visibleRanges) {
    let pos = from;
    while (pos <= to) {
      const line = doc.lineAt(pos);
      if (line.to < doc.length) ranges.push(widget.range(line.to));
      if (line.to >= to) break;
      pos = line.to + 1;
    }
  }
  return Decoration.set(ranges);
}

/** Marks that `build` draws over the visible ranges, drawn again when the text or the viewport changes. */
function visibleMarks(build: (view: EditorView) => DecorationSet) {
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = build(view);
      }
      update(u: ViewUpdate) {
        if (u.docChanged || u.viewportChanged) this.decorations = build(u.view);
      }
    },
    { decorations: (p) => p.decorations }
  );
}

export const tabHighlighter = visibleMarks(tabMarks);
export const lineEndMarkers = visibleMarks(lineEndMarks);
