// Theme files: the text a theme is stored as and the check a file must pass
// to be saved, loaded or imported.
import { isThemeColor, themeColorKeys, type Theme } from './theme-table';

export interface ThemeFile {
  version: 1;
  theme: Theme;
}

export const THEME_FILE_SUFFIX = '.vostrel-theme.json';

/**
 * The acceptance rule for a parsed theme file: `version` is the number 1 and
 * `theme` is present and truthy. Nothing else is checked; see `isCompleteTheme`.
 */
export function isAcceptedThemeFile(value: unknown): value is ThemeFile {
  if (typeof value !== 'object' || value === null) return false;
  const file = value as Record<string, unknown>;
  return file.version === 1 && Boolean(file.theme);
}

/** Whether a theme carries a text name and all 16 colours in #rrggbb or #rrggbbaa form. */
export function isCompleteTheme(theme: unknown): theme is Theme {
  if (typeof theme !== 'object' || theme === null || Array.isArray(theme)) return false;
  const t = theme as Record<string, unknown>;
  if (typeof t.name !== 'string' || typeof t.colors !== 'object' || t.colors === null || Array.isArray(t.colors)) {
    return false;
  }
  const colors = t.colors as Record<string, unknown>;
  return themeColorKeys.every((key) => isThemeColor(colors[key]));
}

/**
 * The one check for a parsed theme file, the host's own rule for saving and
 * loading: the acceptance rule plus a complete theme. A partial theme is
 * refused, not completed: a file does not tell which theme it began from.
 */
export function isUsableThemeFile(value: unknown): value is ThemeFile {
  return isAcceptedThemeFile(value) && isCompleteTheme(value.theme) && withinHostReader(value, 0);
}

/** What the host's reader takes besides valid JSON: 128 levels at most, no number beyond its range. */
function withinHostReader(value: unknown, depth: number): boolean {
  if (typeof value === 'number') return Number.isFinite(value);
  if (typeof value !== 'object' || value === null) return true;
  if (depth >= 128) return false;
  return Object.values(value).every((v) => withinHostReader(v, depth + 1));
}

/** The theme file text: 2-space JSON, `version` first, non-ASCII as is, no final newline. */
export function themeFileText(theme: Theme): string {
  return JSON.stringify({ version: 1, theme }, null, 2);
}
