// The editor's themes: the base one from font and line height, the search
// panel in the window's look, and the light colour theme (the dark one is One Dark).
import type { Extension } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { cssFontFamily } from '$lib/themes/fonts';

export const lightEditorThemeIds = ['light', 'solarizedLight', 'warmPaper'];

export function editorBaseTheme(fontSize: number, fontFamily: string, lineHeight: number): Extension {
  return EditorView.theme({
    '&': { fontSize: `${fontSize}px`, fontFamily: cssFontFamily(fontFamily), height: '100%' },
    '.cm-scroller': { fontFamily: 'inherit', lineHeight: String(lineHeight) },
    '.cm-panels': { background: 'var(--toolbar-bg)', color: 'var(--toolbar-fg)' },
    '.cm-button': {
      backgroundImage: 'none',
      background: 'var(--toolbar-button-hover-bg)',
      color: 'var(--toolbar-fg)',
      border: '1px solid var(--toolbar-border)',
      borderRadius: '4px'
    },
    '.cm-textfield': {
      background: 'var(--editor-bg)',
      color: 'var(--editor-fg)',
      border: '1px solid var(--toolbar-border)',
      borderRadius: '4px'
    },
    '.cm-selectionBackground': { background: 'var(--editor-selection-bg) !important', opacity: '1' },
    '.cm-tab-highlight': { position: 'relative' },
    '.cm-tab-highlight::before': {
      content: '"→"',
      color: 'var(--editor-gutter-fg)',
      opacity: '0.4',
      position: 'absolute',
      left: '0',
      pointerEvents: 'none',
      userSelect: 'none'
    }
  });
}

/**
 * The search panel in the window's own look, from the active theme's
 * properties: one font for labels, fields and buttons, check boxes drawn by
 * the page (the web view's native ones ignore the theme) and a close button
 * in the panel's text colour.
 */
export const searchPanelTheme: Extension = EditorView.theme({
  '.cm-panel.cm-search': {
    fontFamily: 'system-ui, -apple-system, sans-serif',
    fontSize: '12px',
    lineHeight: '1.4',
    padding: '4px 32px 4px 8px',
    color: 'var(--toolbar-fg)'
  },
  '.cm-panel.cm-search input, .cm-panel.cm-search button, .cm-panel.cm-search label': {
    fontFamily: 'inherit',
    fontSize: '12px',
    verticalAlign: 'middle',
    margin: '2px 6px 2px 0'
  },
  '.cm-panel.cm-search .cm-textfield': {
    background: 'var(--editor-bg)',
    color: 'var(--editor-fg)',
    border: '1px solid var(--toolbar-border)',
    borderRadius: 'var(--ui-radius, 4px)',
    padding: '3px 6px',
    outline: 'none'
  },
  '.cm-panel.cm-search .cm-textfield:focus': { borderColor: 'var(--editor-cursor-color)' },
  '.cm-panel.cm-search .cm-button, .cm-panel.cm-search .cm-button:active': {
    backgroundImage: 'none',
    background: 'var(--toolbar-button-hover-bg)',
    color: 'var(--toolbar-fg)',
    border: '1px solid var(--toolbar-border)',
    borderRadius: 'var(--ui-radius, 4px)',
    padding: '3px 9px',
    cursor: 'pointer'
  },
  '.cm-panel.cm-search .cm-button:hover, .cm-panel.cm-search .cm-button:focus-visible': {
    borderColor: 'var(--editor-cursor-color)',
    outline: 'none'
  },
  '.cm-panel.cm-search label': {
    display: 'inline-flex',
    alignItems: 'center',
    color: 'var(--toolbar-fg)',
    whiteSpace: 'pre',
    cursor: 'pointer',
    userSelect: 'none'
  },
  '.cm-panel.cm-search input[type=checkbox]': {
    appearance: 'none',
    WebkitAppearance: 'none',
    position: 'relative',
    flexShrink: '0',
    width: '14px',
    height: '14px',
    margin: '0 5px 0 0',
    background: 'var(--editor-bg)',
    border: '1px solid color-mix(in srgb, var(--toolbar-fg) 70%, transparent)',
    borderRadius: '3px',
    cursor: 'pointer'
  },
  '.cm-panel.cm-search input[type=checkbox]:checked': {
    background: 'var(--editor-cursor-color)',
    borderColor: 'var(--editor-cursor-color)'
  },
  '.cm-panel.cm-search input[type=checkbox]:checked::after': {
    content: '""',
    position: 'absolute',
    left: '4px',
    top: '1px',
    width: '3px',
    height: '7px',
    border: 'solid var(--editor-bg)',
    borderWidth: '0 2px 2px 0',
    transform: 'rotate(45deg)'
  },
  '.cm-panel.cm-search input[type=checkbox]:focus-visible': {
    outline: '1px solid var(--editor-cursor-color)',
    outlineOffset: '1px'
  },
  '.cm-panel.cm-search [name=close]': {
    top: '3px',
    right: '6px',
    width: '22px',
    height: '22px',
    margin: '0',
    padding: '0',
    fontSize: '16px',
    lineHeight: '20px',
    color: 'var(--toolbar-fg)',
    background: 'transparent',
    border: '1px solid transparent',
    borderRadius: 'var(--ui-radius, 4px)',
    cursor: 'pointer'
  },
  '.cm-panel.cm-search [name=close]:hover, .cm-panel.cm-search [name=close]:focus-visible': {
    background: 'var(--toolbar-button-hover-bg)',
    borderColor: 'var(--toolbar-border)',
    outline: 'none'
  }
});

export const lightEditorTheme = EditorView.theme(
  {
    '&': { backgroundColor: 'var(--editor-bg)', color: 'var(--editor-fg)' },
    '.cm-content': { caretColor: 'var(--editor-cursor-color)' },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--editor-cursor-color)' },
    '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': {
      background: 'var(--editor-selection-bg) !important'
    },
    '.cm-activeLine': { backgroundColor: 'var(--editor-active-line-bg)' },
    '.cm-gutters': { backgroundColor: 'var(--editor-gutter-bg)', color: 'var(--editor-gutter-fg)', border: 'none' },
    '.cm-activeLineGutter': { backgroundColor: 'var(--editor-active-line-bg)', color: 'var(--editor-gutter-active-fg)' },
    '.cm-searchMatch': { backgroundColor: '#ffd70044', outline: '1px solid #ffd700' },
    '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: '#ff8c0044' }
  },
  { dark: false }
);
