// Delayed writes: one pending action per key.

/**
 * At most one pending action per key, run a fixed delay after its last
 * schedule, but never later than `maxWaitMs` after the first schedule that has
 * not run yet: steady changes still reach the disk.
 */
export class Debouncer {
  private timers = new Map<string, { timer: ReturnType<typeof setTimeout>; due: number }>();

  constructor(
    private readonly delayMs: number,
    private readonly maxWaitMs = Infinity
  ) {}

  schedule(key: string, action: () => void): void {
    const now = Date.now();
    const pending = this.timers.get(key);
    const due = pending ? pending.due : now + this.maxWaitMs;
    if (pending) clearTimeout(pending.timer);
    const wait = Math.max(0, Math.min(this.delayMs, due - now));
    this.timers.set(key, {
      due,
      timer: setTimeout(() => {
        this.timers.delete(key);
        action();
      }, wait)
    });
  }

  cancel(key: string): void {
    const pending = this.timers.get(key);
    if (pending === undefined) return;
    clearTimeout(pending.timer);
    this.timers.delete(key);
  }

  pending(key: string): boolean {
    return this.timers.has(key);
  }
}
