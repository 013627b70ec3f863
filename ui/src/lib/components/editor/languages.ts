// Language support per language id. Ids without support are plain text.
import type { Extension } from '@codemirror/state';
import { javascript } from '@codemirror/lang-javascript';
import { html } from '@codemirror/lang-html';
import { css } from '@codemirror/lang-css';
import { python } from '@codemirror/lang-python';
import { rust } from '@codemirror/lang-rust';
import { json } from '@codemirror/lang-json';
import { markdown, commonmarkLanguage } from '@codemirror/lang-markdown';
import { yaml } from '@codemirror/lang-yaml';

const supports: Record<string, () => Extension> = {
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

/** The language support for an id, or null for plain text ("text", "xml", unknown ids …). */
export function languageSupportFor(id: string | null | undefined): Extension | null {
  const make = id != null && Object.prototype.hasOwnProperty.call(supports, id) ? supports[id] : undefined;
  return make ? make() : null;
}

export const highlightedLanguageIds = Object.keys(supports);
