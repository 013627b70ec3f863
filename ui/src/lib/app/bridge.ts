// The page's side of the editor bridge: runs one operation that an MCP tool
// asked for on the active tab and its editor view, then answers the host.
// Offsets pass through untouched; the editor view clamps them itself.
import type { EditorApi } from '$lib/components/editor/controller';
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
}

function nextMacrotask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

export type BridgeArgs = Record<string, unknown>;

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

function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  try {
    return String(err);
  } catch {
    return 'unknown error';
  }
}

async function runOperation(deps: BridgeDeps, op: string, args: BridgeArgs): Promise<unknown> {
  const editor = deps.editor();
  switch (op) {
    case 'get_document': {
      const tab = deps.activeTab();
      const text = editor ? editor.getContent() : (tab?.content ?? '');
      const path = tab?.filePath ?? null;
      return { text, path, language: deps.languageForPath(path), lineCount: lineCount(text), dirty: tab?.isDirty ?? false };
    }
    case 'get_selection':
      return editor ? editor.getSelection() : { text: '', from: 0, to: 0 };
    case 'get_cursor':
      return editor ? editor.getCursor() : { line: 1, col: 1 };
    case 'search':
      return { matches: editor ? editor.searchMatches(args.query as string, Boolean(args.regex)).matches : [] };
    case 'insert_text':
      editor?.insertText(args.text as string, typeof args.at === 'number' ? args.at : null);
      return {};
    case 'replace_selection':
      editor?.replaceSelectionText(args.text as string);
      return {};
    case 'replace_range':
      editor?.replaceRange(args.from as number, args.to as number, args.text as string);
      return {};
    case 'set_content':
      editor?.setContent(args.text as string);
      return {};
    case 'replace_all':
      return { count: editor ? editor.replaceAll(args.query as string, args.replacement as string, Boolean(args.regex)).count : 0 };
    case 'set_cursor':
      editor?.setCursor(args.line as number, (args.col as number | null | undefined) ?? 1);
      return {};
    case 'save': {
      const tab = deps.activeTab();
      if (!tab || !tab.filePath) throw new Error('untitled document cannot be saved');
      if (!(await deps.writeTab(tab, tab.filePath, args.beneathWorkspace === true))) throw new Error(tab.missing ? MISSING_FILE_SAVE : 'save failed');
      return {};
    }
    case 'open_file':
      // The host read the file beneath the workspace and sends its text along;
      // reading the path again here could reach another file by then.
      await deps.openPath(args.path as string, typeof args.text === 'string' ? args.text : undefined);
      return {};
    default:
      throw new Error(`unknown bridge op: ${op}`);
  }
}

/**
 * The executor: several may run at once, each answers its own number. It runs
 * whatever the host sends; the host holds the bridge's only cap and queue.
 */
export function createBridgeExecutor(deps: BridgeDeps) {
  const yieldToInput = deps.yieldToInput ?? nextMacrotask;

  async function answerWith(answer: BridgeAnswerArgs): Promise<void> {
    try {
      await deps.respond(answer);
    } catch {
      // the host gives up on its own after its time limit
    }
  }

  return async function executeBridgeRequest(id: number, op: string, args: BridgeArgs | null | undefined): Promise<void> {
    let answer: BridgeAnswerArgs;
    try {
      // Keys pressed before this request arrived are handled before it.
      await yieldToInput();
      const data = await runOperation(deps, op, args ?? {});
      answer = { id, ok: true, data, error: null };
    } catch (err) {
      answer = { id, ok: false, data: null, error: failureText(err) };
    }
    await answerWith(answer);
  };
}
