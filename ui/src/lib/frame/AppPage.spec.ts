import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { polyfillLayout } from '$lib/editor/testing';
import { host as hostAdapter } from '$lib/host';
import type { AppState, EditorFrame } from './app-state.svelte';
import type { App } from './compose';
import type { FrameSteps } from './lifecycle';
import { fakeHost, type FakeHost } from '$lib/host/testing';
import { composeTestApp, idleSteps } from './compose-testing';
import type { DocumentTab } from '$lib/tabs/model';

/** A tab with unsaved text, as the restore leaves one. */
const dirtyTab = (over: Partial<DocumentTab>): DocumentTab => ({
  id: 't1',
  filePath: null,
  displayName: '',
  content: '',
  source: { kind: 'ready', dirty: true },
  isDirty: true,
  cursor: { line: 1, col: 1 },
  scrollTop: 0,
  ...over
});

vi.mock('$lib/i18n/index.svelte', async (importOriginal) => {
  const t = await import('$lib/host/testing');
  const actual = await importOriginal<typeof import('$lib/i18n/index.svelte')>();
  return { ...actual, translate: t.fakeTranslate, getLocale: () => 'en' };
});

// The language loads the mount starts once the tabs are restored, as asked for.
const { idleLoads } = vi.hoisted(() => ({ idleLoads: [] as string[][] }));
vi.mock('$lib/editor/languages', async (importOriginal) => {
  const actual = await importOriginal<typeof import('$lib/editor/languages')>();
  return {
    ...actual,
    loadLanguageSupports: (ids: string[]) => (idleLoads.push(ids), actual.loadLanguageSupports(ids))
  };
});

const { default: AppPage } = await import('./AppPage.svelte');
const { createAppState, createEditorFrame } = await import('./app-state.svelte');
const { createFrameLifecycle } = await import('./lifecycle');

let host: FakeHost;
let log: string[];
/** Steps the next rendered page runs instead of its own; the others do nothing. */
let steps: Partial<FrameSteps>;
let app: App;
let appState: AppState;
let frame: EditorFrame;

beforeEach(() => {
  polyfillLayout();
  steps = {};
  host = fakeHost();
  log = [];
});

function useSteps(over: Partial<FrameSteps>) {
  Object.assign(steps, over);
}

function renderPage() {
  app = composeTestApp({ ...idleSteps(), ...steps });
  appState = app.state;
  frame = app.frame;
  return render(AppPage, { props: { app } });
}

const checkForUpdate = () =>
  createFrameLifecycle({ host: hostAdapter, state: createAppState(), frame: createEditorFrame(), steps: idleSteps() }).checkForUpdate();

afterEach(() => {
  cleanup();
  host.restore();
  vi.useRealTimers();
});

async function mountPage() {
  const r = renderPage();
  await waitFor(() => expect(r.container.querySelector('[data-app-ready="true"]')).not.toBeNull());
  return r;
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('mount sequence', () => {
  it('runs its steps in order, each waiting for the one before', async () => {
    let release!: () => void;
    useSteps({
      loadSettings: () => new Promise<void>((r) => ((release = r), log.push('loadSettings'))),
      restoreSession: async () => void log.push(`restoreSession restoring=${frame.restoring}`)
    });
    const r = renderPage();
    await settle();
    expect(log).toEqual(['loadSettings']);
    expect(r.container.querySelector('[data-app-ready="false"]')).not.toBeNull();
    // The subscriptions start with the settings, not after the session, and
    // what the settings and the restore read is asked for in one go.
    expect(host.names().filter((n) => n.startsWith('listen'))).toHaveLength(4);
    expect(host.names()).toEqual(expect.arrayContaining(['get_settings', 'load_session', 'list_draft_ids']));
    release();
    await waitFor(() => expect(r.container.querySelector('[data-app-ready="true"]')).not.toBeNull());
    expect(log).toEqual(['loadSettings', 'restoreSession restoring=true']);
    expect(frame.restoring).toBe(false);
    expect(document.activeElement?.closest('.cm-editor')).not.toBeNull();
    expect(host.names().filter((n) => n.startsWith('listen'))).toEqual([
      'listen window://resized',
      'listen window://close-requested',
      'listen mcp://bridge-request',
      'listen window://drag-drop'
    ]);
  });

  it.each([
    { event: 'window://close-requested', payload: null, want: ['flush restoring=false', 'destroy'] },
    { event: 'window://drag-drop', payload: { type: 'drop', paths: ['/a'] }, want: ['open /a restoring=false'] },
    { event: 'mcp://bridge-request', payload: { id: 1, op: 'get_content' }, want: ['bridge get_content restoring=false'] }
  ])('$event during the restore waits for the tabs', async ({ event, payload, want }) => {
    let release!: () => void;
    useSteps({
      restoreSession: () => new Promise<void>((r) => (release = r)),
      flushOpenDocuments: async () => (log.push(`flush restoring=${frame.restoring}`), []),
      openPath: async (p) => void log.push(`open ${p} restoring=${frame.restoring}`),
      executeBridgeRequest: (_id, op) => void log.push(`bridge ${op} restoring=${frame.restoring}`)
    });
    host.answers['plugin:window|destroy'] = () => void log.push('destroy');
    renderPage();
    await waitFor(() => expect(host.names()).toContain(`listen ${event}`));
    await settle();
    host.emit(event, payload);
    await settle();
    expect(log).toEqual([]);
    release();
    await waitFor(() => expect(log).toEqual(want));
  });

  it('takes no typing before the restore shows a tab: such keys would belong to none', async () => {
    let finish!: () => void;
    useSteps({
      restoreSession: () =>
        new Promise<void>((resolve) => {
          finish = () => {
            appState.tabs = [dirtyTab({ displayName: 'Untitled-1', content: 'restored' })];
            appState.activeTabId = 't1';
            frame.editorView!.loadTab({ content: 'restored' });
            resolve();
          };
        })
    });
    const r = renderPage();
    // The editor is on screen from the first frame, before the restore ends.
    await waitFor(() => expect(r.container.querySelector('.cm-content')).not.toBeNull());
    const content = r.container.querySelector('.cm-content')!;
    expect(content.getAttribute('contenteditable')).toBe('false');
    frame.editorView!.insertText('early');
    expect(frame.editorView!.getContent()).toBe('');
    finish();
    await waitFor(() => expect(r.container.querySelector('[data-app-ready="true"]')).not.toBeNull());
    expect(content.getAttribute('contenteditable')).toBe('true');
    frame.editorView!.insertText('!', 0);
    expect(frame.editorView!.getContent()).toBe('!restored');
  });

  it("asks for every restored tab's language at once", async () => {
    idleLoads.length = 0;
    const tab = (id: string, filePath: string | null) => ({
      id,
      filePath,
      displayName: filePath ? '' : 'Untitled-1',
      content: '',
      source: { kind: 'ready' as const, dirty: false },
      isDirty: false,
      cursor: { line: 1, col: 1 },
      scrollTop: 0
    });
    useSteps({
      restoreSession: async () => {
        appState.tabs = [tab('a', '/d/a.js'), tab('b', '/d/b.py'), tab('c', null), tab('d', '/d/notes.md')];
        appState.activeTabId = 'a';
      }
    });
    await mountPage();
    await waitFor(() => expect(idleLoads).toEqual([['javascript', 'python', 'text', 'markdown']]));
  });

  it('goes on when a step fails', async () => {
    useSteps({
      loadSettings: async () => {
        throw new Error('no settings');
      },
      restoreSession: async () => void log.push('restoreSession')
    });
    await mountPage();
    expect(log).toEqual(['restoreSession']);
    expect(host.names()).toContain('listen window://drag-drop');
  });

  it('ends its subscriptions at unmount', async () => {
    const r = await mountPage();
    r.unmount();
    const unlistened = host.calls.filter((c) => c.cmd === 'plugin:event|unlisten').map((c) => c.args.event);
    expect(unlistened).toEqual(expect.arrayContaining(['window://close-requested', 'window://drag-drop', 'mcp://bridge-request']));
  });

  it('schedules the update check 3000 ms after mount, once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const r = renderPage();
    // Frames, not the faked timers, until the page is ready: at most 600 of them.
    for (let i = 0; i < 600 && !r.container.querySelector('[data-app-ready="true"]'); i++) await new Promise((f) => requestAnimationFrame(f));
    expect(r.container.querySelector('[data-app-ready="true"]')).not.toBeNull();
    vi.advanceTimersByTime(2999);
    expect(host.names()).not.toContain('plugin:updater|check');
    vi.advanceTimersByTime(1);
    expect(host.names().filter((n) => n === 'plugin:updater|check')).toHaveLength(1);
    vi.advanceTimersByTime(60000);
    expect(host.names().filter((n) => n === 'plugin:updater|check')).toHaveLength(1);
  });
});

describe('close sequence', () => {
  it('a close request writes drafts and session, then destroys the window', async () => {
    useSteps({ flushOpenDocuments: async () => (log.push('flush'), []) });
    host.answers['plugin:window|destroy'] = () => void log.push('destroy');
    await mountPage();
    host.emit('window://close-requested', null);
    await waitFor(() => expect(log).toEqual(['flush', 'destroy']));
    await settle();
    expect(log).toEqual(['flush', 'destroy']);
  });

  it('the title bar close button does the same, and a failing flush still closes', async () => {
    useSteps({
      flushOpenDocuments: async () => {
        log.push('flush');
        throw 'disk full';
      }
    });
    host.answers['plugin:window|destroy'] = () => void log.push('destroy');
    const r = await mountPage();
    await fireEvent.click(r.container.querySelector('.ctrl-btn.close')!);
    await waitFor(() => expect(log).toEqual(['flush', 'destroy']));
  });

  it('asks about dirty tabs whose drafts could not be written; keeping one keeps the window', async () => {
    let keep = true;
    useSteps({
      flushOpenDocuments: async () => (log.push('flush'), ['t1']),
      confirmUnstoredClose: async (ids) => (log.push(`ask ${ids.join(',')}`), !keep)
    });
    host.answers['plugin:window|destroy'] = () => void log.push('destroy');
    await mountPage();
    host.emit('window://close-requested', null);
    await waitFor(() => expect(log).toEqual(['flush', 'ask t1']));
    await settle();
    expect(log).toEqual(['flush', 'ask t1']);
    keep = false;
    host.emit('window://close-requested', null);
    await waitFor(() => expect(log).toEqual(['flush', 'ask t1', 'flush', 'ask t1', 'destroy']));
  });
});

describe('update check', () => {
  it.each([
    { name: 'yes installs and relaunches', update: { version: '1.2.3' }, yes: true, want: ['check', 'message', 'download_and_install', 'restart'] },
    { name: 'no does nothing more', update: { version: '1.2.3' }, yes: false, want: ['check', 'message'] },
    { name: 'no newer release asks nothing', update: null, yes: true, want: ['check'] }
  ])('$name', async ({ update, yes, want }) => {
    host.answers['plugin:updater|check'] = () => update;
    host.answers['plugin:dialog|message'] = () => yes;
    await checkForUpdate();
    expect(host.names().map((n) => n.split('|')[1])).toEqual(want);
    if (update) {
      const ask = host.calls.find((c) => c.cmd === 'plugin:dialog|message')!.args;
      expect(ask).toMatchObject({
        message: 'vostrel 1.2.3 is available.\nDownload and install now?',
        title: 'Update Available',
        kind: 'info',
        buttons: 'YesNo'
      });
    }
  });

  it('swallows failures', async () => {
    host.answers['plugin:updater|check'] = () => ({ version: '2.0.0' });
    host.answers['plugin:dialog|message'] = () => true;
    host.answers['plugin:updater|download_and_install'] = () => {
      throw 'bad signature';
    };
    await expect(checkForUpdate()).resolves.toBeUndefined();
    expect(host.names()).not.toContain('plugin:process|restart');
  });

  it('shows why an install the user asked for failed, and does not restart', async () => {
    host.answers['plugin:updater|check'] = () => ({ version: '2.0.0' });
    host.answers['plugin:dialog|message'] = () => true;
    host.answers['plugin:updater|download_and_install'] = () => {
      throw 'only an administrator may replace /usr/bin/vostrel';
    };
    await checkForUpdate();
    expect(host.names().map((n) => n.split('|')[1])).toEqual(['check', 'message', 'download_and_install', 'message']);
    expect(host.calls.at(-1)!.args).toMatchObject({
      message: 'The update could not be installed:\nonly an administrator may replace /usr/bin/vostrel',
      title: 'Update Available',
      kind: 'error',
      buttons: 'Ok'
    });
  });
});

describe('dropped files and bridge requests', () => {
  it('shows the overlay while dragging and opens dropped files one after another', async () => {
    const pending: Array<() => void> = [];
    useSteps({
      openPath: (p) =>
        new Promise<void>((resolve) => {
          log.push(`open ${p} overlay=${appState.dragOver}`);
          pending.push(resolve);
        })
    });
    const r = await mountPage();
    host.emit('window://drag-drop', { type: 'over', paths: [] });
    flushSync();
    expect(r.container.querySelector('.drop-overlay')).not.toBeNull();
    expect(r.container.querySelector('.editor-area.drag-over')).not.toBeNull();
    host.emit('window://drag-drop', { type: 'leave', paths: [] });
    flushSync();
    expect(r.container.querySelector('.drop-overlay')).toBeNull();

    host.emit('window://drag-drop', { type: 'over', paths: [] });
    host.emit('window://drag-drop', { type: 'drop', paths: ['/a', '/b', '/c'] });
    await settle();
    expect(log).toEqual(['open /a overlay=false']);
    pending[0]();
    await settle();
    pending[1]();
    await settle();
    expect(log).toEqual(['open /a overlay=false', 'open /b overlay=false', 'open /c overlay=false']);
  });

  it('hands bridge requests to the executor without waiting', async () => {
    const got: unknown[] = [];
    useSteps({ executeBridgeRequest: (id, op, args, deadline) => void got.push([id, op, args, deadline]) });
    await mountPage();
    host.emit('mcp://bridge-request', { id: 7, op: 'get_content', args: { a: 1 }, deadline: 1700000000000 });
    host.emit('mcp://bridge-request', { id: 8, op: 'focus' });
    expect(got).toEqual([
      [7, 'get_content', { a: 1 }, 1700000000000],
      [8, 'focus', {}, undefined]
    ]);
  });
});

describe('frame', () => {
  it('captions the window with the untitled name and an em dash', async () => {
    await mountPage();
    expect(host.calls.find((c) => c.cmd === 'plugin:window|set_title')?.args).toEqual({ title: 'Untitled — vostrel' });
  });

  it('marks a dirty file tab in caption, toolbar and status bar', async () => {
    const r = await mountPage();
    appState.tabs = [dirtyTab({ filePath: 'C:\\docs\\letter.md' })];
    appState.activeTabId = 't1';
    flushSync();
    expect(host.calls.at(-1)).toEqual({ cmd: 'plugin:window|set_title', args: { title: '* letter.md — vostrel' } });
    expect(r.container.querySelector('.file-name')!.textContent).toBe('* letter.md');
    expect(r.container.querySelector('.titlebar-title')!.textContent).toBe('* letter.md — vostrel');
    // the dot after the name is the stylesheet's, so a screen reader hears the word instead
    expect(r.container.querySelector('.statusbar-item')!.textContent).toBe('letter.md');
    expect(r.container.querySelector('.statusbar-item .statusbar-dirty')).not.toBeNull();
    // The line-end field shows the tab's own format; a name that is not UTF-8 shows replacement characters.
    expect(r.container.querySelector('.statusbar-eol')!.textContent).toBe('LF');
    appState.tabs[0].lineEnding = 'CRLF';
    appState.tabs[0].filePath = '/d/caf\u0000E9.txt';
    flushSync();
    expect(r.container.querySelector('.statusbar-eol')!.textContent).toBe('CRLF');
    expect(r.container.querySelector('.file-name')!.textContent).toBe('* caf\uFFFD.txt');
  });

  it('lets a screen reader find the status bar and read it without separators, saying unsaved for the dot', async () => {
    const r = await mountPage();
    appState.tabs = [dirtyTab({ filePath: '/d/letter.md' })];
    appState.activeTabId = 't1';
    flushSync();
    // the web view gives a status no text of its own: what it reads is the name
    const bar = r.getByRole('status', { name: 'letter.md Unsaved Ln 1, Col 1 0 chars Markdown UTF-8 LF' });
    // read on request; the editor already speaks every move of the cursor
    expect(bar.getAttribute('aria-live')).toBe('off');
    const spoken = (node: Node): string[] => {
      if (node instanceof Element && node.getAttribute('aria-hidden') === 'true') return [];
      if (node.nodeType === Node.TEXT_NODE) return node.textContent!.trim() ? [node.textContent!.trim()] : [];
      return [...node.childNodes].flatMap(spoken);
    };
    expect(spoken(bar)).toEqual(['letter.md', 'Unsaved', 'Ln 1, Col 1', '0 chars', 'Markdown', 'UTF-8', 'LF']);
    appState.tabs[0].isDirty = false;
    flushSync();
    expect(spoken(bar).slice(0, 2)).toEqual(['letter.md', 'Ln 1, Col 1']);
    expect(r.getByRole('status', { name: 'letter.md Ln 1, Col 1 0 chars Markdown UTF-8 LF' })).toBe(bar);
  });

  it('keeps the status bar current while typing', async () => {
    const r = await mountPage();
    // The restore, idle here, shows no tab: the editor is given one.
    frame.editorView!.loadTab({ content: '' });
    frame.editorView!.setContent('x'.repeat(12345) + '\nab');
    frame.editorView!.setCursor(2, 3);
    flushSync();
    const items = () => [...r.container.querySelectorAll('.statusbar-item')].map((e) => e.textContent);
    // the position follows a frame after the key
    await vi.waitFor(() => expect(items()[1]).toBe('Ln 2, Col 3'));
    expect(items()).toEqual(['Untitled', 'Ln 2, Col 3', `${new Intl.NumberFormat().format(12348)} chars`, 'Plain Text', 'UTF-8', 'LF']);
  });

  it('the splitter keeps the panel between 200 and 600 px', async () => {
    const r = await mountPage();
    appState.settingsOpen = true;
    flushSync();
    const handle = r.getByRole('separator', { name: 'Resize panel' });
    await fireEvent.mouseDown(handle, { clientX: 1000 });
    expect(document.body.classList.contains('resizing')).toBe(true);
    await fireEvent.mouseMove(window, { clientX: 500 });
    expect(appState.sidePanelWidth).toBe(600);
    await fireEvent.mouseMove(window, { clientX: 2000 });
    expect(appState.sidePanelWidth).toBe(200);
    await fireEvent.mouseMove(window, { clientX: 950 });
    expect(r.container.querySelector('.panel-wrapper')!.getAttribute('style')).toBe('width: 330px;');
    await fireEvent.mouseUp(window);
    await fireEvent.mouseMove(window, { clientX: 0 });
    expect(appState.sidePanelWidth).toBe(330);
    expect(document.body.classList.contains('resizing')).toBe(false);
  });

  it('a toolbar press keeps the focus in the editor', async () => {
    const r = await mountPage();
    const findButton = [...r.container.querySelectorAll('.toolbar button')].find((b) => b.textContent === 'toolbar.find')!;
    await expect(fireEvent.mouseDown(findButton)).resolves.toBe(false);
    await fireEvent.click(findButton);
    expect(r.container.querySelector('.cm-search')).not.toBeNull();
    expect(document.activeElement?.classList.contains('cm-content')).toBe(true);
  });

  it('opens help from the toolbar and F1, closes it with Escape', { timeout: 30000 }, async () => {
    const r = await mountPage();
    await fireEvent.click(r.getByRole('button', { name: 'Help' }));
    // Fetched when first opened; shown at once from then on.
    expect(await r.findByRole('dialog', {}, { timeout: 10000 })).toBeTruthy();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(r.queryByRole('dialog')).toBeNull();
    await fireEvent.keyDown(window, { key: 'F1' });
    expect(r.getByRole('dialog')).toBeTruthy();
  });

  it('keeps cached editor states across appearance changes', async () => {
    await mountPage();
    frame.editorStateCache.set('t1', frame.editorView!.getState()!);
    appState.fontSize = 20;
    appState.themeId = 'light';
    flushSync();
    expect(frame.editorStateCache.size).toBe(1);
  });

  it('applies theme, radii and caret class', async () => {
    await mountPage();
    const root = document.documentElement;
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(root.style.getPropertyValue('--ui-radius')).toBe('6px');
    expect(root.style.getPropertyValue('--window-radius')).toBe('8px');
    expect(document.body.classList.contains('cursor-blink-off')).toBe(false);
    appState.cursorBlink = false;
    flushSync();
    expect(document.body.classList.contains('cursor-blink-off')).toBe(true);
  });

  it('applies several appearance changes to the same editor, keeping text and cursor', async () => {
    await mountPage();
    frame.editorView!.loadTab({ content: '' });
    frame.editorView!.setContent('keep me');
    frame.editorView!.setCursor(1, 5);
    const before = document.querySelector('.cm-editor');
    appState.fontSize = 18;
    appState.tabSize = 0;
    appState.showTabs = true;
    flushSync();
    expect(document.querySelector('.cm-editor')).toBe(before);
    expect(document.querySelectorAll('.cm-editor')).toHaveLength(1);
    expect(frame.editorView!.getContent()).toBe('keep me');
    expect(frame.editorView!.getCursor()).toEqual({ line: 1, col: 5 });
  });
});
