// The window-wide keyboard handler. The editor sees each key first; this runs
// in the bubbling phase on the window and acts whether or not it was used.
import type { EditorApi } from '$lib/editor/controller';
import { keyOf } from '$lib/editor/keys';
import type { CloseAnswer } from '$lib/tabs/model';

export const FONT_SIZE_MIN = 8;
export const FONT_SIZE_MAX = 32;

export interface ShortcutState {
  closePrompt: unknown;
  helpOpen: boolean;
  recentOpen: boolean;
  themeEditorOpen: boolean;
  settingsOpen: boolean;
  tabs: ReadonlyArray<{ id: string }>;
  activeTabId: string;
  fontSize: number;
}

export interface ShortcutActions {
  editor(): EditorApi | null;
  answerCloseTab(answer: CloseAnswer): void;
  switchTab(id: string): void;
  newTab(): void;
  openFilesDialog(): void;
  closeTab(id: string): void;
  saveActive(): void;
  saveAs(): void;
  saveSettings(): void;
}

/** Opens or closes the settings panel; opening it closes the theme editor. */
export function toggleSettings(state: ShortcutState): void {
  state.settingsOpen = !state.settingsOpen;
  if (state.settingsOpen) state.themeEditorOpen = false;
}

function closeFirstOpen(state: ShortcutState, actions: ShortcutActions): void {
  if (state.closePrompt) actions.answerCloseTab('cancel');
  else if (state.helpOpen) state.helpOpen = false;
  else if (state.recentOpen) state.recentOpen = false;
  else if (state.themeEditorOpen) state.themeEditorOpen = false;
  else if (state.settingsOpen) state.settingsOpen = false;
}

function focusIsInEditor(): boolean {
  const el = typeof document !== 'undefined' ? document.activeElement : null;
  return !!el && !!el.closest('.cm-editor');
}

const DIGIT = /^[1-9]$/;

export function windowKeydown(event: KeyboardEvent, state: ShortcutState, actions: ShortcutActions): void {
  const key = keyOf(event);
  if (key === 'Escape') {
    closeFirstOpen(state, actions);
    return;
  }
  // The close question is modal: no shortcut acts on the tabs behind it.
  if (state.closePrompt) return;
  if (key === 'F1') {
    event.preventDefault();
    state.helpOpen = true;
    return;
  }
  const mod = event.ctrlKey || event.metaKey;
  if (!mod) {
    if (key === 'Tab') {
      event.preventDefault();
      if (!focusIsInEditor()) actions.editor()?.focus();
    }
    return;
  }
  const lower = key.toLowerCase();
  const { tabs } = state;
  if (key === 'Tab') {
    event.preventDefault();
    if (tabs.length < 2) return;
    const at = tabs.findIndex((t) => t.id === state.activeTabId);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? (step > 0 ? 0 : tabs.length - 1) : (at + step + tabs.length) % tabs.length;
    actions.switchTab(tabs[next].id);
    return;
  }
  if (DIGIT.test(key)) {
    event.preventDefault();
    const n = Number(key);
    const target = n === 9 ? tabs[tabs.length - 1] : tabs[n - 1];
    if (target) actions.switchTab(target.id);
    return;
  }
  switch (lower) {
    case 'n':
      event.preventDefault();
      actions.newTab();
      return;
    case 'o':
      event.preventDefault();
      actions.openFilesDialog();
      return;
    case 'w':
      event.preventDefault();
      if (state.activeTabId !== '') actions.closeTab(state.activeTabId);
      return;
    case 's':
      event.preventDefault();
      if (event.shiftKey) actions.saveAs();
      else actions.saveActive();
      return;
    case 'f':
      event.preventDefault();
      actions.editor()?.triggerSearch();
      return;
    case ',':
      event.preventDefault();
      toggleSettings(state);
      return;
    case '+':
    case '=':
      event.preventDefault();
      state.fontSize = Math.min(state.fontSize + 1, FONT_SIZE_MAX);
      actions.saveSettings();
      return;
    case '-':
      event.preventDefault();
      state.fontSize = Math.max(state.fontSize - 1, FONT_SIZE_MIN);
      actions.saveSettings();
      return;
  }
}
