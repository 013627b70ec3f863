import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { polyfillLayout } from '$lib/editor/testing';
import { fakeHost, type FakeHost } from '$lib/host/testing';
import { composeTestApp } from './compose-testing';

// Which of the page's rarely used parts have been fetched so far.
const fetched = vi.hoisted(() => new Set<string>());
vi.mock('$lib/components/HelpDialog.svelte', async (original) => (fetched.add('help'), original()));
vi.mock('$lib/components/SettingsPanel.svelte', async (original) => (fetched.add('settings'), original()));
vi.mock('$lib/components/McpServerSection.svelte', async (original) => (fetched.add('mcp'), original()));
vi.mock('$lib/components/ThemeEditor.svelte', async (original) => (fetched.add('themeEditor'), original()));

const { default: AppPage } = await import('./AppPage.svelte');

let host: FakeHost;

beforeEach(() => {
  polyfillLayout();
  host = fakeHost();
});

afterEach(() => {
  cleanup();
  host.restore();
});

describe('panels fetched when first opened', () => {
  // A first opening compiles the panel here, which can take seconds on a busy machine.
  it('starts without them, and each arrives with its first opening', { timeout: 30000 }, async () => {
    const r = render(AppPage, { props: { app: composeTestApp() } });
    await waitFor(() => expect(r.container.querySelector('[data-app-ready="true"]')).not.toBeNull());
    expect([...fetched]).toEqual([]);

    await fireEvent.keyDown(window, { key: 'F1' });
    expect(await r.findByRole('dialog', {}, { timeout: 10000 })).toBeTruthy();
    expect([...fetched]).toEqual(['help']);
    await fireEvent.keyDown(window, { key: 'Escape' });

    await fireEvent.click(r.getByRole('button', { name: 'Settings' }));
    await waitFor(() => expect(r.container.querySelector('.settings-panel .mcp-section')).not.toBeNull(), { timeout: 10000 });
    expect([...fetched].sort()).toEqual(['help', 'mcp', 'settings']);

    await fireEvent.click(r.container.querySelector('.customize-theme')!);
    await waitFor(() => expect(r.container.querySelector('.theme-editor')).not.toBeNull(), { timeout: 10000 });
    expect([...fetched].sort()).toEqual(['help', 'mcp', 'settings', 'themeEditor']);
  });
});
