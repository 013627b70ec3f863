// Keyboard handling shared by the modal dialogs: while one is shown the keys
// belong to it. It takes the focus when it opens, Tab and Shift+Tab cycle
// through its buttons, Enter and Space press the focused button, no other key
// reaches the window's shortcuts, and a key aimed at anything behind it (the
// editor keeps the focus if the dialog could not take it) does nothing but
// bring the focus back into the dialog. Escape passes on, so the window's
// Escape chain still closes the dialog.
import type { Action } from 'svelte/action';

export interface ModalFocusOptions {
  /** The element that takes the focus when the dialog opens; the dialog itself when absent. */
  initial?: string;
  /** Where the focus goes when the dialog closes; the element focused before when absent. */
  returnFocus?: () => void;
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled])';

function focusables(node: HTMLElement): HTMLElement[] {
  return Array.from(node.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/** Tab order within the dialog, wrapping at both ends. */
export function nextFocus(items: readonly HTMLElement[], current: Element | null, backwards: boolean): HTMLElement | null {
  if (items.length === 0) return null;
  const at = items.indexOf(current as HTMLElement);
  if (at < 0) return backwards ? items[items.length - 1] : items[0];
  return items[(at + (backwards ? -1 : 1) + items.length) % items.length];
}

function insideModal(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('[aria-modal="true"]') !== null;
}

export const modalFocus: Action<HTMLElement, ModalFocusOptions | undefined> = (node, options = {}) => {
  let opts = options;
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;

  function focusInitial() {
    const target = (opts.initial && node.querySelector<HTMLElement>(opts.initial)) || node;
    target.focus({ preventScroll: true });
  }

  function onKeydown(event: KeyboardEvent) {
    // The window's shortcuts act on what lies behind: only Escape goes on.
    if (event.key !== 'Escape') event.stopPropagation();
    if (event.key === 'Tab') {
      event.preventDefault();
      nextFocus(focusables(node), document.activeElement, event.shiftKey)?.focus();
      return;
    }
    const target = event.target;
    if ((event.key === 'Enter' || event.key === ' ') && target instanceof HTMLButtonElement && node.contains(target)) {
      // Pressed here, not by the browser's default, so the key ends with the
      // dialog and nothing of it reaches the editor that gets the focus back.
      event.preventDefault();
      target.click();
    }
  }

  // Keys aimed outside every dialog: the text behind must not change.
  function guard(event: KeyboardEvent) {
    if (event.key === 'Escape' || insideModal(event.target)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    focusInitial();
  }

  // A key the web view does not name (Shift+Tab on some keymaps comes as
  // "Unidentified") still moves the focus by its default: out of the dialog
  // it comes straight back.
  function keepFocus(event: FocusEvent) {
    if (!insideModal(event.target)) focusInitial();
  }

  node.addEventListener('keydown', onKeydown);
  window.addEventListener('keydown', guard, true);
  window.addEventListener('focusin', keepFocus, true);
  focusInitial();

  return {
    update(next) {
      opts = next ?? {};
    },
    destroy() {
      node.removeEventListener('keydown', onKeydown);
      window.removeEventListener('keydown', guard, true);
      window.removeEventListener('focusin', keepFocus, true);
      const active = document.activeElement;
      const focusLeftWithDialog = !active || active === document.body || node.contains(active);
      if (!focusLeftWithDialog) return;
      if (opts.returnFocus) opts.returnFocus();
      else if (before?.isConnected) before.focus({ preventScroll: true });
    }
  };
};
