// The frame's steps that feature modules fill in: the mount sequence, the
// close sequence, dropped files and bridge requests. Each feature module
// installs its steps when it is imported (installAppHooks); the frame asks for
// a step with appStep, which throws when nothing installed it, so a wiring
// fault shows instead of a step being skipped. Components and toolbar call the
// flows by import.
import type { Text } from '@codemirror/state';
import type { CloseAnswer } from '$lib/tabs/model';

export type { CloseAnswer };

/** The text the editor reports after a change; its `toString()` flattens it. */
export type EditorText = string | Text;

export interface AppHooks {
  // settings: mount step 1
  loadSettings(): Promise<void>;
  // session: mount step 2 and the close sequence
  restoreSession(): Promise<void>;
  /** Resolves to the ids of dirty tabs whose text could not be stored as a draft. */
  flushOpenDocuments(): Promise<unknown>;
  /** Asks about each of those tabs as closing a tab does; false keeps the window open. */
  confirmUnstoredClose(ids: string[]): Promise<boolean>;
  // documents: dropped files
  openPath(path: string): Promise<void>;
  // MCP bridge: every `mcp://bridge-request`, not awaited
  executeBridgeRequest(id: number, op: string, args: Record<string, unknown>): Promise<void> | void;
}

export const appHooks: Partial<AppHooks> = {};

export function installAppHooks(hooks: Partial<AppHooks>): void {
  Object.assign(appHooks, hooks);
}

/** The installed step; throws when no module installed it. */
export function appStep<K extends keyof AppHooks>(name: K): AppHooks[K] {
  const step = appHooks[name];
  if (!step) throw new Error(`frame step "${name}" is not installed: import the module that installs it`);
  return step as AppHooks[K];
}

const STEPS: (keyof AppHooks)[] = [
  'loadSettings',
  'restoreSession',
  'flushOpenDocuments',
  'confirmUnstoredClose',
  'openPath',
  'executeBridgeRequest'
];

/** Throws unless every step is installed; the mount checks this first. */
export function requireAppHooks(): void {
  for (const name of STEPS) appStep(name);
}

/** For tests: forget every installed hook. */
export function resetAppHooks(): void {
  for (const key of Object.keys(appHooks)) delete (appHooks as Record<string, unknown>)[key];
}
