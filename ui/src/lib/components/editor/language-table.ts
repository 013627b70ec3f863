// The language supports, in a chunk of their own: they are a large part of
// the interface's code and the first screen needs none of them.
import type { Extension } from '@codemirror/state';
import { javascript } from '@codemirror/lang-javascript';
import { html } from '@codemirror/lang-html';
import { css } from '@codemirror/lang-css';
import { python } from '@codemirror/lang-python';
import { rust } from '@codemirror/lang-rust';
import { json } from '@codemirror/lang-json';
import { markdown, commonmarkLanguage } from '@codemirror/lang-markdown';
import { yaml } from '@codemirror/lang-yaml';

export const supports: Record<string, () => Extension> = {
  javascript: () => javascript(),
  typescript: () => javascript({ typescript: true }),
  jsx: () => javascript({ jsx: true }),
  tsx: () => javascript({ jsx: true, typescript: true }),
  html: () => html(),
  css: () => css(),
  python: () => python(),
  rust: () => rust(),
  json: () => json(),
  markdown: () => markdown({ base: commonmarkLanguage }),
  yaml: () => yaml()
};
