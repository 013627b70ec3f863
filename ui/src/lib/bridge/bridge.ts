// The page's side of the editor bridge: runs one operation that an MCP tool
// asked for on the active tab and its editor view, then answers the host.
// Offsets pass through untouched; the editor view clamps them itself. An
// operation is run only before its deadline: the host has told its client
// by then that it was not done.
import type { EditorApi } from '$lib/editor/controller';
import { TextSlices } from '$lib/host';
import { FLAT_AT_ONCE } from '$lib/sizes';
import type { DocumentTab } from '$lib/tabs/model';

export interface BridgeAnswerArgs {
  id: number;
  ok: boolean;
  data: unknown;
  error: string | null;
  [key: string]: unknown;
}

export interface BridgeDeps {
  editor(): EditorApi | null;
  activeTab(): DocumentTab | null;
  languageForPath(path: string | null): string;
  /** Opens the path; with `text` that text is shown as the file's, without reading it again. */
  openPath(path: string, text?: string): Promise<boolean>;
  /** With `beneathWorkspace` the host writes only inside the MCP workspace, opened beneath it. */
  writeTab(tab: DocumentTab, path: string, beneathWorkspace?: boolean): Promise<boolean>;
  /** The command mcp_bridge_respond. */
  respond(answer: BridgeAnswerArgs): Promise<unknown>;
  /** Resolves once input that is already waiting has had its turn; a macrotask by default. */
  yieldToInput?(): Promise<void>;
  /** Milliseconds since the Unix epoch, the clock of a request's deadline; Date.now by default. */
  now?(): number;
}

function nextMacrotask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

export type BridgeArgs = Record<string, unknown>;

/** The answer to an operation that reached the page after its deadline and was not run. */
export const DEADLINE_PASSED = 'deadline passed';

/** Why Save refuses a tab whose file was gone when the tabs were restored. */
export const MISSING_FILE_SAVE =
  'the file was not found when the tabs were restored, so nothing was written; Save As writes the text to another file';

/** Pieces of the text at "\n"; an empty text has no lines. */
export function lineCount(text: string): number {
  if (text === '') return 0;
  let lines = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) lines++;
  return lines;
}

/**
 * The shown document's text as an answer carries it, and its line count. A
 * long document goes as slices cut while its chunks go: flattening it whole
 * would hold the page, and keys with it, for the length of one long copy.
 */
function shownText(editor: EditorApi | null, tab: DocumentTab | null): { text: string | TextSlices; lines: number } {
  const doc = editor?.getState()?.doc;
  if (!doc) {
    const text = editor ? editor.getContent() : (tab?.content ?? '');
    return { text, lines: lineCount(text) };
  }
  const text = doc.length > FLAT_AT_ONCE ? new TextSlices(doc.length, (from, to) => doc.sliceString(from, to)) : doc.toString();
  return { text, lines: doc.length === 0 ? 0 : doc.lines };
}

function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  try {
    return String(err);
  } catch {
    return 'unknown error';
  }
}

type Operation = (deps: BridgeDeps, editor: EditorApi | null, args: BridgeArgs) => unknown;

/** The operations the host sends, by name: what each does with the editor and what it answers. */
const operations = new Map<string, Operation>([
  [
    'get_document',
    (deps, editor) => {
      const tab = deps.activeTab();
      const { text, lines } = shownText(editor, tab);
      const path = tab?.filePath ?? null;
      return { text, path, language: deps.languageForPath(path), lineCount: lines, dirty: tab?.isDirty ?? false };
    }
  ],
  ['get_selection', (_, editor) => (editor ? editor.getSelection() : { text: '', from: 0, to: 0 })],
  ['get_cursor', (_, editor) => (editor ? editor.getCursor() : { line: 1, col: 1 })],
  ['search', (_, editor, args) => ({ matches: editor ? editor.searchMatches(args.query as string, Boolean(args.regex)).matches : [] })],
  [
    'insert_text',
    (_, editor, args) => {
      editor?.insertText(args.text as string, typeof args.at === 'number' ? args.at : null);
      return {};
    }
  ],
  [
    'replace_selection',
    (_, editor, args) => {
      editor?.replaceSelectionText(args.text as string);
      return {};
    }
  ],
  [
    'replace_range',
    (_, editor, args) => {
      editor?.replaceRange(args.from as number, args.to as number, args.text as string);
      return {};
    }
  ],
  [
    'set_content',
    (_, editor, args) => {
      editor?.setContent(args.text as string);
      return {};
    }
  ],
  [
    'replace_all',
    (_, editor, args) => ({
      count: editor ? editor.replaceAll(args.query as string, args.replacement as string, Boolean(args.regex)).count : 0
    })
  ],
  [
    'set_cursor',
    (_, editor, args) => {
      editor?.setCursor(args.line as number, (args.col as number | null | undefined) ?? 1);
      return {};
    }
  ],
  [
    'save',
    async (deps, _, args) => {
      const tab = deps.activeTab();
      if (!tab || !tab.filePath) throw new Error('untitled document cannot be saved');
      if (!(await deps.writeTab(tab, tab.filePath, args.beneathWorkspace === true)))
        throw new Error(tab.source.kind === 'missing' ? MISSING_FILE_SAVE : 'save failed');
      return {};
    }
  ],
  [
    'open_file',
    async (deps, _, args) => {
      // The host read the file beneath the workspace and sends its text along;
      // reading the path again here could reach another file by then.
      await deps.openPath(args.path as string, typeof args.text === 'string' ? args.text : undefined);
      return {};
    }
  ]
]);

async function runOperation(deps: BridgeDeps, op: string, args: BridgeArgs): Promise<unknown> {
  const operation = operations.get(op);
  if (!operation) throw new Error(`unknown bridge op: ${op}`);
  return operation(deps, deps.editor(), args);
}

/**
 * The executor: several may run at once, each answers its own number. It runs
 * whatever the host sends; the host holds the bridge's only cap and queue.
 */
export function createBridgeExecutor(deps: BridgeDeps) {
  const yieldToInput = deps.yieldToInput ?? nextMacrotask;
  const now = deps.now ?? Date.now;

  async function answerWith(answer: BridgeAnswerArgs): Promise<void> {
    try {
      await deps.respond(answer);
    } catch {
      // the host gives up on its own after its time limit
    }
  }

  return async function executeBridgeRequest(id: number, op: string, args: BridgeArgs | null | undefined, deadline?: number | null): Promise<void> {
    let answer: BridgeAnswerArgs;
    try {
      // Keys pressed before this request arrived are handled before it.
      await yieldToInput();
      if (typeof deadline === 'number' && now() >= deadline) throw new Error(DEADLINE_PASSED);
      const data = await runOperation(deps, op, args ?? {});
      answer = { id, ok: true, data, error: null };
    } catch (err) {
      answer = { id, ok: false, data: null, error: failureText(err) };
    }
    await answerWith(answer);
  };
}
