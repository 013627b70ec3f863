// The frame's own sequences: mount, close, the update check, dropped files and
// the side-panel splitter. The feature flows come in as steps.
import { loadLanguageSupports } from '$lib/editor/languages';
import { loadSearch } from '$lib/editor/search-support';
import type { DragDropPayload, Host, UnlistenFn } from '$lib/host';
import { translate } from '$lib/i18n/index.svelte';
import { SIDE_PANEL_MAX, SIDE_PANEL_MIN, type AppState, type EditorFrame } from './app-state.svelte';
import { languageForPath } from '$lib/documents/file-languages';

export const UPDATE_CHECK_DELAY_MS = 3000;
export const BRIDGE_EVENT = 'mcp://bridge-request';

interface BridgePayload {
  id: number;
  op: string;
  args?: Record<string, unknown> | null;
  /** Milliseconds since the Unix epoch after which the operation is not run. */
  deadline?: number | null;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

async function quietly(step: () => Promise<unknown> | unknown): Promise<void> {
  try {
    await step();
  } catch {
    // each step reports its own failures; the sequence goes on
  }
}

/** What the frame's sequences call in the feature flows. */
export interface FrameSteps {
  /** Mount step 1. */
  loadSettings(): Promise<void>;
  /** Mount step 2. */
  restoreSession(): Promise<void>;
  /** Resolves to the ids of dirty tabs whose text could not be stored as a draft. */
  flushOpenDocuments(): Promise<string[]>;
  /** Asks about each of those tabs as closing a tab does; false keeps the window open. */
  confirmUnstoredClose(ids: string[]): Promise<boolean>;
  /** A dropped file. */
  openPath(path: string): Promise<unknown>;
  /** Every `mcp://bridge-request`, not awaited. */
  executeBridgeRequest(id: number, op: string, args: Record<string, unknown>, deadline?: number | null): Promise<void> | void;
}

/** The host services the frame itself uses. */
export type FrameHost = Pick<Host, 'window' | 'dialog' | 'listen' | 'prefetch' | 'dropPrefetched' | 'updater' | 'process'>;

export interface FrameDeps {
  host: FrameHost;
  state: AppState;
  frame: EditorFrame;
  steps: FrameSteps;
}

export interface FrameLifecycle {
  /** The mount sequence; resolves once every step has run. */
  mount(): Promise<void>;
  unmount(): void;
  /**
   * Drafts and session first, then the window goes; nothing is asked unless a
   * dirty tab's text could not be stored, which is then asked about as closing
   * that tab would be (cancel keeps the window open).
   */
  closeWindow(): Promise<void>;
  /**
   * Asks once whether a newer release exists; a failed check ends silently, a
   * failed install the user asked for is shown.
   */
  checkForUpdate(): Promise<void>;
  /** Mouse press on the splitter: moving left widens the panel, within 200..600. */
  startPanelResize(event: MouseEvent): void;
}

export function createFrameLifecycle({ host, state, frame, steps }: FrameDeps): FrameLifecycle {
  const appWindow = host.window;

  async function checkForUpdate(): Promise<void> {
    try {
      const update = await host.updater.check();
      if (!update) return;
      const yes = await host.dialog.ask(translate('update.available', { version: update.version ?? '' }), {
        title: translate('update.title'),
        kind: 'info'
      });
      if (!yes) return;
      try {
        await host.updater.downloadAndInstall();
      } catch (error) {
        await host.dialog.message(translate('update.failed', { error: String(error) }), {
          title: translate('update.title'),
          kind: 'error'
        });
        return;
      }
      // The last typing must survive the restart; text that has no draft is asked about first.
      if (!(await flushForExit())) return;
      await host.process.relaunch();
    } catch {
      // no update this time
    }
  }

  async function closeWindow(): Promise<void> {
    if (await flushForExit()) await quietly(() => appWindow.destroy());
  }

  /** Writes drafts and session; false when the user chose to keep text that has no draft. */
  async function flushForExit(): Promise<boolean> {
    let unstored: string[] = [];
    try {
      const result = await steps.flushOpenDocuments();
      if (Array.isArray(result)) unstored = result;
    } catch {
      // each step reports its own failures; the sequence goes on
    }
    if (unstored.length === 0) return true;
    try {
      return await steps.confirmUnstoredClose(unstored);
    } catch {
      return false;
    }
  }

  async function handleCloseRequested(event: { preventDefault(): void }): Promise<void> {
    event.preventDefault();
    await closeWindow();
  }

  async function handleDragDrop(payload: DragDropPayload): Promise<void> {
    switch (payload?.type) {
      case 'over':
        state.dragOver = true;
        return;
      case 'leave':
        state.dragOver = false;
        return;
      case 'drop':
        state.dragOver = false;
        for (const path of payload.paths ?? []) await quietly(() => steps.openPath(path));
        return;
    }
  }

  function handleBridgeEvent(payload: BridgePayload): void {
    if (!payload) return;
    void quietly(() => steps.executeBridgeRequest(payload.id, payload.op, payload.args ?? {}, payload.deadline));
  }

  function startPanelResize(event: MouseEvent): void {
    event.preventDefault();
    const startX = event.clientX;
    const startWidth = state.sidePanelWidth;
    state.resizingPanel = true;
    document.body.classList.add('resizing');
    const move = (e: MouseEvent) => {
      state.sidePanelWidth = Math.min(SIDE_PANEL_MAX, Math.max(SIDE_PANEL_MIN, startWidth + (startX - e.clientX)));
    };
    const up = () => {
      state.resizingPanel = false;
      document.body.classList.remove('resizing');
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  }

  let unmounted = false;
  let updateTimer: ReturnType<typeof setTimeout> | null = null;
  const subscriptions: Record<'closeRequested' | 'bridge' | 'dragDrop', UnlistenFn | null> = {
    closeRequested: null,
    bridge: null,
    dragDrop: null
  };

  async function subscribe(name: keyof typeof subscriptions, start: () => Promise<UnlistenFn>): Promise<void> {
    try {
      const end = await start();
      if (unmounted) end();
      else subscriptions[name] = end;
    } catch {
      // without the subscription the page still works
    }
  }

  // Events that arrive before the tabs are back wait for them: a close then
  // stores the restored tabs, and a drop or an edit lands among them.
  let restored = false;
  let markRestored!: () => void;
  const restoredOnce = new Promise<void>((resolve) => (markRestored = resolve));
  const afterRestore =
    <A>(handle: (arg: A) => void | Promise<void>) =>
    (arg: A): void | Promise<void> =>
      restored ? handle(arg) : restoredOnce.then(() => handle(arg));

  return {
    async mount() {
      // The start's steps in the page's user timing, where a profile or the
      // start-up benchmark reads them.
      performance.mark('mount');
      // What the settings and the restore read, asked for in one round trip.
      host.prefetch('get_settings', 'load_session', 'list_draft_ids');
      // The subscriptions do not depend on the settings or the session: they
      // start at once, beside them.
      const subscribed = Promise.all([
        subscribe('closeRequested', () => appWindow.onCloseRequested(afterRestore(handleCloseRequested))),
        subscribe('bridge', () =>
          host.listen<BridgePayload>(
            BRIDGE_EVENT,
            afterRestore((e) => handleBridgeEvent(e.payload))
          )
        ),
        subscribe('dragDrop', () => appWindow.onDragDropEvent(afterRestore((p: DragDropPayload) => void handleDragDrop(p))))
      ]);
      await quietly(steps.loadSettings);
      performance.mark('settings loaded');
      await quietly(steps.restoreSession);
      performance.mark('session restored');
      host.dropPrefetched();
      frame.restoring = false;
      restored = true;
      markRestored();
      await nextFrame();
      frame.editorView?.focus();
      if (!unmounted) {
        updateTimer = setTimeout(() => {
          updateTimer = null;
          void checkForUpdate();
        }, UPDATE_CHECK_DELAY_MS);
      }
      // Not needed for the first frame: the search, and the other open tabs'
      // languages (the restore fetches the shown tab's own), so a tab switched
      // to soon finds its own ready. Other languages come with the first text
      // that needs them.
      void loadSearch().catch(() => {});
      void loadLanguageSupports(state.tabs.map((t) => languageForPath(t.filePath)));
      await subscribed;
    },
    unmount() {
      unmounted = true;
      if (updateTimer) clearTimeout(updateTimer);
      for (const name of ['closeRequested', 'dragDrop', 'bridge'] as const) {
        subscriptions[name]?.();
        subscriptions[name] = null;
      }
    },
    closeWindow,
    checkForUpdate,
    startPanelResize
  };
}
