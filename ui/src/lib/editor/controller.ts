// The editor's operations over one CodeMirror view. The Svelte component is a
// thin shell around this, so the operations can be tested on their own.
import { EditorSelection, EditorState, Text, type Extension } from '@codemirror/state';
import { EditorView, placeholder } from '@codemirror/view';
import { appearanceEffects, appearanceOf, defaultAppearance, withAppearance, type EditorAppearance } from './appearance';
import { buildExtensions, type EditorCallbacks } from './extensions';
import { countRegexMatches, compileQuery, findMatches, literalRanges, type Match } from './search';
import { loadSearch, searchModule, takeUpSearch, whenSearchArrives } from './search-support';

/** Inserts `text` at `pos` with the cursor after it, in view. */
export function insertTextAt(view: EditorView, pos: number, text: string, userEvent: string): void {
  // the stored length: CR LF and lone CR become one LF
  const stored = view.state.toText(text);
  view.dispatch({
    changes: { from: pos, insert: stored },
    selection: { anchor: pos + stored.length },
    scrollIntoView: true,
    userEvent
  });
}

export interface TabRecord {
  state?: EditorState | null;
  content?: string;
  language?: string;
  cursor?: { line: number; col: number } | null;
  scrollTop?: number | null;
  /**
   * The tab's text is not in yet: the editor shows this text in place of one,
   * and takes no typing, paste or drop until a tab with text is loaded.
   */
  loading?: string | null;
}

/** An empty editor that lets no change in, whoever makes it, and says what it waits for. */
function waitingForText(text: string): Extension {
  const waiting = [EditorState.readOnly.of(true), EditorView.editable.of(false), EditorState.changeFilter.of(() => false)];
  return text === '' ? waiting : [waiting, placeholder(text)];
}

export interface SelectionInfo {
  text: string;
  from: number;
  to: number;
}

/** The 16 operations that the page, the document flows and the bridge call. */
export interface EditorApi {
  setContent(text: string): void;
  getContent(): string;
  getState(): EditorState | null;
  getScrollTop(): number;
  loadTab(record: TabRecord): void;
  focus(): void;
  triggerSearch(): void;
  getSelection(): SelectionInfo;
  setSelection(from: number, to: number): void;
  getCursor(): { line: number; col: number };
  setCursor(line: number, col: number): void;
  insertText(text: string, at?: number | null): void;
  replaceSelectionText(text: string): void;
  replaceRange(from: number, to: number, text: string): void;
  searchMatches(query: string, regex: boolean): { matches: Match[] };
  replaceAll(query: string, replacement: string, regex: boolean): { count: number };
}

/**
 * The editor's document for a text. The flows hand over text whose lines end
 * in LF alone; cutting that at '\n' gives the lines the editor's own
 * line-break pattern gives, in much less time on long texts.
 */
export function documentText(text: string): Text {
  return Text.of(text.split(text.includes('\r') ? /\r\n?|\n/ : '\n'));
}

const clamp = (x: number, lo: number, hi: number) => Math.max(lo, Math.min(x, hi));

function toInt(x: unknown, fallback: number): number {
  return typeof x === 'number' && !Number.isNaN(x) ? Math.trunc(x) : fallback;
}

function cursorOffset(state: EditorState, line: number, col: number): number {
  const n = clamp(toInt(line, 1), 1, state.doc.lines);
  const l = state.doc.line(n);
  return Math.min(l.from + Math.max(0, toInt(col, 1) - 1), l.to);
}

/** The height in pixels above which the editor draws a document scaled down (its own limit). */
const SCALED_ABOVE = 7_000_000;

/**
 * The view is built once: for the first tab loaded into it, or, when none is
 * loaded before the first frame or an operation needs it, from the initial
 * text. So the start builds the editor with the shown tab, not an empty one
 * that the tab then replaces.
 */
export class EditorController implements EditorApi {
  private current: EditorView | null = null;
  private pending: { parent: HTMLElement; content: string; waiting: boolean } | null = null;
  private label: string | null = null;
  private stopWaitingForSearch: (() => void) | null = null;
  currentLanguageId: string;
  /** Counts the tabs loaded, so a step a load left for later knows whether another came since. */
  private loads = 0;

  constructor(
    language: string,
    public appearance: EditorAppearance = defaultAppearance,
    private callbacks: () => EditorCallbacks = () => ({})
  ) {
    this.currentLanguageId = language || 'text';
  }

  private freshState(doc: string, loading: string | null = null): EditorState {
    const extensions = buildExtensions(this.currentLanguageId, this.appearance, this.callbacks, doc.length);
    return EditorState.create({
      doc: documentText(doc),
      extensions: loading === null ? extensions : [waitingForText(loading), extensions]
    });
  }

  /** The view, built from the initial text if nothing was loaded yet; null before mount and after destroy. */
  get view(): EditorView | null {
    if (!this.current && this.pending) this.build(this.freshState(this.pending.content, this.pending.waiting ? '' : null));
    return this.current;
  }

  private build(state: EditorState): EditorView {
    const { parent } = this.pending!;
    this.pending = null;
    const view = new EditorView({ state, parent });
    this.current = view;
    if (this.label !== null) view.contentDOM.setAttribute('aria-label', this.label);
    takeUpSearch(view);
    this.stopWaitingForSearch = whenSearchArrives(() => {
      if (this.current) takeUpSearch(this.current);
    });
    return view;
  }

  /** With `waiting`, the view takes no typing until the first `loadTab` gives it a tab's text. */
  mount(parent: HTMLElement, initialContent = '', waiting = false): void {
    this.pending = { parent, content: initialContent, waiting };
    // The first frame shows the editor even when no tab came before it.
    requestAnimationFrame(() => void this.view);
  }

  /** The text area's accessible name, kept across the views this builds. */
  setLabel(label: string): void {
    this.label = label;
    this.current?.contentDOM.setAttribute('aria-label', label);
  }

  /**
   * Applies a new appearance to the live view in place. Cached states of other
   * tabs catch up when `loadTab` shows them.
   */
  reconfigure(appearance: EditorAppearance): void {
    this.appearance = appearance;
    // A view not built yet takes it when it is.
    const view = this.current;
    if (!view) return;
    const effects = appearanceEffects(appearanceOf(view.state), appearance);
    if (effects.length) view.dispatch({ effects });
  }

  destroy(): void {
    this.pending = null;
    this.stopWaitingForSearch?.();
    this.current?.destroy();
    this.current = null;
  }

  setContent(text: string): void {
    const view = this.view;
    if (!view) return;
    view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: documentText(text) }, selection: { anchor: 0 } });
    view.scrollDOM.scrollTop = 0;
  }

  getContent(): string {
    return this.view ? this.view.state.doc.toString() : '';
  }

  getState(): EditorState | null {
    return this.view ? this.view.state : null;
  }

  getScrollTop(): number {
    return this.view ? this.view.scrollDOM.scrollTop : 0;
  }

  loadTab(record: TabRecord): void {
    if (!this.current && !this.pending) return;
    if (record.language) this.currentLanguageId = record.language;
    const state = record.state ? withAppearance(record.state, this.appearance) : this.freshState(record.content ?? '', record.loading ?? null);
    const view = this.current ?? this.build(state);
    if (view.state !== state) {
      view.setState(state);
      takeUpSearch(view);
    }
    if (!record.state) {
      if (record.cursor) {
        try {
          const { line, col } = record.cursor;
          if (typeof line !== 'number' || Number.isNaN(line)) throw new Error('no line');
          view.dispatch({ selection: { anchor: cursorOffset(view.state, line, col) } });
        } catch {
          // an unplaceable cursor stays at 0
        }
      }
    }
    const load = ++this.loads;
    if (typeof record.scrollTop === 'number') {
      const top = record.scrollTop;
      requestAnimationFrame(() => {
        const now = this.current;
        if (!now || this.loads !== load) return;
        // A document taller than the view lays out in full is drawn scaled
        // down around the lines on screen, so an offset stored from one
        // layout shows other lines in the next: such a text comes back
        // around its caret instead.
        if (now.contentHeight >= SCALED_ABOVE) {
          now.dispatch({ effects: EditorView.scrollIntoView(now.state.selection.main.head, { y: 'center' }) });
        } else {
          now.scrollDOM.scrollTop = top;
        }
      });
    }
    const shown = view.state;
    const head = shown.selection.main.head;
    const line = shown.doc.lineAt(head);
    this.callbacks().oncursorchange?.(line.number, head - line.from + 1, shown.doc.length);
  }

  focus(): void {
    this.view?.focus();
  }

  triggerSearch(): void {
    const view = this.view;
    if (!view) return;
    const search = searchModule();
    if (!search) {
      // Asked for before it arrived: it opens once it has.
      void loadSearch().then(
        () => this.triggerSearch(),
        () => {}
      );
      return;
    }
    if (view.dom.querySelector('.cm-search')) search.closeSearchPanel(view);
    else search.openSearchPanel(view);
    view.focus();
  }

  getSelection(): SelectionInfo {
    if (!this.view) return { text: '', from: 0, to: 0 };
    const { from, to } = this.view.state.selection.main;
    return { text: this.view.state.sliceDoc(from, to), from, to };
  }

  setSelection(from: number, to: number): void {
    const view = this.view;
    if (!view) return;
    const len = view.state.doc.length;
    view.dispatch({
      selection: EditorSelection.single(clamp(toInt(from, 0), 0, len), clamp(toInt(to, 0), 0, len)),
      scrollIntoView: true
    });
    view.focus();
  }

  getCursor(): { line: number; col: number } {
    if (!this.view) return { line: 1, col: 1 };
    const state = this.view.state;
    const head = state.selection.main.head;
    const line = state.doc.lineAt(head);
    return { line: line.number, col: head - line.from + 1 };
  }

  setCursor(line: number, col: number): void {
    const view = this.view;
    if (!view) return;
    view.dispatch({ selection: { anchor: cursorOffset(view.state, line, col) }, scrollIntoView: true });
    view.focus();
  }

  insertText(text: string, at?: number | null): void {
    const view = this.view;
    if (!view) return;
    const { state } = view;
    const pos = typeof at === 'number' && !Number.isNaN(at) ? clamp(Math.trunc(at), 0, state.doc.length) : state.selection.main.head;
    insertTextAt(view, pos, text, 'input');
  }

  replaceSelectionText(text: string): void {
    const view = this.view;
    if (!view) return;
    view.dispatch(view.state.replaceSelection(text));
  }

  replaceRange(from: number, to: number, text: string): void {
    const view = this.view;
    if (!view) return;
    const len = view.state.doc.length;
    const start = clamp(toInt(from, 0), 0, len);
    const end = Math.max(start, Math.min(toInt(to, start), len));
    view.dispatch({ changes: { from: start, to: end, insert: text }, userEvent: 'input' });
  }

  searchMatches(query: string, regex: boolean): { matches: Match[] } {
    if (!this.view) return { matches: [] };
    return { matches: findMatches(this.view.state.doc.toString(), query, !!regex) };
  }

  replaceAll(query: string, replacement: string, regex: boolean): { count: number } {
    const view = this.view;
    if (!view || query === '') return { count: 0 };
    const text = view.state.doc.toString();
    if (!regex) {
      const ranges = literalRanges(text, query);
      if (ranges.length === 0) return { count: 0 };
      view.dispatch({ changes: ranges.map((r) => ({ ...r, insert: replacement })), userEvent: 'input' });
      return { count: ranges.length };
    }
    const re = compileQuery(query);
    if (!re) return { count: 0 };
    const count = countRegexMatches(text, query);
    if (count === 0) return { count: 0 };
    view.dispatch({ changes: { from: 0, to: text.length, insert: text.replace(re, replacement) }, userEvent: 'input' });
    return { count };
  }
}
