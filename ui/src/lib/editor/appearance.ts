// The appearance settings of an editor and the compartments through which a
// change of them reaches a state in place.
import { Compartment, EditorState, Facet, type Extension, type StateEffect } from '@codemirror/state';
import { EditorView } from '@codemirror/view';
import { lineNumbers } from './line-numbers';
import { indentUnit } from '@codemirror/language';
import { oneDark } from '@codemirror/theme-one-dark';
import { editorBaseTheme, lightEditorTheme, lightEditorThemeIds } from './themes';
import { lineEndMarkers, tabHighlighter } from './whitespace-marks';

export interface EditorAppearance {
  themeId: string;
  fontSize: number;
  fontFamily: string;
  showLineNumbers: boolean;
  wordWrap: boolean;
  lineHeight: number;
  cursorBlink: boolean;
  tabSize: number;
  showTabs: boolean;
  showLineEndings: boolean;
}

export const defaultAppearance: EditorAppearance = {
  themeId: 'dark',
  fontSize: 14,
  fontFamily: 'monospace',
  showLineNumbers: true,
  wordWrap: false,
  lineHeight: 1.6,
  cursorBlink: true,
  tabSize: 4,
  showTabs: false,
  showLineEndings: false
};

/**
 * A hand-edited settings file can carry any tab width; an empty indent unit
 * would keep the view from being built, so clamp to the range the settings
 * panel and the host allow.
 */
export function clampTabSize(value: unknown): number {
  const n = typeof value === 'number' && Number.isFinite(value) ? Math.round(value) : 4;
  return Math.min(8, Math.max(1, n));
}

/**
 * Every appearance setting sits in a compartment, so a change reconfigures a
 * state in place: text, selection, undo history and an open search panel stay.
 * The compartments are shared by all states, cached ones included.
 */
interface AppearanceSlot {
  compartment: Compartment;
  inputs: ReadonlyArray<keyof EditorAppearance>;
  build(appearance: EditorAppearance): Extension;
}

const baseThemes = new Map<string, Extension>();
function memoBaseTheme({ fontSize, fontFamily, lineHeight }: EditorAppearance): Extension {
  const key = JSON.stringify([fontSize, fontFamily, lineHeight]);
  let theme = baseThemes.get(key);
  if (!theme) baseThemes.set(key, (theme = editorBaseTheme(fontSize, fontFamily, lineHeight)));
  return theme;
}

const slot = (inputs: AppearanceSlot['inputs'], build: AppearanceSlot['build']): AppearanceSlot => ({
  compartment: new Compartment(),
  inputs,
  build
});

const indentationSlot = slot(['tabSize'], (a) => {
  const tabSize = clampTabSize(a.tabSize);
  return [EditorState.tabSize.of(tabSize), indentUnit.of(' '.repeat(tabSize))];
});
const baseThemeSlot = slot(['fontSize', 'fontFamily', 'lineHeight'], memoBaseTheme);
const lineNumbersSlot = slot(['showLineNumbers'], (a) => (a.showLineNumbers ? lineNumbers() : []));
const wrappingSlot = slot(['wordWrap'], (a) => (a.wordWrap ? EditorView.lineWrapping : []));
const tabMarksSlot = slot(['showTabs'], (a) => (a.showTabs ? tabHighlighter : []));
const lineEndsSlot = slot(['showLineEndings'], (a) => (a.showLineEndings ? lineEndMarkers : []));
const colourThemeSlot = slot(['themeId'], (a) => (lightEditorThemeIds.includes(a.themeId) ? lightEditorTheme : oneDark));

/** The appearance a state was last configured with. */
const appearanceFacet = Facet.define<EditorAppearance, EditorAppearance | null>({ combine: (values) => values[0] ?? null });
const stampSlot = slot(Object.keys(defaultAppearance) as Array<keyof EditorAppearance>, (a) => appearanceFacet.of(a));

const appearanceSlots = [indentationSlot, baseThemeSlot, lineNumbersSlot, wrappingSlot, tabMarksSlot, lineEndsSlot, colourThemeSlot, stampSlot];

const inSlot = (s: AppearanceSlot, appearance: EditorAppearance) => s.compartment.of(s.build(appearance));

/** Each slot's extension for a fresh state; the caller places them in its order. */
export function slottedAppearance(appearance: EditorAppearance) {
  return {
    indentation: inSlot(indentationSlot, appearance),
    baseTheme: inSlot(baseThemeSlot, appearance),
    lineNumbers: inSlot(lineNumbersSlot, appearance),
    wrapping: inSlot(wrappingSlot, appearance),
    tabMarks: inSlot(tabMarksSlot, appearance),
    lineEnds: inSlot(lineEndsSlot, appearance),
    colourTheme: inSlot(colourThemeSlot, appearance),
    stamp: inSlot(stampSlot, appearance)
  };
}

export function appearanceOf(state: EditorState): EditorAppearance | null {
  return state.facet(appearanceFacet);
}

/** The effects that bring a state configured with `from` to `to`; none when nothing differs. */
export function appearanceEffects(from: EditorAppearance | null, to: EditorAppearance): StateEffect<unknown>[] {
  return appearanceSlots.filter((s) => !from || s.inputs.some((k) => !Object.is(from[k], to[k]))).map((s) => s.compartment.reconfigure(s.build(to)));
}

/** The state with `appearance` applied, its history and selection untouched. */
export function withAppearance(state: EditorState, appearance: EditorAppearance): EditorState {
  const effects = appearanceEffects(appearanceOf(state), appearance);
  return effects.length ? state.update({ effects }).state : state;
}
