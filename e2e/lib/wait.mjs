// Waiting for a condition from outside the page: the one polling loop of the
// end-to-end tests (conditions inside the page use Session.waitFor).
import { setTimeout as pause } from 'node:timers/promises';

export { pause };

/** Polls `test` until it answers a truthy value, at most `bound` milliseconds; that value, or false. */
export async function until(test, bound = 10000) {
  for (const end = Date.now() + bound; ; await pause(50)) {
    const value = await test();
    if (value) return value;
    if (Date.now() >= end) return false;
  }
}

/** The same, failing with `what` when the condition never held. */
export async function waitUntil(test, what, bound = 10000) {
  const value = await until(test, bound);
  if (!value) throw new Error(`timed out waiting for ${what}`);
  return value;
}
