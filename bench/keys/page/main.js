// A bare CodeMirror 6 editor: the packages the program uses, none of its
// frame. Reads its case from case.json: { doc: file name or null, javascript: bool }.
// Marks its start-up steps as the program's page does (user timing), for the
// startup benchmark's timeline.
import { EditorState } from '@codemirror/state';
import { EditorView, drawSelection, highlightActiveLine, keymap, lineNumbers } from '@codemirror/view';
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands';
import { defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { javascript } from '@codemirror/lang-javascript';
import { oneDark } from '@codemirror/theme-one-dark';

performance.mark('scripts in');
const kase = await (await fetch('case.json')).json();
const doc = kase.doc ? await (await fetch(kase.doc)).text() : '';
performance.mark('session restored');
const view = new EditorView({
  parent: document.body,
  state: EditorState.create({
    doc,
    extensions: [
      history(),
      drawSelection({ cursorBlinkRate: 0 }),
      highlightActiveLine(),
      lineNumbers(),
      syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
      keymap.of([...defaultKeymap, ...historyKeymap]),
      kase.javascript ? javascript() : [],
      oneDark
    ]
  })
});
performance.mark('mount');
window.__bareView = view;
view.focus();
document.body.dataset.ready = 'true';
performance.mark('ready');
