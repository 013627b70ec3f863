import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import TitleBar from './TitleBar.svelte';
import { setLocale } from '$lib/i18n/index.svelte';
import { host as hostAdapter } from '$lib/host';
import { fakeHost, type FakeHost } from '$lib/host/testing';

let host: FakeHost;
let maximized = false;
beforeEach(() => {
  setLocale('en');
  maximized = false;
  host = fakeHost({ 'plugin:window|is_maximized': () => maximized });
});
afterEach(() => {
  cleanup();
  host.restore();
});

describe('TitleBar', () => {
  it('shows the caption with the dirty mark', () => {
    const r = render(TitleBar, { controls: hostAdapter.window, title: 'a.txt — vostrel', isDirty: true });
    expect(r.container.querySelector('.titlebar-title')!.textContent).toBe('* a.txt — vostrel');
  });

  it('turns maximize into restore when a resize reports the new state', async () => {
    const r = render(TitleBar, { controls: hostAdapter.window, title: 'x' });
    const button = () => r.container.querySelector('.ctrl-btn.maximize')!;
    const named = (name: string) => r.getByRole('button', { name }) === button();
    await waitFor(() => expect(host.names()).toContain('listen window://resized'));
    expect(named('Maximize')).toBe(true);
    await fireEvent.click(button());
    expect(host.names()).toContain('plugin:window|toggle_maximize');
    expect(named('Maximize')).toBe(true);
    maximized = true;
    host.emit('window://resized', { width: 10, height: 10 });
    await waitFor(() => expect(named('Restore')).toBe(true));
    expect(button().getAttribute('title')).toBe('Restore');
    expect(button().querySelector('.icon-restore')).not.toBeNull();
    maximized = false;
    host.emit('window://resized', { width: 10, height: 10 });
    await waitFor(() => expect(named('Maximize')).toBe(true));
  });

  it('close calls onclose when given, else destroys the window', async () => {
    const onclose = vi.fn();
    const r = render(TitleBar, { controls: hostAdapter.window, title: 'x', onclose });
    await fireEvent.click(r.getByRole('button', { name: 'Close' }));
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(host.names()).not.toContain('plugin:window|destroy');
    cleanup();
    const r2 = render(TitleBar, { controls: hostAdapter.window, title: 'x' });
    await fireEvent.click(r2.getByRole('button', { name: 'Close' }));
    expect(host.names()).toContain('plugin:window|destroy');
  });

  it('minimize', async () => {
    const r = render(TitleBar, { controls: hostAdapter.window, title: 'x' });
    await fireEvent.click(r.getByRole('button', { name: 'Minimize' }));
    expect(host.names()).toContain('plugin:window|minimize');
  });

  it.each([
    { where: '.titlebar-title', button: 0, detail: 1, want: 'plugin:window|start_dragging' },
    { where: '.titlebar-icon img', button: 0, detail: 1, want: 'plugin:window|start_dragging' },
    { where: '.titlebar-title', button: 0, detail: 2, want: 'plugin:window|internal_toggle_maximize' },
    { where: '.titlebar-title', button: 2, detail: 1, want: null },
    { where: '.ctrl-btn.close', button: 0, detail: 1, want: null },
    { where: '.titlebar', button: 0, detail: 1, want: null }
  ])('a press on $where (button $button, detail $detail) leaves the keyboard focus where it is', async ({ where, button, detail, want }) => {
    const r = render(TitleBar, { controls: hostAdapter.window, title: 'x' });
    // false: the default, which moves the focus, was prevented
    expect(await fireEvent.mouseDown(r.container.querySelector(where)!, { button, detail })).toBe(false);
    const window = host.names().filter((n) => /start_dragging|toggle_maximize/.test(n));
    expect(window).toEqual(want ? [want] : []);
  });

  it('follows the interface language, each button named by its tooltip', async () => {
    const r = render(TitleBar, { controls: hostAdapter.window, title: 'x' });
    setLocale('de');
    await waitFor(() => expect(r.container.querySelector('.ctrl-btn.close')!.getAttribute('title')).not.toBe('Close'));
    for (const button of r.getAllByRole('button')) {
      expect(r.getByRole('button', { name: button.title })).toBe(button);
    }
    setLocale('en');
  });
});
