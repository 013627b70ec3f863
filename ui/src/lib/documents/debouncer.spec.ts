import { afterEach, describe, expect, it, vi } from 'vitest';
import { Debouncer } from './debouncer';

describe('Debouncer', () => {
  afterEach(() => vi.useRealTimers());

  it('runs the last action once, a delay after the last schedule; cancel after firing does nothing', () => {
    vi.useFakeTimers();
    const d = new Debouncer(800);
    const runs: string[] = [];
    d.schedule('a', () => runs.push('a1'));
    vi.advanceTimersByTime(500);
    d.schedule('a', () => runs.push('a2'));
    d.schedule('b', () => runs.push('b'));
    vi.advanceTimersByTime(799);
    expect(runs).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(runs).toEqual(['a2', 'b']);
    d.cancel('a');
    d.schedule('c', () => runs.push('c'));
    d.cancel('c');
    vi.advanceTimersByTime(1000);
    expect(runs).toEqual(['a2', 'b']);
  });
  it('with a maximum wait, steady scheduling still runs at most that long after the first unrun schedule', () => {
    vi.useFakeTimers();
    const d = new Debouncer(800, 1000);
    const runs: number[] = [];
    const t0 = Date.now();
    // A change every 300 ms for 3 s: the quiet time never comes.
    for (let t = 0; t < 3000; t += 300) {
      d.schedule('a', () => runs.push(Date.now()));
      vi.advanceTimersByTime(300);
    }
    expect(runs.map((t) => t - t0)).toEqual([1000, 2200]);
    vi.advanceTimersByTime(800);
    expect(runs).toHaveLength(3);
  });
});
