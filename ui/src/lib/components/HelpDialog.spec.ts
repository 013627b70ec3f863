import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import HelpDialog from './HelpDialog.svelte';
import { setLocale } from '$lib/i18n/index.svelte';

afterEach(() => {
  cleanup();
  setLocale('en');
});

describe('HelpDialog', () => {
  it('lists the shortcuts with their key caps', () => {
    setLocale('en');
    const r = render(HelpDialog, {});
    const rows = [...r.container.querySelectorAll('.shortcut-row')].map((row) => [
      [...row.querySelectorAll('kbd')].map((k) => k.textContent).join('+'),
      row.querySelector('.shortcut-desc')!.textContent
    ]);
    expect(rows).toEqual([
      ['Ctrl+N', 'New file'],
      ['Ctrl+O', 'Open file'],
      ['Ctrl+S', 'Save'],
      ['Ctrl+Shift+S', 'Save As'],
      ['Ctrl++', 'Increase font size'],
      ['Ctrl+\u2212', 'Decrease font size'],
      ['Esc', 'Close panel / cancel']
    ]);
    expect(r.container.querySelectorAll('.divider')).toHaveLength(3);
    expect(r.container.querySelector('.badge')!.textContent).toBe('Drag & Drop');
    expect(r.getByRole('dialog').getAttribute('aria-label')).toBe('Help');
  });

  it('German texts, same key caps', () => {
    setLocale('de');
    const r = render(HelpDialog, {});
    flushSync();
    expect(r.container.querySelector('.shortcut-desc')!.textContent).not.toBe('New file');
    expect(r.container.querySelector('.feature-text')!.textContent).not.toContain('Drag & drop a file');
    expect([...r.container.querySelectorAll('kbd')].map((k) => k.textContent)).toContain('Shift');
  });

  it('closes on the close button, the backdrop and Escape inside; not on a click in the box', async () => {
    const onclose = vi.fn();
    const r = render(HelpDialog, { onclose });
    await fireEvent.click(r.container.querySelector('.body')!);
    expect(onclose).not.toHaveBeenCalled();
    await fireEvent.click(r.container.querySelector('.backdrop')!);
    expect(onclose).toHaveBeenCalledTimes(1);
    await fireEvent.click(r.getByRole('button', { name: 'Close' }));
    expect(onclose).toHaveBeenCalledTimes(2);
    const windowKeys = vi.fn();
    window.addEventListener('keydown', windowKeys);
    await fireEvent.keyDown(r.getByRole('button', { name: 'Close' }), { key: 'Escape' });
    await fireEvent.keyDown(r.getByRole('dialog'), { key: 'n', ctrlKey: true });
    window.removeEventListener('keydown', windowKeys);
    expect(onclose).toHaveBeenCalledTimes(3);
    expect(windowKeys).not.toHaveBeenCalled();
  });

  it('takes the focus from the editor, keeps typing out of it, and gives the focus back', async () => {
    const editor = document.createElement('textarea');
    document.body.appendChild(editor);
    editor.focus();
    let returned = 0;
    const r = render(HelpDialog, { onclose: () => {}, returnFocus: () => returned++ });
    try {
      expect(document.activeElement).toBe(r.getByRole('dialog'));
      expect(await fireEvent.keyDown(editor, { key: 'a' })).toBe(false);
      expect(r.getByRole('dialog').contains(document.activeElement)).toBe(true);
      await fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
      expect(document.activeElement).toBe(r.getByRole('button', { name: 'Close' }));
      await fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
      expect(document.activeElement).toBe(r.getByRole('button', { name: 'Close' }));
    } finally {
      r.unmount();
      editor.remove();
    }
    expect(returned).toBe(1);
  });
});
