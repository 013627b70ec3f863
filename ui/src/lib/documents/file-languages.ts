// Which language a path names by its extension, and the language's name in
// the status bar.

const LANGUAGE_BY_EXTENSION: Record<string, string> = {
  js: 'javascript',
  mjs: 'javascript',
  cjs: 'javascript',
  jsx: 'jsx',
  ts: 'typescript',
  mts: 'typescript',
  cts: 'typescript',
  tsx: 'tsx',
  html: 'html',
  htm: 'html',
  xml: 'xml',
  svg: 'xml',
  css: 'css',
  scss: 'css',
  less: 'css',
  py: 'python',
  rs: 'rust',
  json: 'json',
  jsonc: 'json',
  toml: 'toml',
  md: 'markdown',
  markdown: 'markdown',
  yaml: 'yaml',
  yml: 'yaml',
  sh: 'shell',
  bash: 'shell',
  zsh: 'shell',
  ini: 'ini',
  sql: 'sql',
  diff: 'diff',
  patch: 'diff'
};

const LANGUAGE_NAMES: Record<string, string> = {
  javascript: 'JavaScript',
  typescript: 'TypeScript',
  jsx: 'JSX',
  tsx: 'TSX',
  html: 'HTML',
  xml: 'XML',
  css: 'CSS',
  python: 'Python',
  rust: 'Rust',
  json: 'JSON',
  toml: 'TOML',
  markdown: 'Markdown',
  yaml: 'YAML',
  shell: 'Shell',
  ini: 'INI',
  sql: 'SQL',
  diff: 'Diff',
  text: 'Plain Text'
};

/** The text after the last "." of the whole path decides (a dotted folder counts). */
export function languageForPath(path: string | null | undefined): string {
  if (!path) return 'text';
  const ext = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  return Object.prototype.hasOwnProperty.call(LANGUAGE_BY_EXTENSION, ext) ? LANGUAGE_BY_EXTENSION[ext] : 'text';
}

export function languageDisplayName(id: string): string {
  return Object.prototype.hasOwnProperty.call(LANGUAGE_NAMES, id) ? LANGUAGE_NAMES[id] : id;
}
