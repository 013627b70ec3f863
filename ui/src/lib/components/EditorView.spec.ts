import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import EditorView from './EditorView.svelte';
import { EditorController } from '$lib/editor/controller';
import { polyfillLayout } from '$lib/editor/testing';
import { localeSettled, setLocale } from '$lib/i18n/index.svelte';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('EditorView component', () => {
  it('builds from initialContent and exposes the operations', () => {
    polyfillLayout();
    const onchange = vi.fn();
    const r = render(EditorView, { initialContent: 'a\r\nb', language: 'javascript', onchange });
    const api = r.component as unknown as EditorController;
    expect(api.getContent()).toBe('a\nb');
    expect(r.container.querySelector('.editor-wrap > .cm-editor')).not.toBeNull();
    api.insertText('!', 0);
    expect(String(onchange.mock.lastCall?.[0])).toBe('!a\nb');
  });

  it('names its text area in the interface language and hides the line numbers from assistive technology', async () => {
    polyfillLayout();
    const r = render(EditorView, { initialContent: 'a\nb', showLineNumbers: true });
    // Nothing loaded into it: the editor is built for the first frame.
    await new Promise((shown) => requestAnimationFrame(shown));
    const content = r.container.querySelector('.cm-content')!;
    expect(content.getAttribute('role')).toBe('textbox');
    expect(content.getAttribute('aria-label')).toBe('Text editor');
    expect(r.container.querySelector('.cm-lineNumbers')!.closest('[aria-hidden="true"]')).not.toBeNull();
    setLocale('ja');
    await localeSettled();
    flushSync();
    expect(content.getAttribute('aria-label')).toBe('テキストエディター');
    const api = r.component as unknown as EditorController;
    api.loadTab({ content: 'other', language: 'text' });
    expect(content.getAttribute('aria-label')).toBe('テキストエディター');
    setLocale('en');
  });

  it('does not reconfigure at mount; several appearance changes together reconfigure once', async () => {
    polyfillLayout();
    const reconfigure = vi.spyOn(EditorController.prototype, 'reconfigure');
    const oncursorchange = vi.fn();
    const r = render(EditorView, { initialContent: 'text', fontSize: 14, tabSize: 4, oncursorchange });
    flushSync();
    expect(reconfigure).not.toHaveBeenCalled();
    const calls = oncursorchange.mock.calls.length;
    await r.rerender({ initialContent: 'ignored', fontSize: 20, tabSize: 0, showLineEndings: true, oncursorchange });
    expect(reconfigure).toHaveBeenCalledTimes(1);
    const api = r.component as unknown as EditorController;
    expect(api.getContent()).toBe('text');
    expect(oncursorchange.mock.calls.length).toBe(calls);
  });

  it('a language change alone does not reconfigure', async () => {
    polyfillLayout();
    const reconfigure = vi.spyOn(EditorController.prototype, 'reconfigure');
    const r = render(EditorView, { language: 'text' });
    await r.rerender({ language: 'python' });
    expect(reconfigure).not.toHaveBeenCalled();
  });

  it('after unmount every operation returns its default', () => {
    polyfillLayout();
    const r = render(EditorView, { initialContent: 'x' });
    const api = r.component as unknown as EditorController;
    r.unmount();
    expect(api.getContent()).toBe('');
    expect(api.searchMatches('x', false)).toEqual({ matches: [] });
  });
});
