import { afterEach, describe, expect, it, vi } from 'vitest';
import { installPrimaryPaste } from './primary-paste';

function fixture() {
  const root = document.createElement('div');
  root.innerHTML = '<div class="cm-editor"><div class="cm-content"><div class="cm-line">ab</div></div></div>';
  const outside = document.createElement('div');
  document.body.append(root, outside);
  const content = root.querySelector('.cm-content') as HTMLElement;
  const line = root.querySelector('.cm-line') as HTMLElement;
  const insertAt = vi.fn();
  // stands for the editor's own paste handling on its content element
  const editorPaste = vi.fn();
  content.addEventListener('paste', editorPaste);
  const remove = installPrimaryPaste(root, insertAt);
  return { root, outside, line, insertAt, editorPaste, remove };
}

const middleUp = (target: Element) => target.dispatchEvent(new MouseEvent('mouseup', { button: 1, bubbles: true, clientX: 7, clientY: 9 }));
const paste = (target: Element) => {
  const ev = new Event('paste', { bubbles: true, cancelable: true });
  target.dispatchEvent(ev);
  return ev;
};
const pasteInput = (target: Element, text: string) => {
  const ev = new Event('beforeinput', { bubbles: true, cancelable: true });
  Object.assign(ev, { inputType: 'insertFromPaste', dataTransfer: { getData: (t: string) => (t === 'text/plain' ? text : '') } });
  target.dispatchEvent(ev);
  return ev;
};

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  document.body.innerHTML = '';
});

describe('middle-click paste', () => {
  it('on the text: the editor stays out of the paste event and the inserted text goes where the click landed', () => {
    const f = fixture();
    cleanup = f.remove;
    middleUp(f.line);
    expect(paste(f.line).defaultPrevented).toBe(false);
    expect(f.editorPaste).not.toHaveBeenCalled();
    expect(pasteInput(f.line, 'primary').defaultPrevented).toBe(true);
    expect(f.insertAt).toHaveBeenCalledWith('primary', 7, 9);
  });

  it('anywhere else: nothing is pasted into the document', () => {
    const f = fixture();
    cleanup = f.remove;
    middleUp(f.outside);
    expect(paste(f.line).defaultPrevented).toBe(true);
    expect(f.editorPaste).not.toHaveBeenCalled();
    pasteInput(f.line, 'primary');
    expect(f.insertAt).not.toHaveBeenCalled();
  });

  it("a paste without a middle click (Ctrl+V) and one after the click has passed are the editor's own", async () => {
    const f = fixture();
    cleanup = f.remove;
    paste(f.line);
    expect(pasteInput(f.line, 'x').defaultPrevented).toBe(false);
    middleUp(f.line);
    await new Promise((r) => setTimeout(r));
    paste(f.line);
    expect(f.editorPaste).toHaveBeenCalledTimes(2);
    expect(f.insertAt).not.toHaveBeenCalled();
    f.remove();
    cleanup = null;
    middleUp(f.line);
    paste(f.line);
    expect(f.editorPaste).toHaveBeenCalledTimes(3);
  });
});
