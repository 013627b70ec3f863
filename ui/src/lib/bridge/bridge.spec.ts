import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, waitFor } from '@testing-library/svelte';
import type { EditorApi } from '$lib/editor/controller';
import { makeEditor, polyfillLayout, type Harness } from '$lib/editor/testing';
import { setLocale } from '$lib/i18n/index.svelte';
import { TextSlices } from '$lib/host';
import { FLAT_AT_ONCE } from '$lib/sizes';
import type { DocumentTab } from '$lib/tabs/model';
import { DEADLINE_PASSED, MISSING_FILE_SAVE, createBridgeExecutor, lineCount, type BridgeAnswerArgs, type BridgeDeps } from './bridge';
import { languageForPath } from '$lib/documents/file-languages';
import { fakeHost, type FakeHost } from '$lib/host/testing';
import { composeTestApp } from '$lib/frame/compose-testing';

const harnesses: Harness[] = [];
afterEach(() => {
  for (const h of harnesses.splice(0)) h.dispose();
});

/** A real editor view holding the text, its cursor at the start. */
function realEditor(text: string): EditorApi {
  const h = makeEditor(text);
  harnesses.push(h);
  return h.editor;
}

function tab(over: Partial<DocumentTab> = {}): DocumentTab {
  return {
    id: 't1',
    filePath: '/w/a.rs',
    displayName: '',
    content: 'stored',
    source: { kind: 'ready', dirty: true },
    isDirty: true,
    cursor: { line: 1, col: 1 },
    scrollTop: 0,
    ...over
  };
}

function setup(options: { editor?: EditorApi | null; tab?: DocumentTab | null } = {}) {
  const editor = options.editor === undefined ? realEditor('one\ntwo') : options.editor;
  const active = options.tab === undefined ? tab() : options.tab;
  const answers: BridgeAnswerArgs[] = [];
  const deps: BridgeDeps = {
    editor: () => editor,
    activeTab: () => active,
    languageForPath,
    openPath: vi.fn(async () => true),
    writeTab: vi.fn(async () => true),
    respond: vi.fn(async (a: BridgeAnswerArgs) => {
      answers.push(a);
    })
  };
  const run = createBridgeExecutor(deps);
  const ask = async (op: string, args: Record<string, unknown> = {}) => {
    await run(7, op, args);
    return answers[answers.length - 1];
  };
  return { editor: editor as EditorApi, deps, ask, run, answers };
}

describe('bridge executor over an editor view', () => {
  it('carries out each operation on the editor: the answers and the text are what the client sees', async () => {
    const { ask } = setup();
    const text = async () => ((await ask('get_document')).data as { text: string }).text;
    // One session of requests in order; each row: request, answer data, text after it.
    const steps: Array<[string, Record<string, unknown>, unknown, string]> = [
      ['get_cursor', {}, { line: 1, col: 1 }, 'one\ntwo'],
      ['set_cursor', { line: 2, col: 3 }, {}, 'one\ntwo'],
      ['get_cursor', {}, { line: 2, col: 3 }, 'one\ntwo'],
      // A column left out or null means the line's start.
      ['set_cursor', { line: 2, col: null }, {}, 'one\ntwo'],
      ['get_cursor', {}, { line: 2, col: 1 }, 'one\ntwo'],
      // Inserted text moves the cursor past it, as typing does.
      ['insert_text', { text: 'x', at: 0 }, {}, 'xone\ntwo'],
      ['get_cursor', {}, { line: 1, col: 2 }, 'xone\ntwo'],
      // An offset that is not a number inserts at the cursor.
      ['insert_text', { text: '>', at: '0' }, {}, 'x>one\ntwo'],
      ['replace_range', { from: 2, to: 5, text: 'ONE' }, {}, 'x>ONE\ntwo'],
      // Offsets beyond the text are held to its end.
      ['replace_range', { from: 7, to: 99, text: 'z' }, {}, 'x>ONE\ntz'],
      ['search', { query: 'O.', regex: 1 }, { matches: [{ from: 2, to: 4, line: 1 }] }, 'x>ONE\ntz'],
      ['search', { query: 'O.', regex: 0 }, { matches: [] }, 'x>ONE\ntz'],
      ['replace_all', { query: '[A-Z]', replacement: '_', regex: true }, { count: 3 }, 'x>___\ntz'],
      ['set_content', { text: 'new' }, {}, 'new'],
      ['set_cursor', { line: 1, col: 2 }, {}, 'new'],
      ['replace_selection', { text: 'S' }, {}, 'nSew'],
      ['get_selection', {}, { text: '', from: 2, to: 2 }, 'nSew']
    ];
    for (const [op, args, data, after] of steps) {
      const label = `${op} ${JSON.stringify(args)}`;
      expect(await ask(op, args), label).toEqual({ id: 7, ok: true, data, error: null });
      expect(await text(), label).toBe(after);
    }
    expect((await ask('get_document')).data).toEqual({ text: 'nSew', path: '/w/a.rs', language: 'rust', lineCount: 1, dirty: true });
  });

  it('answers the fallbacks and edits nothing without an editor view', async () => {
    const { ask } = setup({ editor: null });
    const cases: Array<[string, Record<string, unknown>, unknown]> = [
      ['get_document', {}, { text: 'stored', path: '/w/a.rs', language: 'rust', lineCount: 1, dirty: true }],
      ['get_selection', {}, { text: '', from: 0, to: 0 }],
      ['get_cursor', {}, { line: 1, col: 1 }],
      ['search', { query: 'x', regex: false }, { matches: [] }],
      ['insert_text', { text: 'x' }, {}],
      ['replace_selection', { text: 'x' }, {}],
      ['replace_range', { from: 0, to: 1, text: 'x' }, {}],
      ['set_content', { text: 'x' }, {}],
      ['replace_all', { query: 'a', replacement: 'b' }, { count: 0 }],
      ['set_cursor', { line: 1 }, {}]
    ];
    for (const [op, args, data] of cases) expect(await ask(op, args), op).toEqual({ id: 7, ok: true, data, error: null });
  });

  it('describes an empty untitled tab and no tab at all', async () => {
    const empty = setup({ editor: null, tab: tab({ filePath: null, content: '', isDirty: false }) });
    expect((await empty.ask('get_document')).data).toEqual({ text: '', path: null, language: 'text', lineCount: 0, dirty: false });
    const none = setup({ editor: null, tab: null });
    expect((await none.ask('get_document')).data).toEqual({ text: '', path: null, language: 'text', lineCount: 0, dirty: false });
    expect([lineCount(''), lineCount('a'), lineCount('a\n'), lineCount('\n\n')]).toEqual([0, 1, 2, 3]);
  });

  it('reads the editor document as the text it holds, a long one as slices cut as they go', async () => {
    const long = 'a line of the document\n'.repeat(Math.ceil(FLAT_AT_ONCE / 23) + 1);
    for (const content of ['', 'a', 'a\n', '\n\n', long]) {
      const data = (await setup({ editor: realEditor(content) }).ask('get_document')).data as { text: unknown; lineCount: number };
      const label = `${content.length} characters`;
      expect(data.text instanceof TextSlices, label).toBe(content.length > FLAT_AT_ONCE);
      expect(String(data.text), label).toBe(content);
      expect(data.lineCount, label).toBe(lineCount(content));
    }
  });

  it('saves the active tab to its own path, and fails plainly', async () => {
    const ok = setup();
    expect(await ok.ask('save')).toEqual({ id: 7, ok: true, data: {}, error: null });
    expect(ok.deps.writeTab).toHaveBeenCalledWith(expect.objectContaining({ id: 't1' }), '/w/a.rs', false);

    // A save an MCP client asked for is written only beneath the workspace.
    const mcp = setup();
    await createBridgeExecutor(mcp.deps)(3, 'save', { beneathWorkspace: true });
    expect(mcp.deps.writeTab).toHaveBeenCalledWith(expect.objectContaining({ id: 't1' }), '/w/a.rs', true);

    for (const active of [tab({ filePath: null }), null]) {
      const untitled = setup({ tab: active });
      expect(await untitled.ask('save')).toEqual({ id: 7, ok: false, data: null, error: 'untitled document cannot be saved' });
      expect(untitled.deps.writeTab).not.toHaveBeenCalled();
    }

    const refused = setup();
    refused.deps.writeTab = vi.fn(async () => false);
    const run = createBridgeExecutor(refused.deps);
    await run(8, 'save', {});
    expect(refused.answers[0]).toEqual({ id: 8, ok: false, data: null, error: 'save failed' });

    // A tab whose file was gone at restore: the answer says why.
    const missing = setup({ tab: tab({ source: { kind: 'missing' }, isDirty: false }) });
    missing.deps.writeTab = vi.fn(async () => false);
    await createBridgeExecutor(missing.deps)(9, 'save', {});
    expect(missing.answers[0]).toEqual({ id: 9, ok: false, data: null, error: MISSING_FILE_SAVE });
  });

  it('opens a file and answers success even when it could not be read', async () => {
    const s = setup();
    s.deps.openPath = vi.fn(async () => false);
    await createBridgeExecutor(s.deps)(9, 'open_file', { path: '/w/b.txt' });
    expect(s.deps.openPath).toHaveBeenCalledWith('/w/b.txt', undefined);
    expect(s.answers[0]).toEqual({ id: 9, ok: true, data: {}, error: null });
  });

  it('opens with the text the host read, empty text included', async () => {
    for (const text of ['inside', '']) {
      const s = setup();
      await createBridgeExecutor(s.deps)(4, 'open_file', { path: '/w/c.txt', text });
      expect(s.deps.openPath).toHaveBeenCalledWith('/w/c.txt', text);
    }
  });

  it('turns every throw into a failure answer with its text', async () => {
    const s = setup();
    for (const op of ['get_everything', 'constructor', 'toString', '__proto__', 'GET_CURSOR']) {
      expect(await s.ask(op)).toMatchObject({ ok: false, error: `unknown bridge op: ${op}` });
    }
    const throws: Array<[unknown, string]> = [
      [new RangeError('out of range'), 'out of range'],
      ['plain text', 'plain text'],
      [42, '42'],
      [{ code: 1 }, '[object Object]'],
      [Object.create(null), 'unknown error']
    ];
    for (const [thrown, text] of throws) {
      vi.spyOn(s.editor, 'getCursor').mockImplementationOnce(() => {
        throw thrown;
      });
      expect(await s.ask('get_cursor'), text).toEqual({ id: 7, ok: false, data: null, error: text });
    }
  });

  it('runs requests side by side and matches answers by number', async () => {
    const s = setup();
    let finishWrite: (ok: boolean) => void = () => {};
    s.deps.writeTab = vi.fn(() => new Promise<boolean>((resolve) => (finishWrite = resolve)));
    const run = createBridgeExecutor(s.deps);
    const saving = run(1, 'save', {});
    await run(2, 'get_cursor', {});
    expect(s.answers.map((a) => a.id)).toEqual([2]);
    finishWrite(true);
    await saving;
    expect(s.answers.map((a) => [a.id, a.ok])).toEqual([
      [2, true],
      [1, true]
    ]);
  });

  it('runs every request the host sends, however many are still running', async () => {
    const s = setup();
    const finish: Array<(ok: boolean) => void> = [];
    s.deps.writeTab = vi.fn(() => new Promise<boolean>((resolve) => finish.push(resolve)));
    const run = createBridgeExecutor(s.deps);
    const saves = Array.from({ length: 12 }, (_, i) => run(i + 1, 'save', {}));
    await vi.waitFor(() => expect(finish.length).toBe(12));
    await run(100, 'get_cursor', {});
    expect(s.answers).toEqual([{ id: 100, ok: true, data: { line: 1, col: 1 }, error: null }]);
    for (const f of finish) f(true);
    await Promise.all(saves);
    expect(s.answers.filter((a) => a.ok)).toHaveLength(13);
  });

  it('runs an operation only before its deadline, and says when it did not', async () => {
    // The clock moves while the request waits behind input, as on a busy page.
    let clock = 1000;
    let input: () => void = () => {};
    const s = setup({ editor: realEditor('text') });
    s.deps.now = () => clock;
    s.deps.yieldToInput = () => new Promise<void>((resolve) => (input = resolve));
    const run = createBridgeExecutor(s.deps);
    const cases: Array<[string, Record<string, unknown>, number | null | undefined, boolean]> = [
      ['insert_text', { text: 'early ', at: 0 }, 1500, true],
      ['insert_text', { text: 'late ', at: 0 }, 1200, false],
      ['insert_text', { text: 'at it ', at: 0 }, 1400, false],
      ['set_content', { text: 'gone' }, 1300, false],
      ['save', {}, 1100, false],
      ['get_cursor', {}, 1000, false],
      ['insert_text', { text: 'none ', at: 0 }, undefined, true],
      ['insert_text', { text: 'null ', at: 0 }, null, true]
    ];
    for (const [op, args, deadline, runs] of cases) {
      const answered = s.answers.length;
      clock = 1000;
      const pending = run(9, op, args, deadline);
      clock = 1400;
      input();
      await pending;
      expect(s.answers.length, op).toBe(answered + 1);
      const answer = s.answers[answered];
      if (runs) expect(answer, `${op} ${deadline}`).toMatchObject({ id: 9, ok: true });
      else expect(answer, `${op} ${deadline}`).toEqual({ id: 9, ok: false, data: null, error: DEADLINE_PASSED });
    }
    expect(s.editor.getContent()).toBe('null none early text');
    expect(s.deps.writeTab).not.toHaveBeenCalled();
  });

  it('survives an answer the host refuses', async () => {
    const s = setup();
    s.deps.respond = vi.fn(async () => {
      throw new Error('gone');
    });
    await expect(createBridgeExecutor(s.deps)(3, 'get_cursor', {})).resolves.toBeUndefined();
  });
});

describe('bridge on the page', () => {
  let host: FakeHost;
  const responses = () => host.calls.filter((c) => c.cmd === 'mcp_bridge_respond').map((c) => c.args);

  beforeEach(() => {
    polyfillLayout();
    setLocale('en');
  });
  afterEach(() => {
    cleanup();
    host?.restore();
  });

  it('edits through the normal change path, and a failed open does not hold the answer', async () => {
    const { default: AppPage } = await import('$lib/frame/AppPage.svelte');
    host = fakeHost({
      load_session: () => null,
      list_draft_ids: () => [],
      read_file: () => {
        throw 'No such file or directory (os error 2)';
      },
      // The message box stays open for the whole test.
      'plugin:dialog|message': () => new Promise(() => {})
    });
    // The page's own bridge and document flows, without the settings.
    const app = composeTestApp({ loadSettings: async () => {} });
    const page = app.state;
    const r = render(AppPage, { props: { app } });
    await waitFor(() => expect(r.container.querySelector('[data-app-ready="true"]')).not.toBeNull());

    host.emit('mcp://bridge-request', { id: 1, op: 'set_content', args: { text: 'hello\nworld' } });
    await waitFor(() => expect(responses()).toHaveLength(1));
    expect(responses()[0]).toEqual({ id: 1, ok: true, data: {}, error: null });
    expect(r.container.querySelector('.cm-content')!.textContent).toContain('hello');
    expect(page.tabs.find((t) => t.id === page.activeTabId)!.isDirty).toBe(true);

    host.emit('mcp://bridge-request', { id: 2, op: 'get_document', args: {} });
    await waitFor(() => expect(responses()).toHaveLength(2));
    expect(responses()[1].data).toEqual({ text: 'hello\nworld', path: null, language: 'text', lineCount: 2, dirty: true });

    host.emit('mcp://bridge-request', { id: 3, op: 'open_file', args: { path: '/nowhere/x.txt' } });
    await waitFor(() => expect(responses()).toHaveLength(3));
    expect(responses()[2]).toEqual({ id: 3, ok: true, data: {}, error: null });
    expect(host.names()).toContain('plugin:dialog|message');

    // A request that reaches the page after its deadline changes nothing.
    host.emit('mcp://bridge-request', { id: 4, op: 'set_content', args: { text: 'too late' }, deadline: Date.now() - 1 });
    host.emit('mcp://bridge-request', { id: 5, op: 'set_content', args: { text: 'in time' }, deadline: Date.now() + 60000 });
    await waitFor(() => expect(responses()).toHaveLength(5));
    expect(responses().slice(3)).toEqual([
      { id: 4, ok: false, data: null, error: DEADLINE_PASSED },
      { id: 5, ok: true, data: {}, error: null }
    ]);
    expect(r.container.querySelector('.cm-content')!.textContent).toBe('in time');
  });
});
