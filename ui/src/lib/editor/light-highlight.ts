// Highlighting for documents too large to parse while they are typed in. A
// full parse goes from the start of the document to the lines on screen; in
// a document of many megabytes it cannot catch up in the time the editor
// gives it, and until it does every key pays for parsing. Here each visible
// line is coloured on its own (comments, strings, numbers, keywords) with the
// colours of the installed highlight style, so a key costs the same whatever
// the size of the document. What spans lines (block comments, template
// strings) is coloured only on the line where it starts.
import { RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, ViewPlugin, type DecorationSet, type EditorView, type ViewUpdate } from '@codemirror/view';
import { highlightingFor } from '@codemirror/language';
import { tags, type Tag } from '@lezer/highlight';

export { LIGHT_HIGHLIGHT_ABOVE } from '$lib/sizes';

interface Flavour {
  lineComment: string | null;
  blockComment: boolean;
  keywords: Set<string>;
}

const words = (s: string) => new Set(s.split(' '));
const jsWords = words(
  'abstract as async await break case catch class const continue debugger default delete do else enum export extends false finally for from function get if implements import in instanceof interface let new null of private protected public readonly return set static super switch this throw true try type typeof undefined var void while with yield'
);
const flavours: Record<string, Flavour> = {
  javascript: { lineComment: '//', blockComment: true, keywords: jsWords },
  typescript: { lineComment: '//', blockComment: true, keywords: jsWords },
  jsx: { lineComment: '//', blockComment: true, keywords: jsWords },
  tsx: { lineComment: '//', blockComment: true, keywords: jsWords },
  css: { lineComment: null, blockComment: true, keywords: words('important') },
  json: { lineComment: null, blockComment: false, keywords: words('true false null') },
  rust: {
    lineComment: '//',
    blockComment: true,
    keywords: words(
      'as async await break const continue crate dyn else enum extern false fn for if impl in let loop match mod move mut pub ref return self Self static struct super trait true type unsafe use where while'
    )
  },
  python: {
    lineComment: '#',
    blockComment: false,
    keywords: words(
      'and as assert async await break class continue def del elif else except False finally for from global if import in is lambda None nonlocal not or pass raise return True try while with yield'
    )
  },
  yaml: { lineComment: '#', blockComment: false, keywords: words('true false null yes no') },
  html: { lineComment: null, blockComment: false, keywords: new Set() },
  markdown: { lineComment: null, blockComment: false, keywords: new Set() }
};

type Kind = 'comment' | 'string' | 'number' | 'keyword';
const kindTags: Record<Kind, Tag> = {
  comment: tags.comment,
  string: tags.string,
  number: tags.number,
  keyword: tags.keyword
};

/** Tokens of one line as [from, to, kind], offsets within the line. */
export function lineTokens(text: string, flavour: Flavour): Array<[number, number, Kind]> {
  const out: Array<[number, number, Kind]> = [];
  let i = 0;
  const n = text.length;
  while (i < n) {
    const c = text[i];
    if (flavour.lineComment && text.startsWith(flavour.lineComment, i)) {
      out.push([i, n, 'comment']);
      break;
    }
    if (flavour.blockComment && c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      const to = end < 0 ? n : end + 2;
      out.push([i, to, 'comment']);
      i = to;
      continue;
    }
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < n && text[j] !== c) j += text[j] === '\\' ? 2 : 1;
      const to = Math.min(n, j + 1);
      out.push([i, to, 'string']);
      i = to;
      continue;
    }
    if (c >= '0' && c <= '9') {
      let j = i + 1;
      while (j < n && /[\w.]/.test(text[j])) j++;
      out.push([i, j, 'number']);
      i = j;
      continue;
    }
    if (/[A-Za-z_$]/.test(c)) {
      let j = i + 1;
      while (j < n && /[\w$]/.test(text[j])) j++;
      if (flavour.keywords.has(text.slice(i, j))) out.push([i, j, 'keyword']);
      i = j;
      continue;
    }
    i++;
  }
  return out;
}

/** Lines longer than this are left plain: colouring them would cost what the parse did. */
const LONGEST_LINE = 4000;

function decorate(view: EditorView, flavour: Flavour): DecorationSet {
  const marks: Partial<Record<Kind, Decoration>> = {};
  const mark = (kind: Kind) => {
    if (!(kind in marks)) {
      const cls = highlightingFor(view.state, [kindTags[kind]]);
      marks[kind] = cls ? Decoration.mark({ class: cls }) : undefined;
    }
    return marks[kind];
  };
  const builder = new RangeSetBuilder<Decoration>();
  const doc = view.state.doc;
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to; ) {
      const line = doc.lineAt(pos);
      if (line.length <= LONGEST_LINE) {
        for (const [a, b, kind] of lineTokens(line.text, flavour)) {
          const m = mark(kind);
          if (m && b > a) builder.add(line.from + a, line.from + b, m);
        }
      }
      pos = line.to + 1;
    }
  }
  return builder.finish();
}

/** The light highlighting for a language id, or null for ids it does not know. */
export function lightHighlighting(languageId: string): Extension | null {
  const flavour = flavours[languageId];
  if (!flavour) return null;
  return ViewPlugin.fromClass(
    class {
      decorations: DecorationSet;
      constructor(view: EditorView) {
        this.decorations = decorate(view, flavour);
      }
      update(update: ViewUpdate) {
        // A reconfiguration may have changed the colour theme, hence the classes.
        if (update.docChanged || update.viewportChanged || update.transactions.some((tr) => tr.reconfigured)) {
          this.decorations = decorate(update.view, flavour);
        }
      }
    },
    { decorations: (v) => v.decorations }
  );
}
