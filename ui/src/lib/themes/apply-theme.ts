// How a theme reaches the page: the root's colour properties, translucent
// backgrounds below 100 % opacity and the backdrop blur that goes with them.
import { isThemeColor, themeColorKeys, translucentColorKeys, type Theme, type ThemeColorKey } from './theme-table';

export const themeColorProperties: Readonly<Record<ThemeColorKey, string>> = Object.freeze({
  editorBg: '--editor-bg',
  editorFg: '--editor-fg',
  editorSelectionBg: '--editor-selection-bg',
  editorCursorColor: '--editor-cursor-color',
  editorActiveLineBg: '--editor-active-line-bg',
  editorGutterBg: '--editor-gutter-bg',
  editorGutterFg: '--editor-gutter-fg',
  editorGutterActiveFg: '--editor-gutter-active-fg',
  toolbarBg: '--toolbar-bg',
  toolbarFg: '--toolbar-fg',
  toolbarBorder: '--toolbar-border',
  toolbarButtonHoverBg: '--toolbar-button-hover-bg',
  statusbarBg: '--statusbar-bg',
  statusbarFg: '--statusbar-fg',
  scrollbarThumb: '--scrollbar-thumb',
  scrollbarTrack: '--scrollbar-track'
});

/**
 * Two-digit lower-case hex alpha for an opacity in percent. The product is
 * taken in floating point on purpose: 50 gives 7f and 90 gives e5.
 * Out-of-range opacities are held to 0..100; a non-number counts as 100.
 */
export function backgroundAlpha(opacity: number): string {
  const percent = Number.isFinite(opacity) ? Math.min(100, Math.max(0, opacity)) : 100;
  return Math.round(percent * 2.55)
    .toString(16)
    .padStart(2, '0');
}

// ---- backdrop blur -------------------------------------------------------

/** The blur that the interface opacity adds below 100 %. */
export const UI_OPACITY_BLUR = 'blur(16px) saturate(1.5)';
/** The blur of the theme editor's Frost window effect. */
export const FROST_BLUR = 'blur(20px) saturate(1.6)';

/** Who asks for a backdrop blur: the interface opacity, or the window effect. */
export type BlurSource = 'uiOpacity' | 'windowEffect';

interface RootState {
  blur: Record<BlurSource, string | null>;
  theme: Theme | null;
  opacity: number;
}

const rootStates = new WeakMap<HTMLElement, RootState>();

function stateOf(root: HTMLElement): RootState {
  let state = rootStates.get(root);
  if (!state) {
    state = { blur: { uiOpacity: null, windowEffect: null }, theme: null, opacity: 100 };
    rootStates.set(root, state);
  }
  return state;
}

function documentRoot(): HTMLElement {
  return document.documentElement;
}

/**
 * The one writer of `--backdrop-filter`. The theme's opacity and the window
 * effect each register their own blur here, so neither wipes out the other:
 * an explicit window effect wins while it is on, otherwise the opacity blur
 * applies, and with neither the property is removed.
 */
export function setBackdropBlur(source: BlurSource, value: string | null, root: HTMLElement = documentRoot()): void {
  const state = stateOf(root);
  state.blur[source] = value || null;
  const effective = state.blur.windowEffect ?? state.blur.uiOpacity;
  if (effective) root.style.setProperty('--backdrop-filter', effective);
  else root.style.removeProperty('--backdrop-filter');
}

export type WindowEffect = 'none' | 'acrylic';

/** The theme editor's window effect: Frost ("acrylic") blurs and marks the backgrounds transparent. */
export function applyWindowEffect(effect: WindowEffect, root: HTMLElement = documentRoot()): void {
  if (effect === 'acrylic') {
    setBackdropBlur('windowEffect', FROST_BLUR, root);
    root.style.setProperty('--bg-is-transparent', '1');
  } else {
    setBackdropBlur('windowEffect', null, root);
    root.style.removeProperty('--bg-is-transparent');
  }
}

/** The window effect the root carries now; it outlives the theme editor. */
export function appliedWindowEffect(root: HTMLElement = documentRoot()): WindowEffect {
  return stateOf(root).blur.windowEffect ? 'acrylic' : 'none';
}

// ---- theme application ---------------------------------------------------

/**
 * Writes the theme onto the root element: `data-theme`, the 16 colour
 * properties and, below 100 % opacity, translucent backgrounds plus the blur.
 * Opacity is in percent; when omitted, the last opacity given for this root
 * (100 at first) is kept, so `setUiOpacity` and theme changes compose.
 */
export function applyTheme(theme: Theme, root?: HTMLElement): void;
export function applyTheme(theme: Theme, opacity?: number, root?: HTMLElement): void;
export function applyTheme(theme: Theme, opacityOrRoot?: number | HTMLElement, maybeRoot?: HTMLElement): void {
  const root = (typeof opacityOrRoot === 'object' && opacityOrRoot !== null ? opacityOrRoot : maybeRoot) ?? documentRoot();
  const state = stateOf(root);
  const opacity = typeof opacityOrRoot === 'number' ? opacityOrRoot : state.opacity;
  state.theme = theme;
  state.opacity = opacity;

  root.setAttribute('data-theme', String(theme.id));
  const colors: Partial<Record<ThemeColorKey, unknown>> = theme.colors ?? {};
  for (const key of themeColorKeys) {
    const value = colors[key];
    // Only #rrggbb and #rrggbbaa reach CSS: anything else (a url() above all,
    // which the web view would fetch) leaves the property unset.
    if (isThemeColor(value)) root.style.setProperty(themeColorProperties[key], value);
    else root.style.removeProperty(themeColorProperties[key]);
  }

  // NaN compares false here, so a broken opacity acts as 100.
  if (opacity < 100) {
    const alpha = backgroundAlpha(opacity);
    for (const key of translucentColorKeys) {
      const value = colors[key];
      if (isThemeColor(value)) root.style.setProperty(themeColorProperties[key], value.slice(0, 7) + alpha);
    }
    setBackdropBlur('uiOpacity', UI_OPACITY_BLUR, root);
  } else {
    setBackdropBlur('uiOpacity', null, root);
  }
}

/**
 * Changes the interface opacity alone: re-applies the theme last applied to
 * this root with the new opacity (only the blur when no theme was applied yet).
 */
export function setUiOpacity(opacity: number, root: HTMLElement = documentRoot()): void {
  const state = stateOf(root);
  if (state.theme) {
    applyTheme(state.theme, opacity, root);
    return;
  }
  state.opacity = opacity;
  setBackdropBlur('uiOpacity', opacity < 100 ? UI_OPACITY_BLUR : null, root);
}
