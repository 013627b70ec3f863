import { beforeEach, describe, expect, it, vi } from 'vitest';
import { windowKeydown, type ShortcutActions, type ShortcutState } from './shortcuts';

function setup(over: Partial<ShortcutState> = {}) {
  const state: ShortcutState = {
    closePrompt: null,
    helpOpen: false,
    recentOpen: false,
    themeEditorOpen: false,
    settingsOpen: false,
    tabs: [{ id: 'a' }, { id: 'b' }, { id: 'c' }],
    activeTabId: 'a',
    fontSize: 14,
    ...over
  };
  const editor = { focus: vi.fn(), triggerSearch: vi.fn() };
  const actions = {
    editor: () => editor,
    answerCloseTab: vi.fn(),
    switchTab: vi.fn(),
    newTab: vi.fn(),
    openFilesDialog: vi.fn(),
    closeTab: vi.fn(),
    saveActive: vi.fn(),
    saveAs: vi.fn(),
    saveSettings: vi.fn()
  };
  return { state, actions, editor };
}

type Mods = { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean; altKey?: boolean; code?: string };
const key = (k: string, mods: Mods = {}) => new KeyboardEvent('keydown', { key: k, cancelable: true, ...mods });
const ctrl = { ctrlKey: true };

describe('window shortcuts', () => {
  beforeEach(() => {
    (document.activeElement as HTMLElement | null)?.blur?.();
  });

  it.each([
    // [name, key, modifiers, state, expected call or state, default prevented]
    ['Mod+N', 'n', ctrl, {}, ['newTab'], true],
    ['Meta+N', 'n', { metaKey: true }, {}, ['newTab'], true],
    ['Mod+Shift+N is also new', 'N', { ctrlKey: true, shiftKey: true }, {}, ['newTab'], true],
    ['Alt does not matter', 'n', { ctrlKey: true, altKey: true }, {}, ['newTab'], true],
    ['Mod+O', 'o', ctrl, {}, ['openFilesDialog'], true],
    ['Mod+W', 'w', ctrl, {}, ['closeTab', 'a'], true],
    ['Mod+W without an active tab', 'w', ctrl, { activeTabId: '' }, [], true],
    ['Mod+S', 's', ctrl, {}, ['saveActive'], true],
    ['Mod+Shift+S', 'S', { ctrlKey: true, shiftKey: true }, {}, ['saveAs'], true],
    ['Mod+Tab', 'Tab', ctrl, {}, ['switchTab', 'b'], true],
    ['Mod+Tab wraps', 'Tab', ctrl, { activeTabId: 'c' }, ['switchTab', 'a'], true],
    ['Mod+Shift+Tab on the first goes to the last', 'Tab', { ctrlKey: true, shiftKey: true }, {}, ['switchTab', 'c'], true],
    ['Mod+Tab with one tab', 'Tab', ctrl, { tabs: [{ id: 'a' }] }, [], true],
    // WebKitGTK gives some chords no key value; the physical key tells them apart
    ['Mod+Shift+Tab with an unidentified key', 'Unidentified', { ctrlKey: true, shiftKey: true, code: 'Tab' }, {}, ['switchTab', 'c'], true],
    ['Mod+= with an unidentified key', 'Unidentified', { ctrlKey: true, code: 'Equal' }, {}, ['saveSettings'], true],
    ['Mod+Shift+S with an unidentified key', 'Unidentified', { ctrlKey: true, shiftKey: true, code: 'KeyS' }, {}, ['saveAs'], true],
    ['Mod+2', '2', ctrl, {}, ['switchTab', 'b'], true],
    ['Mod+9 is the last', '9', ctrl, {}, ['switchTab', 'c'], true],
    ['Mod+5 with three tabs', '5', ctrl, {}, [], true],
    ['Mod+0 is not a shortcut', '0', ctrl, {}, [], false],
    ['Mod+Q is not a shortcut', 'q', ctrl, {}, [], false],
    ['plain n', 'n', {}, {}, [], false]
  ] as const)('%s', (_name, k, mods, over, call, prevented) => {
    const { state, actions } = setup(over as Partial<ShortcutState>);
    const ev = key(k, mods);
    windowKeydown(ev, state, actions as unknown as ShortcutActions);
    expect(ev.defaultPrevented).toBe(prevented);
    const called = Object.entries(actions).filter(([n, f]) => n !== 'editor' && (f as ReturnType<typeof vi.fn>).mock.calls.length > 0);
    if (call.length === 0) expect(called).toEqual([]);
    else {
      expect(called.map(([n]) => n)).toEqual([call[0]]);
      if (call.length > 1) expect((actions as unknown as Record<string, ReturnType<typeof vi.fn>>)[call[0]]).toHaveBeenCalledWith(call[1]);
    }
  });

  it.each([
    ['=', 14, 15],
    ['+', 32, 32],
    ['-', 14, 13],
    ['-', 8, 8]
  ])('Mod+%s at %i gives %i and saves', (k, from, to) => {
    const { state, actions } = setup({ fontSize: from });
    const ev = key(k, ctrl);
    windowKeydown(ev, state, actions as unknown as ShortcutActions);
    expect(state.fontSize).toBe(to);
    expect(actions.saveSettings).toHaveBeenCalledTimes(1);
    expect(ev.defaultPrevented).toBe(true);
  });

  describe('Escape closes the first open thing only, never preventing the default', () => {
    it.each([
      [{ closePrompt: {}, helpOpen: true }, 'answer', { helpOpen: true }],
      [{ helpOpen: true, settingsOpen: true }, null, { helpOpen: false, settingsOpen: true }],
      [{ recentOpen: true, themeEditorOpen: true }, null, { recentOpen: false, themeEditorOpen: true }],
      [{ themeEditorOpen: true, settingsOpen: true }, null, { themeEditorOpen: false, settingsOpen: true }],
      [{ settingsOpen: true }, null, { settingsOpen: false }],
      [{}, null, {}]
    ])('%o', (over, answer, after) => {
      const { state, actions } = setup(over as Partial<ShortcutState>);
      const ev = key('Escape', ctrl);
      windowKeydown(ev, state, actions as unknown as ShortcutActions);
      expect(ev.defaultPrevented).toBe(false);
      expect(state).toMatchObject(after);
      if (answer) expect(actions.answerCloseTab).toHaveBeenCalledWith('cancel');
      else expect(actions.answerCloseTab).not.toHaveBeenCalled();
    });
  });

  it('while the close question shows, no key but Escape acts on the tabs behind it', () => {
    const chords: Array<[string, Mods]> = [
      ['s', ctrl],
      ['w', ctrl],
      ['Tab', ctrl],
      ['2', ctrl],
      ['n', ctrl],
      ['=', ctrl],
      ['Tab', {}],
      ['F1', {}]
    ];
    const { state, actions, editor } = setup({ closePrompt: { name: 'a' } });
    for (const [k, mods] of chords) windowKeydown(key(k, mods), state, actions as unknown as ShortcutActions);
    for (const fn of Object.values(actions)) if (vi.isMockFunction(fn)) expect(fn).not.toHaveBeenCalled();
    expect(editor.focus).not.toHaveBeenCalled();
    expect(state).toMatchObject({ helpOpen: false, fontSize: 14 });
    windowKeydown(key('Escape'), state, actions as unknown as ShortcutActions);
    expect(actions.answerCloseTab).toHaveBeenCalledWith('cancel');
  });

  it('F1 opens help and keeps it open', () => {
    const { state, actions } = setup({ helpOpen: true });
    const ev = key('F1');
    windowKeydown(ev, state, actions as unknown as ShortcutActions);
    expect(state.helpOpen).toBe(true);
    expect(ev.defaultPrevented).toBe(true);
  });

  it('Mod+, toggles settings and closes the theme editor when it opens them', () => {
    const { state, actions } = setup({ themeEditorOpen: true });
    windowKeydown(key(',', ctrl), state, actions as unknown as ShortcutActions);
    expect(state).toMatchObject({ settingsOpen: true, themeEditorOpen: false });
    windowKeydown(key(',', ctrl), state, actions as unknown as ShortcutActions);
    expect(state.settingsOpen).toBe(false);
  });

  it('Mod+F triggers the search', () => {
    const { state, actions, editor } = setup();
    const ev = key('f', ctrl);
    windowKeydown(ev, state, actions as unknown as ShortcutActions);
    expect(editor.triggerSearch).toHaveBeenCalledTimes(1);
    expect(ev.defaultPrevented).toBe(true);
  });

  it('Tab outside the editor focuses it; inside it only prevents the default', () => {
    const { state, actions, editor } = setup();
    const input = document.createElement('input');
    document.body.appendChild(input);
    input.focus();
    const ev = key('Unidentified', { shiftKey: true, code: 'Tab' });
    windowKeydown(ev, state, actions as unknown as ShortcutActions);
    expect(editor.focus).toHaveBeenCalledTimes(1);
    expect(ev.defaultPrevented).toBe(true);

    const cm = document.createElement('div');
    cm.className = 'cm-editor';
    const field = document.createElement('input');
    cm.appendChild(field);
    document.body.appendChild(cm);
    field.focus();
    const ev2 = key('Tab');
    windowKeydown(ev2, state, actions as unknown as ShortcutActions);
    expect(editor.focus).toHaveBeenCalledTimes(1);
    expect(ev2.defaultPrevented).toBe(true);
    input.remove();
    cm.remove();
  });
});
