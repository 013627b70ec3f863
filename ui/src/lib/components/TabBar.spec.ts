import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, within } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import TabBar from './TabBar.svelte';
import CloseTabDialog from './CloseTabDialog.svelte';
import RecentFilesMenu from './RecentFilesMenu.svelte';
import { localeSettled, setLocale } from '$lib/i18n/index.svelte';
import type { DocumentTab } from '$lib/tabs/model';

afterEach(() => {
  cleanup();
  setLocale('en');
});

const tab = (id: string, rest: Partial<DocumentTab> = {}): DocumentTab => ({
  id,
  filePath: null,
  displayName: `Untitled-${id}`,
  content: '',
  source: { kind: 'ready', dirty: false },
  isDirty: false,
  cursor: { line: 1, col: 1 },
  scrollTop: 0,
  ...rest
});

function bar(tabs: DocumentTab[], activeId = tabs[0].id) {
  const calls: string[] = [];
  const r = render(TabBar, {
    tabs,
    activeId,
    onselect: (id: string) => calls.push(`select ${id}`),
    onclose: (id: string) => calls.push(`close ${id}`),
    onnew: () => calls.push('new'),
    onreorder: (a: string, b: string) => calls.push(`reorder ${a} ${b}`)
  });
  const el = (id: string) => r.container.querySelector(`[data-tab-id="${id}"]`) as HTMLElement;
  return { r, calls, el };
}

describe('TabBar', () => {
  it('shows label, tooltip, dirty dot and marks for each tab', () => {
    const { r, el } = bar(
      [tab('1', { filePath: 'C:\\docs\\letter.md', isDirty: true }), tab('2', { filePath: '/x/gone.txt', source: { kind: 'missing' } }), tab('3')],
      '2'
    );
    expect([...r.container.querySelectorAll('.tab-label')].map((e) => e.textContent)).toEqual(['letter.md', 'gone.txt', 'Untitled-3']);
    expect(el('1').title).toBe('C:\\docs\\letter.md');
    expect(el('3').title).toBe('Untitled-3');
    expect(el('1').querySelector('.dot')?.getAttribute('aria-hidden')).toBe('true');
    expect(el('2').querySelector('.dot')).toBeNull();
    expect(el('2').className).toMatch(/\bactive\b.*\bmissing\b|\bmissing\b.*\bactive\b/);
    expect(el('2').querySelector('[role=tab]')!.getAttribute('aria-selected')).toBe('true');
    expect(el('1').querySelector('[role=tab]')!.getAttribute('aria-selected')).toBe('false');
    const close = el('1').querySelector('.tab-close') as HTMLElement;
    expect(close.title).toBe('Close tab');
    const add = r.container.querySelector('.tab-new') as HTMLElement;
    expect([add.title, add.getAttribute('aria-label')]).toEqual(['New tab (Ctrl+N)', 'New tab']);
  });

  it("marks each tab by its text's source: struck through while it holds nothing of an unreadable file, busy while its text is read", () => {
    const sources: Array<[DocumentTab['source'], boolean, boolean]> = [
      [{ kind: 'ready', dirty: true }, false, false],
      [{ kind: 'missing' }, true, false],
      [{ kind: 'unreadable', reason: 'not UTF-8' }, true, false],
      [{ kind: 'typedApart', reason: 'not UTF-8' }, true, false],
      [{ kind: 'typedApart', reason: null }, false, false],
      [{ kind: 'loading', draft: '6', size: 30, then: { kind: 'ready', dirty: true } }, false, true],
      [{ kind: 'unread' }, false, true]
    ];
    const { el } = bar(sources.map(([source], i) => tab(String(i + 1), { filePath: `/d/${i + 1}.txt`, source })));
    sources.forEach(([, struck, busy], i) => {
      const t = el(String(i + 1));
      expect([
        t.classList.contains('missing'),
        t.classList.contains('loading'),
        t.querySelector('[role=tab]')!.getAttribute('aria-busy') === 'true'
      ]).toEqual([struck, busy, busy]);
    });
  });

  it('names the list and each tab by its label alone, in the interface language', async () => {
    const { r } = bar([tab('1', { filePath: '/x/letter.md', isDirty: true }), tab('2')]);
    expect(r.getByRole('tablist', { name: 'Open documents' })).toBeTruthy();
    expect(r.getAllByRole('tab').map((t) => (t as HTMLElement).getAttribute('aria-label'))).toEqual(['letter.md', 'Untitled-2']);
    expect(r.getByRole('tab', { name: 'letter.md' })).toBeTruthy();
    setLocale('de');
    await localeSettled();
    flushSync();
    expect(r.getByRole('tablist', { name: 'Geöffnete Dokumente' })).toBeTruthy();
  });

  it('gives a screen reader each tab with its state and a close button named after it, in the interface language', async () => {
    const { r } = bar([tab('1', { filePath: '/x/letter.md', isDirty: true }), tab('2', { filePath: '/x/b.txt' }), tab('3')], '2');
    // name, description and selection as assistive technology computes them
    expect(r.getByRole('tab', { name: 'letter.md', description: 'Unsaved /x/letter.md', selected: false })).toBeTruthy();
    expect(r.getByRole('tab', { name: 'b.txt', description: '/x/b.txt', selected: true })).toBeTruthy();
    // an untitled tab is read once: its tooltip, which is its label, does not describe it again
    expect(r.getByRole('tab', { name: 'Untitled-3', description: '', selected: false })).toBeTruthy();
    // The close buttons are no part of a tab, whose content assistive technology flattens.
    for (const t of r.getAllByRole('tab')) expect(t.querySelector('button')).toBeNull();
    for (const name of ['Close tab letter.md', 'Close tab b.txt', 'Close tab Untitled-3', 'New tab']) {
      expect(r.getByRole('button', { name })).toBeTruthy();
    }
    setLocale('ja');
    await localeSettled();
    flushSync();
    expect(r.getByRole('tab', { name: 'letter.md', description: '未保存 /x/letter.md' })).toBeTruthy();
    expect(r.getByRole('button', { name: 'タブを閉じる b.txt' })).toBeTruthy();
  });

  it('keeps ids apart between two bars', () => {
    bar([tab('1', { isDirty: true })]);
    const second = bar([tab('1', { isDirty: true })]);
    const ids = [...document.querySelectorAll('[id]')].map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    // each close button names the tab of its own bar
    const own = within(second.r.container);
    expect(own.getByRole('button', { name: 'Close tab Untitled-1' })).toBeTruthy();
    expect(own.getByRole('tab', { name: 'Untitled-1', description: 'Unsaved' })).toBeTruthy();
  });

  it('a press on the empty part, the new-tab or a close button keeps the focus; a tab press still selects', async () => {
    const { r, el, calls } = bar([tab('1'), tab('2')]);
    expect(await fireEvent.mouseDown(r.container.querySelector('.tabs-scroll')!)).toBe(false);
    expect(await fireEvent.mouseDown(r.container.querySelector('.tabbar')!)).toBe(false);
    expect(await fireEvent.mouseDown(r.container.querySelector('.tab-new')!)).toBe(false);
    expect(await fireEvent.mouseDown(el('1').querySelector('.tab-close')!, { button: 0 })).toBe(false);
    expect(await fireEvent.mouseDown(el('2'), { button: 0 })).toBe(true);
    expect(calls).toEqual(['select 2']);
  });

  it('selects on primary press and keys, closes on middle click and the close button without selecting', async () => {
    const { r, calls, el } = bar([tab('1'), tab('2')]);
    await fireEvent.mouseDown(el('2'), { button: 0 });
    await fireEvent.mouseDown(el('2'), { button: 2 });
    await fireEvent.keyDown(el('1').querySelector('[role=tab]')!, { key: 'Enter' });
    await fireEvent.keyDown(el('1').querySelector('[role=tab]')!, { key: ' ' });
    await fireEvent.keyDown(el('1').querySelector('[role=tab]')!, { key: 'a' });
    await fireEvent(el('2'), new MouseEvent('auxclick', { button: 1, bubbles: true }));
    const close = el('1').querySelector('.tab-close')!;
    await fireEvent.mouseDown(close, { button: 0 });
    await fireEvent.click(close);
    const add = r.container.querySelector('.tab-new')!;
    await fireEvent(add, new MouseEvent('auxclick', { button: 1, bubbles: true }));
    await fireEvent.click(add);
    expect(calls).toEqual(['select 2', 'select 1', 'select 1', 'close 2', 'close 1', 'new']);
  });

  it('reorders only tabs dragged from the bar onto another tab', async () => {
    const { calls, el } = bar([tab('1'), tab('2'), tab('3')]);
    // Files from outside: no drag started on a tab, never accepted.
    await fireEvent.dragOver(el('2'));
    await fireEvent.drop(el('2'));
    await fireEvent.dragStart(el('1'));
    await fireEvent.dragOver(el('1'));
    expect(el('1').classList.contains('dragover')).toBe(false);
    await fireEvent.dragOver(el('3'));
    expect(el('3').classList.contains('dragover')).toBe(true);
    await fireEvent.drop(el('1'));
    await fireEvent.dragStart(el('1'));
    await fireEvent.dragOver(el('3'));
    await fireEvent.drop(el('3'));
    expect(el('3').classList.contains('dragover')).toBe(false);
    expect(calls).toEqual(['reorder 1 3']);
  });
});

describe('CloseTabDialog', () => {
  it('takes the focus back when it goes behind the question while it shows, not after', async () => {
    const editor = document.createElement('textarea');
    document.body.appendChild(editor);
    try {
      const r = render(CloseTabDialog, { name: 'a', onanswer: () => {} });
      const cancel = r.container.querySelector('.cd-cancel') as HTMLElement;
      expect(document.activeElement).toBe(cancel);
      // as the web view's default for a key it does not name would
      editor.focus();
      expect(document.activeElement).toBe(cancel);
      r.unmount();
      editor.focus();
      expect(document.activeElement).toBe(editor);
    } finally {
      editor.remove();
    }
  });

  it('asks about the named tab and answers with each button, the backdrop cancelling', async () => {
    const answers: string[] = [];
    const r = render(CloseTabDialog, { name: 'notes.txt', onanswer: (a: string) => answers.push(a) });
    expect(r.container.querySelector('.close-dialog-msg')!.textContent).toBe('“notes.txt” has unsaved changes.');
    const buttons = [...r.container.querySelectorAll('.cd-btn')] as HTMLElement[];
    expect(buttons.map((b) => b.textContent)).toEqual(['Save', "Don't save", 'Cancel']);
    for (const b of buttons) await fireEvent.click(b);
    await fireEvent.click(r.container.querySelector('.close-dialog')!);
    await fireEvent.click(r.container.querySelector('.modal-backdrop')!);
    expect(answers).toEqual(['save', 'discard', 'cancel', 'cancel']);
  });

  it('takes the keys: Cancel first, Tab cycles, Enter and Space answer, nothing reaches the editor or the shortcuts', async () => {
    const editor = document.createElement('textarea');
    document.body.appendChild(editor);
    editor.focus();
    const answers: string[] = [];
    const windowKeys: string[] = [];
    const onWindowKey = (e: KeyboardEvent) => windowKeys.push(e.key);
    window.addEventListener('keydown', onWindowKey);
    let returned = 0;
    const r = render(CloseTabDialog, { name: 'a', onanswer: (a: string) => answers.push(a), returnFocus: () => returned++ });
    const focused = () => (document.activeElement as HTMLElement).className.split(' ').find((c) => c.startsWith('cd-') && c !== 'cd-btn');
    try {
      expect(focused()).toBe('cd-cancel');
      const steps: Array<[Record<string, unknown>, string]> = [
        [{ key: 'Tab' }, 'cd-save'],
        [{ key: 'Tab' }, 'cd-discard'],
        [{ key: 'Tab', shiftKey: true }, 'cd-save'],
        [{ key: 'Tab', shiftKey: true }, 'cd-cancel']
      ];
      for (const [ev, expected] of steps) {
        expect(await fireEvent.keyDown(document.activeElement!, ev)).toBe(false);
        expect(focused()).toBe(expected);
      }
      // a key aimed at the editor behind is dropped and the focus comes back
      expect(await fireEvent.keyDown(editor, { key: 'x' })).toBe(false);
      expect(focused()).toBe('cd-cancel');
      await fireEvent.keyDown(document.activeElement!, { key: 's', ctrlKey: true });
      await fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
      expect(await fireEvent.keyDown(document.activeElement!, { key: 'Enter' })).toBe(false);
      await fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
      expect(await fireEvent.keyDown(document.activeElement!, { key: ' ' })).toBe(false);
      expect(answers).toEqual(['save', 'discard']);
      expect(windowKeys).toEqual([]);
      await fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
      expect(windowKeys).toEqual(['Escape']);
    } finally {
      window.removeEventListener('keydown', onWindowKey);
      r.unmount();
      editor.remove();
    }
    expect(returned).toBe(1);
  });
});

describe('RecentFilesMenu', () => {
  it('lists name over folder, newest first, or says there are none', async () => {
    const opened: string[] = [];
    const r = render(RecentFilesMenu, { recentFiles: ['C:\\a\\b\\c.txt', '/home/me/notes.md'], onopen: (p: string) => opened.push(p) });
    const items = [...r.container.querySelectorAll('.recent-item')] as HTMLElement[];
    expect(items.map((i) => [i.title, i.querySelector('.recent-name')!.textContent, i.querySelector('.recent-dir')!.textContent])).toEqual([
      ['C:\\a\\b\\c.txt', 'c.txt', 'C:/a/b'],
      ['/home/me/notes.md', 'notes.md', '/home/me']
    ]);
    await fireEvent.click(items[1]);
    expect(opened).toEqual(['/home/me/notes.md']);
    cleanup();
    const empty = render(RecentFilesMenu, { recentFiles: [], onopen: () => {} });
    expect(empty.container.querySelector('.recent-empty')!.textContent).toBe('No recent files');
  });
});
