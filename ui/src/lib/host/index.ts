// Typed bindings for the host: the page's only way to reach native code.
// Components never talk to the transport directly, so tests can fake it.
import { addListener, dropEarlyAnswers, send, takeEarlyAnswer, type HostEvent } from './transport';

export { setTransport, wellFormed, TextSlices, type Transport, type HostEvent } from './transport';

// Answers asked for ahead of need, by command name (commands without arguments).
const early = new Map<string, Promise<unknown>>();

/** A named host command with one object of arguments, answered with its result or one error message. */
export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = early.get(cmd);
  if (answer && Object.keys(args).length === 0) {
    early.delete(cmd);
    return answer as Promise<T>;
  }
  return send(cmd, args) as Promise<T>;
}

/**
 * Sends argument-less reads now, all at once, so their answers come back in
 * one round trip; the next `invoke` of each takes its answer instead of
 * asking again. A read the page's first script already sent is not sent
 * again. `dropPrefetched` forgets the answers nobody took.
 */
export function prefetch(...cmds: string[]): void {
  for (const cmd of cmds) {
    const answer = takeEarlyAnswer(cmd) ?? send(cmd, {});
    answer.catch(() => {}); // whoever takes it sees the failure
    early.set(cmd, answer);
  }
}

export function dropPrefetched(): void {
  early.clear();
  dropEarlyAnswers();
}

export type UnlistenFn = () => void;

/** Listens to a host event; the host learns which events the page listens to. */
export async function listen<T>(event: string, handler: (e: HostEvent<T>) => void): Promise<UnlistenFn> {
  const remove = addListener(event, handler as (e: HostEvent<unknown>) => void);
  try {
    await send('plugin:event|listen', { event });
  } catch (err) {
    remove();
    throw err;
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    if (remove()) void send('plugin:event|unlisten', { event }).catch(() => {});
  };
}

// ---- window -------------------------------------------------------------------

export interface CloseRequestedEvent {
  preventDefault(): void;
  isPreventDefault(): boolean;
}

export interface DragDropPayload {
  type: 'enter' | 'over' | 'drop' | 'leave';
  paths: string[];
  position?: { x: number; y: number };
}

export const appWindow = {
  setTitle: (title: string) => send('plugin:window|set_title', { title }) as Promise<null>,
  minimize: () => send('plugin:window|minimize') as Promise<null>,
  toggleMaximize: () => send('plugin:window|toggle_maximize') as Promise<null>,
  internalToggleMaximize: () => send('plugin:window|internal_toggle_maximize') as Promise<null>,
  isMaximized: () => send('plugin:window|is_maximized') as Promise<boolean>,
  destroy: () => send('plugin:window|destroy') as Promise<null>,
  startDragging: () => send('plugin:window|start_dragging') as Promise<null>,

  /**
   * Takes over the window's close request. The window is destroyed after the
   * handler settles unless the handler called preventDefault().
   */
  onCloseRequested(handler: (e: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn> {
    return listen<null>('window://close-requested', async () => {
      let prevented = false;
      const event: CloseRequestedEvent = {
        preventDefault: () => (prevented = true),
        isPreventDefault: () => prevented
      };
      try {
        await handler(event);
      } finally {
        if (!prevented) await appWindow.destroy().catch(() => {});
      }
    });
  },

  onResized(handler: (size: { width: number; height: number }) => void): Promise<UnlistenFn> {
    return listen<{ width: number; height: number }>('window://resized', (e) => handler(e.payload));
  },

  /** Files dragged over the window: enter, over, drop (full paths) and leave. */
  onDragDropEvent(handler: (payload: DragDropPayload) => void): Promise<UnlistenFn> {
    return listen<DragDropPayload>('window://drag-drop', (e) => handler(e.payload));
  }
};

/** What the title bar does with the window. */
export type WindowControls = Pick<
  typeof appWindow,
  'minimize' | 'toggleMaximize' | 'internalToggleMaximize' | 'isMaximized' | 'startDragging' | 'destroy' | 'onResized'
>;

// ---- dialogs ------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export type MessageKind = 'info' | 'warning' | 'error';

export const dialog = {
  /** Paths picked, or null when cancelled; an array when `multiple` is set. */
  open: (options: OpenDialogOptions = {}) => send('plugin:dialog|open', { options }) as Promise<string | string[] | null>,
  save: (options: SaveDialogOptions = {}) => send('plugin:dialog|save', { options }) as Promise<string | null>,
  /** A message box; resolves when it is closed. */
  message: (message: string, options: { title?: string; kind?: MessageKind } = {}) =>
    send('plugin:dialog|message', { message, title: options.title ?? null, kind: options.kind ?? 'info', buttons: 'Ok' }) as Promise<boolean>,
  /** A Yes/No question; true for Yes. */
  ask: (message: string, options: { title?: string; kind?: MessageKind; okLabel?: string; cancelLabel?: string } = {}) =>
    send('plugin:dialog|message', {
      message,
      title: options.title ?? null,
      kind: options.kind ?? 'info',
      buttons: 'YesNo',
      okLabel: options.okLabel ?? null,
      cancelLabel: options.cancelLabel ?? null
    }) as Promise<boolean>
};

/** The page's alert: a native message box that nobody waits for. */
export function alertNonBlocking(message: string): void {
  void send('plugin:dialog|message', { message, title: null, kind: 'info', buttons: 'Ok' }).catch(() => {});
}

// ---- opener, process, updater -------------------------------------------------

export const opener = {
  openUrl: (url: string) => send('plugin:opener|open_url', { url }) as Promise<null>
};

export const process = {
  relaunch: () => send('plugin:process|restart') as Promise<null>
};

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export const updater = {
  /** The newer release, or null when there is none. */
  check: () => send('plugin:updater|check') as Promise<UpdateInfo | null>,
  downloadAndInstall: () => send('plugin:updater|download_and_install') as Promise<null>
};

// ---- the adapter ----------------------------------------------------------------

/** Everything the page reaches the host through; the composition root hands parts of it on. */
export interface Host {
  invoke: Invoke;
  listen: typeof listen;
  /** See `prefetch` and `dropPrefetched`. */
  prefetch(...cmds: string[]): void;
  dropPrefetched(): void;
  window: typeof appWindow;
  dialog: typeof dialog;
  alert(message: string): void;
  process: typeof process;
  updater: typeof updater;
}

export const host: Host = {
  invoke,
  listen,
  prefetch,
  dropPrefetched,
  window: appWindow,
  dialog,
  alert: alertNonBlocking,
  process,
  updater
};
