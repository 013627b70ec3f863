import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/svelte';
import { flushSync } from 'svelte';
import { host as hostAdapter } from '$lib/host';
import { fakeHost, type FakeHost } from '$lib/host/testing';
import { setLocale } from '$lib/i18n/index.svelte';
import { applyWindowEffect } from '$lib/themes/apply-theme';
import { cloneTheme, getBuiltinTheme, type Theme } from '$lib/themes/theme-table';
import ThemeEditor from './ThemeEditor.svelte';
import { exportFileName, savedThemeLabel, ThemeEditorModel, themeFileName } from './theme-editor-model.svelte';

let host: FakeHost;

beforeEach(() => {
  setLocale('en');
  host = fakeHost();
});

afterEach(() => {
  cleanup();
  host.restore();
  setLocale('en');
  applyWindowEffect('none');
});

/** A model wired like the page: every handed-over theme becomes the current one. */
function editorOn(id: string) {
  let current: Theme = getBuiltinTheme(id)!;
  const handed: Theme[] = [];
  const model = new ThemeEditorModel({
    currentTheme: () => current,
    onthemechange: (theme) => {
      current = theme;
      handed.push(theme);
    },
    host: hostAdapter
  });
  return { model, handed };
}

const call = (cmd: string) => host.calls.find((c) => c.cmd === cmd);
const themeFile = (theme: unknown, version: unknown = 1) => JSON.stringify({ version, theme }, null, 2);

describe('file names', () => {
  it.each([
    ['Solar: Night/2', 'Solar_ Night_2.vostrel-theme.json', 'Solar: Night_2.vostrel-theme.json'],
    ['Notes 1.2 café', 'Notes 1_2 caf_.vostrel-theme.json', 'Notes 1.2 café.vostrel-theme.json'],
    ['テーマ１', 'テーマ１.vostrel-theme.json', 'テーマ１.vostrel-theme.json'],
    ['..\\up', '___up.vostrel-theme.json', '.._up.vostrel-theme.json'],
    ['a😀b', 'a__b.vostrel-theme.json', 'a😀b.vostrel-theme.json']
  ])('%s saves as %s and exports as %s', (name, saved, exported) => {
    expect(themeFileName(name)).toBe(saved);
    expect(exportFileName(name)).toBe(exported);
  });

  it('the saved list drops the suffix once', () => {
    expect(savedThemeLabel('Ocean.vostrel-theme.json')).toBe('Ocean');
  });
});

describe('working theme', () => {
  it('Frost makes the backgrounds translucent and None makes them opaque again', () => {
    const { model, handed } = editorOn('dark');
    model.setWindowEffect('acrylic');
    const bgs = (t: Theme) => [t.colors.editorBg, t.colors.toolbarBg, t.colors.statusbarBg];
    expect(bgs(model.workingTheme)).toEqual(['#1e1e2ecc', '#181825cc', '#11111bcc']);
    expect(model.backgroundOpacity).toBe(80);
    expect(document.documentElement.style.getPropertyValue('--bg-is-transparent')).toBe('1');
    model.setWindowEffect('none');
    expect(bgs(model.workingTheme)).toEqual(['#1e1e2eff', '#181825ff', '#11111bff']);
    expect(document.documentElement.style.getPropertyValue('--bg-is-transparent')).toBe('');
    expect(handed).toHaveLength(2);
  });

  it('reopened, the panel shows the Frost that is still applied, and a base pick removes it', () => {
    const first = editorOn('dark');
    first.model.setWindowEffect('acrylic');
    first.model.setBackgroundOpacity(45);
    const reopened = new ThemeEditorModel({ currentTheme: () => first.model.workingTheme, onthemechange: () => {}, host: hostAdapter });
    expect([reopened.windowEffect, reopened.backgroundOpacity]).toEqual(['acrylic', 45]);
    reopened.setWindowEffect('none');
    expect(reopened.workingTheme.colors.editorBg).toBe('#1e1e2eff');
    expect(document.documentElement.style.getPropertyValue('--backdrop-filter')).toBe('');

    reopened.setWindowEffect('acrylic');
    reopened.pickBaseTheme(getBuiltinTheme('nord')!);
    expect(reopened.windowEffect).toBe('none');
    expect(document.documentElement.style.getPropertyValue('--backdrop-filter')).toBe('');
    expect(new ThemeEditorModel({ currentTheme: () => reopened.workingTheme, onthemechange: () => {}, host: hostAdapter }).windowEffect).toBe('none');
  });

  it('Frost pressed again at 60 % hands nothing over', () => {
    const { model, handed } = editorOn('dark');
    model.setWindowEffect('acrylic');
    model.setBackgroundOpacity(60);
    const count = handed.length;
    model.setWindowEffect('acrylic');
    expect(handed).toHaveLength(count);
    expect(model.backgroundOpacity).toBe(60);
  });

  it('a picked colour keeps the alpha; typed colours must be #rrggbb or #rrggbbaa', () => {
    const { model } = editorOn('dark');
    model.setThemeColor('editorBg', '#1e1e2ecc');
    model.pickColor('editorBg', '#102030');
    expect(model.colorOf('editorBg')).toBe('#102030cc');
    for (const [text, taken] of [
      ['#12345', false],
      ['123456', false],
      ['#ABCDEF', true],
      ['#12345678', true],
      ['#gg0000', false]
    ] as const) {
      const before = model.colorOf('editorFg');
      expect(model.commitColorText('editorFg', text), text).toBe(taken);
      expect(model.colorOf('editorFg')).toBe(taken ? text : before);
    }
  });

  it('every change replaces the working theme and leaves the built-ins alone', () => {
    const { model } = editorOn('nord');
    const before = model.workingTheme;
    model.setThemeColor('editorFg', '#000000');
    expect(before.colors.editorFg).toBe('#d8dee9');
    expect(getBuiltinTheme('nord')!.colors.editorFg).toBe('#d8dee9');
    model.pickBaseTheme(getBuiltinTheme('light')!);
    expect(model.workingTheme.id).toBe('custom');
    expect(model.themeName).toBe('vostrel Light');
    expect(getBuiltinTheme('light')!.id).toBe('light');
  });

  it('Reset goes back to the opening built-in theme, and to dark after a base pick', () => {
    const { model } = editorOn('nord');
    model.setThemeColor('editorFg', '#000000');
    model.resetTheme();
    expect(model.workingTheme).toEqual({ ...cloneTheme(getBuiltinTheme('nord')!), id: 'custom' });
    model.pickBaseTheme(getBuiltinTheme('dracula')!);
    model.resetTheme();
    expect(model.workingTheme.colors).toEqual(getBuiltinTheme('dark')!.colors);
  });
});

describe('theme files', () => {
  it('Save names a blank theme after the placeholder in the interface language', async () => {
    for (const [locale, file, name] of [
      ['en', 'My Theme.vostrel-theme.json', 'My Theme'],
      ['ja', 'マイテーマ.vostrel-theme.json', 'マイテーマ']
    ]) {
      setLocale(locale);
      host.calls.length = 0;
      const { model } = editorOn('nord');
      model.themeName = '   ';
      await model.saveThemeFile();
      const args = call('save_custom_theme')!.args as { filename: string; content: string };
      expect(args.filename).toBe(file);
      const saved = JSON.parse(args.content);
      expect(Object.keys(saved)).toEqual(['version', 'theme']);
      expect(saved.theme).toEqual({ id: 'custom', name, colors: getBuiltinTheme('nord')!.colors });
      expect(args.content).toBe(JSON.stringify(saved, null, 2));
      expect(host.names()).toContain('list_custom_themes');
    }
    setLocale('en');
  });

  it('feedback: Save clears both lines, the others only set their own', async () => {
    const good = themeFile({ ...getBuiltinTheme('nord'), id: 'custom', name: 'Ocean' });
    host.answers['plugin:dialog|open'] = () => '/t/ocean.json';
    host.answers.read_file = () => good;
    host.answers.load_custom_theme = () => {
      throw 'No such file or directory (os error 2)';
    };
    host.answers.save_custom_theme = () => {
      throw 'Invalid theme JSON: x';
    };
    const { model } = editorOn('dark');
    await model.importThemeFile();
    expect(model.successMessage).toBe('Imported "Ocean"');
    expect(model.themeName).toBe('Ocean');
    await model.loadSavedTheme('Gone.vostrel-theme.json');
    expect([model.successMessage, model.errorMessage]).toEqual(['Imported "Ocean"', 'Load failed: No such file or directory (os error 2)']);
    await model.saveThemeFile();
    expect([model.successMessage, model.errorMessage]).toEqual(['', 'Save failed: Invalid theme JSON: x']);
  });

  it.each([
    ['a version 2 file', themeFile({ ...getBuiltinTheme('nord') }, 2), 'Invalid theme file'],
    ['a theme that is not a record', themeFile(5), 'Invalid theme file'],
    ['text that is not JSON', '{ nope', 'Import failed: the file is not valid JSON']
  ])('Import of %s is refused and changes nothing', async (_, text, message) => {
    host.answers['plugin:dialog|open'] = () => ['/t/x.json'];
    host.answers.read_file = () => text;
    const { model, handed } = editorOn('dark');
    await model.importThemeFile();
    expect(model.errorMessage).toMatch(message);
    expect(handed).toHaveLength(0);
    expect(model.workingTheme).toEqual(getBuiltinTheme('dark'));
  });

  // The host refuses these on Save and Load with the same check; the page
  // refuses them on Import and after a Load, and nothing reaches the page.
  const hostile = (change: (theme: Record<string, unknown>, colors: Record<string, unknown>) => void, version: unknown = 1) => {
    const theme = cloneTheme(getBuiltinTheme('nord')!) as unknown as Record<string, unknown>;
    change(theme, theme.colors as Record<string, unknown>);
    return themeFile(theme, version);
  };
  const hostileFiles: Array<[string, string]> = [
    ['an address as a colour', hostile((_, c) => (c.editorBg = 'url(http://host/x.png)'))],
    ['a rule after a colour', hostile((_, c) => (c.toolbarBg = '#181825;background:url(//host/y)'))],
    ['a named colour', hostile((_, c) => (c.statusbarBg = 'red'))],
    ['a three-digit colour', hostile((_, c) => (c.editorFg = '#fff'))],
    ['a partial theme', hostile((_, c) => delete c.scrollbarTrack)],
    ['no name', hostile((t) => delete t.name)],
    ['colours as a list', hostile((t) => (t.colors = []))],
    ['an overflowing number', hostile((t) => (t.extra = 1)).replace('"extra": 1', '"extra": 1e400')],
    ['nesting past the host reader', hostile((t) => (t.extra = JSON.parse('['.repeat(130) + ']'.repeat(130))))],
    ['version as text', hostile(() => {}, '1')]
  ];

  it.each(hostileFiles)('Import and Load refuse a file with %s', async (_, text) => {
    host.answers['plugin:dialog|open'] = () => '/t/x.json';
    host.answers.read_file = () => text;
    host.answers.load_custom_theme = () => text;
    const { model, handed } = editorOn('dark');
    await model.importThemeFile();
    expect(model.errorMessage).toBe('Invalid theme file');
    model.errorMessage = '';
    await model.loadSavedTheme('x.vostrel-theme.json');
    expect(model.errorMessage).toBe('Invalid theme file');
    expect(handed).toHaveLength(0);
    expect(model.workingTheme).toEqual(getBuiltinTheme('dark'));
  });

  it('failure lines carry no engine or library text', async () => {
    host.answers.load_custom_theme = () => 'topsecret';
    host.answers['plugin:dialog|open'] = () => {
      throw new TypeError('engine detail');
    };
    const { model } = editorOn('dark');
    await model.loadSavedTheme('x.vostrel-theme.json');
    expect(model.errorMessage).toBe('Load failed: the file is not valid JSON');
    await model.importThemeFile();
    expect(model.errorMessage).toBe('Import failed: unexpected error');
  });

  it('a file with a byte-order mark loads as the host reads it', async () => {
    const stored = { ...cloneTheme(getBuiltinTheme('nord')!), id: 'custom', name: 'Marked' };
    host.answers.load_custom_theme = () => '\uFEFF' + themeFile(stored);
    const { model, handed } = editorOn('dark');
    await model.loadSavedTheme('Marked.vostrel-theme.json');
    expect(handed).toEqual([stored]);
  });

  it('Load takes the stored theme as it is, id included', async () => {
    const stored = { ...cloneTheme(getBuiltinTheme('nord')!), id: 'nord', name: 'Frozen' };
    host.answers.load_custom_theme = () => themeFile(stored);
    const { model, handed } = editorOn('dark');
    await model.loadSavedTheme('Frozen.vostrel-theme.json');
    expect(call('load_custom_theme')!.args).toEqual({ filename: 'Frozen.vostrel-theme.json' });
    expect(handed).toEqual([stored]);
    expect(model.themeName).toBe('Frozen');
  });

  it('Export proposes a name without separators and writes the theme with its own id', async () => {
    host.answers['plugin:dialog|save'] = () => '/home/u/solar.json';
    const { model } = editorOn('dark');
    model.themeName = ' Solar: Night/2 ';
    await model.exportThemeFile();
    const options = call('plugin:dialog|save')!.args.options as { defaultPath: string; filters: unknown };
    expect(options.defaultPath).toBe('Solar: Night_2.vostrel-theme.json');
    expect(options.filters).toEqual([{ name: 'vostrel Theme', extensions: ['json'] }]);
    const write = call('write_file')!.args as { path: string; content: string };
    expect(write.path).toBe('/home/u/solar.json');
    expect(JSON.parse(write.content).theme).toMatchObject({ id: 'dark', name: 'Solar: Night/2' });
    expect([model.successMessage, model.errorMessage]).toEqual(['', '']);
  });

  it('cancelled dialogs do nothing; a failing write is shown', async () => {
    const { model } = editorOn('dark');
    await model.exportThemeFile();
    await model.importThemeFile();
    expect(host.names()).toEqual(['plugin:dialog|save', 'plugin:dialog|open']);
    host.answers['plugin:dialog|save'] = () => '/ro/x.json';
    host.answers.write_file = () => {
      throw 'Permission denied (os error 13)';
    };
    await model.exportThemeFile();
    expect(model.errorMessage).toBe('Save failed: Permission denied (os error 13)');
  });

  it('Delete asks about the whole file name and deletes only on Yes', async () => {
    let answer = false;
    host.answers['plugin:dialog|message'] = () => answer;
    const { model } = editorOn('dark');
    await model.deleteSavedTheme('Ocean.vostrel-theme.json');
    const ask = call('plugin:dialog|message')!.args;
    expect(ask).toMatchObject({ message: 'Delete "Ocean.vostrel-theme.json"?', title: 'vostrel', kind: 'warning', buttons: 'YesNo' });
    expect(call('delete_custom_theme')).toBeUndefined();
    answer = true;
    await model.deleteSavedTheme('Ocean.vostrel-theme.json');
    expect(call('delete_custom_theme')!.args).toEqual({ filename: 'Ocean.vostrel-theme.json' });
    expect(host.names().at(-1)).toBe('list_custom_themes');
  });
});

describe('ThemeEditor panel', () => {
  function renderEditor(props: Record<string, unknown> = {}) {
    const callbacks = {
      onthemechange: vi.fn(),
      onfontchange: vi.fn(),
      onlineheightchange: vi.fn(),
      onradiuschange: vi.fn(),
      oncursorblinkchange: vi.fn(),
      onclose: vi.fn()
    };
    const r = render(ThemeEditor, { host: hostAdapter, currentTheme: getBuiltinTheme('dark')!, ...callbacks, ...props });
    return { r, ...callbacks };
  }

  it('lists fonts and saved themes at opening, and shows no font when the current one is not offered', async () => {
    host.answers.list_system_fonts = () => ['Fira Code', 'DejaVu Sans Mono'];
    host.answers.list_custom_themes = () => ['Ocean.vostrel-theme.json'];
    const { r, onfontchange } = renderEditor({ currentFont: 'Meiryo' });
    await waitFor(() => expect(r.container.querySelectorAll('.font-select option')).toHaveLength(3));
    const select = r.container.querySelector<HTMLSelectElement>('.font-select')!;
    expect(select.selectedIndex).toBe(-1);
    expect(r.container.querySelector('.saved-load')!.textContent).toBe('Ocean');
    select.value = 'Fira Code';
    await fireEvent.change(select);
    expect(onfontchange).toHaveBeenCalledWith('Fira Code');
    expect(r.container.querySelector<HTMLElement>('.font-preview')!.style.fontFamily).toContain('Fira Code');
  });

  it('failing lists leave the default font alone and hide the saved section', async () => {
    host.answers.list_system_fonts = () => {
      throw 'no fonts';
    };
    host.answers.list_custom_themes = () => {
      throw 'unknown path';
    };
    const { r } = renderEditor();
    await waitFor(() => expect(host.names()).toContain('list_custom_themes'));
    expect(r.container.querySelectorAll('.font-select option')).toHaveLength(1);
    expect(r.container.querySelector('.saved-list')).toBeNull();
    expect(r.container.querySelector('.feedback')).toBeNull();
  });

  it('colour rows: a refused text shows the colour again, a picked one is handed over', async () => {
    const { r, onthemechange } = renderEditor();
    const rows = r.container.querySelectorAll('.color-row');
    expect(rows).toHaveLength(16);
    expect(r.container.querySelector('label[for="color-editorBg"]')!.textContent).toBe('Background');
    const text = rows[1].querySelector<HTMLInputElement>('.color-text')!;
    text.value = '#12345';
    await fireEvent.change(text);
    expect(text.value).toBe('#cdd6f4');
    expect(onthemechange).not.toHaveBeenCalled();
    const picker = r.container.querySelector<HTMLInputElement>('#color-editorFg')!;
    picker.value = '#aabbcc';
    await fireEvent.input(picker);
    expect(onthemechange.mock.calls[0][0].colors.editorFg).toBe('#aabbcc');
  });

  it('base buttons, Frost slider and the shape controls report to the page', async () => {
    const { r, onthemechange, onlineheightchange, onradiuschange, oncursorblinkchange, onclose } = renderEditor({
      lineHeight: 3,
      cursorBlink: false
    });
    expect(r.container.querySelectorAll('.base-btn')).toHaveLength(11);
    await fireEvent.click(r.getByTitle('Terminal Green'));
    expect(onthemechange.mock.calls[0][0]).toMatchObject({ id: 'custom', name: 'Terminal Green' });
    expect(r.container.querySelector('.opacity-slider')).toBeNull();
    await fireEvent.click(r.getByRole('button', { name: 'Frost' }));
    flushSync();
    const slider = r.container.querySelector<HTMLInputElement>('.opacity-slider')!;
    slider.value = '45';
    await fireEvent.input(slider);
    expect(r.container.querySelector('.opacity-value')!.textContent).toBe('45%');
    expect(onthemechange.mock.lastCall![0].colors.editorBg).toBe('#0c0c0c73');

    expect(r.container.querySelectorAll('.slider-value')[1].textContent).toBe('3.0');
    const lh = r.container.querySelector<HTMLInputElement>('.line-height-slider')!;
    lh.value = '1.3';
    await fireEvent.input(lh);
    expect(onlineheightchange).toHaveBeenCalledWith(1.3);
    const radius = r.container.querySelector<HTMLInputElement>('.radius-slider')!;
    radius.value = '11';
    await fireEvent.input(radius);
    expect(onradiuschange).toHaveBeenCalledWith(11);
    expect(r.getByRole('button', { name: 'Solid' }).classList.contains('active')).toBe(true);
    await fireEvent.click(r.getByRole('button', { name: 'Blink' }));
    expect(oncursorblinkchange).toHaveBeenCalledWith(true);
    await fireEvent.click(r.getByRole('button', { name: 'Close' }));
    expect(onclose).toHaveBeenCalled();
  });
});
