// Colour themes: the record, the 11 built-in themes and which of them the
// editor styles as light.

/** Record order, theme-file order, write order and the theme editor's group order. */
export const themeColorKeys = [
  'editorBg',
  'editorFg',
  'editorSelectionBg',
  'editorCursorColor',
  'editorActiveLineBg',
  'editorGutterBg',
  'editorGutterFg',
  'editorGutterActiveFg',
  'toolbarBg',
  'toolbarFg',
  'toolbarBorder',
  'toolbarButtonHoverBg',
  'statusbarBg',
  'statusbarFg',
  'scrollbarThumb',
  'scrollbarTrack'
] as const;

export type ThemeColorKey = (typeof themeColorKeys)[number];

/** Each colour is "#rrggbb" or "#rrggbbaa". */
export type ThemeColors = Record<ThemeColorKey, string>;

export interface Theme {
  /** A built-in id, or "custom" for an edited or loaded theme. */
  id: string;
  name: string;
  colors: ThemeColors;
}

/** The backgrounds that turn translucent below 100 % interface opacity. */
export const translucentColorKeys: readonly ThemeColorKey[] = Object.freeze(['editorBg', 'toolbarBg', 'statusbarBg']);

export const DEFAULT_THEME_ID = 'dark';
export const CUSTOM_THEME_ID = 'custom';

// One column per theme, rows in themeColorKeys order.
const builtinTable: ReadonlyArray<readonly [id: string, name: string, colors: readonly string[]]> = [
  [
    'dark',
    'vostrel Dark (Catppuccin Mocha)',
    [
      '#1e1e2e',
      '#cdd6f4',
      '#313244',
      '#f5c2e7',
      '#252535',
      '#1e1e2e',
      '#585b70',
      '#a6adc8',
      '#181825',
      '#cdd6f4',
      '#313244',
      '#313244',
      '#11111b',
      '#a6adc8',
      '#45475a',
      '#1e1e2e'
    ]
  ],
  [
    'light',
    'vostrel Light',
    [
      '#fafafa',
      '#1a1a1a',
      '#b3d4f5',
      '#333333',
      '#f0f0f0',
      '#f4f4f4',
      '#aaaaaa',
      '#555555',
      '#ffffff',
      '#333333',
      '#e0e0e0',
      '#f0f0f0',
      '#e8e8e8',
      '#555555',
      '#cccccc',
      '#f4f4f4'
    ]
  ],
  [
    'nord',
    'Nord',
    [
      '#2e3440',
      '#d8dee9',
      '#434c5e',
      '#88c0d0',
      '#3b4252',
      '#2e3440',
      '#4c566a',
      '#81a1c1',
      '#282c34',
      '#d8dee9',
      '#3b4252',
      '#3b4252',
      '#252932',
      '#81a1c1',
      '#4c566a',
      '#2e3440'
    ]
  ],
  [
    'rosePine',
    'Rosé Pine Moon',
    [
      '#232136',
      '#e0def4',
      '#44415a',
      '#eb6f92',
      '#2a2740',
      '#232136',
      '#6e6a86',
      '#908caa',
      '#1f1d2e',
      '#e0def4',
      '#44415a',
      '#44415a',
      '#191724',
      '#908caa',
      '#6e6a86',
      '#232136'
    ]
  ],
  [
    'solarizedLight',
    'Solarized Light',
    [
      '#fdf6e3',
      '#657b83',
      '#eee8d5',
      '#268bd2',
      '#eee8d5',
      '#f5f0e6',
      '#93a1a1',
      '#657b83',
      '#eee8d5',
      '#586e75',
      '#d3cbb6',
      '#ddd6c3',
      '#ddd6c3',
      '#586e75',
      '#d3cbb6',
      '#eee8d5'
    ]
  ],
  [
    'githubDark',
    'GitHub Dark',
    [
      '#0d1117',
      '#e6edf3',
      '#264f78',
      '#58a6ff',
      '#161b22',
      '#0d1117',
      '#484f58',
      '#8b949e',
      '#010409',
      '#e6edf3',
      '#30363d',
      '#161b22',
      '#010409',
      '#8b949e',
      '#30363d',
      '#0d1117'
    ]
  ],
  [
    'dracula',
    'Dracula',
    [
      '#282a36',
      '#f8f8f2',
      '#44475a',
      '#ff79c6',
      '#313341',
      '#282a36',
      '#6272a4',
      '#bd93f9',
      '#21222c',
      '#f8f8f2',
      '#44475a',
      '#44475a',
      '#191a21',
      '#6272a4',
      '#44475a',
      '#282a36'
    ]
  ],
  [
    'sakuraNight',
    'Sakura Night',
    [
      '#1a0e1a',
      '#f0d6e8',
      '#3d1f3d',
      '#ff8fa3',
      '#230f23',
      '#1a0e1a',
      '#7a4a6e',
      '#e8a0c8',
      '#130b13',
      '#f0d6e8',
      '#3d1f3d',
      '#3d1f3d',
      '#0d070d',
      '#c88ab8',
      '#4d2a4d',
      '#1a0e1a'
    ]
  ],
  [
    'midnightBlue',
    'Midnight Blue',
    [
      '#0a0f1e',
      '#dce8ff',
      '#1e3a6e',
      '#4d9fff',
      '#0d1426',
      '#080c18',
      '#2a4a80',
      '#7ab0ff',
      '#060a14',
      '#dce8ff',
      '#1a2a4a',
      '#1a2a4a',
      '#030508',
      '#5a90e0',
      '#1e3060',
      '#0a0f1e'
    ]
  ],
  [
    'warmPaper',
    'Warm Paper',
    [
      '#f5f0e8',
      '#3c2d1c',
      '#d4c4a8',
      '#8b4513',
      '#ede8df',
      '#ede5d8',
      '#b0956e',
      '#6b4422',
      '#e8dfd0',
      '#3c2d1c',
      '#c8b89a',
      '#d8cbb8',
      '#d0c0a5',
      '#5a3a1e',
      '#c0a880',
      '#e8dfd0'
    ]
  ],
  [
    'terminalGreen',
    'Terminal Green',
    [
      '#0c0c0c',
      '#00ff41',
      '#003300',
      '#00ff41',
      '#0a1a0a',
      '#0c0c0c',
      '#006600',
      '#00cc33',
      '#080808',
      '#00cc33',
      '#004400',
      '#001a00',
      '#050505',
      '#009922',
      '#004400',
      '#0c0c0c'
    ]
  ]
];

function freezeTheme(id: string, name: string, values: readonly string[]): Theme {
  const colors = {} as ThemeColors;
  themeColorKeys.forEach((key, i) => {
    colors[key] = values[i];
  });
  return Object.freeze({ id, name, colors: Object.freeze(colors) });
}

/** The 11 built-in themes in menu order; constants, edit a `cloneTheme` copy. */
export const builtinThemes: readonly Theme[] = Object.freeze(builtinTable.map(([id, name, values]) => freezeTheme(id, name, values)));

const builtinById: ReadonlyMap<string, Theme> = new Map(builtinThemes.map((t) => [t.id, t]));

/** The built-in theme with exactly this id (case-sensitive), or undefined. */
export function getBuiltinTheme(id: string | null | undefined): Theme | undefined {
  return typeof id === 'string' ? builtinById.get(id) : undefined;
}

export function isBuiltinThemeId(id: unknown): boolean {
  return typeof id === 'string' && builtinById.has(id);
}

/** The fallback wherever an id is not a built-in one. */
export const defaultTheme: Theme = builtinThemes[0];

/** A deep, mutable copy (through JSON text, so extra keys travel along). */
export function cloneTheme<T extends Theme>(theme: T): T {
  return JSON.parse(JSON.stringify(theme)) as T;
}

const colorPattern = /^#[0-9a-fA-F]{6}([0-9a-fA-F]{2})?$/;

/** A colour as themes hold it: #rrggbb or #rrggbbaa, hex digits in either case. */
export function isThemeColor(value: unknown): value is string {
  return typeof value === 'string' && colorPattern.test(value);
}

// ---- light or dark -------------------------------------------------------

/**
 * Whether a background colour is light: the weighted sum of its red, green and
 * blue pairs (alpha ignored) above 128. A pair that does not start with a hex
 * digit makes the colour count as dark.
 */
export function isLightBackground(color: string): boolean {
  const r = parseInt(color.slice(1, 3), 16);
  const g = parseInt(color.slice(3, 5), 16);
  const b = parseInt(color.slice(5, 7), 16);
  return 0.299 * r + 0.587 * g + 0.114 * b > 128;
}

/**
 * The theme id handed to the editor view: a built-in id as it is; for a
 * custom theme "light" or "dark" after its editor background.
 */
export function editorThemeId(themeId: string, currentTheme: Theme | null | undefined): string {
  if (themeId !== CUSTOM_THEME_ID) return themeId;
  const bg = currentTheme?.colors?.editorBg;
  return isLightBackground(typeof bg === 'string' ? bg : '#1e1e1e') ? 'light' : 'dark';
}
