import { EditorState, Text, type ChangeSpec } from '@codemirror/state';
import { describe, expect, it } from 'vitest';
import { changesBetween, type TextChange } from './text-changes';

/** The changes applied to the older text's string, last first. */
function applied(text: string, changes: TextChange[]): string {
  for (const c of [...changes].reverse()) text = text.slice(0, c.from) + c.insert + text.slice(c.to);
  return text;
}

const lines = (count: number, make = (i: number) => `line ${i} of the document, with some words in it`) =>
  Array.from({ length: count }, (_, i) => make(i));
/** A document of 20,000 lines, as the editor's tree holds it. */
const big = () => EditorState.create({ doc: lines(20000).join('\n') });
const lineStart = (s: EditorState, n: number) => s.doc.line(n).from;

/** Each step's changes applied as the editor applies a transaction, so the versions share their trees. */
function edited(state: EditorState, steps: Array<(s: EditorState) => ChangeSpec>): EditorState {
  for (const step of steps) state = state.update({ changes: step(state) }).state;
  return state;
}

describe('changes between two versions of a document', () => {
  const cases: Array<{ name: string; steps: Array<(s: EditorState) => ChangeSpec>; inserts?: string[] }> = [
    { name: 'a key in the middle', steps: [(s) => ({ from: lineStart(s, 10000) + 3, insert: 'x' })], inserts: ['x'] },
    {
      name: 'a word typed a key at a time',
      steps: [...'word'].map((ch, i) => (s: EditorState) => ({ from: lineStart(s, 10000) + i, insert: ch })),
      inserts: ['word']
    },
    { name: 'lines 100 to 5000 deleted', steps: [(s) => ({ from: lineStart(s, 100), to: lineStart(s, 5000) })] },
    { name: 'the first character replaced', steps: [() => ({ from: 0, to: 1, insert: 'L' })], inserts: ['L'] },
    { name: 'text added at the end', steps: [(s) => ({ from: s.doc.length, insert: '\nthe end' })] },
    {
      name: 'two places far apart',
      steps: [
        (s) => [
          { from: lineStart(s, 50), insert: 'A' },
          { from: lineStart(s, 19000), to: lineStart(s, 19000) + 4, insert: 'B' }
        ]
      ],
      inserts: ['A', 'B']
    }
  ];
  for (const c of cases) {
    it(`finds only what changed: ${c.name}`, () => {
      const before = big();
      const after = edited(before, c.steps);
      const changes = changesBetween(before.doc, after.doc);
      expect(applied(before.doc.toString(), changes) === after.doc.toString()).toBe(true);
      // What is sent is the edit, not the document around it.
      const sent = changes.reduce((n, ch) => n + ch.insert.length + (ch.to - ch.from), 0);
      const edit = after.doc.length === before.doc.length ? 8 : Math.abs(after.doc.length - before.doc.length) + 8;
      expect(sent).toBeLessThanOrEqual(edit);
      if (c.inserts) expect(changes.map((ch) => ch.insert)).toEqual(c.inserts);
    });
  }

  it('gives one change per place that changed, ascending and apart', () => {
    const before = big();
    const after = edited(before, [
      (s) => [{ from: lineStart(s, 19000), insert: 'C' }],
      (s) => [
        { from: lineStart(s, 50), insert: 'A' },
        { from: lineStart(s, 9000), to: lineStart(s, 9001) }
      ]
    ]);
    const changes = changesBetween(before.doc, after.doc);
    expect(changes.map((c) => c.insert)).toEqual(['A', '', 'C']);
    for (let i = 1; i < changes.length; i++) expect(changes[i].from).toBeGreaterThanOrEqual(changes[i - 1].to);
  });

  it('finds nothing between a text and itself, or an edit undone', () => {
    const before = big();
    expect(changesBetween(before.doc, before.doc)).toEqual([]);
    const typed = edited(before, [(s) => ({ from: lineStart(s, 700), insert: 'typed' })]);
    const undone = edited(typed, [(s) => ({ from: lineStart(s, 700), to: lineStart(s, 700) + 5 })]);
    expect(changesBetween(before.doc, undone.doc)).toEqual([]);
  });

  it('never splits a surrogate pair between kept and changed text', () => {
    const before = Text.of(['x\u{1F600}y', ...lines(100)]);
    const after = before.replace(1, 3, Text.of(['\u{1F601}']));
    // The two emoji share their high surrogate; the change still takes the whole pair.
    expect(changesBetween(before, after)).toEqual([{ from: 1, to: 3, insert: '\u{1F601}' }]);
    const appended = before.replace(3, 3, Text.of(['\u{1F600}']));
    expect(changesBetween(before, appended)).toEqual([{ from: 3, to: 3, insert: '\u{1F600}' }]);
  });

  it('turns the older text into the newer one over many random edits, of every kind and place', () => {
    let seed = 44;
    const random = (n: number) => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n;
    const pieces = ['x', 'word ', '\n', 'two\nlines', '\u{1F600}', '\u00e9', ''];
    let state = EditorState.create({ doc: lines(5000).join('\n') });
    for (let round = 0; round < 200; round++) {
      const before = state.doc;
      for (let steps = 1 + random(4); steps > 0; steps--) {
        const length = state.doc.length;
        const from = random(length + 1);
        const to = Math.min(length, from + (random(3) === 0 ? random(length - from + 1) : random(20)));
        // Never inside a surrogate pair: the editor's own commands do not split one either.
        const safe = (at: number) => (at > 0 && at < length && /[\udc00-\udfff]/.test(state.sliceDoc(at, at + 1)) ? at - 1 : at);
        state = state.update({ changes: { from: safe(from), to: safe(to), insert: pieces[random(pieces.length)] } }).state;
      }
      const changes = changesBetween(before, state.doc);
      expect(applied(before.toString(), changes) === state.doc.toString(), `round ${round}`).toBe(true);
      for (let i = 1; i < changes.length; i++) expect(changes[i].from).toBeGreaterThanOrEqual(changes[i - 1].to);
      const text = before.toString();
      const splitsPair = (at: number) => /[\ud800-\udbff][\udc00-\udfff]/.test(text.slice(at - 1, at + 1)) && at > 0;
      expect(
        changes.filter((c) => splitsPair(c.from) || splitsPair(c.to)),
        `round ${round}`
      ).toEqual([]);
    }
  });

  it('finds a key in one long line without sending the line', () => {
    const line = 'abcdefghij'.repeat(100000);
    const before = EditorState.create({ doc: line });
    const after = edited(before, [() => ({ from: 500001, insert: 'Q' })]);
    expect(changesBetween(before.doc, after.doc)).toEqual([{ from: 500001, to: 500001, insert: 'Q' }]);
  });
});
