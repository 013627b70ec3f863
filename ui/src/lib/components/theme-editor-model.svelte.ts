// The theme editor's working state and its actions: base picks, colour edits,
// the window effect, and theme files in the configuration folder or anywhere.
import type { Host } from '$lib/host';
import { translate } from '$lib/i18n/index.svelte';
import { appliedWindowEffect, applyWindowEffect, backgroundAlpha, type WindowEffect } from '$lib/themes/apply-theme';
import {
  builtinThemes,
  cloneTheme,
  CUSTOM_THEME_ID,
  getBuiltinTheme,
  isThemeColor,
  translucentColorKeys,
  type Theme,
  type ThemeColorKey
} from '$lib/themes/theme-table';
import { isUsableThemeFile, THEME_FILE_SUFFIX, themeFileText } from '$lib/themes/theme-file';

export const FROST_DEFAULT_OPACITY = 80;

/** A theme name made safe as a bare file name in the themes folder. */
export function themeFileName(name: string): string {
  let out = '';
  for (let i = 0; i < name.length; i++) {
    const c = name.charCodeAt(i);
    const keep =
      (c >= 0x30 && c <= 0x39) ||
      (c >= 0x41 && c <= 0x5a) ||
      (c >= 0x61 && c <= 0x7a) ||
      c === 0x5f ||
      c === 0x20 ||
      c === 0x2d ||
      (c >= 0x3040 && c <= 0x9fff) ||
      (c >= 0xff00 && c <= 0xffef);
    out += keep ? name[i] : '_';
  }
  return out + THEME_FILE_SUFFIX;
}

/**
 * The name the save dialog proposes for an export: the theme name as it is,
 * except that path separators would make the dialog read it as a folder.
 */
export function exportFileName(name: string): string {
  return name.replace(/[/\\\u0000]/g, '_') + THEME_FILE_SUFFIX;
}

/** The list's label for a theme file: the suffix taken out once. */
export function savedThemeLabel(fileName: string): string {
  return fileName.replace(THEME_FILE_SUFFIX, '');
}

/**
 * The host's message as it stands (our own wording); anything thrown inside
 * the page gets our own text, never an engine message that may quote the file.
 */
export function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  return translate('theme.unexpectedError');
}

/** A theme file's text parsed as the host reads it (a leading byte-order mark allowed); undefined when it is not JSON. */
function parseThemeText(text: string): unknown {
  try {
    return JSON.parse(text.startsWith('\uFEFF') ? text.slice(1) : text);
  } catch {
    return undefined;
  }
}

/**
 * The opacity a translucent background stands for, on the slider's steps;
 * 100 when it carries no alpha.
 */
function opacityOfBackground(color: string): number {
  if (color.length !== 9) return 100;
  const percent = Math.round(parseInt(color.slice(7), 16) / 2.55 / 5) * 5;
  return Number.isFinite(percent) ? Math.min(100, Math.max(20, percent)) : 100;
}

function nameOf(theme: Theme): string {
  return typeof theme.name === 'string' ? theme.name : '';
}

export interface ThemeEditorDeps {
  /** The page's current theme as the editor was last handed it. */
  currentTheme(): Theme;
  onthemechange(theme: Theme): void;
  /** Theme files, installed fonts and the file dialogs. */
  host: Pick<Host, 'invoke' | 'dialog'>;
}

export class ThemeEditorModel {
  workingTheme: Theme = $state() as Theme;
  themeName = $state('');
  windowEffect: WindowEffect = $state('none');
  backgroundOpacity = $state(100);
  systemFonts: string[] = $state([]);
  savedThemeFiles: string[] = $state([]);
  successMessage = $state('');
  errorMessage = $state('');

  #deps: ThemeEditorDeps;

  constructor(deps: ThemeEditorDeps) {
    this.#deps = deps;
    const start = deps.currentTheme();
    this.workingTheme = cloneTheme(start);
    this.themeName = nameOf(start);
    // Frost outlives the panel; reopened, the panel shows it as applied.
    this.windowEffect = appliedWindowEffect();
    if (this.windowEffect !== 'none') this.backgroundOpacity = opacityOfBackground(this.colorOf('editorBg'));
  }

  /** The opening loads: saved files and installed fonts, each failing quietly. */
  async open(): Promise<void> {
    await Promise.all([
      this.refreshSavedThemes(),
      this.#deps.host.invoke<string[]>('list_system_fonts').then(
        (fonts) => {
          this.systemFonts = Array.isArray(fonts) ? fonts : [];
        },
        () => {}
      )
    ]);
  }

  #handOver(theme: Theme): void {
    this.workingTheme = theme;
    this.#deps.onthemechange(theme);
  }

  pickBaseTheme(base: Theme): void {
    const theme = cloneTheme(base);
    theme.id = CUSTOM_THEME_ID;
    this.themeName = base.name;
    // The base's opaque backgrounds go with no window effect: the blur goes too,
    // so the None the panel then shows is what is applied.
    this.windowEffect = 'none';
    applyWindowEffect('none');
    this.backgroundOpacity = 100;
    this.#handOver(theme);
  }

  resetTheme(): void {
    this.pickBaseTheme(getBuiltinTheme(this.#deps.currentTheme()?.id) ?? builtinThemes[0]);
  }

  colorOf(key: ThemeColorKey): string {
    const value = this.workingTheme.colors?.[key];
    return typeof value === 'string' ? value : '';
  }

  setThemeColor(key: ThemeColorKey, value: string): void {
    const theme = cloneTheme(this.workingTheme);
    theme.colors = { ...theme.colors, [key]: value };
    this.#handOver(theme);
  }

  /** A colour picker's #rrggbb; the current alpha, when there is one, is kept. */
  pickColor(key: ThemeColorKey, picked: string): void {
    const current = this.colorOf(key);
    this.setThemeColor(key, current.length === 9 ? picked + current.slice(7) : picked);
  }

  /** A typed colour; anything but #rrggbb or #rrggbbaa is refused (false). */
  commitColorText(key: ThemeColorKey, text: string): boolean {
    if (!isThemeColor(text)) return false;
    this.setThemeColor(key, text);
    return true;
  }

  setWindowEffect(effect: WindowEffect): void {
    this.windowEffect = effect;
    applyWindowEffect(effect);
    if (effect === 'none') {
      if (this.backgroundOpacity !== 100) this.setBackgroundOpacity(100);
    } else if (this.backgroundOpacity === 100) {
      this.setBackgroundOpacity(FROST_DEFAULT_OPACITY);
    }
  }

  setBackgroundOpacity(percent: number): void {
    this.backgroundOpacity = percent;
    const alpha = backgroundAlpha(percent);
    const theme = cloneTheme(this.workingTheme);
    for (const key of translucentColorKeys) {
      const value = theme.colors?.[key];
      if (typeof value === 'string') theme.colors[key] = value.slice(0, 7) + alpha;
    }
    this.#handOver(theme);
  }

  async refreshSavedThemes(): Promise<void> {
    try {
      const files = await this.#deps.host.invoke<string[]>('list_custom_themes');
      this.savedThemeFiles = Array.isArray(files) ? files : [];
    } catch {
      this.savedThemeFiles = [];
    }
  }

  async saveThemeFile(): Promise<void> {
    this.successMessage = '';
    this.errorMessage = '';
    const name = this.themeName.trim() || translate('theme.namePlaceholder');
    const content = themeFileText({ ...cloneTheme(this.workingTheme), id: CUSTOM_THEME_ID, name });
    try {
      await this.#deps.host.invoke('save_custom_theme', { filename: themeFileName(name), content });
    } catch (err) {
      this.errorMessage = translate('theme.saveError', { error: errorText(err) });
      return;
    }
    this.successMessage = translate('theme.saveSuccess', { name });
    await this.refreshSavedThemes();
  }

  /**
   * The theme in a file's text when Save and Load would take it, so Import and
   * Load refuse alike; otherwise the failure is shown and nothing is returned.
   */
  #themeOfFile(text: string, failureKey: 'theme.loadError' | 'theme.importError'): Theme | undefined {
    const parsed = parseThemeText(text);
    if (parsed === undefined) {
      this.errorMessage = translate(failureKey, { error: translate('theme.notJson') });
      return undefined;
    }
    if (!isUsableThemeFile(parsed)) {
      this.errorMessage = translate('theme.importInvalid');
      return undefined;
    }
    return parsed.theme;
  }

  #takeFile(theme: Theme): void {
    this.themeName = nameOf(theme);
    this.#handOver(theme);
  }

  async loadSavedTheme(fileName: string): Promise<void> {
    let text: string;
    try {
      text = await this.#deps.host.invoke<string>('load_custom_theme', { filename: fileName });
    } catch (err) {
      this.errorMessage = translate('theme.loadError', { error: errorText(err) });
      return;
    }
    const theme = this.#themeOfFile(text, 'theme.loadError');
    if (theme) this.#takeFile(theme);
  }

  async deleteSavedTheme(fileName: string): Promise<void> {
    const yes = await this.#deps.host.dialog
      .ask(translate('theme.confirmDelete', { name: fileName }), { title: 'vostrel', kind: 'warning' })
      .catch(() => false);
    if (!yes) return;
    try {
      await this.#deps.host.invoke('delete_custom_theme', { filename: fileName });
    } catch (err) {
      this.errorMessage = translate('theme.deleteError', { error: errorText(err) });
      return;
    }
    await this.refreshSavedThemes();
  }

  #fileFilters() {
    return [{ name: translate('theme.fileTypeLabel'), extensions: ['json'] }];
  }

  async exportThemeFile(): Promise<void> {
    const name = this.themeName.trim() || nameOf(this.workingTheme);
    const content = themeFileText({ ...cloneTheme(this.workingTheme), name });
    try {
      const path = await this.#deps.host.dialog.save({ defaultPath: exportFileName(name), filters: this.#fileFilters() });
      if (!path) return;
      await this.#deps.host.invoke('write_file', { path, content });
    } catch (err) {
      this.errorMessage = translate('theme.saveError', { error: errorText(err) });
    }
  }

  /** Import takes only what Save and Load take: a complete theme with colours CSS reads as colours. */
  async importThemeFile(): Promise<void> {
    let text: string;
    try {
      const picked = await this.#deps.host.dialog.open({ multiple: false, filters: this.#fileFilters() });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (!path) return;
      text = await this.#deps.host.invoke<string>('read_file', { path });
    } catch (err) {
      this.errorMessage = translate('theme.importError', { error: errorText(err) });
      return;
    }
    const theme = this.#themeOfFile(text, 'theme.importError');
    if (!theme) return;
    this.#takeFile(theme);
    this.successMessage = translate('theme.importSuccess', { name: nameOf(theme) });
  }
}
