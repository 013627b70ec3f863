// What the editor builds for the first frame: one view, with the tab shown
// first, and the search taken up once it arrives after that frame.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EditorState } from '@codemirror/state';
import { EditorController } from './controller';
import { defaultAppearance } from './appearance';
import { loadSearch, searchModule } from './search-support';
import { polyfillLayout } from './testing';

// Each editor state built: the costly part of showing a text.
let statesBuilt = 0;
beforeEach(() => {
  const create = EditorState.create.bind(EditorState);
  vi.spyOn(EditorState, 'create').mockImplementation((config) => (statesBuilt++, create(config)));
});

let editors: EditorController[] = [];
let parents: HTMLElement[] = [];

function mounted(content = ''): EditorController {
  polyfillLayout();
  const parent = document.createElement('div');
  document.body.appendChild(parent);
  const editor = new EditorController('text', defaultAppearance);
  editor.mount(parent, content);
  editors.push(editor);
  parents.push(parent);
  return editor;
}

const nextFrame = () => new Promise((shown) => requestAnimationFrame(shown));
const panelAtTop = (editor: EditorController) => editor.view!.dom.querySelector('.cm-panels-top .cm-search') !== null;

afterEach(() => {
  vi.restoreAllMocks();
  for (const e of editors) e.destroy();
  for (const p of parents) p.remove();
  editors = [];
  parents = [];
});

describe('the first frame', () => {
  it('builds the editor once, for the tab loaded before that frame', async () => {
    const before = statesBuilt;
    const editor = mounted();
    editor.loadTab({ content: 'shown tab', language: 'text', cursor: { line: 1, col: 6 } });
    await nextFrame();
    expect(statesBuilt - before).toBe(1);
    expect(editor.getContent()).toBe('shown tab');
    expect(editor.getCursor()).toEqual({ line: 1, col: 6 });
    expect(parents.at(-1)!.querySelectorAll('.cm-editor')).toHaveLength(1);
  });

  it('shows the initial text when no tab came before it, and a tab loaded later replaces it', async () => {
    const editor = mounted('initial');
    expect(parents.at(-1)!.querySelector('.cm-editor')).toBeNull();
    await nextFrame();
    expect(parents.at(-1)!.querySelector('.cm-content')!.textContent).toBe('initial');
    editor.loadTab({ content: 'later', language: 'text' });
    expect(editor.getContent()).toBe('later');
    expect(parents.at(-1)!.querySelectorAll('.cm-editor')).toHaveLength(1);
  });

  it('builds nothing once destroyed', async () => {
    const before = statesBuilt;
    const editor = mounted('gone');
    editor.destroy();
    await nextFrame();
    editor.loadTab({ content: 'late', language: 'text' });
    expect(statesBuilt - before).toBe(0);
    expect(editor.getContent()).toBe('');
  });
});

// The search module is fetched once per page, so this one test follows it
// from before it arrives to after.
describe('the search, arriving after the first frame', () => {
  it('is not part of the first frame; asked for before it arrives, it opens once it has, also from a state built before', async () => {
    expect(searchModule()).toBeNull();
    const editor = mounted();
    editor.loadTab({ content: 'find me', language: 'text' });
    // A state as the page caches it for a tab it does not show.
    const builtBefore = editor.getState()!;
    editor.triggerSearch();
    expect(editor.view!.dom.querySelector('.cm-search')).toBeNull();
    await loadSearch();
    await Promise.resolve();
    expect(panelAtTop(editor)).toBe(true);
    expect(editor.view!.hasFocus).toBe(true);

    const other = mounted();
    other.loadTab({ state: builtBefore, language: 'text' });
    other.triggerSearch();
    expect(panelAtTop(other)).toBe(true);
  });
});
