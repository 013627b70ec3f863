import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { polyfillLayout } from '$lib/editor/testing';
import { setLocale } from '$lib/i18n/index.svelte';
import type { AppState } from '$lib/frame/app-state.svelte';
import { fakeHost, type FakeHost } from '$lib/host/testing';
import { composeTestApp } from '$lib/frame/compose-testing';

const { default: AppPage } = await import('$lib/frame/AppPage.svelte');

let host: FakeHost;
let appState: AppState;

beforeEach(() => {
  polyfillLayout();
  setLocale('en');
  host = fakeHost({
    load_session: () => ({
      version: 1,
      activeTabId: 'b',
      tabs: [
        { id: 'a', filePath: '/d/a.rs', displayName: '', isDirty: false, hasDraft: false },
        { id: 'b', filePath: null, displayName: 'Untitled-1', isDirty: true, hasDraft: true }
      ]
    }),
    read_file: () => 'fn main() {}',
    read_draft: () => 'draft text',
    list_draft_ids: () => ['a', 'b']
  });
});

afterEach(() => {
  cleanup();
  host.restore();
});

async function mountPage() {
  // The page's own document flows, without the settings.
  const app = composeTestApp({ loadSettings: async () => {} });
  appState = app.state;
  const r = render(AppPage, { props: { app } });
  await waitFor(() => expect(r.container.querySelector('[data-app-ready="true"]')).not.toBeNull());
  return r;
}

describe('documents on the page', () => {
  it('shows the restored tabs, the active text, and follows the tab bar', async () => {
    const r = await mountPage();
    const labels = () => [...r.container.querySelectorAll('.tab-label')].map((e) => e.textContent);
    expect(labels()).toEqual(['a.rs', 'Untitled-1']);
    expect(r.container.querySelector('.cm-content')!.textContent).toBe('draft text');
    await fireEvent.mouseDown(r.container.querySelector('[data-tab-id="a"]')!, { button: 0 });
    expect(appState.activeTabId).toBe('a');
    expect(r.container.querySelector('.cm-content')!.textContent).toBe('fn main() {}');
    expect(r.container.querySelector('.statusbar')!.textContent).toContain('Rust');
    await fireEvent.click(r.container.querySelector('.tab-new')!);
    expect(labels()).toEqual(['a.rs', 'Untitled-1', 'Untitled-2']);
  });

  it('asks before closing a dirty tab; Escape cancels', async () => {
    const r = await mountPage();
    await fireEvent.click(r.container.querySelector('[data-tab-id="b"] .tab-close')!);
    expect(r.container.querySelector('.close-dialog-msg')?.textContent).toBe('“Untitled-1” has unsaved changes.');
    await fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(r.container.querySelector('.close-dialog')).toBeNull());
    expect(appState.tabs).toHaveLength(2);
    await fireEvent.click(r.container.querySelector('[data-tab-id="b"] .tab-close')!);
    await fireEvent.click(r.container.querySelector('.cd-discard')!);
    await waitFor(() => expect(appState.tabs.map((t) => t.id)).toEqual(['a']));
    expect(host.names()).toContain('delete_draft');
  });

  it('opens the recent list under its button; a click beside it only closes it', async () => {
    const r = await mountPage();
    const toggle = r.container.querySelector('.recent-toggle')!;
    await fireEvent.click(toggle);
    expect(r.container.querySelector('.recent-empty')?.textContent).toBe('No recent files');
    await fireEvent.click(r.container.querySelector('.overlay')!);
    expect(r.container.querySelector('.recent-dropdown')).toBeNull();
    appState.recentFiles = ['/d/a.rs'];
    await fireEvent.click(toggle);
    await fireEvent.click(r.container.querySelector('.recent-item')!);
    expect(appState.recentOpen).toBe(false);
    expect(appState.activeTabId).toBe('a');
  });
});
