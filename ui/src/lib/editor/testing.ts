// Helpers for specs that run a real editor view in jsdom.
import { EditorController } from './controller';
import { defaultAppearance, type EditorAppearance } from './appearance';
import type { EditorCallbacks } from './extensions';

/** jsdom has no layout; the view measures ranges, so give it empty rectangles. */
export function polyfillLayout(): void {
  const empty = () => ({ x: 0, y: 0, width: 0, height: 0, top: 0, left: 0, right: 0, bottom: 0, toJSON() {} }) as DOMRect;
  const list = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  const R = Range.prototype as unknown as Record<string, unknown>;
  if (!R.getClientRects) R.getClientRects = list;
  if (!R.getBoundingClientRect) R.getBoundingClientRect = empty;
}

export interface Harness {
  editor: EditorController;
  changes: string[];
  cursors: Array<[number, number, number]>;
  dispose(): void;
}

export function makeEditor(
  content = '',
  options: { language?: string; appearance?: Partial<EditorAppearance>; callbacks?: EditorCallbacks } = {}
): Harness {
  polyfillLayout();
  const parent = document.createElement('div');
  document.body.appendChild(parent);
  const changes: string[] = [];
  const cursors: Array<[number, number, number]> = [];
  const editor = new EditorController(options.language ?? 'text', { ...defaultAppearance, ...options.appearance }, () => ({
    onchange: (t) => changes.push(t.toString()),
    oncursorchange: (l, c, n) => cursors.push([l, c, n])
  }));
  editor.mount(parent, content);
  return {
    editor,
    changes,
    cursors,
    dispose() {
      editor.destroy();
      parent.remove();
    }
  };
}
