import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { polyfillLayout } from '$lib/editor/testing';
import { setLocale } from '$lib/i18n/index.svelte';
import type { AppState } from '$lib/frame/app-state.svelte';
import { fakeHost, type FakeHost } from '$lib/host/testing';
import { composeTestApp } from '$lib/frame/compose-testing';
import { MIN_JOURNALED_DRAFT } from '$lib/sizes';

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

let app: ReturnType<typeof composeTestApp>;

async function mountPage() {
  // The page's own document flows, without the settings.
  app = composeTestApp({ loadSettings: async () => {} });
  appState = app.state;
  const r = render(AppPage, { props: { app } });
  await waitFor(() => expect(r.container.querySelector('[data-app-ready="true"]')).not.toBeNull());
  return r;
}

/** A text long enough that its draft keeps a journal. */
const longText = Array.from({ length: MIN_JOURNALED_DRAFT / 16 }, (_, i) => `line ${i} of many`).join('\n');

/** The arguments of the calls of `cmd`, once there are `count` (a draft is written a pause after the last key). */
async function callsOf(cmd: string, count = 1) {
  const calls = () => host.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  await waitFor(() => expect(calls().length).toBeGreaterThanOrEqual(count), { timeout: 10000 });
  return calls();
}

describe('documents on the page', () => {
  it('shows the restored tabs, the active text, and follows the tab bar', async () => {
    const r = await mountPage();
    const labels = () => [...r.container.querySelectorAll('.tab-label')].map((e) => e.textContent);
    expect(labels()).toEqual(['a.rs', 'Untitled-1']);
    expect(r.container.querySelector('.cm-content')!.textContent).toBe('draft text');
    await fireEvent.mouseDown(r.container.querySelector('[data-tab-id="a"]')!, { button: 0 });
    expect(appState.activeTabId).toBe('a');
    // A tab not shown at start reads its file after the first frame, or now that it is shown.
    await waitFor(() => expect(r.container.querySelector('.cm-content')!.textContent).toBe('fn main() {}'));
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

  it("goes on with a restored draft's journal: the first key after the start is appended where the host said", async () => {
    host.answers.read_draft = (args) => (args.journal === true ? { text: longText, journal: { at: 96, replay: 0, lastEnd: 0 } } : longText);
    host.answers.append_draft = () => 140;
    await mountPage();
    app.frame.editorView!.insertText('typed ', 5);
    expect(await callsOf('append_draft')).toEqual([
      { id: 'b', at: 96, before: longText.length, after: longText.length + 6, changes: [[5, 5, 'typed ']] }
    ]);
    // Taken: the next key goes on where the host left the journal.
    app.frame.editorView!.insertText('!', 0);
    expect((await callsOf('append_draft', 2))[1]).toMatchObject({ at: 140, changes: [[0, 0, '!']] });
    expect(host.names()).not.toContain('write_draft');
  });

  it('has the host make the first draft of a file it opened from that file, in the text the editor holds', async () => {
    const file = '\uFEFF' + longText.replace(/\n/g, '\r\n');
    host.answers.read_file = (args) => (args.stamp === true ? { text: file, stamp: '0123456789abcdef' } : file);
    host.answers.write_draft_from_file = () => 32;
    host.answers.append_draft = () => 60;
    await mountPage();
    await app.documents.openPath('/d/big.log');
    app.frame.editorView!.insertText('x', 0);
    expect(await callsOf('write_draft_from_file')).toEqual([
      { id: appState.activeTabId, path: '/d/big.log', stamp: '0123456789abcdef', length: longText.length }
    ]);
    expect(await callsOf('append_draft')).toEqual([
      { id: appState.activeTabId, at: 32, before: longText.length, after: longText.length + 1, changes: [[0, 0, 'x']] }
    ]);
    app.frame.editorView!.insertText('y', 1);
    expect((await callsOf('append_draft', 2))[1]).toMatchObject({ at: 60, changes: [[1, 1, 'y']] });

    // Saved: the file holds the text shown, and the draft after the next key is made from it again.
    host.answers.write_file = (args) => (args.stamp === true ? 'fedcba9876543210' : null);
    expect(await app.documents.saveActive()).toBe(true);
    const saved = app.frame.editorView!.getContent().length;
    app.frame.editorView!.insertText('z', 2);
    expect((await callsOf('write_draft_from_file', 2))[1]).toEqual({
      id: appState.activeTabId,
      path: '/d/big.log',
      stamp: 'fedcba9876543210',
      length: saved
    });
    expect((await callsOf('append_draft', 3))[2]).toMatchObject({ at: 32, before: saved, changes: [[2, 2, 'z']] });
    expect(host.names()).not.toContain('write_draft');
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
