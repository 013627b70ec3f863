// The page composed for specs. Apart from $lib/host/testing, which specs load while
// they stand in for the interface texts that the composed page imports.
import { host as hostAdapter } from '$lib/host';
import { composeApp, type App } from './compose';
import type { FrameSteps } from './lifecycle';

/** Frame steps that do nothing, for specs of the frame on its own. */
export function idleSteps(): FrameSteps {
  return {
    loadSettings: async () => {},
    restoreSession: async () => {},
    flushOpenDocuments: async () => [],
    confirmUnstoredClose: async () => true,
    openPath: async () => {},
    executeBridgeRequest: () => {}
  };
}

/**
 * The page composed as the program composes it, over whatever transport is
 * set (a `fakeHost` in specs); `steps` replaces the named frame steps.
 */
export function composeTestApp(steps: Partial<FrameSteps> = {}): App {
  const app = composeApp(hostAdapter);
  return { ...app, steps: { ...app.steps, ...steps } };
}
