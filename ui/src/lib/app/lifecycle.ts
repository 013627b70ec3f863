// The frame's own sequences: mount, close, the update check, dropped files and
// the side-panel splitter. Feature flows are reached through appStep.
import { loadLanguageSupports } from '$lib/components/editor/languages';
import {
  appWindow,
  dialog,
  dropPrefetched,
  listen,
  prefetch,
  process as hostProcess,
  updater,
  type DragDropPayload,
  type UnlistenFn
} from '$lib/host';
import { translate } from '$lib/i18n/index.svelte';
import { languageForPath } from './documents-model';
import { appStep, requireAppHooks } from './hooks';
import { frame, page, SIDE_PANEL_MAX, SIDE_PANEL_MIN } from './page.svelte';

export const UPDATE_CHECK_DELAY_MS = 3000;
export const BRIDGE_EVENT = 'mcp://bridge-request';

interface BridgePayload {
  id: number;
  op: string;
  args?: Record<string, unknown> | null;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

async function quietly(step: () => Promise<unknown> | unknown): Promise<void> {
  try {
    await step();
  } catch {
    // each step reports its own failures; the sequence goes on
  }
}

/**
 * Asks once whether a newer release exists; a failed check ends silently, a
 * failed install the user asked for is shown.
 */
export async function checkForUpdate(): Promise<void> {
  try {
    const update = await updater.check();
    if (!update) return;
    const yes = await dialog.ask(translate('update.available', { version: update.version ?? '' }), {
      title: translate('update.title'),
      kind: 'info'
    });
    if (!yes) return;
    try {
      await updater.downloadAndInstall();
    } catch (error) {
      await dialog.message(translate('update.failed', { error: String(error) }), {
        title: translate('update.title'),
        kind: 'error'
      });
      return;
    }
    // The last typing must survive the restart; text that has no draft is asked about first.
    if (!(await flushForExit())) return;
    await hostProcess.relaunch();
  } catch {
    // no update this time
  }
}

/**
 * Drafts and session first, then the window goes; nothing is asked unless a
 * dirty tab's text could not be stored, which is then asked about as closing
 * that tab would be (cancel keeps the window open).
 */
export async function closeWindow(): Promise<void> {
  if (await flushForExit()) await quietly(() => appWindow.destroy());
}

/** Writes drafts and session; false when the user chose to keep text that has no draft. */
async function flushForExit(): Promise<boolean> {
  const flush = appStep('flushOpenDocuments');
  const confirm = appStep('confirmUnstoredClose');
  let unstored: string[] = [];
  try {
    const result = await flush();
    if (Array.isArray(result)) unstored = result;
  } catch {
    // each step reports its own failures; the sequence goes on
  }
  if (unstored.length === 0) return true;
  try {
    return await confirm(unstored);
  } catch {
    return false;
  }
}

export async function handleCloseRequested(event: { preventDefault(): void }): Promise<void> {
  event.preventDefault();
  await closeWindow();
}

export async function handleDragDrop(payload: DragDropPayload): Promise<void> {
  switch (payload?.type) {
    case 'over':
      page.dragOver = true;
      return;
    case 'leave':
      page.dragOver = false;
      return;
    case 'drop':
      page.dragOver = false;
      const open = appStep('openPath');
      for (const path of payload.paths ?? []) await quietly(() => open(path));
      return;
  }
}

export function handleBridgeEvent(payload: BridgePayload): void {
  const execute = appStep('executeBridgeRequest');
  if (!payload) return;
  void quietly(() => execute(payload.id, payload.op, payload.args ?? {}));
}

/** Mouse press on the splitter: moving left widens the panel, within 200..600. */
export function startPanelResize(event: MouseEvent): void {
  event.preventDefault();
  const startX = event.clientX;
  const startWidth = page.sidePanelWidth;
  page.resizingPanel = true;
  document.body.classList.add('resizing');
  const move = (e: MouseEvent) => {
    page.sidePanelWidth = Math.min(SIDE_PANEL_MAX, Math.max(SIDE_PANEL_MIN, startWidth + (startX - e.clientX)));
  };
  const up = () => {
    page.resizingPanel = false;
    document.body.classList.remove('resizing');
    window.removeEventListener('mousemove', move);
    window.removeEventListener('mouseup', up);
  };
  window.addEventListener('mousemove', move);
  window.addEventListener('mouseup', up);
}

export interface FrameLifecycle {
  /** The mount sequence; resolves once every step has run. */
  mount(): Promise<void>;
  unmount(): void;
}

export function createFrameLifecycle(): FrameLifecycle {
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

  // Events that arrive before the tabs are back wait for them: a close would
  // otherwise store an empty session, a drop or an edit would be overwritten.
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
      requireAppHooks();
      // What the settings and the restore read, asked for in one round trip.
      prefetch('get_settings', 'load_session', 'list_draft_ids');
      // The subscriptions do not depend on the settings or the session: they
      // start at once, beside them.
      const subscribed = Promise.all([
        subscribe('closeRequested', () => appWindow.onCloseRequested(afterRestore(handleCloseRequested))),
        subscribe('bridge', () =>
          listen<BridgePayload>(
            BRIDGE_EVENT,
            afterRestore((e) => handleBridgeEvent(e.payload))
          )
        ),
        subscribe('dragDrop', () => appWindow.onDragDropEvent(afterRestore((p: DragDropPayload) => void handleDragDrop(p))))
      ]);
      const loadSettings = appStep('loadSettings');
      const restoreSession = appStep('restoreSession');
      await quietly(loadSettings);
      performance.mark('settings loaded');
      await quietly(restoreSession);
      performance.mark('session restored');
      dropPrefetched();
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
      await subscribed;
      // Not needed for the first frame (the restore fetches the active tab's
      // own): the other open tabs' languages are fetched now, so a tab
      // switched to soon finds its own ready. Other languages come with the
      // first text that needs them.
      void loadLanguageSupports(page.tabs.map((t) => languageForPath(t.filePath)));
    },
    unmount() {
      unmounted = true;
      if (updateTimer) clearTimeout(updateTimer);
      for (const name of ['closeRequested', 'dragDrop', 'bridge'] as const) {
        subscriptions[name]?.();
        subscriptions[name] = null;
      }
    }
  };
}
